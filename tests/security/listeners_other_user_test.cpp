// Another local user against the launcher's loopback listeners. The IPC
// token and the Spotify state travel on command lines that every user can
// read, and a handoff line carries a play token that signs an account in:
// only the kernel's word on who owns the connecting socket keeps another
// user out. Each listener must close such a connection before it reads a
// byte, while this user's own greeting, link and callback still work; and a
// second launcher must not hand its link to a port another user holds.
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "listeners_fixture.hpp"
#include "shell/handoff.hpp"
#include "state/paths.hpp"

namespace halvo::test {
namespace {

class OtherUserTest : public ListenerTest {
protected:
    void SetUp() override {
        if (!canSwitchUser()) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
        ListenerTest::SetUp();
    }
    // Closed before any answer: what every refused connection looks like.
    static void expectShutOut(const Reply& reply) {
        EXPECT_TRUE(reply.connected);
        EXPECT_TRUE(reply.closed) << "the connection stayed open";
        EXPECT_EQ(reply.bytes, "") << "the listener answered another user";
    }
};

TEST_F(OtherUserTest, TheIPCBridgeRefusesAStolenTokenFromAnotherUser) {
    auto [port, token] = launchBridge();
    // The token as another user reads it off the client's command line.
    expectShutOut(fromNobody(port, hello(token, "forged-session")));
    EXPECT_TRUE(waitForLog("ipc: refused a connection from uid 65534 (another user)"));
    EXPECT_EQ(bridge->currentSessionUUID(), "");

    // The token was not spent: the real client greets with it.
    Reply own = talkTo(port, hello(token, "real-session"), 1s);
    EXPECT_EQ(own.bytes, R"({"type":"hello-ok","user_id":42})"
                         "\n");
    EXPECT_TRUE(eventually([&] { return bridge->currentSessionUUID() == "real-session"; }));
}

TEST_F(OtherUserTest, TheHandoffListenerTakesNoLinkFromAnotherUser) {
    PendingPlayToken pending;
    auto listener = HandoffListener::start(pending, launcher->slot);
    ASSERT_TRUE(listener) << listener.error().message;
    expectShutOut(fromNobody((*listener)->port(), "halvo://x?t=play-token-of-another-account\n"));
    EXPECT_TRUE(waitForLog("handoff: refused a connection from uid 65534 (another user)"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pending.take(), "") << "another user's link set the play token";
    EXPECT_EQ(log().find("handoff: received halvo:// URI"), std::string::npos);

    sendHandoffURI("halvo://x?t=our-own-token");
    EXPECT_TRUE(waitForLog("handoff: received halvo:// URI, waking frontend"));
    EXPECT_EQ(pending.take(), "our-own-token");
}

TEST_F(OtherUserTest, TheSpotifyListenerTakesNoCallbackFromAnotherUser) {
    ASSERT_TRUE(music("SpotifyStartAuth"));
    const std::string url = authorizeURL();
    const int port = spotify->listenerPort();
    // The state travels on the browser's command line too: even with it,
    // another user's request is not read.
    const std::string request =
        fmt::format("GET /spotify-callback?error=access_denied&state={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    queryValue(url, "state"));
    expectShutOut(fromNobody(port, request));
    EXPECT_TRUE(waitForLog("spotify loopback listener: refused a connection from uid 65534 (another user)"));
    EXPECT_EQ(nextEvent("spotify:auth-error", 1s), std::nullopt);
    EXPECT_EQ(spotify->listenerPort(), port) << "the sign-in ended";

    BrowserPage page = browse(decide(url, "approve").location);
    EXPECT_NE(page.body.find("Spotify connected"), std::string::npos) << page.body;
}

TEST_F(OtherUserTest, ASecondLauncherSendsNothingToAPortAnotherUserHolds) {
    // The port file is stale and another user has taken its port since.
    OtherUser nobody([](OtherUser::Channel& channel) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            channel.say("failed");
            return;
        }
        channel.say(std::to_string(ntohs(address.sin_port)));
        pollfd p{fd, POLLIN, 0};
        std::string received = "no connection";
        if (::poll(&p, 1, 10'000) == 1) {
            int conn = ::accept(fd, nullptr, nullptr);
            received.clear();
            char buffer[256];
            for (pollfd q{conn, POLLIN, 0}; ::poll(&q, 1, 2000) == 1;) {
                ssize_t got = ::recv(conn, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                received.append(buffer, static_cast<std::size_t>(got));
            }
        }
        channel.say(Json(received).dump(-1, ' ', false, Json::error_handler_t::replace));
    });
    auto port = nobody.hear();
    ASSERT_TRUE(port);
    ASSERT_NE(*port, "failed");
    writeFile(handoffPortFile(), *port + "\n");

    sendHandoffURI("halvo://play?t=second-launcher-play-token");
    auto received = nobody.hear();
    ASSERT_TRUE(received);
    EXPECT_EQ(Json::parse(*received), "") << "the play token went to another user";
    EXPECT_NE(log().find(fmt::format("handoff-client: port {} is not held by this user — not sending", *port)),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("handoff-client: URI passed to existing launcher"), std::string::npos);
}

}  // namespace
}  // namespace halvo::test
