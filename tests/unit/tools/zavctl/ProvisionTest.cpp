#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Phone.h"

namespace zavctl {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const char state[] = "State.Provisioning";

class Provision : public testing::Test {
 protected:
    // Simulates a daemon that runs a pass with this result for each request.
    void answerWith(const std::string& result, const std::string& http) {
        phone.properties->onWrite([this, result, http](const fakes::PropertyWrite& write) {
            phone.publish(write);
            if (write.key != state || write.value != "request") return;
            phone.properties->set("State.Provisioning.LockUI", "", "1");
            phone.properties->set("State.Provisioning.LockUI", "", "0");
            phone.properties->set("State.Provisioning.HttpErrorCode", "", http);
            phone.properties->set(state, "", result);
        });
    }

    // The same, with a log of the daemon that has these lines of the pass.
    void answerWith(const std::string& result, const std::string& http, const std::vector<std::string>& lines) {
        std::ofstream(log, std::ios::trunc) << "2026-11-22T12:00:00.123 ZAV error a/b:1 of an earlier pass\n";
        phone.properties->onWrite([this, result, http, lines](const fakes::PropertyWrite& write) {
            phone.publish(write);
            if (write.key != state || write.value != "request") return;
            std::ofstream file(log, std::ios::app);
            for (const std::string& line : lines) file << "2026-11-22T12:00:00.123 ZAV " << line << "\n";
            file.close();
            phone.properties->set("State.Provisioning.LockUI", "", "1");
            phone.properties->set("State.Provisioning.LockUI", "", "0");
            phone.properties->set("State.Provisioning.HttpErrorCode", "", http);
            phone.properties->set(state, "", result);
        });
    }

    // What the phone has printed below the line with the result.
    std::string printedReasons() const {
        const std::string text = phone.out.str();
        return text.substr(text.find('\n') + 1);
    }

    const std::string log = testing::TempDir() + "daemon.log";
    const std::string started = "info Core/ProvisioningWatchdog/ProvisioningWorker:1 Provisioning Started";
    const std::string finished = "info Core/ProvisioningWatchdog/ProvisioningWorker:2 Provisioning Finished";
    Phone phone{{{state, "success"},
                 {"State.Provisioning.LockUI", "0"},
                 {"State.Provisioning.HttpErrorCode", "404"},
                 {"System.Provision.ProvisioningServer", "https://server.example/"}}};
};

TEST_F(Provision, WritesTheRequestAndReturns) {
    EXPECT_EQ(phone.run({"provision"}), ExitCode::done);
    EXPECT_THAT(phone.properties->writes(), ElementsAre(fakes::PropertyWrite{state, "zavctl", "request"}));
    EXPECT_EQ(phone.out.str(), "Provisioning requested.\n");
    phone.out.str("");
    EXPECT_EQ(phone.run({"provision", "--json"}), ExitCode::done);
    EXPECT_EQ(phone.out.str(), "{\"requested\":true}\n");
}

TEST_F(Provision, WaitsForSuccess) {
    answerWith("success", "200");
    EXPECT_EQ(phone.run({"provision", "--wait"}), ExitCode::done);
    EXPECT_THAT(phone.out.str(), testing::MatchesRegex("success \\(HTTP 200, [0-9]+\\.[0-9] s\\)\n"));
    EXPECT_EQ(phone.err.str(), "");
}

TEST_F(Provision, PartSuccessExits0WithANote) {
    answerWith("partSuccess", "200", {});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::done);
    EXPECT_THAT(phone.out.str(), HasSubstr("partSuccess: some jobs or settings were not applied (HTTP 200"));
}

TEST_F(Provision, FailExits1) {
    answerWith("fail", "404", {});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::failed);
    EXPECT_THAT(phone.out.str(), HasSubstr("fail (HTTP 404"));
    phone.out.str("");
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log, "--json"}), ExitCode::failed);
    EXPECT_EQ(phone.json()["result"], "fail");
    EXPECT_EQ(phone.json()["httpStatus"], 404);
    EXPECT_TRUE(phone.json()["milliseconds"].isInt());
}

TEST_F(Provision, AFailureShowsItsReasonsWithAdvice) {
    answerWith("fail", "200",
               {started, "warning a/b:1 Property 'One': unknown key: x", "error a/b:2 Unknown to every page",
                "warning a/b:1 Property 'Two': unknown key: x", finished});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::failed);
    EXPECT_EQ(printedReasons(),
              "warning  Property 'One': unknown key: x\n"
              "warning  Property 'Two': unknown key: x\n"
              "         correct the key, or its number; zavctl keys PREFIX lists the keys\n"
              "error    Unknown to every page\n");
}

