// The owner of a loopback connection's far end, asked of the kernel: this
// process's own connections, another user's, both address families, and
// sockets that have no far end.
#include "platform/peer_uid.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/other_user.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;

// A listener on the loopback address of `family`, port chosen by the system.
struct Listener {
    // A failed step neither throws nor asserts but only leaves ok false, so that a test can skip
    // where IPv6 loopback is missing.
    explicit Listener(int family) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This type is large enough and aligned for either family. Its zeroed port asks the kernel
        // to choose a free one.
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        }
        // The order matters: getsockname runs only after bind and listen have worked, and it
        // overwrites the address with the chosen port, on which connect() and port() rely.
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0 &&
             ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        // The locals hide the members of the same name; without this-> these lines would assign
        // each local to itself.
        this->address = address;
        this->length = length;
    }
    ~Listener() { ::close(fd); }
    // Returns a connected socket that the caller must close, or -1. The kernel finishes the
    // handshake on the listen queue, so this returns before anybody calls accept and one thread
    // can hold both ends.
    int connect() const {
        int client = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(client);
            return -1;
        }
        return client;
    }
    [[nodiscard]] int port() const {
        return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port)
                                            : ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }

    int fd = -1;
    bool ok = false;
    sockaddr_storage address{};
    socklen_t length = 0;
};

TEST(LoopbackPeerUid, BothEndsOfOurOwnConnectionAreOurs) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        Listener listener(family);
        // GTEST_SKIP leaves the whole test, which loses no case because IPv6 comes last in the
        // list.
        if (!listener.ok && family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback here";
        ASSERT_TRUE(listener.ok);
        int client = listener.connect();
        ASSERT_GE(client, 0);
        int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);

        auto fromListener = loopbackPeerUid(accepted);  // the connecting end
        ASSERT_TRUE(fromListener) << fromListener.error().message;
        EXPECT_EQ(*fromListener, ::geteuid());
        auto fromClient = loopbackPeerUid(client);  // the listening end
        ASSERT_TRUE(fromClient) << fromClient.error().message;
        EXPECT_EQ(*fromClient, ::geteuid());
        ::close(accepted);
        ::close(client);
    }
}

TEST(LoopbackPeerUid, AnotherUsersEndIsReportedAsTheirs) {
    if (!test::canSwitchUser()) GTEST_SKIP() << "needs root to act as another user";
    Listener ours(AF_INET);
    ASSERT_TRUE(ours.ok);

    // Nobody connects to our listener, and listens for us to connect.
    test::OtherUser nobody([port = ours.port()](test::OtherUser::Channel& channel) {
        // This body acts as the other user. It reports only after its connection is made and its
        // listener is open, so the test can then accept and connect at once.
        int fd = test::connectLoopback(port);
        Listener theirs(AF_INET);
        channel.say(fd >= 0 && theirs.ok ? std::to_string(theirs.port()) : "failed");
        int accepted = ::accept(theirs.fd, nullptr, nullptr);
        // Both sockets stay open across this wait, because the test asks for the owner of ends
        // that still exist.
        channel.waitForTest();
        ::close(accepted);
        ::close(fd);
    });
    auto theirPort = nobody.hear();
    ASSERT_TRUE(theirPort);
    ASSERT_NE(*theirPort, "failed");

    int accepted = ::accept4(ours.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    auto connecting = loopbackPeerUid(accepted);
    ASSERT_TRUE(connecting) << connecting.error().message;
    // The test itself runs under a different uid, so an answer about the near end instead of the
    // far one would fail here.
    EXPECT_EQ(*connecting, test::kNobody);

    // The check against "failed" above also protects this call, as std::stoi throws on a word.
    int client = test::connectLoopback(std::stoi(*theirPort));
    ASSERT_GE(client, 0);
    auto listening = loopbackPeerUid(client);
    ASSERT_TRUE(listening) << listening.error().message;
    EXPECT_EQ(*listening, test::kNobody);

    ::close(client);
    ::close(accepted);
    EXPECT_TRUE(nobody.finish());
}

// A peer that writes and closes before the listener looks leaves only a
// time-wait remnant, which the kernel reports with uid 0: taken at its word,
// any user could pass for root that way.
TEST(LoopbackPeerUid, APeerThatHasAlreadyClosedIsNotTakenForRoot) {
    if (!test::canSwitchUser()) GTEST_SKIP() << "needs root to act as another user";
    Listener ours(AF_INET);
    ASSERT_TRUE(ours.ok);
    test::OtherUser nobody([port = ours.port()](test::OtherUser::Channel& channel) {
        int fd = test::connectLoopback(port);
        [[maybe_unused]] ssize_t sent = ::send(fd, "wake\n", 5, MSG_NOSIGNAL);
        ::close(fd);
        // Reported only after the close, so the test does not look at a connection that is still
        // open.
        channel.say(fd >= 0 ? "closed" : "failed");
    });
    auto said = nobody.hear();
    ASSERT_TRUE(said);
    ASSERT_EQ(*said, "closed");
    EXPECT_TRUE(nobody.finish());
    // Long enough for the closed end to become a time-wait remnant.
    std::this_thread::sleep_for(50ms);

    // The handshake was complete before the peer closed, so the connection still waits in the
    // queue and can be accepted.
    int accepted = ::accept4(ours.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    auto owner = loopbackPeerUid(accepted);
    // An error passes, and so does a uid other than ours. Since the test runs as root, geteuid()
    // is 0, the very value a remnant carries. The message reads *owner only when the check fails,
    // and then owner holds a value.
    EXPECT_FALSE(owner && *owner == ::geteuid()) << "taken for uid " << *owner;
    ::close(accepted);
}

TEST(LoopbackPeerUid, SocketsWithoutAFarEndAreErrors) {
    int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A TCP socket that was never connected, a Unix socket without address and port, and an
    // invalid descriptor must all fail with the same prefix.
    for (int fd : {unconnected, pair[0], -1}) {
        auto owner = loopbackPeerUid(fd);
        ASSERT_FALSE(owner) << "fd " << fd;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(owner.error().message.rfind("peer uid: ", 0), 0u) << owner.error().message;
    }
    ::close(unconnected);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace halvo
