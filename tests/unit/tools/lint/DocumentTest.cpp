#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "Lint.h"
#include "lint/Print.h"
#include "lint/Rules.h"

namespace lint {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string volume = R"(<param name="Audio.Ringer.Volume" value="4"/>)";

std::vector<std::string> lint(const std::string& text, const Options& given = options()) {
    return shortForms(lintDocument("file.xml", text, given));
}

TEST(LintDocument, FindsNothingInACorrectFile) {
    EXPECT_THAT(lint(provisioning("<nvm>" + volume + "</nvm>")), IsEmpty());
}

TEST(LintDocument, ColumnsCountCharacters) {
    EXPECT_THAT(lint(provisioning("<!-- üöä --><nvm><param name=\"Nothing\" value=\"\"/></nvm>")),
                ElementsAre("unknown-key at 1:76"));
    EXPECT_THAT(lint("\xEF\xBB\xBF" + provisioning("<nvm><param name=\"Nothing\" value=\"\"/></nvm>")),
                ElementsAre("unknown-key at 1:64"));
}

TEST(LintDocument, PositionsHoldInEveryEncoding) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"";
    const std::string rest = "\"?>\n" + provisioning(
                                            "<nvm><param name=\"K\xFC"
                                            "che\" value=\"\"/></nvm>");
    EXPECT_THAT(lint(head + "ISO-8859-1" + rest), ElementsAre("unknown-key at 2:64"));
    std::string utf16 = "\xFF\xFE";
    for (const char c : provisioning("<nvm><param name=\"Nothing\" value=\"\"/></nvm>")) utf16 += {c, '\0'};
    EXPECT_THAT(lint(utf16), ElementsAre("unknown-key at 1:64"));
    EXPECT_THAT(lint(head + "no-such-encoding" + rest), ElementsAre(testing::StartsWith("encoding at 1:")));
}

TEST(LintDocument, MarkupInCommentsAndSectionsDoesNotShiftPositions) {
    EXPECT_THAT(lint("<!DOCTYPE provisioning [<!-- <nvm> ]> --><!ELEMENT nvm ANY><?a <b> ?>]>\n<!-- <nvm> -->\n" +
                     provisioning("\n<nvm>\n<!-- <param/> -->\n<param name='a>b' value='c' />\n</nvm>")),
                ElementsAre("unknown-key at 6:14"));
}

TEST(LintDocument, AttributesOfOtherNamespacesAreFound) {
    EXPECT_THAT(lint(provisioning("<nvm xmlns:x=\"urn:x\"><param x:name=\"Nothing\" value=\"\"/></nvm>")),
                ElementsAre("unknown-key at 1:82"));
}

TEST(LintDocument, SecretsAreNotShown) {
    const std::vector<Finding> findings = lintDocument(
        "file.xml",
        provisioning(
            "<nvm><param name=\"System.Web.AdminPasword\" value=\"hidden1\"/>"
            "<param name=\"PhoneUI.Lock.PIN\" value=\"hidden2\"/>"
            "<param value=\"hidden3\" name=\"System.Web.UserPassword\" x=\"\"/>"
            "<param name=\"System.Provision.ProvisioningServer\" value=\"https://u:hidden4@h.example/%MACD\"/></nvm>"),
        options());
    EXPECT_EQ(findings.size(), 4U);
    for (const Finding& finding : findings) {
        EXPECT_THAT(toText(finding), Not(HasSubstr("hidden"))) << finding.rule;
        EXPECT_THAT(finding.excerpt, HasSubstr("***"));
    }
}

TEST(LintDocument, SecretsOfAFileThatIsNotWellFormedAreNotShown) {
    const auto findings = lintDocument(
        "file.xml", provisioning("<nvm><param name=\"System.Web.UserPassword\" value=\"hidden\"></nvm>"), options());
    ASSERT_EQ(findings.size(), 1U);
    EXPECT_THAT(toText(findings[0]), Not(HasSubstr("hidden")));
}

TEST(LintDocument, ALockThatTheFileItselfSetsCountsForKeysBehindIt) {
    const std::string label = R"(<param name="PhoneUI.Keys.FunctionKeys.3.Label" value="X"/>)";
    const std::string lock = R"(<param name="FunctionKeys.3.LockProvisioning" value="1"/>)";
    EXPECT_THAT(lint(provisioning("<nvm>" + lock + label + "</nvm>")), ElementsAre("locked-key at 1:121"));
    EXPECT_THAT(lint(provisioning("<nvm>" + label + lock + "</nvm>")), IsEmpty());
}