TEST_F(Provision, AReasonTakesThreeLinesAtMost) {
    std::vector<std::string> lines{started};
    for (int i = 0; i < 200; ++i) lines.push_back("warning a/b:1 Property '" + std::to_string(i) + "': unknown key: x");
    lines.push_back(finished);
    answerWith("fail", "200", lines);
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::failed);
    EXPECT_THAT(printedReasons(),
                testing::StartsWith("warning  Property '0': unknown key: x\n"
                                    "         and 199 more such lines\n"
                                    "         correct the key, or its number; zavctl keys PREFIX lists the keys\n"
                                    "hint     zavctl lint --as running "));
}

TEST_F(Provision, ManyReasonsHintAtLint) {
    phone.properties->put("System.Provision.ProvisioningServer", "https://user:hidden@server.example/");
    std::vector<std::string> lines{started};
    for (int i = 0; i < 4; ++i) lines.push_back("warning a/b:1 Property '" + std::to_string(i) + "': unknown key: x");
    lines.push_back(finished);
    answerWith("fail", "200", lines);
    EXPECT_EQ(phone.run({"provision", "--wait", "--json", "--log", log}), ExitCode::failed);
    EXPECT_THAT(phone.json()["hint"].asString(), HasSubstr("zavctl lint --as running https://"));
    EXPECT_THAT(phone.json()["hint"].asString(), testing::Not(HasSubstr("hidden")));
}

TEST_F(Provision, FewReasonsHaveNoHint) {
    answerWith("fail", "200",
               {started, "warning a/b:1 Property 'One': unknown key: x", "warning a/b:1 Property 'Two': unknown key: x",
                "warning a/b:1 Property 'Three': unknown key: x", finished});
    EXPECT_EQ(phone.run({"provision", "--wait", "--json", "--log", log}), ExitCode::failed);
    EXPECT_FALSE(phone.json().isMember("hint"));
}

TEST_F(Provision, ASuccessShowsNoReasons) {
    answerWith("success", "200", {started, "warning a/b:1 Property 'One': unknown key: x", finished});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::done);
    EXPECT_EQ(printedReasons(), "");
    phone.out.str("");
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log, "--json"}), ExitCode::done);
    EXPECT_FALSE(phone.json().isMember("reasons"));
}

TEST_F(Provision, ReasonsAsJson) {
    answerWith(
        "partSuccess", "200",
        {started, "warning a/b:1 Property 'One': unknown key: x", "error a/b:2 Unknown to every page", finished});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log, "--json"}), ExitCode::done);
    const Json::Value reasons = phone.json()["reasons"];
    ASSERT_EQ(reasons.size(), 2U);
    EXPECT_EQ(reasons[0]["level"], "warning");
    EXPECT_EQ(reasons[0]["texts"][0], "Property 'One': unknown key: x");
    EXPECT_EQ(reasons[0]["count"], 1);
    EXPECT_EQ(reasons[0]["advice"], "correct the key, or its number; zavctl keys PREFIX lists the keys");
    EXPECT_TRUE(reasons[1]["advice"].isNull());
    EXPECT_FALSE(phone.json().isMember("reasonsUnknown"));
}

TEST_F(Provision, SaysWhyTheReasonsAreUnknown) {
    answerWith("fail", "200", {started, finished});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::failed);
    EXPECT_EQ(printedReasons(), "unknown  the daemon's log has neither a warning nor an error of this pass\n");

    phone.out.str("");
    answerWith("fail", "200", {"Killed"});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::failed);
    EXPECT_THAT(printedReasons(), HasSubstr("unknown  the daemon's log has no line of this pass: System.Debug."));

    phone.out.str("");
    answerWith("fail", "200");
    std::filesystem::remove(log);
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log, "--json"}), ExitCode::failed);
    EXPECT_THAT(phone.json()["reasonsUnknown"].asString(), HasSubstr("cannot be read: No such file or directory"));
    EXPECT_EQ(phone.json()["reasons"].size(), 0U);
}

