// Another local user, for tests of what such a user can reach: a child
// process that drops to "nobody" (uid and gid 65534) before it runs the
// test's code, and talks back to the test over a pipe. Only root can switch
// users; tests call GTEST_SKIP when canSwitchUser() is false.
//
// The child is forked from the test process (other threads of the test do
// not exist in it), makes its own sockets after the drop (a socket keeps the
// uid of its maker) and ends with _exit, never returning into the test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace halvo::test {

inline constexpr uid_t kNobody = 65534;

[[nodiscard]] inline bool canSwitchUser() {
    return ::geteuid() == 0;
}

// A TCP connection to 127.0.0.1:`port` made in this process; -1 on failure.
inline int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// What came back on a connection after sending some bytes.
struct Reply {
    bool connected = false;
    bool closed = false;  // the listener closed (or reset) the connection within the wait
    std::string bytes;    // everything received before that
};

// Connects, sends `bytes`, and reads until the listener closes or `wait`
// passes.
inline Reply talkTo(int port, std::string_view bytes, std::chrono::milliseconds wait) {
    Reply reply;
    int fd = connectLoopback(port);
    if (fd < 0) return reply;
    reply.connected = true;
    [[maybe_unused]] ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            reply.closed = true;
            break;
        }
        reply.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

class OtherUser {
public:
    // The child's side of the pipe.
    class Channel {
    public:
        Channel(int up, int down) : up_(up), down_(down) {}
        // One line to the test (the text must not hold a line feed).
        void say(std::string_view line) const {
            std::string text = std::string(line) + "\n";
            [[maybe_unused]] ssize_t n = ::write(up_, text.data(), text.size());
        }
        // Blocks until the test calls finish().
        void waitForTest() const {
            char c;
            while (::read(down_, &c, 1) > 0) {
            }
        }

    private:
        int up_;
        int down_;
    };

    explicit OtherUser(const std::function<void(Channel&)>& body) {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            Channel channel(up[1], down[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                channel.say("could not become nobody");
                ::_exit(3);
            }
            body(channel);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        up_ = up[0];
        down_ = down[1];
    }
    ~OtherUser() { finish(); }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // The next line the child said; nullopt when it ended or said nothing
    // within `wait`.
    std::optional<std::string> hear(std::chrono::milliseconds wait = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{up_, POLLIN, 0};
            if (up_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            ssize_t got = ::read(up_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Lets the child's waitForTest() return and waits for its exit (killed
    // after 20 s). True when it exited with status 0.
    bool finish() {
        if (pid_ <= 0) return false;
        if (down_ >= 0) ::close(down_);
        down_ = -1;
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 2000 && (done = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        if (up_ >= 0) ::close(up_);
        up_ = -1;
        pid_ = -1;
        exited_ = done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return exited_;
    }
    [[nodiscard]] bool exitedCleanly() const { return exited_; }

private:
    pid_t pid_ = -1;
    int up_ = -1;
    int down_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

}  // namespace halvo::test
