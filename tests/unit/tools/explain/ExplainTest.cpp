#include "explain/Explain.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>

#include "ExplainFixture.h"
#include "catalogue/Catalogue.h"
#include "fakes/HttpServer.h"

namespace explain {
namespace {

namespace fs = std::filesystem;

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string oneSetting = direct("<nvm><param name='Time.Format' value='12h'/></nvm>");

// Every entry of the phone's folders on this machine, and of /tmp.
std::vector<std::string> entries() {
    std::vector<std::string> found;
    for (const char* folder : {"/var/volatile", "/config", "/custom", "/etc/zav.d"}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
    }
    for (const auto& entry : fs::directory_iterator("/tmp")) found.push_back(entry.path());
    return found;
}

TEST_F(ExplainTest, WritesNothingAndRunsNoScript) {
    fs::create_directories("/config/bin");
    std::ofstream("/config/bin/clean-up-utils.sh") << "#!/bin/sh\ntouch /tmp/script-was-run\n";
    fs::permissions("/config/bin/clean-up-utils.sh", fs::perms(0755));
    publish("image", "firmware");
    publish("provisioning.xml", direct("<firmware><file url='/image' version='9' flags='FORCE_ACCEPT'/></firmware>"
                                       "<custom><step type='certificate' url='/image'/>"
                                       "<step type='LocalPhoneBook' url='/image'/></custom>"));
    const auto before = entries();
    const Explanation explanation = explain(request);
    EXPECT_EQ(explanation.status, "success");
    EXPECT_EQ(entries(), before);
    fs::remove("/config/bin/clean-up-utils.sh");
}

TEST_F(ExplainTest, LogShowsThePhonesPaths) {
    const Explanation explanation = explained("not XML");
    EXPECT_EQ(explanation.status, "fail");
    for (const dbg::LogLine& line : explanation.log) EXPECT_THAT(line.text, Not(HasSubstr("/tmp/"))) << line.text;
    EXPECT_THAT(events(explanation, Kind::log),
                Contains("warning||File /var/volatile/provisioning/provisioning.xml is corrupted|Core/JobHandlers/"
                         "ProvisioningFileParser"));
    EXPECT_THAT(events(explanation, Kind::log), Contains(HasSubstr("Cannot read the key file /etc/zav.d/key: ")));
}

TEST_F(ExplainTest, LogShowsThePhonesPathsInCommands) {
    const char* const path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): no other thread runs
    const std::string programs = path == nullptr ? "" : path;
    ::setenv("PATH", folder.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): as above
    const Explanation explanation = explained("not XML");
    ::setenv("PATH", programs.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): as above
    EXPECT_THAT(events(explanation, Kind::log),
                Contains(HasSubstr("could not be decrypted: Command 'openssl enc -aes-128-cbc -d -in "
                                   "/var/volatile/provisioning/provisioning.xml -out ")));
}

TEST_F(ExplainTest, EncryptedFileNeedsTheKey) {
    publish("plain", oneSetting);
    request.keyFile = folder + "/pass phrase";
    std::ofstream(request.keyFile) << "secret\n";
    ASSERT_EQ(std::system(("cd " + folder +
                           " && openssl enc -aes-128-cbc -in plain -out provisioning.xml "
                           "-pass 'file:pass phrase' 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(explain(request).status, "success");
    std::ofstream(request.keyFile) << "another\n";
    EXPECT_EQ(explain(request).status, "fail");
    request.keyFile.clear();
    EXPECT_EQ(explain(request).status, "fail");
}

TEST_F(ExplainTest, FileForAnotherPhoneIsRefusedWithTheReason) {
    const std::string path = "/var/volatile/provisioning/provisioning.xml";
    EXPECT_THAT(
        events(explained("<provisioning version='3' productID='kd5' macAddress='02'/>"), Kind::dropped),
        ElementsAre(path + "|||productID 'kd5' is not this product; macAddress '02' is not this phone's, " + mac +
                    "; "
                    "version '3' is not supported, or not that of the initial file"));
    EXPECT_THAT(events(explained("<phone/>"), Kind::dropped), ElementsAre(path + "|||its root element is 'phone'"));
}

TEST_F(ExplainTest, MissingFileIsNotPublishedHere) {
    const Explanation explanation = explain(request);
    EXPECT_EQ(explanation.status, "fail");
    EXPECT_EQ(explanation.httpCode, "404");
    EXPECT_THAT(events(explanation, Kind::file),
                ElementsAre(server + "provisioning.xml||" + folder + "/provisioning.xml|404 Not Found"));
}

TEST_F(ExplainTest, OtherServersAreNotAsked) {
    fakes::HttpServer other;
    other.on("/file", fakes::HttpAnswer::ok("x"));
    const Explanation explanation =
        explained(direct("<custom><step type='certificate' url='" + other.url("/file") + "'/></custom>"));
    EXPECT_THAT(events(explanation, Kind::file),
                Contains(other.url("/file") + "||on another server, not asked|404 Not Found"));
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(ExplainTest, FolderStandsForTheServersUpToTheFirstPlaceholder) {
    request.properties["System.Provision.ProvisioningServer"] = server + "%MACD/";
    const std::string included = "<custom><step type='LocalPhoneBook' url='" + server + "common/book'/>";
    publish("02-00-5E-10-00-01/provisioning.xml",
            direct(included + "<step type='LocalPhoneBook' url='/own'/></custom>"));
    publish("02-00-5E-10-00-01/own", "x");
    publish("common/book", "x");
    const Explanation explanation = explained("not for this phone");
    EXPECT_THAT(explanation.notes, Contains(folder + "/ stands for " + server + "; --base URL changes that"));
    EXPECT_THAT(events(explanation, Kind::file),
                ElementsAre(HasSubstr("02-00-5E-10-00-01/provisioning.xml|200 OK"),
                            server + "common/book||" + folder + "/common/book|200 OK",
                            server + "02-00-5E-10-00-01/own||" + folder + "/02-00-5E-10-00-01/own|200 OK"));
    request.source = folder + "/02-00-5E-10-00-01/provisioning.xml";
    EXPECT_EQ(explain(request).status, "success");
}

TEST_F(ExplainTest, PlaceholderInTheHostOrQueryChangesNoFolder) {
    for (const char* url :
         {"https://%DVID.example/phones/", "https://server.example/phones/provisioning.xml?for=%MACD"}) {
        request.properties["System.Provision.ProvisioningServer"] = url;
        EXPECT_EQ(explained(oneSetting).status, "success") << url;
    }
}

TEST_F(ExplainTest, BaseUrlSaysWhatTheFolderStandsFor) {
    request.properties["System.Provision.ProvisioningServer"] = server + "%MACD/";
    request.base = server + "%MACD/";
    const Explanation explanation = explained(oneSetting);
    EXPECT_EQ(explanation.status, "success");
    EXPECT_THAT(explanation.notes, Contains(folder + "/ stands for " + server + "02-00-5E-10-00-01/"));
    request.base = "https://server.example/";
    EXPECT_EQ(explain(request).httpCode, "404");
    request.base = "https://";
    EXPECT_THROW(explain(request), ExplainException);
}

TEST_F(ExplainTest, BaseUrlStandsForAServerThatIsNotSet) {
    request.properties.erase("System.Provision.ProvisioningServer");
    request.base = "https://another.example/";
    const Explanation explanation = explained(oneSetting);
    EXPECT_EQ(explanation.url, "https://another.example/provisioning.xml");
    EXPECT_EQ(explanation.status, "success");
}

TEST_F(ExplainTest, FileStandsForTheInitialFile) {
    publish("draft.xml", oneSetting);
    request.source = folder + "/draft.xml";
    EXPECT_EQ(explain(request).status, "success");
}

TEST_F(ExplainTest, UrlIsDownloaded) {
    fakes::HttpServer web;
    web.on("/phones/provisioning.xml", fakes::HttpAnswer::ok(oneSetting));
    request.source = web.url("/phones/");
    EXPECT_EQ(explain(request).status, "success");
    request.source = web.url("/elsewhere/");
    const Explanation explanation = explain(request);
    EXPECT_EQ(explanation.status, "fail");
    EXPECT_EQ(explanation.httpCode, "404");
    EXPECT_THAT(events(explanation, Kind::file),
                ElementsAre(web.url("/elsewhere/provisioning.xml") + "|||404 Not Found"));
}

TEST_F(ExplainTest, PasswordsInUrlsAndMisspeltSecretsAreHidden) {
    publish("provisioning.xml",
            direct("<nvm><param name='System.Provision.ProvisioningServer' value='http://u:pw1234@server.example/'/>"
                   "<param name='System.Web.AdminPasword' value='pw5678'/></nvm>"));
    const Explanation explanation = explain(request);
    for (const dbg::LogLine& line : explanation.log) {
        EXPECT_THAT(line.text, Not(HasSubstr("pw1234")));
        EXPECT_THAT(line.text, Not(HasSubstr("pw5678")));
    }
    for (const Event& event : explanation.events) {
        EXPECT_THAT(event.before + event.value, Not(HasSubstr("pw1234")));
        EXPECT_THAT(event.before + event.value, Not(HasSubstr("pw5678")));
    }
    EXPECT_THAT(events(explanation, Kind::written),
                Contains("System.Provision.ProvisioningServer|https://server.example/phones/|http://"
                         "u:***@server.example/|provisioning"));
}

TEST_F(ExplainTest, SecretsAreHiddenUnlessAsked) {
    const std::string key = "System.Provision.FactoryAuthPassword";
    request.properties[key] = "old-secret";
    publish("provisioning.xml", direct("<nvm><param name='" + key + "' value='new-secret'/></nvm>"));
    const Explanation hidden = explain(request);
    EXPECT_THAT(events(hidden, Kind::written), Contains(key + "|***|***|provisioning"));
    for (const dbg::LogLine& line : hidden.log) EXPECT_THAT(line.text, Not(HasSubstr("-secret")));
    EXPECT_TRUE(std::any_of(hidden.log.begin(), hidden.log.end(), [&key](const dbg::LogLine& line) {
        return line.text == "Applying param: '" + key + "'='***'";
    }));
    request.showSecrets = true;
    const Explanation shown = explain(request);
    EXPECT_THAT(events(shown, Kind::written), Contains(key + "|old-secret|new-secret|provisioning"));
}

TEST_F(ExplainTest, NotesWhatItAssumes) {
    request.properties.clear();
    EXPECT_THAT(explained(oneSetting).notes,
                ElementsAre("System.Provision.ProvisioningServer is not set; http://server.example/ stands for it",
                            folder + "/ stands for http://server.example/; --base URL changes that",
                            "NET.MAC.Address is taken to be \"\", the catalogue's default"));
    request.base = server;
    request.properties = {{"No.Key", "1"},
                          {"NET.MAC.Address", mac},
                          {"System.Reboot.Automatic.Hour", "99"},
                          {"System.Provision.ProvisioningServer", server}};
    EXPECT_THAT(
        explain(request).notes,
        ElementsAre("No.Key: the catalogue has no such key; left out",
                    "System.Reboot.Automatic.Hour: must be a whole number from 0 to 23; its default is used, as on a "
                    "phone",
                    folder + "/ stands for " + server));
}

TEST_F(ExplainTest, InvalidServerStartsNoPass) {
    request.properties["System.Provision.ProvisioningServer"] = "http://a b/";
    const Explanation explanation = explained(oneSetting);
    EXPECT_EQ(explanation.status, "");
    EXPECT_THAT(events(explanation, Kind::log), ElementsAre("error||Url is incorrect, please verify|Core/Dispatcher"));
}

TEST_F(ExplainTest, StatePropertiesBeginAsGiven) {
    request.properties["State.Provisioning"] = "request-check-sync";
    const Explanation explanation = explained(direct("<custom><step type='LocalPhoneBook' url='/missing'/></custom>"));
    EXPECT_EQ(explanation.status, "success");  // a phone book is skipped then
    EXPECT_THAT(events(explanation, Kind::written),
                Contains("State.Provisioning|request-check-sync|success|prov-client"));
}

TEST_F(ExplainTest, SameFilesGiveTheSameExplanation) {
    const auto texts = [](const Explanation& explanation) {
        std::vector<std::string> found;
        for (const dbg::LogLine& line : explanation.log) found.push_back(line.text);
        return found;
    };
    const auto first = texts(explained(oneSetting));
    EXPECT_THAT(first, Not(IsEmpty()));
    EXPECT_EQ(texts(explained(oneSetting)), first);
}

TEST_F(ExplainTest, AnyBytesGetADiagnosis) {
    std::mt19937 random(1);
    for (int round = 0; round < 40; ++round) {
        std::string bytes(random() % 2000, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        if (round % 2 == 1) bytes = oneSetting.substr(0, random() % oneSetting.size()) + bytes;
        const Explanation explanation = explained(bytes);
        ASSERT_EQ(explanation.status, "fail") << round;
        ASSERT_THAT(events(explanation, Kind::log), Not(IsEmpty())) << round;
    }
}

TEST_F(ExplainTest, SourceMustBeAFileOrAFolder) {
    request.source = folder + "/missing";
    EXPECT_THROW(explain(request), ExplainException);
    ASSERT_EQ(::mkfifo(request.source.c_str(), 0600), 0);
    EXPECT_THROW(explain(request), ExplainException);
}

TEST_F(ExplainTest, CatalogueMustBeValid) {
    request.catalogue = folder + "/missing.json";
    EXPECT_THROW(explain(request), propertyservice::CatalogueException);
}

}  // namespace
}  // namespace explain
