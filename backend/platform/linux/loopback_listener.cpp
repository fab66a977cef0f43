/*
 * Serves TCP connections on the IPv4 loopback address, one thread per connection, for peers that
 * run as the same user. start() binds the socket and the constructor launches acceptLoop, which
 * gives each descriptor to admit; that checks the owner and the connection cap, then starts serve,
 * which runs the handler. Connections live as slots in a list guarded by mu_. serve only marks its
 * slot done; reap joins the threads, called from the accept loop before each admission and from
 * stop() at the end.
 */
#include "platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "platform/peer_uid.hpp"

namespace halvo {
namespace {

// Refusals of other users are logged at most this often per listener.
constexpr std::chrono::seconds kRefusalLogInterval{60};

std::string systemText(int error) {
    return std::system_category().message(error);
}

std::string peerText(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "unknown peer";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

// The period is used twice: with 30 s, the first probe goes out after 30 s of silence and
// unanswered ones repeat 30 s apart.
void setKeepAlive(int fd, std::chrono::seconds period) {
    int on = 1;
    int seconds = static_cast<int>(period.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace

// The first-line deadline counts from here, on the connection's own thread, not from the accept.
// serve() closes the descriptor after this object is destroyed.
LoopbackConnection::LoopbackConnection(int fd, std::string peer, const LoopbackListenerOptions& options)
    : fd_(fd),
      peer_(std::move(peer)),
      firstLineDeadline_(std::chrono::steady_clock::now() + options.firstLineTime),
      reader_(fd, options.maxLineBytes, options.lastLine) {}

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE result; without it SIGPIPE could end
// the whole process.
void LoopbackConnection::send(std::string_view bytes) const {
    [[maybe_unused]] ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::start(LoopbackListenerOptions options, Handler handler) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(systemText(errno));
    if (options.reuseAddress) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.port);
    socklen_t length = sizeof address;
    // getsockname reads the address back because port 0 lets the kernel pick one; port_ then holds
    // the real number.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, options.backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        ::close(fd);
        return fail(systemText(error));
    }
    return std::unique_ptr<LoopbackListener>(
        new LoopbackListener(fd, ntohs(address.sin_port), std::move(options), std::move(handler)));
}

LoopbackListener::LoopbackListener(int fd, std::uint16_t port, LoopbackListenerOptions options, Handler handler)
    : fd_(fd), port_(port), options_(std::move(options)), handler_(std::move(handler)) {
    // Started in the body, once every member is initialized, because the new thread uses them at
    // once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    stop();
}

std::size_t LoopbackListener::openConnections() const {
    std::lock_guard lock(mu_);
    return active_;
}

// A second caller waits in call_once until the first has finished. It must not be called from a
// handler, as reap(true) would then have a thread join itself.
void LoopbackListener::stop() {
    std::call_once(stopOnce_, [this] {
        // Shutting the listener down wakes the blocked accept, which then
        // ends; the descriptor is closed only once no thread uses it.
        ::shutdown(fd_, SHUT_RDWR);
        // The accept thread goes first: once it has ended no new slot can appear, so the loop
        // below reaches every connection.
        if (acceptThread_.joinable()) acceptThread_.join();
        ::close(fd_);
        {
            // serve() closes its descriptor and sets it to -1 under this same lock, so shutdown
            // cannot hit a number already reused for something else. The shutdown wakes handlers
            // blocked on their socket.
            std::lock_guard lock(mu_);
            for (auto& slot : slots_) {
                if (slot.fd >= 0) ::shutdown(slot.fd, SHUT_RDWR);
            }
        }
        reap(true);
    });
}

void LoopbackListener::acceptLoop() {
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            // A listener that stop() shut down answers EINVAL from now on.
            if (error == EINVAL || error == EBADF || error == ENOTSOCK) return;
            if (error == EINTR || error == ECONNABORTED) continue;
            logLine(fmt::format("{}: accept error: {}", options_.area, systemText(error)));
            // Errors such as running out of descriptors last a while, and the pause keeps the loop
            // from spinning on them.
            std::this_thread::sleep_for(options_.acceptRetryPause);
            continue;
        }
        // Finished threads are joined only when another connection arrives or on stop(), so a few
        // done slots may linger in between.
        reap(false);
        admit(fd);
    }
}

// An owner that cannot be determined is refused like a foreign one. The lock guards only the log
// state: refusals at 0 s, 30 s and 61 s log the first and the third.
bool LoopbackListener::peerIsThisUser(int fd) {
    auto owner = loopbackPeerUid(fd);
    const uid_t self = ::geteuid();
    if (owner && *owner == self) return true;
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!refusedBefore_ || now - lastRefusalLog_ >= kRefusalLogInterval) {
        refusedBefore_ = true;
        lastRefusalLog_ = now;
        if (owner)
            logLine(fmt::format("{}: refused a connection from uid {} (another user)", options_.area, *owner));
        else
            logLine(
                fmt::format("{}: refused a connection of an unknown owner ({})", options_.area, owner.error().message));
    }
    return false;
}

