/*
 * Tests how a second launcher hands its link or a wake ping to the one already running. The
 * listener writes its loopback port to a file, and the client reads that file, connects and sends
 * one line. A link goes to the pending token and wakes the page by an event; other complete lines
 * raise the window. Connections are handled on their own threads, so the tests wait for log lines
 * before looking at effects. Raw sockets stand in for clients that stall, send too much or arrive
 * in excess.
 */
#include "shell/handoff.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "shell/webshell/fake_shell.hpp"
#include "state/paths.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;

// Runs a real listener against a fake shell that records window operations. The listener is
// declared last and so destroyed first, while the shell, context and pending token it was started
// with still exist.
class HandoffTest : public ::testing::Test {
protected:
    // The shell is set and the events are subscribed to before the listener starts, so nothing an
    // early connection causes can be missed.
    void SetUp() override {
        context.set(&shell);
        events = shell.subscribe();
        auto started = HandoffListener::start(pending, context);
        ASSERT_TRUE(started) << started.error().message;
        listener = std::move(*started);
    }

    // Raw client: sends `bytes` and closes (or keeps the socket open).
    int connectRaw() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(listener->port());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    // Sends `bytes`, ends its side and stays until the listener has closed
    // the connection, as the launcher's own sender does: a socket closed at
    // once no longer tells the listener whose it was.
    void sendRaw(const std::string& bytes) {
        int fd = connectRaw();
        // MSG_NOSIGNAL turns a connection already closed by the listener into a failed send;
        // otherwise SIGPIPE would end the test program.
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        char drain[64];
        // Ends when recv reports the listener's close (0) or an error, or after 3 seconds of
        // silence.
        while (::poll(&p, 1, 3000) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    }

    std::string log() const { return test::readFile(home.root() / "launcher.log"); }

    // Waits until the log holds `text` (connections are handled on their own threads).
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 3s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    Json ops() const { return shell.record(); }

    test::TempHome home;
    FakeShell shell;
    HostSlot context;
    PendingPlayToken pending;
    std::shared_ptr<EventSubscriber> events;
    std::unique_ptr<HandoffListener> listener;
};

TEST_F(HandoffTest, PortFileHoldsThePortAndIsPrivate) {
    EXPECT_EQ(test::readFile(handoffPortFile()), std::to_string(listener->port()) + "\n");
    struct stat st{};
    ASSERT_EQ(::stat(handoffPortFile().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(waitForLog("handoff: listening on 127.0.0.1:" + std::to_string(listener->port())));
}

TEST_F(HandoffTest, WakePingRaisesTheWindowBriefly) {
    sendHandoffURI("");
    ASSERT_TRUE(waitForLog("handoff: plain wake ping, raising window"));
    EXPECT_NE(log().find("handoff-client: wake ping sent — exiting"), std::string::npos);
    std::this_thread::sleep_for(600ms);  // the on-top state is reset after 400 ms
    Json expected = Json::parse(R"([{"op":"show"},{"op":"restore"},{"op":"alwaysOnTop","value":true},
                                    {"op":"alwaysOnTop","value":false}])");
    // Order matters here: the window is shown and restored, then put on top and released again.
    // Without the last step it would stay above all others.
    EXPECT_EQ(ops(), expected);
    EXPECT_FALSE(events->next(0ms)) << "a wake ping fires no event";
}

TEST_F(HandoffTest, DeepLinkSetsTheTokenAndWakesThePage) {
    sendHandoffURI("HALVO://play?token=tok-from-handoff");
    ASSERT_TRUE(waitForLog("handoff: received halvo:// URI, waking frontend"));
    // The log gives 16, the length of "tok-from-handoff". The token itself is read from the
    // pending store.
    EXPECT_NE(log().find("uri: got play-token arg (len=16)"), std::string::npos);
    EXPECT_NE(log().find("handoff-client: URI passed to existing launcher — exiting"), std::string::npos);
    EXPECT_EQ(pending.take(), "tok-from-handoff");
    auto event = events->next(1s);
    ASSERT_TRUE(event);
    EXPECT_EQ(Json::parse(*event), Json::parse(R"({"name":"deep-link:ready","payload":{}})"));
}

TEST_F(HandoffTest, LinkWithoutTokenStillWakesThePage) {
    // A link without a token still fires the event, but must leave the token stored earlier alone.
    pending.set("kept");
    sendRaw("halvo://play?x=1\n");
    ASSERT_TRUE(waitForLog("handoff: received halvo:// URI, waking frontend"));
    EXPECT_NE(log().find("uri: halvo:// arg had no token param"), std::string::npos);
    EXPECT_EQ(pending.take(), "kept");
    EXPECT_TRUE(events->next(1s));
}

TEST_F(HandoffTest, LineClassificationTable) {
    struct Case {
        std::string line;
        std::string logged;
    };
    // The line is trimmed and compared without case, and an empty one is a wake ping as well.
    // "halvo" lacks the colon, so it is an unknown payload and not a link.
    const Case cases[] = {
        {"WaKe\n", "handoff: plain wake ping, raising window"},
        {"  wake \r\n", "handoff: plain wake ping, raising window"},
        {"\n", "handoff: plain wake ping, raising window"},
        {"hello there\n", "handoff: unknown payload, treating as wake: hello there"},
        {"halvo\n", "handoff: unknown payload, treating as wake: halvo"},
    };
    for (const auto& c : cases) {
        // The first three entries expect the same log text, so an old line would satisfy the wait
        // at once if the log were not emptied.
        test::writeFile(home.root() / "launcher.log", "");
        shell.clearRecord();
        sendRaw(c.line);
        ASSERT_TRUE(waitForLog(c.logged)) << c.line;
        // Show, restore and on-top make three operations. The release follows only after a delay,
        // so it may or may not be recorded yet.
        EXPECT_TRUE(ops().size() >= 3) << "window raised for " << c.line;
    }
}

TEST_F(HandoffTest, BrokenClientsAreDroppedWithoutWindowChanges) {
    // Even a known word does nothing until its line feed arrives; a half-sent line must not act.
    sendRaw("wake");  // no line feed before close
    ASSERT_TRUE(waitForLog("handoff: read: EOF"));

    sendRaw(std::string(kHandoffMaxLine + 10, 'x'));  // a line that never ends
    ASSERT_TRUE(waitForLog("handoff: read: line too long"));

    int silent = connectRaw();  // connects and says nothing
    // The wait is longer than the usual 3 seconds because the listener's own read timeout has to
    // run out first.
    ASSERT_TRUE(waitForLog("handoff: read: i/o timeout", 4s));
    ::close(silent);

    EXPECT_EQ(ops(), Json::array());
    EXPECT_FALSE(events->next(0ms));
}

TEST_F(HandoffTest, ConnectionsPastTheCapAreClosedAtOnceAndLoggedOnce) {
    // Silent peers hold every slot until their read times out.
    std::vector<int> held;
    // Fills the cap exactly, so the next connection is the first one too many.
    for (std::size_t i = 0; i < kHandoffMaxConnections; ++i) held.push_back(connectRaw());
    for (int extra = 0; extra < 2; ++extra) {
        int fd = connectRaw();
        pollfd p{fd, POLLIN, 0};
        // A closed connection also polls as readable; the recv below then returns 0, which tells
        // the close apart from data.
        ASSERT_EQ(::poll(&p, 1, 1000), 1) << "extra connection " << extra << " was not closed at once";
        char c = 0;
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
        ::close(fd);
    }
    const std::string capped = fmt::format("handoff: {} connections open, closing extra ones", kHandoffMaxConnections);
    auto text = log();
    ASSERT_NE(text.find(capped), std::string::npos);
    // The first and last match are at the same place, so two refused connections left one line.
    EXPECT_EQ(text.find(capped), text.rfind(capped)) << "logged once";

    // The slots free up as the held connections end.
    for (int fd : held) ::close(fd);
    // Counts the held connections that have ended, by their EOF lines in the log.
    auto ended = [&] {
        std::size_t count = 0;
        const std::string all = log();
        for (auto at = all.find("handoff: read: EOF"); at != std::string::npos; at = all.find("handoff: read: EOF", at + 1))
            ++count;
        return count;
    };
    for (int i = 0; i < 300 && ended() < kHandoffMaxConnections; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ended(), kHandoffMaxConnections);
    // The EOF line is written by a handler still running, so the slots get a moment to be released
    // before the next connection.
    std::this_thread::sleep_for(50ms);
    sendRaw("wake\n");
    EXPECT_TRUE(waitForLog("handoff: plain wake ping, raising window"));
}

TEST_F(HandoffTest, AnUnknownPayloadIsQuotedOnlyByItsBeginning) {
    // 199 ASCII bytes and then two-byte letters: the cut at 200 bytes falls
    // inside the first of them, which is left out whole.
    std::string payload(199, 'p');
    // The payload is 399 bytes long. Byte 200 is the first half of a letter, and cutting there
    // would put invalid UTF-8 into the log.
    for (int i = 0; i < 100; ++i) payload += "\xc3\xa9";
    sendRaw(payload + "\n");
    ASSERT_TRUE(waitForLog("handoff: unknown payload, treating as wake: "));
    const std::string text = log();
    EXPECT_NE(text.find("handoff: unknown payload, treating as wake: " + std::string(199, 'p') + "…\n"),
              std::string::npos)
        << text;
    // None of the letters may appear, which also rules out the full payload being logged
    // elsewhere.
    EXPECT_EQ(text.find("\xc3\xa9"), std::string::npos);
}

// The port file goes with the listener, unless another launcher has named
// its own port there since.
TEST(HandoffPortFile, IsRemovedWithTheListenerWhileItNamesOurPort) {
    struct Case {
        const char* name;
        bool rewritten;
    };
    for (const Case& c : {Case{"ours", false}, Case{"another launcher's", true}}) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        PendingPlayToken pending;
        HostSlot context;
        auto listener = HandoffListener::start(pending, context);
        ASSERT_TRUE(listener) << listener.error().message;
        ASSERT_EQ(test::readFile(handoffPortFile()), fmt::format("{}\n", (*listener)->port()));
        // Port 1 stands for another launcher's entry; removing that file would make the other
        // launcher unreachable for later clients.
        if (c.rewritten) test::writeFile(handoffPortFile(), "1\n");
        // This resets the unique_ptr inside the result, which destroys the listener and with it,
        // if the port still matches, the file.
        listener->reset();
        EXPECT_EQ(std::filesystem::exists(handoffPortFile()), c.rewritten);
    }
}

TEST(HandoffClient, NoPortFileIsLoggedAndReturns) {
    test::TempHome home;
    // With no launcher to reach, the client must return normally after logging.
    sendHandoffURI("halvo://play?t=abc");
    std::string log = test::readFile(home.root() / "launcher.log");
    EXPECT_NE(log.find("handoff-client: no port file ("), std::string::npos);
}

TEST(HandoffClient, StalePortFailsToDial) {
    test::TempHome home;
    // A port nobody listens on: bind one, note it, close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the system choose a free port, and getsockname then reads which one it was.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    // The file now looks like one left behind by a launcher that ended without removing it, so the
    // client finds a port but its connect is refused.
    test::writeFile(home.root() / "handoff.port", std::to_string(ntohs(addr.sin_port)) + "\n");
    sendHandoffURI("");
    EXPECT_NE(test::readFile(home.root() / "launcher.log").find("handoff-client: dial failed: "), std::string::npos);
}

}  // namespace
}  // namespace halvo