// A journalctl that is asked where the journal ends, then has half of the pass, then all of it.
TEST_F(Provision, WaitsForTheJournalToHaveTheEndOfThePass) {
    const std::string folder = testing::TempDir() + "lagging-journal";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder + "/asked");
    const auto entry = [](const std::string& line) { return "{\"__CURSOR\":\"s\",\"MESSAGE\":\"" + line + "\"}\n"; };
    std::ofstream(folder + "/half") << entry("T ZAV " + started) << entry("T ZAV error a/b:2 Broken");
    std::ofstream(folder + "/rest") << entry("T ZAV " + finished);
    std::ofstream(folder + "/journalctl") << "#!/bin/sh\ncd " << folder
                                          << "\ncase \"$*\" in *'-n 1'*) exit ;; esac\n"
                                             "cat half\nif [ -e asked ]; then cat rest; fi\necho >>asked\n";
    std::filesystem::permissions(folder + "/journalctl", std::filesystem::perms::owner_all);
    const std::string before = std::getenv("PATH");
    ::setenv("PATH", (folder + ":" + before).c_str(), 1);
    answerWith("fail", "200");
    EXPECT_EQ(phone.run({"provision", "--wait"}), ExitCode::failed);
    ::setenv("PATH", before.c_str(), 1);
    EXPECT_EQ(printedReasons(), "error    Broken\n");
    std::ifstream asked(folder + "/asked");
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(asked), {}, '\n'), 2);
}

TEST_F(Provision, AnAnswerThatIsNotAStatusIsNotShown) {
    phone.properties->put("System.Provision.ProvisioningServer", "");
    std::vector<std::string> lines{started};
    for (int i = 0; i < 4; ++i) lines.push_back("warning a/b:1 Property '" + std::to_string(i) + "': unknown key: x");
    lines.push_back(finished);
    answerWith("fail", "", lines);
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::failed);
    EXPECT_THAT(phone.out.str(), testing::StartsWith("fail (HTTP -, "));
    EXPECT_THAT(phone.out.str(), HasSubstr("hint     zavctl lint --as running URL shows all mistakes"));
}

TEST_F(Provision, ControlBytesOfTheLogAreEscaped) {
    answerWith("fail", "200", {started, "error a/b:2 \x1b[2J", finished});
    EXPECT_EQ(phone.run({"provision", "--wait", "--log", log}), ExitCode::failed);
    EXPECT_EQ(printedReasons(), "error    \\x1b[2J\n");
}

TEST_F(Provision, ProgressAsEventsBeforeTheResult) {
    phone.properties->onWrite([this](const fakes::PropertyWrite& write) {
        phone.publish(write);
        if (write.key != state || write.value != "request") return;
        phone.bus->deliver("prov-client-progress", R"({"param":"nvm","value":"1/3 items"})");
        phone.bus->deliver("prov-client-progress", R"({"param":"nvm","value":"3/3 items"})");
        phone.properties->set("State.Provisioning.LockUI", "", "1");
        phone.properties->set(state, "", "success");
    });
    EXPECT_EQ(phone.run({"provision", "--wait", "--json"}), ExitCode::done);
    const std::string printed = phone.out.str();
    EXPECT_THAT(printed, testing::StartsWith(R"({"done":1,"event":"progress","job":"nvm","total":3,"unit":"items"})"
                                             "\n"
                                             R"({"done":3,"event":"progress","job":"nvm","total":3,"unit":"items"})"
                                             "\n"));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

TEST_F(Provision, IgnoresAStaleResult) {
    EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "0.05"}), ExitCode::timedOut);
    EXPECT_EQ(phone.out.str(), "");
    EXPECT_THAT(phone.err.str(),
                HasSubstr("no provisioning pass began within 0.1 s: zavd is not running, or was restarted"));
}

TEST_F(Provision, TimeOutNamesAMissingServer) {
    phone.properties->put("System.Provision.ProvisioningServer", "");
    EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "0.05", "--json"}), ExitCode::timedOut);
    EXPECT_EQ(phone.json()["error"], "timed-out");
    EXPECT_THAT(phone.json()["reason"].asString(), HasSubstr("no server is set; zavctl set System.Provision"));
}

TEST_F(Provision, TimeOutNamesAPropertyServiceThatDoesNotAnswer) {
    phone.properties->onWrite([this](const fakes::PropertyWrite&) { phone.properties->setOffline(true); });
    EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "0.05", "--json"}), ExitCode::timedOut);
    EXPECT_THAT(phone.json()["reason"].asString(), HasSubstr("the property service does not answer"));
}

TEST_F(Provision, TimeOutDuringAPassSaysThatItContinues) {
    phone.properties->onWrite([this](const fakes::PropertyWrite& write) {
        phone.publish(write);
        if (write.value == "request") phone.properties->set("State.Provisioning.LockUI", "", "1");
    });
    EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "0.05"}), ExitCode::timedOut);
    EXPECT_THAT(phone.err.str(), HasSubstr("has not ended within"));
}