TEST(LintDocument, ThePhonesLocksAndMacAddressCount) {
    Options given = options();
    given.phone = Phone{"02:00:5E:10:00:01", {{"FunctionKeys.3.LockProvisioning", "1"}}};
    EXPECT_THAT(lint(provisioning(R"(<nvm><param name="PhoneUI.Keys.FunctionKeys.3.Label" value="X"/></nvm>)"), given),
                ElementsAre("locked-key at 1:64"));
    const auto withAddress = [](const std::string& address) {
        return "<provisioning version=\"1.1\" productID=\"kd4v\" macAddress=\"" + address + "\"><nvm>" + volume +
               "</nvm></provisioning>";
    };
    EXPECT_THAT(lint(withAddress("02:00:5e:10:00:01"), given), IsEmpty());
    EXPECT_THAT(lint(withAddress("02-00-5E-10-00-01"), given), ElementsAre("mac-form at 1:58"));
    EXPECT_THAT(lint(withAddress("02:00:5E:10:00:02"), given), ElementsAre("other-phone at 1:58"));
}

TEST(LintDocument, TheRoleDecidesWhichJobsRun) {
    const std::string job = "<nvm version=\"1.0\" productID=\"kd4v\">" + volume + "</nvm>";
    EXPECT_THAT(shortForms(lintDocument("nvm.xml", job, options(), Role::jobFile)),
                ElementsAre("job-not-allowed at 1:2"));
    EXPECT_THAT(shortForms(lintDocument("nvm.xml", job, options(), Role::published)), IsEmpty());
    EXPECT_THAT(shortForms(lintDocument("nvm.xml", job, options(), Role::initial)),
                ElementsAre("initial-root at 1:2", "job-not-allowed at 1:2"));
}

TEST(LintDocument, FindingsAreLimited) {
    std::string many = "<nvm>";
    for (int i = 0; i < 50; ++i) many += R"(<param name="Nothing)" + std::to_string(i) + R"(" value=""/>)";
    Options given = options();
    given.findingsPerFile = 10;
    EXPECT_EQ(lint(provisioning(many + "</nvm>"), given).size(), 10U);
}

// Each file is refused, or has findings that can be printed; nothing is thrown.
TEST(LintDocument, AnyBytesGiveADiagnosis) {
    const std::string latin = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") +
                              "<nvm version=\"1.0\" productID=\"kd4v\"><file version=\"V001.000.000\" url=\"/x#f\"/>" +
                              "<a><b><c x=\"y\"/></b></a></nvm>";
    const std::string seeds[] = {
        provisioning("<nvm>" + volume + "</nvm><custom><step type=\"Redirect\" url=\"https://u:p@h/%MACD\"/></custom>"),
        provisioning("<category type=\"nvm\" url=\"/a\"/><!-- c --><?p i?><![CDATA[x]]>", "1.0"),
        latin,
        "Salted__0123456789",
        "U2FsdGVkX1",
        std::string("\xFF\xFE<\0p\0", 6),
        "\x1F\x8B\x08",
        ""};
    std::mt19937 random(4711);
    const auto below = [&random](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    const std::string pieces[] = {
        "<",      ">",         "/>",  "\"", "'", "&",  std::string(1, '\0'), "\xC3", "<!DOCTYPE x [",
        "]>",     "<![CDATA[", "-->", "%",  "=", "\n", "\xFF\xFE",           "x:",   " ",
        "</nvm>", "value"};
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[below(std::size(seeds))];
        for (std::size_t edits = below(6); edits > 0; --edits) {
            const std::size_t at = text.empty() ? 0 : below(text.size());
            if (below(2) == 0) text.erase(at, below(8));
            text.insert(std::min(at, text.size()), pieces[below(std::size(pieces))]);
        }
        for (const Finding& finding : lintDocument("file.xml", text, options())) {
            const std::string shown = toText(finding);
            for (const char c : shown) ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << shown;
            ASSERT_LE(finding.caret, finding.excerpt.size() + 1) << text;
        }
    }
}

TEST(LintRules, IdentifiersAreUniqueAndTheTableIsComplete) {
    std::vector<std::string> ids;
    for (const Rule& rule : rules()) ids.emplace_back(rule.id);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(RuleId::notProvisioning) + 1);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_STREQ(ruleOf(RuleId::unknownKey).id, "unknown-key");
    EXPECT_STREQ(ruleOf(RuleId::missingFile).id, "missing-file");
    EXPECT_STREQ(ruleOf(RuleId::mixedItems).id, "mixed-items");
}

}  // namespace
}  // namespace lint
