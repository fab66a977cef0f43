/*
 * Accepts connections on one loopback port and relays each to the TLS service or to an internal
 * plain HTTP server, chosen by its first byte. `start` brings up the plain server, then the
 * listener, then the accept thread; `acceptLoop` gives each client a thread running `relay`, which
 * picks the target and hands both sockets to `pump`. The relay threads and `stop` share `openFds_`
 * under `mu_`, so a descriptor is closed and removed from the list in one step. `stop` takes
 * things down from the listener inwards.
 */
#include "mixed_port.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace halvo::devservice {
namespace {

constexpr unsigned char kTlsHandshake = 0x16;
// Bounds how long a silent client can hold its relay thread: when it runs out, `relay` leaves the
// target at -1 and just closes the client.
constexpr int kFirstByteWaitMs = 10'000;

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

// `send` may accept part of the data, hence the loop. MSG_NOSIGNAL makes a vanished peer show up
// as false here instead of raising SIGPIPE.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies both ways until both sides have finished sending (or one fails),
// passing a half-close on. Wakes up now and then to notice `stopping`.
void pump(int a, int b, const std::atomic<bool>& stopping) {
    bool open[2] = {true, true};  // a -> b, b -> a
    char buffer[16 * 1024];
    while ((open[0] || open[1]) && !stopping) {
        pollfd fds[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0}, {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
        if (::poll(fds, 2, 200) < 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = i == 0 ? a : b;
            int to = i == 0 ? b : a;
            ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n < 0) return;
            if (n == 0) {
                // Zero bytes means this sender has finished. The other direction stays open, so a
                // client that half-closes after its request still receives the answer.
                open[i] = false;
                ::shutdown(to, SHUT_WR);
                continue;
            }
            if (!writeAll(to, buffer, static_cast<std::size_t>(n))) return;
        }
    }
}

}  // namespace

// The plain server's port is set before the accept thread starts, because `relay` reads
// `plainPort_` without a lock.
std::unique_ptr<MixedPort> MixedPort::start(int port, int tlsPort, Control& control, std::string& error) {
    std::unique_ptr<MixedPort> mixed(new MixedPort(control, tlsPort));

    // The plain side: every method on every path, recorded once its body has
    // been read (answering earlier would leave the body in the connection).
    auto record = [&control](const httplib::Request& req, httplib::Response& res) {
        control.recordPlainRequest(req);
        res.set_content("{}", "application/json");
    };
    mixed->plain_.Get(".*", record).Post(".*", record).Put(".*", record).Patch(".*", record);
    mixed->plain_.Delete(".*", record).Options(".*", record);
    mixed->plainPort_ = mixed->plain_.bind_to_any_port("127.0.0.1");
    if (mixed->plainPort_ <= 0) {
        error = "cannot listen for the mixed port's plain side";
        return nullptr;
    }
    mixed->plainThread_ = std::thread([raw = mixed.get()] { raw->plain_.listen_after_bind(); });

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // `getsockname` overwrites `address` with the bound one, so a requested port 0 becomes the
    // real port read below.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        error = "cannot listen on 127.0.0.1:" + std::to_string(port);
        mixed->stop();
        return nullptr;
    }
    mixed->listenFd_ = fd;
    mixed->port_ = ntohs(address.sin_port);
    control.setMixedPort(mixed->port_);
    mixed->acceptThread_ = std::thread([raw = mixed.get()] { raw->acceptLoop(); });
    return mixed;
}

MixedPort::~MixedPort() { stop(); }

void MixedPort::stop() {
    // The exchange lets one caller do the work; the destructor after an explicit `stop` returns
    // here.
    if (stopping_.exchange(true)) return;
    // Shutting the listener down wakes a blocked accept. It is closed after the join, so its
    // number cannot be reused while the loop still passes it to accept.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    std::vector<std::thread> relays;
    {
        // The threads are moved out and joined without the lock, since each relay needs `mu_` to
        // close its sockets before it can end.
        std::lock_guard lock(mu_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        relays.swap(relays_);
    }
    for (auto& t : relays) t.join();
    plain_.stop();
    if (plainThread_.joinable()) plainThread_.join();
}

void MixedPort::acceptLoop() {
    while (!stopping_) {
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(client);
            return;
        }
        openFds_.push_back(client);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void MixedPort::relay(int client) {
    int target = -1;
    pollfd first{client, POLLIN, 0};
    unsigned char byte = 0;
    // MSG_PEEK leaves the byte in the socket, so the target receives the stream from its very
    // start.
    if (::poll(&first, 1, kFirstByteWaitMs) == 1 && ::recv(client, &byte, 1, MSG_PEEK) == 1) {
        target = connectLoopback(byte == kTlsHandshake ? tlsPort_ : plainPort_);
        if (target >= 0) {
            {
                std::lock_guard lock(mu_);
                openFds_.push_back(target);
            }
            pump(client, target, stopping_);
        }
    }
    // Erasing and closing under one lock keeps `stop` from shutting down a number the system has
    // already given to another socket.
    std::lock_guard lock(mu_);
    for (int fd : {client, target}) {
        if (fd < 0) continue;
        std::erase(openFds_, fd);
        ::close(fd);
    }
}

}  // namespace halvo::devservice