void LoopbackListener::admit(int fd) {
    if (!peerIsThisUser(fd)) {
        ::close(fd);
        return;
    }
    std::unique_lock lock(mu_);
    if (active_ >= options_.maxConnections) {
        // The flag limits the message to one per pile-up; an admission below the cap clears it.
        const bool first = !std::exchange(overCapLogged_, true);
        lock.unlock();
        ::close(fd);
        if (first)
            logLine(fmt::format("{}: {} connections open, closing extra ones", options_.area, options_.maxConnections));
        return;
    }
    overCapLogged_ = false;  // the next pile-up is logged again
    if (options_.keepAlive.count() > 0) setKeepAlive(fd, options_.keepAlive);
    // serve() keeps a reference to this slot, which stays valid because list nodes do not move
    // when others are added or removed.
    Slot& slot = slots_.emplace_back();
    slot.fd = fd;
    ++active_;
    try {
        // mu_ is held until the thread is stored in the slot, so even a handler that returns at
        // once cannot mark the slot done before that. The peer text is made here, before the
        // thread starts.
        slot.thread = std::thread([this, &slot, peer = peerText(fd)]() mutable { serve(slot, std::move(peer)); });
        noThreadLogged_ = false;
    } catch (const std::system_error& e) {
        // Out of threads (a process or address-space limit): this
        // connection goes, the listener stays.
        slots_.pop_back();
        --active_;
        const bool first = !std::exchange(noThreadLogged_, true);
        lock.unlock();
        ::close(fd);
        if (first) logLine(fmt::format("{}: no thread for a new connection ({}), closing it", options_.area, e.what()));
    }
}

void LoopbackListener::serve(Slot& slot, std::string peer) {
    try {
        LoopbackConnection connection(slot.fd, std::move(peer), options_);
        handler_(connection);
    } catch (const std::exception& e) {
        // A handler is not meant to throw; if one does, its connection
        // ends and the process goes on.
        logLine(fmt::format("{}: connection handler failed: {}", options_.area, e.what()));
    }
    // Closing, clearing fd and lowering active_ form one step under the lock. The count drops
    // before the thread is joined, so slots_ can be longer than active_.
    std::lock_guard lock(mu_);
    ::close(slot.fd);
    slot.fd = -1;
    slot.done = true;
    --active_;
}

// With all set, slots still being served are taken too, and the joins wait for their handlers.
void LoopbackListener::reap(bool all) {
    std::list<Slot> finished;
    {
        std::lock_guard lock(mu_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            auto next = std::next(it);
            // Splicing moves the node itself, so the reference held by a running serve() stays
            // good. The successor was taken beforehand because the node now belongs to another
            // list.
            if (all || it->done) finished.splice(finished.end(), slots_, it);
            it = next;
        }
    }
    // Joined without mu_, which serve() needs for its last step; holding it here would deadlock.
    for (auto& slot : finished) {
        if (slot.thread.joinable()) slot.thread.join();
    }
}

}  // namespace halvo
