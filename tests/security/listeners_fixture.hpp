// The launcher's three loopback listeners, built as the launcher builds
// them (the IPC bridge with a service client against the dev service, the
// handoff listener with a recording window, the Spotify link's callback
// listener), and the means to reach them as another local user.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "music_fixture.hpp"
#include "session/ipc_bridge.hpp"
#include "support/other_user.hpp"

namespace halvo::test {

using namespace std::chrono_literals;

class ListenerTest : public MusicTest {
protected:
    void SetUp() override {
        MusicTest::SetUp();
        ASSERT_TRUE(signIn(kSpotifyUser, kSpotifyUserPassword)["success"]);
    }
    void TearDown() override {
        if (bridge) bridge->stop();
        MusicTest::TearDown();
    }

    // A started IPC bridge and the port and token of a launch.
    std::pair<int, std::string> launchBridge(IPCBridgeLimits limits = {}) {
        bridge = std::make_unique<IPCBridge>(
            launcher->service->client(), launcher->config, launcher->slot, dev().endpoints(),
            [] { return std::int64_t{42}; }, limits);
        EXPECT_TRUE(bridge->start().has_value());
        auto endpoint = bridge->endpointForLaunch();
        EXPECT_TRUE(endpoint.has_value());
        return endpoint.value_or(std::pair<int, std::string>{0, ""});
    }
    static std::string hello(const std::string& token, const std::string& session) {
        return Json{{"type", "hello"}, {"token", token}, {"session_uuid", session}}.dump() + "\n";
    }

    // What another user gets back for `bytes` sent to `port`.
    static Reply fromNobody(int port, const std::string& bytes) {
        OtherUser nobody([&](OtherUser::Channel& channel) {
            Reply reply = talkTo(port, bytes, 3s);
            channel.say(Json{{"connected", reply.connected}, {"closed", reply.closed}, {"bytes", reply.bytes}}.dump(
                -1, ' ', false, Json::error_handler_t::replace));
        });
        auto said = nobody.hear();
        EXPECT_TRUE(said.has_value()) << "the other user's process said nothing";
        if (!said) return {};
        Json reply = Json::parse(*said);
        return Reply{reply["connected"], reply["closed"], reply["bytes"]};
    }

    std::string log() const { return readFile(home.root() / "launcher.log"); }
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 5s) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, limit);
    }
    static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    // Threads of this process now.
    static std::size_t threadCount() {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    }

    std::unique_ptr<IPCBridge> bridge;
};

}  // namespace halvo::test
