#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Phone.h"
#include "fakes/HttpServer.h"
#include "fakes/TestAuthority.h"

namespace zavctl {
namespace {

namespace fs = std::filesystem;

using fakes::HttpAnswer;
using testing::ElementsAre;
using testing::HasSubstr;
using Hours = fakes::TestAuthority::Hours;

const char serverKey[] = "System.Provision.ProvisioningServer";
const char key[] = "/etc/zav.d/key";
const char identity[] = "/etc/zav.d/device.pem";
const char bundle[] = "/custom/certs/ca-bundle.pem";
const char log[] = "/tmp/zavd.log";

void write(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string contentOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string document(const std::string& attributes, const std::string& root = "provisioning") {
    return "<" + root + " " + attributes + "><nvm><param name='a' value='b'/></nvm></" + root + ">";
}

std::string encrypted(const std::string& text, const std::string& phrase) {
    write("/tmp/plain", text);
    write("/tmp/phrase", phrase);
    EXPECT_EQ(std::system("openssl enc -aes-128-cbc -in /tmp/plain -out /tmp/encrypted -pass file:/tmp/phrase "
                          "2>/dev/null"),
              0);
    return contentOf("/tmp/encrypted");
}

const std::string good = document("version='1.1' productID='kd4v' macAddress='02:00:5e:10:00:01'");

class Doctor : public testing::Test {
 protected:
    Doctor() {
        write(key, "phrase\n");
        fs::remove_all(identity);
        write(bundle, authority.certificate());
        write(log, "2026-11-22T10:00:00.000 ZAV info main:48 ZAV starting up...\n");
        phone.bus->onPublish = [this](const std::string& topic) {
            if (topic == "auto-reboot/prov-client") phone.bus->answer("prov-client/auto-reboot");
        };
    }

    /// "level text" of a subject; `prefix` is the beginning of its text.
    std::string finding(const std::string& subject, const std::string& prefix = "") {
        phone.out.str("");
        code = phone.run({"doctor", "--json", "--log", log});
        EXPECT_EQ(phone.err.str(), "");
        const Json::Value answer = phone.json();
        for (const Json::Value& one : answer["findings"]) {
            const std::string level = one["level"].asString();
            EXPECT_EQ(level == "warning" || level == "error", one.isMember("fix")) << one;
            const std::string text = one["text"].asString();
            if (one["subject"] == subject && text.compare(0, prefix.size(), prefix) == 0) return level + " " + text;
        }
        return "no such subject in " + phone.out.str();
    }

    /// The same for the provisioning file that the server publishes.
    std::string findingOf(const std::string& subject, const HttpAnswer& answer) {
        server.on("/provisioning.xml", answer);
        phone.properties->put(serverKey, server.url("/"));
        return finding(subject);
    }

    Phone phone{{{"NET.MAC.Address", "02:00:5E:10:00:01"},
                 {"System.Provision.FactoryAuthUsername", ""},
                 {"System.Provision.FactoryAuthPassword", ""},
                 {serverKey, ""}}};
    fakes::HttpServer server;
    fakes::TestAuthority authority;
    ExitCode code = ExitCode::done;
};

TEST_F(Doctor, BrokerThatIsAway) {
    EXPECT_THAT(finding("broker"), HasSubstr("ok localhost:1883"));
    phone.bus->away = true;
    EXPECT_THAT(finding("broker"), HasSubstr("error Cannot connect to the broker at localhost:1883"));
    EXPECT_EQ(code, ExitCode::failed);
    for (const char* const later : {"property service", "daemon", "provisioning enabled", "server URL", "server name",
                                    "server connection", "server certificate", "initial file", "file for this phone"}) {
        EXPECT_THAT(finding(later), HasSubstr("unknown not checked: ")) << later;
    }
}

TEST_F(Doctor, PropertyService) {
    EXPECT_EQ(finding("property service"), "ok answers; the phone is 02:00:5E:10:00:01");
    phone.properties->put("NET.MAC.Address", "");
    EXPECT_THAT(finding("property service"), HasSubstr("warning answers; the phone has no MAC address"));
    phone.properties->setOffline(true);
    EXPECT_THAT(finding("property service"), HasSubstr("error "));
    EXPECT_EQ(finding("server URL"), "unknown not checked: no property service");
}

TEST_F(Doctor, KeyOfThePhone) {
    const struct {
        const char* content;
        const char* finding;
    } rows[] = {{"phrase\n", "ok /etc/zav.d/key"},
                {"phrase", "ok /etc/zav.d/key"},
                {"phrase\r\n", "warning /etc/zav.d/key: its first line ends with a carriage return"},
                {"phrase \n", "warning /etc/zav.d/key: its first line ends with a blank"},
                {"phrase\n\n", "warning /etc/zav.d/key has more than one line"},
                {"\nphrase\n", "error /etc/zav.d/key: its first line is empty"},
                {"", "error /etc/zav.d/key: its first line is empty"}};
    for (const auto& row : rows) {
        write(key, row.content);
        EXPECT_THAT(finding("key"), testing::StartsWith(row.finding)) << row.content;
    }
    write(key, "phrase\n", fs::perms(0644));
    EXPECT_EQ(finding("key"), "warning /etc/zav.d/key: every user can read or replace it");
    fs::remove(key);
    EXPECT_THAT(finding("key"), HasSubstr("warning /etc/zav.d/key is missing"));
    fs::create_directory(key);
    EXPECT_EQ(finding("key"), "error /etc/zav.d/key: Is a directory");
    fs::remove(key);
}

TEST_F(Doctor, DeviceCertificate) {
    EXPECT_THAT(finding("device certificate"), HasSubstr("ok none"));
    write(identity, authority.issue("phone").pem());
    EXPECT_EQ(finding("device certificate"), "ok /etc/zav.d/device.pem");
    fs::permissions(identity, fs::perms(0644));
    EXPECT_THAT(finding("device certificate"), HasSubstr("warning /etc/zav.d/device.pem: every user can read"));
    write(identity, authority.issue("phone", Hours(-2), Hours(-1)).pem());
    EXPECT_THAT(finding("device certificate"), HasSubstr("warning /etc/zav.d/device.pem expired on "));
}

TEST_F(Doctor, TrustedCertificates) {
    EXPECT_THAT(finding("trusted certificates"), HasSubstr("ok /custom/certs/ca-bundle.pem, first to expire: "));
    write(bundle, authority.certificate() + authority.issue("old", Hours(-2), Hours(-1)).certificate);
    EXPECT_THAT(finding("trusted certificates"),
                testing::AllOf(HasSubstr("warning /custom/certs/ca-bundle.pem, first to expire: "), HasSubstr("old")));
    write(bundle, "-----BEGIN CERTIFICATE-----\n!\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(finding("trusted certificates"),
              "error /custom/certs/ca-bundle.pem has 0 certificates: no https server is trusted");
    write(bundle, authority.certificate() + "-----BEGIN CERTIFICATE-----\n!\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(finding("trusted certificates"),
              "warning /custom/certs/ca-bundle.pem has 1 certificates, and entries that are damaged");
    fs::remove(bundle);
    EXPECT_THAT(finding("trusted certificates"), HasSubstr("ok /etc/ssl/certs/ca-certificates.crt has "));
}

TEST_F(Doctor, Folders) {
    EXPECT_THAT(finding("folder", "/var/volatile/contacts/"), HasSubstr("MiB free"));
    EXPECT_THAT(finding("folder", "/config/swupdate/"), HasSubstr("MiB free"));
    fs::remove("/var/volatile/contacts");
    EXPECT_EQ(finding("folder", "/var/volatile/contacts/"),
              "warning /var/volatile/contacts/ is missing; the daemon has to create it");
    write("/var/volatile/contacts", "a file");
    EXPECT_EQ(finding("folder", "/var/volatile/contacts/"),
              "error /var/volatile/contacts/ cannot be written: Not a directory");
    fs::remove("/var/volatile/contacts");
    fs::create_directory("/var/volatile/contacts");
}

TEST_F(Doctor, ServerUrl) {
    const struct {
        const char* url;
        const char* finding;
    } rows[] = {{"", "error none is set"},
                {"http://host name/", "error the value of System.Provision.ProvisioningServer is not a URL"},
                {"ftp://127.0.0.1/", "error ftp://127.0.0.1/provisioning.xml is neither http nor https"},
                {"http://me:secret@127.0.0.1:1/%MACD/", "ok http://127.0.0.1:1/02-00-5E-10-00-01/provisioning.xml"}};
    for (const auto& row : rows) {
        phone.properties->put(serverKey, row.url);
        EXPECT_EQ(finding("server URL"), row.finding);
    }
    EXPECT_THAT(finding("server connection"), HasSubstr("error Failed to connect to 127.0.0.1 port 1"));
    EXPECT_EQ(finding("initial file"), "unknown not checked: no connection to the server");
    phone.properties->put(serverKey, "http://nowhere.invalid/");
    EXPECT_EQ(finding("server name"), "error Could not resolve host: nowhere.invalid");
    EXPECT_EQ(finding("server connection"), "unknown not checked: no connection to the server");
}

TEST_F(Doctor, ServerCertificate) {
    EXPECT_EQ(findingOf("server certificate", HttpAnswer::ok(good)), "ok none: it is http");
    const fakes::HttpServer secure(authority.issue("127.0.0.1"));
    phone.properties->put(serverKey, secure.url("/"));
    EXPECT_THAT(finding("server certificate"), testing::MatchesRegex("ok trusted until 20..-..-.."));
    write(bundle, fakes::TestAuthority("Another").certificate());
    EXPECT_THAT(finding("server certificate"), HasSubstr("error SSL certificate problem: "));
    EXPECT_THAT(finding("server connection"), HasSubstr("ok 127.0.0.1"));
}

TEST_F(Doctor, InitialFile) {
    EXPECT_EQ(findingOf("initial file", HttpAnswer::ok(good)), "ok HTTP 200 OK");
    EXPECT_EQ(findingOf("initial file", HttpAnswer::error(404)), "error HTTP 404 Not Found");
    EXPECT_EQ(code, ExitCode::failed);
    EXPECT_EQ(finding("file for this phone"), "unknown not checked: there is no file");
    EXPECT_EQ(findingOf("initial file", HttpAnswer::error(401)), "error HTTP 401 Unauthorized");
    EXPECT_THAT(phone.out.str(), HasSubstr("Set System.Provision.FactoryAuthUsername and FactoryAuthPassword"));
    EXPECT_EQ(findingOf("initial file", HttpAnswer::error(500)), "error HTTP 500 Internal Server Error");
    EXPECT_EQ(findingOf("initial file", HttpAnswer::ok(std::string((16U << 20U) + 1, ' '))),
              "error Maximum file size exceeded, HTTP 200 OK");
}

TEST_F(Doctor, FileForThisPhone) {
    const std::string subject = "file for this phone";
    const struct {
        std::string content;
        std::string finding;
    } rows[] = {{good, "ok yes, not encrypted"},
                {encrypted(good, "phrase"), "ok yes, decrypted"},
                {encrypted(good, "another"), "error it cannot be decrypted with this phone's key"},
                {"no XML", "error it is not an acceptable XML file"},
                {document("version='1.1' productID='KD4V'"), "error productID is 'KD4V', not 'kd4v'"},
                {document("version='1.1'"), "error productID is missing, not 'kd4v'"},
                {document("version='1.2' productID='kd4v'"), "error version is '1.2', not '1.0' to '1.1'"},
                {document("productID='kd4v'"), "error version is missing, not '1.0' to '1.1'"},
                {document("version='1.1' productID='kd4v' macAddress='02:00:5E:10:00:02'"),
                 "error macAddress is '02:00:5E:10:00:02', not '02:00:5E:10:00:01' as on this phone"},
                {document("version='1.1' productID='kd4v'", "settings"), "error the root element is 'settings'"},
                {document("version='1.1' productID='kd4v'", "phone"), "error the root element is 'phone'"}};
    for (const auto& row : rows) EXPECT_EQ(findingOf(subject, HttpAnswer::ok(row.content)), row.finding);
    fs::remove(key);
    EXPECT_EQ(findingOf(subject, HttpAnswer::ok(encrypted(good, "phrase"))),
              "error it cannot be decrypted with this phone's key");
}

TEST_F(Doctor, DaemonIsAskedLikeByTheRebootServiceFirst) {
    EXPECT_EQ(finding("daemon"), "ok answers; a pass is running");
    EXPECT_THAT(phone.bus->published, ElementsAre("auto-reboot/prov-client"));
    phone.bus->published.clear();
    phone.bus->onPublish = [this](const std::string& topic) {
        if (topic == "watchdog/prov-client") phone.bus->answer("prov-client/watchdog");
    };
    EXPECT_EQ(finding("daemon"), "ok answers");
    EXPECT_THAT(phone.bus->published, ElementsAre("auto-reboot/prov-client", "watchdog/prov-client"));
    phone.bus->onPublish = nullptr;
    EXPECT_EQ(finding("daemon"), "error zavd is not running");
    EXPECT_EQ(finding("provisioning enabled"), "unknown not checked: the daemon does not answer");
}

TEST_F(Doctor, LastLineOfTheLogSaysWhetherProvisioningIsEnabled) {
    const std::string begin = "2026-11-22T10:00:00.000 ZAV info main:48 ";
    const struct {
        const char* line;
        const char* finding;
    } rows[] = {{"ZAV starting up...", "warning not yet: the daemon is starting"},
                {"Network not ready yet.", "error no: the daemon waits for the network"},
                {"waiting: 90seconds for stabilization.", "warning not yet: the daemon lets the network settle"},
                {"Enabling provisioning function.", "ok yes"},
                {"Get message - content: {\"value\":\"Network not ready yet.\"}", "ok yes"},
                {"ZAV starting up...", "warning not yet: the daemon is starting"}};
    std::string text;
    for (const auto& row : rows) {
        text += begin + row.line + "\n";
        write(log, text);
        EXPECT_EQ(finding("provisioning enabled"), row.finding) << row.line;
    }
    write(log, "");
    EXPECT_EQ(finding("provisioning enabled"), "unknown the log does not say");
    fs::remove(log);
    EXPECT_EQ(finding("provisioning enabled"), "unknown /tmp/zavd.log cannot be read");
}

TEST_F(Doctor, TextHasTheFixInTheNextLine) {
    EXPECT_EQ(phone.run({"doctor", "--log", log}), ExitCode::failed);
    EXPECT_THAT(phone.out.str(), HasSubstr("\nerror    server URL            none is set\n"
                                           "         zavctl set System.Provision.ProvisioningServer https://"));
    EXPECT_THAT(phone.out.str(), HasSubstr("\nunknown  server name           not checked: no URL\n"));
    EXPECT_EQ(phone.err.str(), "");
}

TEST_F(Doctor, WritesNothing) {
    findingOf("file for this phone", HttpAnswer::ok(encrypted(good, "phrase")));
    EXPECT_TRUE(phone.properties->writes().empty());
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        EXPECT_EQ(entry.path().string().find("zavctl-doctor"), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(fs::is_empty("/var/volatile/provisioning"));
}

}  // namespace
}  // namespace zavctl
