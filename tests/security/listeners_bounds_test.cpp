// Floods and starvation against the launcher's loopback listeners: idle
// connections by the hundred must not become threads by the hundred, a
// thread that cannot be started must not take the process down, and a
// forged Spotify callback (a web page can make the player's own browser
// send one) must not end a pending sign-in.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "base/html.hpp"
#include "listeners_fixture.hpp"

namespace halvo::test {
namespace {

class ListenerBoundsTest : public ListenerTest {};

TEST_F(ListenerBoundsTest, FourHundredIdleConnectionsLeaveTheThreadCountBounded) {
    constexpr int kIdle = 400;
    const IPCBridgeLimits limits;
    struct Case {
        const char* who;
        bool otherUser;
    };
    for (const Case& c : {Case{"this user", false}, Case{"another user", true}}) {
        SCOPED_TRACE(c.who);
        if (c.otherUser && !canSwitchUser()) continue;
        auto [port, token] = launchBridge(limits);
        const std::size_t before = threadCount();

        std::vector<int> ours;
        std::unique_ptr<OtherUser> theirs;
        if (c.otherUser) {
            theirs = std::make_unique<OtherUser>([port](OtherUser::Channel& channel) {
                std::vector<int> held;
                for (int i = 0; i < kIdle; ++i) held.push_back(connectLoopback(port));
                channel.say("ready");
                channel.waitForTest();
            });
            ASSERT_EQ(theirs->hear(), "ready");
        } else {
            for (int i = 0; i < kIdle; ++i) ours.push_back(connectLoopback(port));
        }
        std::this_thread::sleep_for(500ms);  // every connection accepted and handled or closed
        const std::size_t during = threadCount();
        EXPECT_LE(during, before + limits.maxConnections) << "threads while " << kIdle << " connections are open";

        // This user's idle connections hold the slots until they greet or
        // time out; another user's never held any.
        for (int fd : ours) ::close(fd);
        Reply greeting;
        EXPECT_TRUE(eventually(
            [&] {
                greeting = talkTo(port, hello(token, "after-the-flood"), 300ms);
                return !greeting.bytes.empty() || !greeting.closed;
            },
            limits.helloTimeout + 2s));
        EXPECT_EQ(greeting.bytes, R"({"type":"hello-ok","user_id":42})"
                                  "\n");
        if (theirs) {
            EXPECT_TRUE(theirs->finish());
        }
        bridge->stop();
    }
    EXPECT_TRUE(waitForLog(fmt::format("ipc: {} connections open, closing extra ones", limits.maxConnections)));
}

// The bridge runs in a child process of another user whose process limit
// is lowered once the bridge is up: the next connection finds no thread.
// That connection is closed; the listener lives on and, with the limit
// back, greets the next client. (Root is exempt from the limit, hence the
// other user.)
TEST_F(ListenerBoundsTest, AConnectionWithoutAThreadIsClosedAndTheListenerLivesOn) {
    if (!canSwitchUser()) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
    OtherUser nobody([this](OtherUser::Channel& channel) {
        auto [port, token] = launchBridge();
        rlimit original{};
        ::getrlimit(RLIMIT_NPROC, &original);
        rlimit none = original;
        none.rlim_cur = 1;  // this process alone already counts one
        ::setrlimit(RLIMIT_NPROC, &none);
        Reply starved = talkTo(port, hello(token, "starved"), 2s);
        ::setrlimit(RLIMIT_NPROC, &original);
        Reply later = talkTo(port, hello(token, "later"), 1s);
        channel.say(
            Json{{"starved_closed", starved.closed}, {"starved_bytes", starved.bytes}, {"later_bytes", later.bytes}}
                .dump());
        bridge->stop();
    });
    auto said = nobody.hear(20s);
    ASSERT_TRUE(said) << "the bridge's process died";
    Json result = Json::parse(*said);
    EXPECT_EQ(result["starved_closed"], true);
    EXPECT_EQ(result["starved_bytes"], "");
    EXPECT_EQ(result["later_bytes"], R"({"type":"hello-ok","user_id":42})"
                                     "\n");
    EXPECT_TRUE(nobody.finish()) << "the bridge's process did not end cleanly";
}

TEST_F(ListenerBoundsTest, ACallbackWithoutThisSignInsStateDoesNotEndIt) {
    SpotifyOptions options;
    options.closeDelay = 100ms;
    makeSpotify(options);
    struct Case {
        const char* name;
        std::string query;
        std::string message;
    };
    const Case cases[] = {
        {"wrong state", "?code=abc&state=" + std::string(32, 'A'), "State mismatch — try again."},
        {"no state", "?code=abc", "State mismatch — try again."},
        {"an error without the state", "?error=access_denied", "Spotify returned: access_denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(music("SpotifyStartAuth"));
        const std::string url = authorizeURL();
        const int port = spotify->listenerPort();
        BrowserPage forged = browse(queryValue(url, "redirect_uri") + c.query);
        EXPECT_EQ(forged.status, 200);
        EXPECT_NE(forged.body.find(htmlEscape(c.message)), std::string::npos) << forged.body;
        EXPECT_EQ(nextEvent("spotify:auth-error"), c.message);

        std::this_thread::sleep_for(options.closeDelay + 400ms);
        EXPECT_EQ(spotify->listenerPort(), port) << "the forged callback ended the sign-in";
        BrowserPage page = browse(decide(url, "approve").location);
        EXPECT_NE(page.body.find("Spotify connected"), std::string::npos) << page.body;
        EXPECT_TRUE(nextEvent("spotify:connected"));
        EXPECT_TRUE(eventually([&] { return spotify->listenerPort() == 0; }, 2s)) << "the real callback ends it";
    }
}

}  // namespace
}  // namespace halvo::test