TEST_F(Provision, LosingTheBrokerOrServiceExits3AtOnce) {
    for (const bool broker : {true, false}) {
        phone.properties->onWrite([this, broker](const fakes::PropertyWrite& write) {
            phone.publish(write);
            if (write.value != "request") return;
            if (broker) {
                phone.bus->cut();
            } else {
                phone.bus->deliver("prop-service/status", "offline");
            }
        });
        phone.err.str("");
        EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "60"}), ExitCode::unreachable);
        EXPECT_THAT(phone.err.str(), HasSubstr(broker ? "the connection to the broker was lost: cut"
                                                      : "the property service went away"));
        EXPECT_THAT(phone.err.str(), HasSubstr("the pass may continue: zavctl status shows its result later"));
    }
}

class ProvisionHint : public Provision {
 protected:
    ProvisionHint() { phone.hintAfter = std::chrono::milliseconds(1); }

    // Runs `provision --wait`, and publishes a result once the command has read the key that the hint depends on last.
    // So the command must still be waiting after the hint.
    std::string hint(const std::string& lastKey) {
        phone.properties->forgetCalls();
        phone.err.str("");
        std::thread daemon([this, &lastKey] {
            const auto isRead = [this, &lastKey] {
                const std::vector<std::string> reads = phone.properties->reads();
                return std::find(reads.begin(), reads.end(), lastKey) != reads.end();
            };
            while (phone.properties->writes().empty() || !isRead()) std::this_thread::yield();
            phone.publish({state, "", "success"});  // ends an earlier pass, if there is one
            phone.publish({"State.Provisioning.LockUI", "", "1"});
            phone.publish({state, "", "success"});
        });
        EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "60"}), ExitCode::done);
        daemon.join();
        return phone.err.str();
    }
};

TEST_F(ProvisionHint, PrintsTheLikelyReasonOnce) {
    const std::string begin = "zavctl: no provisioning pass has begun yet: ";
    phone.properties->put("State.Provisioning.OnBootUp", "done");
    std::string text = hint("State.Provisioning.OnBootUp");
    EXPECT_EQ(text.find(begin + "zavd is not running, or was restarted"), 0U) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

    phone.properties->put("State.Provisioning.OnBootUp", "");
    text = hint("State.Provisioning.OnBootUp");
    EXPECT_EQ(text.find(begin + "zavd has not enabled provisioning since the phone started"), 0U) << text;

    phone.properties->put("System.Provision.ProvisioningServer", "");
    text = hint("System.Provision.ProvisioningServer");
    EXPECT_EQ(text.find(begin + "no server is set"), 0U) << text;
}

TEST_F(ProvisionHint, NamesARunningPass) {
    phone.properties->put("State.Provisioning.LockUI", "1");
    EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "0.05"}), ExitCode::timedOut);
    EXPECT_EQ(
        phone.err.str(),
        "zavctl: no provisioning pass has begun yet: another pass is running; the requested pass begins when it "
        "ends\n"
        "zavctl: no provisioning pass began within 0.1 s: another pass is running; the requested pass begins when "
        "it ends\n");
}

TEST_F(ProvisionHint, IsNotPrintedAfterAPassHasBegun) {
    phone.properties->onWrite([this](const fakes::PropertyWrite& write) {
        phone.publish(write);
        if (write.value == "request") phone.properties->set("State.Provisioning.LockUI", "", "1");
    });
    EXPECT_EQ(phone.run({"provision", "--wait", "--timeout", "0.05", "--json"}), ExitCode::timedOut);
    EXPECT_EQ(phone.err.str(), "");
}

TEST_F(Provision, ProgressIsShownOnATerminalOnly) {
    answerWith("success", "200");
    phone.terminal = true;
    EXPECT_EQ(phone.run({"provision", "--wait"}), ExitCode::done);
    EXPECT_THAT(phone.out.str(), HasSubstr("\r\x1b[K"));
    EXPECT_THAT(phone.out.str(), HasSubstr("Provisioning … 0 s"));
    phone.out.str("");
    EXPECT_EQ(phone.run({"provision", "--wait", "--json"}), ExitCode::done);
    EXPECT_THAT(phone.out.str(), Not(HasSubstr("\r")));
}

TEST_F(Provision, FailsIfTheRequestCannotBeWritten) {
    phone.properties->failKey(state);
    EXPECT_EQ(phone.run({"provision", "--wait"}), ExitCode::unreachable);
    EXPECT_THAT(phone.properties->writes(), IsEmpty());
}

}  // namespace
}  // namespace zavctl
