// A whole game session against the dev service, with the launcher wired as
// main wires it: sign in, prepare the installation from nothing, play the
// signed reference client, hear it over the IPC bridge, see its records at
// the service's log ingest, and report its crash when it exits with code 3.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "dev_service.hpp"
#include "release/manifest.hpp"
#include "shell/launcher_core.hpp"
#include "shell/webshell/fake_shell.hpp"
#include "state/paths.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DevService& sessionService() {
    static DevService service;
    return service;
}

class GameSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev().reset();
        dev().control("DELETE", "/_dev/log-ingest");
        dev().control("DELETE", "/_dev/crash-relays");
        core = std::make_unique<LauncherCore>(AppHooks{}, dev().endpoints());
        events = shell.subscribe();
        core->shellHooks().startup(shell);
    }
    void TearDown() override {
        if (core) core->shellHooks().shutdown();
        for (const char* name : {"HALVO_CLIENT_EXIT_CODE", "HALVO_CLIENT_LOG_RECORDS"}) unsetenv(name);
    }
    static DevService& dev() { return sessionService(); }

    Result<Json> call(const std::string& method, const Json& args = Json::array()) {
        const BoundMethod* bound = core->methods().find(method);
        if (!bound) return fail("unknown method " + method);
        return (*bound)(args);
    }
    // Events in order until one named `name` arrives (returned), or nullopt.
    std::optional<Json> waitForEvent(const std::string& name, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto text = events->next(200ms);
            if (!text) continue;
            Json event = Json::parse(*text);
            if (event["name"] == "loader:progress" && event["payload"]["done"] == true)
                finalRows[event["payload"]["loader"]] = event["payload"];
            if (event["name"] == name) return event["payload"];
        }
        return std::nullopt;
    }

    TempHome home;
    FakeShell shell;
    std::unique_ptr<LauncherCore> core;
    std::shared_ptr<EventSubscriber> events;
    std::map<std::string, Json> finalRows;
};

TEST_F(GameSessionTest, SignInPrepareAndPlayTheReferenceClientThroughItsCrash) {
    Json login = call("Login", Json::array({"player@halvo.test", "player-password", "", true})).value();
    ASSERT_EQ(login["success"], true) << login.dump();

    // Nothing is installed: the flow brings runtime, client and cache.
    ASSERT_TRUE(call("RunPostLoginFlow"));
    waitForEvent("none", 1s);  // drain what the flow sent
    const std::string newest = dev().control("GET", "/_dev/launcher")["announcement"]["client"]["version"];
    ASSERT_EQ(finalRows["client"]["detail"], "Ready · v" + newest) << finalRows["client"].dump();
    EXPECT_EQ(finalRows["jre"]["detail"], "Installed · Temurin 21");
    EXPECT_EQ(finalRows["launcher"]["detail"], "Up to date · v3.10");
    EXPECT_FALSE(finalRows["cache"].contains("err"));
    EXPECT_TRUE(fs::exists(javaBinPath()));

    // The client streams five records, then exits with code 3.
    setenv("HALVO_CLIENT_EXIT_CODE", "3", 1);
    setenv("HALVO_CLIENT_LOG_RECORDS", "5", 1);
    auto played = call("PlayGame");
    ASSERT_TRUE(played) << played.error().message;
    auto started = waitForEvent("game:started", 30s);
    ASSERT_TRUE(started);
    EXPECT_GT((*started)["pid"].get<int>(), 0);
    auto stopped = waitForEvent("game:stopped", 60s);
    ASSERT_TRUE(stopped) << "the client never ended";
    EXPECT_EQ(*stopped, Json({{"exit_code", 3}, {"error", "ok"}}));

    // Its records reached the service, under the session it greeted with.
    Json session;
    for (int i = 0; i < 100; ++i) {
        Json sessions = dev().control("GET", "/_dev/log-ingest")["sessions"];
        if (!sessions.empty() && sessions[0]["received"].get<int>() >= 5) {
            session = sessions[0];
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(session.is_null()) << "no records at the log ingest";
    EXPECT_EQ(session["session_uuid"].get<std::string>().size(), 36u);
    EXPECT_EQ(session["account_id"], 1001);

    // The crash went to the service with the client's log tail, and the
    // player was told.
    Json reports;
    for (int i = 0; i < 100 && reports.empty(); ++i) {
        reports = dev().control("GET", "/_dev/crash-relays")["reports"];
        if (reports.empty()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(reports.size(), 1u);
    const Json& report = reports[0]["report"];
    EXPECT_EQ(report["exit_code"], 3);
    EXPECT_EQ(report["client_version"], newest);
    EXPECT_FALSE(report["tail"].get<std::string>().empty());
    bool notified = false;
    for (const auto& op : shell.record())
        notified = notified || (op["op"] == "toast" && op["title"] == "Halvo client exited unexpectedly");
    EXPECT_TRUE(notified);
    EXPECT_EQ(call("IsGameRunning").value(), false);
}

}  // namespace
}  // namespace halvo::test
