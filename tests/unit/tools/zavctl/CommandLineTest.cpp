#include "Commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "Failure.h"
#include "Phone.h"
#include "common/UrlSyntax.h"
#include "data/UrlVectors.h"

namespace zavctl {
namespace {

using common::withoutPassword;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

fakes::FakeProperties::Values values() {
    return {{"NET.MAC.Address", "00:11"},
            {"System.Provision.Period", "3600"},
            {"System.Provision.ProvisioningServer", "https://me:secret@server.example/phones/"},
            {"System.Provision.FactoryAuthPassword", "hidden"},
            {"System.General.SoftwareVersion", "1.2.3"},
            {"State.Provisioning", "partSuccess"},
            {"State.Provisioning.HttpErrorCode", "200"},
            {"State.Provisioning.LockUI", "1"}};
}

class Zavctl : public testing::Test {
 protected:
    Phone phone{values()};
};

TEST_F(Zavctl, GetPrintsTheValue) {
    EXPECT_EQ(phone.run({"get", "NET.MAC.Address"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(), "00:11\n");
    EXPECT_EQ(phone.err.str(), "");
    EXPECT_THAT(phone.bus->hosts, ElementsAre("localhost:1883"));
    EXPECT_EQ(phone.bus->disconnects, 1);
}

TEST_F(Zavctl, GetPrintsJson) {
    EXPECT_EQ(phone.run({"--json", "get", "NET.MAC.Address"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(), "{\"param\":\"NET.MAC.Address\",\"value\":\"00:11\"}\n");
}

TEST_F(Zavctl, GetEscapesControlsForATerminalOnly) {
    phone.properties->put("NET.MAC.Address", "\x1b[2J");
    EXPECT_EQ(phone.run({"get", "NET.MAC.Address"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(), "\x1b[2J\n");
    phone.out.str("");
    phone.terminal = true;
    EXPECT_EQ(phone.run({"get", "NET.MAC.Address"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(), "\\x1b[2J\n");
}

TEST_F(Zavctl, HostNamesTheBroker) {
    EXPECT_EQ(phone.run({"get", "NET.MAC.Address", "--host", "phone.example:1884"}), ExitCode::done);
    EXPECT_THAT(phone.bus->hosts, ElementsAre("phone.example:1884"));
}

TEST_F(Zavctl, SetNamesZavctlAsTheSource) {
    EXPECT_EQ(phone.run({"set", "NET.MAC.Address", "aa"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(), "");
    EXPECT_THAT(phone.properties->writes(), ElementsAre(fakes::PropertyWrite{"NET.MAC.Address", "zavctl", "aa"}));
}

TEST_F(Zavctl, SetTakesAnyValueLiterally) {
    for (const std::string value : {"-1", "", "[a,b]", "--wait", "-h x", "a b", "VALUE", "\"q\"", "{}", "%MACD"}) {
        phone.properties->forgetCalls();
        ASSERT_EQ(phone.run({"set", "NET.MAC.Address", value, "--json"}), ExitCode::done) << value << phone.err.str();
        EXPECT_THAT(phone.properties->writesTo("NET.MAC.Address"), ElementsAre(value));
    }
    phone.properties->forgetCalls();
    EXPECT_EQ(phone.run({"set", "NET.MAC.Address", "--"}), ExitCode::done);
    EXPECT_THAT(phone.properties->writesTo("NET.MAC.Address"), ElementsAre("--"));
    phone.properties->forgetCalls();
    EXPECT_EQ(phone.run({"--json", "--host", "set", "set", "--json", "NET.MAC.Address", "--", "--json"}),
              ExitCode::done);
    EXPECT_THAT(phone.properties->writesTo("NET.MAC.Address"), ElementsAre("--json"));
    EXPECT_EQ(phone.bus->hosts.back(), "set");
}

TEST_F(Zavctl, ListPrintsKeysWithThePrefix) {
    EXPECT_EQ(phone.run({"list", "State."}), ExitCode::done);
    EXPECT_EQ(phone.out.str(),
              "State.Provisioning=partSuccess\nState.Provisioning.HttpErrorCode=200\nState.Provisioning.LockUI=1\n");
    phone.out.str("");
    EXPECT_EQ(phone.run({"list", "State.Provisioning.", "--json"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(),
              "{\"properties\":[{\"param\":\"State.Provisioning.HttpErrorCode\",\"value\":\"200\"},"
              "{\"param\":\"State.Provisioning.LockUI\",\"value\":\"1\"}]}\n");
}

TEST_F(Zavctl, PrefixWithoutMatchExits4) {
    for (const char* command : {"list", "keys"}) {
        EXPECT_EQ(phone.run({command, "nothing"}), ExitCode::noSuchKey);
        EXPECT_EQ(phone.out.str(), "");
        EXPECT_EQ(phone.err.str(), "zavctl: no key begins with \"nothing\"\n");
        EXPECT_EQ(phone.run({command, "nothing", "--json"}), ExitCode::noSuchKey);
        EXPECT_EQ(phone.json()["error"], "not-found");
        phone.out.str("");
        phone.err.str("");
    }
    Phone empty({});
    EXPECT_EQ(empty.run({"list"}), ExitCode::done);
    EXPECT_EQ(empty.err.str(), "");
}

TEST_F(Zavctl, ListFollowsAllPages) {
    for (int index = 0; index < 2500; ++index) phone.properties->put("x." + std::to_string(index), "a\nb");
    EXPECT_EQ(phone.run({"list"}), ExitCode::done);
    const std::string text = phone.out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2500 + 8);
    EXPECT_THAT(text, HasSubstr("x.2499=a\\nb\n"));
}

TEST_F(Zavctl, StatusShowsNoSecrets) {
    EXPECT_EQ(phone.run({"status"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(),
              "Server                https://me:***@server.example/phones/\n"
              "Last result           partSuccess\n"
              "HTTP status           200\n"
              "User interface        locked by a pass\n"
              "Software version      1.2.3\n"
              "Settings version      -\n"
              "Custom version        -\n"
              "Provisioning version  -\n"
              "Next period           every 3600 s\n");
    phone.out.str("");
    EXPECT_EQ(phone.run({"status", "--json"}), ExitCode::done);
    const Json::Value status = phone.json();
    EXPECT_EQ(status["server"], "https://me:***@server.example/phones/");
    EXPECT_EQ(status["result"], "partSuccess");
    EXPECT_EQ(status["requestPending"], false);
    EXPECT_EQ(status["httpStatus"], 200);
    EXPECT_EQ(status["uiLocked"], true);
    EXPECT_EQ(status["softwareVersion"], "1.2.3");
    EXPECT_EQ(status["settingsVersion"], "");
    EXPECT_EQ(status["period"], "3600");
    EXPECT_THAT(phone.out.str(), Not(HasSubstr("hidden")));
}

TEST_F(Zavctl, StatusOfAPhoneThatWasNeverProvisioned) {
    phone.properties->put("System.Provision.ProvisioningServer", "");
    phone.properties->put("State.Provisioning", "");
    phone.properties->put("State.Provisioning.HttpErrorCode", "");
    phone.properties->put("State.Provisioning.LockUI", "0");
    phone.properties->put("System.Provision.Period", "0");
    EXPECT_EQ(phone.run({"status"}), ExitCode::done);
    EXPECT_THAT(phone.out.str(), HasSubstr("none: provisioning is off"));
    EXPECT_THAT(phone.out.str(), HasSubstr("none since startup"));
    EXPECT_THAT(phone.out.str(), HasSubstr("once a night"));
    phone.out.str("");
    EXPECT_EQ(phone.run({"status", "--json"}), ExitCode::done);
    EXPECT_TRUE(phone.json()["httpStatus"].isNull());
    EXPECT_EQ(phone.json()["uiLocked"], false);
}

TEST_F(Zavctl, StatusNeverShowsARequestAsAResult) {
    for (const char* request : {"request", "request-check-sync"}) {
        phone.properties->put("State.Provisioning", request);
        phone.properties->put("State.Provisioning.LockUI", "0");
        phone.out.str("");
        EXPECT_EQ(phone.run({"status"}), ExitCode::done);
        EXPECT_THAT(phone.out.str(), HasSubstr("Last result           unknown: a request is pending\n"));
        phone.properties->put("State.Provisioning.LockUI", "1");
        EXPECT_EQ(phone.run({"status"}), ExitCode::done);
        EXPECT_THAT(phone.out.str(), HasSubstr("Last result           unknown while a pass is running\n"));
        phone.out.str("");
        EXPECT_EQ(phone.run({"status", "--json"}), ExitCode::done);
        EXPECT_TRUE(phone.json()["result"].isNull());
        EXPECT_EQ(phone.json()["requestPending"], true);
        EXPECT_THAT(phone.out.str(), Not(HasSubstr("\"request\"")));
    }
}

TEST_F(Zavctl, UnknownKeyExits4) {
    EXPECT_EQ(phone.run({"get", "No.Such"}), ExitCode::noSuchKey);
    EXPECT_EQ(phone.out.str(), "");
    EXPECT_THAT(phone.err.str(), HasSubstr("No.Such"));
    EXPECT_EQ(phone.run({"set", "No.Such", "1", "--json"}), ExitCode::noSuchKey);
    EXPECT_EQ(phone.json()["error"], "not-found");
    EXPECT_THAT(phone.json()["reason"].asString(), HasSubstr("No.Such"));
}

TEST_F(Zavctl, UnreachableServiceOrBrokerExits3) {
    phone.properties->setOffline(true);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"get", "NET.MAC.Address"},
                                               {"set", "NET.MAC.Address", "1"},
                                               {"list"},
                                               {"status"},
                                               {"provision"},
                                               {"watch"}}) {
        EXPECT_EQ(phone.run(command), ExitCode::unreachable) << command.front();
    }
    EXPECT_THAT(phone.err.str(), HasSubstr("is prop-service running?"));
    phone.bus->away = true;
    EXPECT_EQ(phone.run({"get", "NET.MAC.Address", "--json"}), ExitCode::unreachable);
    EXPECT_EQ(phone.json()["error"], "unreachable");
    EXPECT_THAT(phone.json()["reason"].asString(), HasSubstr("is the broker running?"));
}

TEST_F(Zavctl, WrongCommandLineExits2) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {"frob"},
                                               {"get"},
                                               {"get", "a", "b"},
                                               {"set"},
                                               {"set", "a"},
                                               {"set", "a", "b", "c"},
                                               {"set", "--frob", "a", "b"},
                                               {"list", "a", "b"},
                                               {"status", "x"},
                                               {"get", "a", "--wait"},
                                               {"provision", "--timeout"},
                                               {"provision", "--timeout", "0"},
                                               {"provision", "--timeout", "-5"},
                                               {"provision", "--timeout", "soon"},
                                               {"provision", "now"}}) {
        EXPECT_EQ(phone.run(arguments), ExitCode::usage) << testing::PrintToString(arguments);
    }
    EXPECT_EQ(phone.out.str(), "");
    EXPECT_TRUE(phone.bus->hosts.empty());
    EXPECT_THAT(phone.err.str(), HasSubstr("zavctl: no command given (see zavctl --help)\n"));
    EXPECT_THAT(phone.err.str(), HasSubstr("zavctl: unknown command \"frob\" (see zavctl --help)\n"));
    EXPECT_EQ(phone.run({"--json", "frob"}), ExitCode::usage);
    EXPECT_EQ(phone.json()["error"], "usage");
}

const std::vector<std::string>& commands() {
    static const std::vector<std::string> all{"get",   "set",       "list",   "keys",    "describe",
                                              "watch", "provision", "status", "export",  "import",
                                              "diff",  "reset",     "backup", "restore", "help"};
    return all;
}

TEST_F(Zavctl, HelpListsCommandsAndExitCodes) {
    EXPECT_EQ(phone.run({"--help"}), ExitCode::done);
    for (const char* word : {"--json", "--host", "5 timed out", "zavctl help COMMAND"}) {
        EXPECT_THAT(phone.out.str(), HasSubstr(word));
    }
    for (const std::string& command : commands()) EXPECT_THAT(phone.out.str(), HasSubstr("\n  " + command + " "));
    const std::string text = phone.out.str();
    phone.out.str("");
    EXPECT_EQ(phone.run({"help"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(), text);
    EXPECT_EQ(phone.err.str(), "");
    phone.out.str("");
    EXPECT_EQ(phone.run({"--version"}), ExitCode::done);
    EXPECT_THAT(phone.out.str(), testing::StartsWith("zavctl "));
}

TEST_F(Zavctl, HelpOfACommandHasItsOwnExamplesAndExitCodes) {
    for (const std::string& command : commands()) {
        SCOPED_TRACE(command);
        phone.out.str("");
        EXPECT_EQ(phone.run({"help", command}), ExitCode::done);
        const std::string text = phone.out.str();
        EXPECT_THAT(text, HasSubstr("Usage: zavctl " + command));
        EXPECT_THAT(text, HasSubstr("\nExit status:\n  0  "));
        EXPECT_THAT(text, HasSubstr("\n  2  "));
        EXPECT_THAT(text, HasSubstr("\nExamples:\n  zavctl " + command));
        phone.out.str("");
        EXPECT_EQ(phone.run({command, "--help"}), ExitCode::done);
        EXPECT_EQ(phone.out.str(), text);
    }
    EXPECT_TRUE(phone.bus->hosts.empty());
    EXPECT_EQ(phone.run({"help", "frob"}), ExitCode::usage);
    EXPECT_THAT(phone.err.str(), HasSubstr("unknown command \"frob\""));
    EXPECT_EQ(phone.run({"help", "get", "set"}), ExitCode::usage);
}

// The arguments of an example, up to a pipe or a redirection; '' is the empty argument.
std::vector<std::string> wordsOf(const std::string& example) {
    std::istringstream stream(example.substr(example.find("zavctl ") + 7));
    std::vector<std::string> words;
    for (std::string word; stream >> word && word != "|" && word.front() != '<' && word.front() != '>';) {
        words.push_back(word == "''" ? "" : word);
    }
    return words;
}

// The examples in a help text: the lines after "Examples:".
std::vector<std::string> examplesIn(const std::string& help) {
    std::istringstream lines(help.substr(help.find("\nExamples:\n") + 11));
    std::vector<std::string> examples;
    for (std::string line; std::getline(lines, line) && line.compare(0, 2, "  ") == 0;) examples.push_back(line);
    return examples;
}

TEST_F(Zavctl, HelpExamplesAreValidCommandLines) {
    phone.properties->setOffline(true);  // so that no example waits or writes
    for (const std::string& command : commands()) {
        phone.out.str("");
        ASSERT_EQ(phone.run({"help", command}), ExitCode::done);
        const std::vector<std::string> examples = examplesIn(phone.out.str());
        EXPECT_FALSE(examples.empty()) << command;
        for (const std::string& example : examples) {
            const std::vector<std::string> words = wordsOf(example);
            ASSERT_EQ(words.front(), command);
            const bool readsInput = words.back() == "-" && command != "backup";
            if (readsInput) continue;
            EXPECT_NE(phone.run(words), ExitCode::usage) << example << phone.err.str();
        }
    }
}

TEST_F(Zavctl, OutputThatCannotBeWrittenIsAFailure) {
    phone.out.setstate(std::ios::badbit);
    EXPECT_EQ(phone.run({"get", "NET.MAC.Address"}), ExitCode::failed);
    EXPECT_THAT(phone.err.str(), HasSubstr("the output could not be written"));
    EXPECT_EQ(phone.run({"--help"}), ExitCode::failed);
    EXPECT_EQ(phone.run({"help", "get"}), ExitCode::failed);
}

template <typename Exception>
Failure failureOf(const Exception& exception) {
    try {
        throw exception;
    } catch (...) {
        return currentFailure();
    }
}

TEST(Failure, EveryErrorHasItsExitCodeAndName) {
    using namespace propertyapi;
    const std::vector<std::pair<Failure, std::pair<ExitCode, std::string>>> all{
        {failureOf(PropertyNotFoundException("x")), {ExitCode::noSuchKey, "not-found"}},
        {failureOf(PropertyInvalidValueException("x")), {ExitCode::failed, "invalid-value"}},
        {failureOf(PropertyReadOnlyException("x")), {ExitCode::failed, "read-only"}},
        {failureOf(PropertyProtocolException("x")), {ExitCode::failed, "bad-request"}},
        {failureOf(PropertyStorageException("x")), {ExitCode::failed, "storage"}},
        {failureOf(PropertyTimeoutException("x")), {ExitCode::timedOut, "timed-out"}},
        {failureOf(PropertyOfflineException("x")), {ExitCode::unreachable, "unreachable"}},
        {failureOf(ipc::IPCException("x")), {ExitCode::unreachable, "unreachable"}},
        {failureOf(std::runtime_error("x")), {ExitCode::failed, "failed"}},
        {failureOf(Failure(ExitCode::timedOut, "timed-out", "x")), {ExitCode::timedOut, "timed-out"}}};
    for (const auto& [failure, expected] : all) {
        EXPECT_EQ(failure.code(), expected.first);
        EXPECT_EQ(failure.name(), expected.second);
        EXPECT_THAT(failure.what(), HasSubstr("x"));
    }
}

TEST(WithoutPassword, HidesOnlyThePassword) {
    EXPECT_EQ(withoutPassword("https://u:p@h/x?y=a@b"), "https://u:***@h/x?y=a@b");
    EXPECT_EQ(withoutPassword("u:p:q@h"), "u:***@h");
    EXPECT_EQ(withoutPassword("https://u:p@q@h/"), "https://u:***@h/");
    for (const char* url : {"", "https://h/x", "https://h:80/a@b", "https://u@h:80/", "h", ":", "https://"}) {
        EXPECT_EQ(withoutPassword(url), url);
    }
}

TEST(WithoutPassword, MasksTheUrlsOfTheSharedTable) {
    for (const data::UrlVector& row : data::urlVectors(URL_VECTORS)) {
        EXPECT_EQ(withoutPassword(row.url), row.shown) << testing::PrintToString(row.url);
    }
}

}  // namespace
}  // namespace zavctl
