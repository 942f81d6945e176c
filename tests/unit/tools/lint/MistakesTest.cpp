#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Lint.h"
#include "lint/Print.h"
#include "lint/Remedies.h"
#include "lint/Source.h"

namespace lint {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const std::string volume = R"(<param name="Audio.Ringer.Volume" value="4"/>)";

/// "LEVEL RULE: FIX" of each finding.
std::vector<std::string> lint(const std::string& text, const Options& given = options()) {
    std::vector<std::string> all;
    for (const Finding& finding : lintDocument("file.xml", text, given)) {
        all.push_back(std::string(nameOf(finding.level)) + " " + finding.rule + ": " + finding.fix);
    }
    return all;
}

std::string setting(const std::string& attributes) { return provisioning("<nvm><param " + attributes + "/></nvm>"); }

TEST(LintAttributes, MisspeltOneIsAnErrorAndReportedOnce) {
    const std::string error = "error misspelt-attribute: write ";
    EXPECT_THAT(lint(setting(R"(Name="Time.Format" value="12h")")), ElementsAre(error + "\"name\""));
    EXPECT_THAT(lint(setting(R"(name="Time.Format" Value="12h")")), ElementsAre(error + "\"value\""));
    const std::string nvm = "<nvm>" + volume + "</nvm></provisioning>";
    EXPECT_THAT(lint(R"(<provisioning Version="1.1" productID="kd4v">)" + nvm), ElementsAre(error + "\"version\""));
    EXPECT_THAT(lint(R"(<provisioning version="1.1" productId="kd4v">)" + nvm), ElementsAre(error + "\"productID\""));
    EXPECT_THAT(lint(R"(<provisioning version="1.1" productID="kd4v" MACAddress="02:00:5E:10:00:01">)" + nvm),
                ElementsAre(error + "\"macAddress\""));
    EXPECT_THAT(lint(provisioning(R"(<custom><step Type="UnlockAllFunctionKeys"/></custom>)")),
                ElementsAre(error + "\"type\""));
}

TEST(LintAttributes, OneThatIsThereOrNotKnownIsAWarning) {
    EXPECT_THAT(lint(setting(R"(name="Time.Format" value="12h" Name="Time.Format")")),
                ElementsAre("warning unknown-attribute: write \"name\""));
    EXPECT_THAT(lint(setting(R"(name="Time.Format" value="12h" comment="x")")),
                ElementsAre(HasSubstr("warning unknown-attribute")));
}

TEST(LintKeys, NumberOutOfRangeIsNamed) {
    EXPECT_THAT(lint(setting(R"(name="Telephony.Accounts.99.DisplayName" value="x")")),
                ElementsAre("error unknown-key: write a number from 0 to 7 in place of 99"));
    EXPECT_EQ(keyRemedy(*options().settings, "FunctionKeys.8.LockProvisioning"),
              "write a number from 0 to 7 in place of 8");
    EXPECT_EQ(keyRemedy(*options().settings, "Time.Fromat"), "write \"Time.Format\"");
    EXPECT_EQ(keyRemedy(*options().settings, "9"), "");
}

TEST(LintKeys, UnknownStateIsNotASetting) {
    EXPECT_THAT(lint(setting(R"(name="State.Zzzzzz" value="x")")),
                ElementsAre("error unknown-key: remove it: keys below State. are not settings"));
}

TEST(LintQuotes, TypographicOnesAreNamed) {
    for (const char* quote : {"\u201C", "\u201D", "\u2018", "\u00AB"}) {
        EXPECT_THAT(lint(setting("name=" + std::string(quote) + "Time.Format\u201D value=\"12h\"")),
                    ElementsAre("error not-well-formed: write straight quotation marks: \""));
    }
    EXPECT_THAT(lint(setting("name=Time.Format value=\"12h\"")),
                ElementsAre("error not-well-formed: put the value in quotation marks"));
}

TEST(LintXml, CommonSlipsHaveARemedyOfTheirOwn) {
    const auto labelled = [](const std::string& label) {
        return setting("name=\"Telephony.Accounts.0.Label\" value=\"" + label + "\"");
    };
    EXPECT_THAT(lint(labelled("a&nbsp;b")),
                ElementsAre(testing::StartsWith("error not-well-formed: write the character itself")));
    EXPECT_THAT(lint(labelled("a&#0;b")), ElementsAre(testing::StartsWith("error encoding: remove the character")));
    EXPECT_THAT(lint(labelled("a\ab")), ElementsAre(testing::StartsWith("error encoding: remove the character")));
    EXPECT_THAT(lint(labelled("K\xFC")), ElementsAre("error encoding: save it as UTF-8, or declare its encoding"));
    EXPECT_THAT(lint(provisioning("<nvm><!-- a -- b -->" + volume + "</nvm>")),
                ElementsAre("error not-well-formed: write no -- inside a comment"));
    EXPECT_THAT(lint("\n<?xml version=\"1.0\"?>" + provisioning("<nvm>" + volume + "</nvm>")),
                ElementsAre("error not-well-formed: remove what stands before <?xml"));
}

TEST(LintPlaceholders, MisspeltOneIsCorrected) {
    EXPECT_EQ(unknownPlaceholder("/%MACC/%MACD/%DVID/%2F"), std::nullopt);
    for (const auto& [url, word, fix] : {std::tuple("/%MAC/x", "%MAC/", "write %MACD"),
                                         {"/%macd/", "%macd", "write %MACD"},
                                         {"/%DVI/", "%DVI/", "write %DVID"},
                                         {"/100%", "%", "write %MACC"}}) {
        EXPECT_EQ(unknownPlaceholder(url), word);
        EXPECT_THAT(placeholderRemedy(word), testing::StartsWith(fix));
    }
}

TEST(LintSettings, ASecondValueNamesTheLineOfTheFirst) {
    const std::string text = provisioning("<nvm>\n" + volume + "\n<param name=\"Time.Format\" value=\"12h\"/>\n" +
                                          volume + "\n" + volume + "</nvm>");
    std::vector<std::string> messages;
    for (const Finding& finding : lintDocument("file.xml", text, options())) {
        messages.push_back(std::to_string(finding.line) + ": " + finding.message);
    }
    EXPECT_THAT(messages, ElementsAre("4: \"Audio.Ringer.Volume\" is set before, in line 2",
                                      "5: \"Audio.Ringer.Volume\" is set before, in line 2"));
}

TEST(LintSettings, ThePhonesAddressIsItsOwn) {
    EXPECT_THAT(lint(setting(R"(name="NET.MAC.Address" value="02:00:5E:10:00:01")")),
                ElementsAre("warning own-address: remove the setting"));
}

TEST(LintSettings, ServerWithoutTlsIsWarnedOf) {
    const auto server = [](const std::string& url) {
        return setting("name=\"System.Provision.ProvisioningServer\" value=\"" + url + "\"");
    };
    EXPECT_THAT(lint(server("http://server.example/")), ElementsAre("warning server-over-http: write https://"));
    EXPECT_THAT(lint(server("HTTP://user:hidden@server.example/")),
                ElementsAre("warning server-over-http: write https://"));
    EXPECT_THAT(lint(server("https://user:hidden@server.example/")), testing::IsEmpty());
    EXPECT_THAT(lint(server("no server")), ElementsAre("error server-url: write https://HOST/FOLDER/"));
    const auto findings = lintDocument("file.xml", server("http://user:hidden@server.example/"), options());
    EXPECT_THAT(findings.at(0).message, HasSubstr("the password in its URL travels readable"));
    EXPECT_THAT(findings.at(0).excerpt, testing::Not(HasSubstr("hidden")));
}

TEST(LintSettings, PasswordsInUrlsAreSecretsOnTheWay) {
    Options given = options();
    const std::string text =
        setting(R"(name="System.Provision.ProvisioningServer" value="https://user:hidden@server.example/")");
    for (const auto& [base, count] : {std::pair("", 0U), {"https://h/", 0U}, {"http://h/", 1U}}) {
        given.baseUrl = base;
        EXPECT_EQ(lint(text, given).size(), count) << base;
    }
}

TEST(LintSettings, WhiteSpaceAtAnEndIsAWarning) {
    for (const char* const value : {" a", "a ", "&#9;a", "a&#9;", "&#10;a", "a&#10;", "&#13;a", "a&#13;"}) {
        EXPECT_THAT(lint(setting("name=\"Telephony.Accounts.0.DisplayName\" value=\"" + std::string(value) + "\"")),
                    ElementsAre(HasSubstr("warning blanks-around")))
            << value;
    }
    EXPECT_THAT(lint(setting(R"(name="Telephony.Accounts.0.DisplayName" value="")")), testing::IsEmpty());
}

TEST(LintSettings, OnlyPasswordsAreSecretsOnTheWay) {
    Options given = options();
    given.baseUrl = "http://h/";
    EXPECT_THAT(lint(setting(R"(name="Telephony.Accounts.0.DisplayName" value="me@h")"), given), testing::IsEmpty());
    EXPECT_THAT(lint(setting(R"(name="System.Web.AdminPassword" value="")"), given), testing::IsEmpty());
    EXPECT_THAT(lint(setting(R"(name="System.Web.AdminPassword" value="x")"), given),
                ElementsAre(HasSubstr("secret-over-http")));
}

TEST(LintSettings, AServerNeedsNeitherSchemeNorPassword) {
    const auto server = [](const std::string& url) {
        return lint(setting("name=\"System.Provision.ProvisioningServer\" value=\"" + url + "\""));
    };
    EXPECT_THAT(server("h.example/"), ElementsAre(HasSubstr("url-without-scheme"), HasSubstr("server-over-http")));
    EXPECT_THAT(server("http://me@h.example/"), ElementsAre(HasSubstr("server-over-http")));
    EXPECT_THAT(server(""), testing::IsEmpty());
}

TEST(LintSettings, LocksAreThoseOfThePhoneAndOfTheFile) {
    const std::string label = R"(<param name="PhoneUI.Keys.FunctionKeys.3.Label" value="X"/>)";
    const std::string value = R"(<param name="PhoneUI.Keys.FunctionKeys.3.Value" value="X"/>)";
    Options given = options();
    given.phone = Phone{"", {{"FunctionKeys.3.LockProvisioning", "1"}}};
    EXPECT_THAT(lint(provisioning("<nvm>" + label + value + "</nvm>"), given),
                ElementsAre(HasSubstr("locked-key"), HasSubstr("locked-key")));
    given.phone = Phone{"", {{"FunctionKeys.3.LockProvisioning", "0"}}};
    EXPECT_THAT(lint(provisioning("<nvm>" + label + "</nvm>"), given), testing::IsEmpty());
    given.phone = Phone{"", {}};
    EXPECT_THAT(lint(provisioning("<nvm>" + label + "</nvm>"), given), testing::IsEmpty());
}

TEST(LintSettings, WithoutACatalogueKeysAreNotChecked) {
    Options given = options();
    given.settings = nullptr;
    EXPECT_THAT(lint(setting(R"(name="Nothing" value="x")"), given), testing::IsEmpty());
    const auto findings = lintDocument("file.xml", setting(R"(name="Phone.Pin" value="1234" comment="x")"), given);
    ASSERT_EQ(findings.size(), 1U);
    EXPECT_THAT(findings[0].excerpt, testing::Not(HasSubstr("1234")));
}

TEST(LintUrls, AHostIsToldFromAPath) {
    const auto url = [](const std::string& text) {
        return lint(provisioning("<category type=\"nvm\" url=\"" + text + "\"/>", "1.0"));
    };
    for (const char* const path : {"nvm.xml", "jobs/nvm.xml"}) {
        EXPECT_THAT(url(path), ElementsAre("error url-without-slash: write \"/" + std::string(path) + "\"")) << path;
    }
    for (const char* const host : {"server:80/nvm.xml", "server.example/nvm.xml"}) {
        EXPECT_THAT(url(host), ElementsAre(HasSubstr("url-without-scheme"))) << host;
    }
    EXPECT_THAT(lint(provisioning(R"(<custom><step type="Redirect" url=""/></custom>)")),
                ElementsAre(HasSubstr("invalid-url")));
}

TEST(LintXml, CompressedFilesOfEachKindAreNamed) {
    for (const std::string& magic : {std::string("\x1F\x8B"), std::string("\xFD") + "7zXZ", std::string("BZh"),
                                     std::string("PK\x03\x04"), std::string("\x28\xB5\x2F\xFD")}) {
        EXPECT_THAT(lint(magic + "rest"), ElementsAre(HasSubstr("error compressed"))) << magic;
    }
}

TEST(LintXml, EncodingsArePlacedByCharacter) {
    const std::string key = "<param name=\"Nothing\" value=\"\"/>";
    const std::string body = provisioning("<nvm>" + key + "</nvm>");
    std::string big = "\xFE\xFF";
    std::string unmarked;
    for (const char c : "<?xml version=\"1.0\"?>" + body) {
        big += {'\0', c};
        unmarked += {c, '\0'};
    }
    for (const std::string& text :
         {"<?xml version=\"1.0\"?>" + body, "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + body, big, unmarked}) {
        const auto findings = lintDocument("file.xml", text, options());
        ASSERT_EQ(findings.size(), 1U);
        EXPECT_EQ(findings[0].rule, "unknown-key");
        EXPECT_EQ(findings[0].line, 1U);
        EXPECT_THAT(findings[0].excerpt, HasSubstr("name=\"Nothing\""));
    }
    EXPECT_THAT(lint("<?xml version=\"1.0\" encoding=\"x-none\"?>" + body), ElementsAre(HasSubstr("error ")));
}

TEST(LintOutput, IsUtf8WhateverTheBytes) {
    for (const char* bytes : {"\xE0\x97\xB1", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80"}) {
        const std::string text = provisioning("<nvm><param name=\"" + std::string(bytes) + "\" value=\"\"></nvm>");
        for (Finding& finding : lintDocument("file" + std::string(bytes) + ".xml", text, options())) {
            EXPECT_EQ(invalidUtf8(toText(finding)), std::string::npos) << finding.rule;
            EXPECT_EQ(invalidUtf8(finding.excerpt), std::string::npos) << finding.excerpt;
            EXPECT_EQ(invalidUtf8(finding.message), std::string::npos) << finding.message;
        }
    }
    EXPECT_EQ(validUtf8("a\xE0\x97\xB1z\u00FC"), "a???z\u00FC");
}

}  // namespace
}  // namespace lint
