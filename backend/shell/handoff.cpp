#include "shell/handoff.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

std::string systemError(int err) { return std::system_category().message(err); }

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Result<std::string> readHandoffLine(int fd, std::chrono::milliseconds timeout, std::size_t maxBytes) {
    auto deadline = Clock::now() + timeout;
    std::string line;
    char chunk[1024];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(systemError(errno));
        }
        if (ready == 0) return fail("i/o timeout");
        std::size_t room = maxBytes - line.size();
        ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, room), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(systemError(errno));
        }
        if (n == 0) return fail("EOF");
        std::string_view got(chunk, static_cast<std::size_t>(n));
        if (auto lf = got.find('\n'); lf != std::string_view::npos) {
            line.append(got.substr(0, lf + 1));
            return line;
        }
        line.append(got);
        if (line.size() >= maxBytes) return fail("line too long");
    }
}

void handleHandoffLine(std::string_view line, PendingPlayToken& pending, HostSlot& context) {
    std::string_view text = trim(line);
    if (isHalvoLink(text)) {
        parseDeepLink(text, pending);
        logLine("handoff: received halvo:// URI, waking frontend");
        if (Host* ctx = context.get()) ctx->emit("deep-link:ready", Json::object());
    } else if (!text.empty() && !iequals(text, "wake")) {
        logLine(fmt::format("handoff: unknown payload, treating as wake: {}", text));
    } else {
        logLine("handoff: plain wake ping, raising window");
    }

    Host* ctx = context.get();
    if (!ctx) return;
    ctx->showWindow();
    ctx->restoreWindow();
    ctx->setAlwaysOnTop(true);
}

struct HandoffListener::Shared {
    PendingPlayToken& pending;
    HostSlot& context;
    std::mutex mu;
    std::condition_variable idle;
    int active = 0;
    bool overCapLogged = false;  // since the last connection that was let in
};

HandoffListener::HandoffListener(int fd, std::uint16_t port, PendingPlayToken& pending, HostSlot& context)
    : fd_(fd), port_(port), shared_(std::make_shared<Shared>(pending, context)) {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

Result<std::unique_ptr<HandoffListener>> HandoffListener::start(PendingPlayToken& pending, HostSlot& context) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("handoff listen: " + systemError(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        return fail("handoff listen: " + systemError(err));
    }
    std::uint16_t port = ntohs(addr.sin_port);

    std::error_code ec;
    fs::create_directories(installRoot(), ec);
    if (auto written = writeLauncherFile(handoffPortFile(), fmt::format("{}\n", port)); !written)
        logLine("handoff: port-file write failed: " + written.error().message);
    logLine(fmt::format("handoff: listening on 127.0.0.1:{}", port));

    return std::unique_ptr<HandoffListener>(new HandoffListener(fd, port, pending, context));
}

void HandoffListener::acceptLoop() {
    for (;;) {
        int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            int err = errno;
            // The listener was shut down: the loop ends.
            if (err == EBADF || err == EINVAL || err == ENOTSOCK) return;
            if (err == EINTR || err == ECONNABORTED) continue;
            logLine("handoff: accept error: " + systemError(err));
            // A lasting error (no file descriptors left) must not fill the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        bool overCap = false;
        bool firstOverCap = false;
        {
            std::lock_guard lock(shared_->mu);
            if (shared_->active >= static_cast<int>(kHandoffMaxConnections)) {
                overCap = true;
                firstOverCap = !std::exchange(shared_->overCapLogged, true);
            } else {
                shared_->overCapLogged = false;  // the next pile-up is logged again
                ++shared_->active;
            }
        }
        if (overCap) {
            ::close(conn);
            if (firstOverCap)
                logLine(fmt::format("handoff: {} connections open, closing extra ones", kHandoffMaxConnections));
            continue;
        }
        std::thread([shared = shared_, conn] {
            auto line = readHandoffLine(conn, kHandoffReadTimeout, kHandoffMaxLine);
            ::close(conn);
            if (!line) {
                logLine("handoff: read: " + line.error().message);
            } else {
                handleHandoffLine(*line, shared->pending, shared->context);
                // Only a brief raise: a window left on top would annoy the
                // player. This connection's task is the separate task.
                std::this_thread::sleep_for(kHandoffRaiseTime);
                if (Host* ctx = shared->context.get()) ctx->setAlwaysOnTop(false);
            }
            std::lock_guard lock(shared->mu);
            --shared->active;
            shared->idle.notify_all();
        }).detach();
    }
}

HandoffListener::~HandoffListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(fd_);
    std::unique_lock lock(shared_->mu);
    shared_->idle.wait(lock, [&] { return shared_->active == 0; });
}

void sendHandoffURI(std::string_view uri) {
    std::string content;
    {
        int pf = ::open(handoffPortFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (pf < 0) {
            logLine("handoff-client: no port file (" + systemError(errno) + ")");
            return;
        }
        char buf[64];
        ssize_t n = ::read(pf, buf, sizeof buf);
        ::close(pf);
        if (n > 0) content.assign(buf, static_cast<std::size_t>(n));
    }
    std::string portText(trim(content));
    char* end = nullptr;
    long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || port <= 0 || port > 65535) {
        logLine(fmt::format("handoff-client: dial failed: invalid port {}", halvo::quoted(portText)));
        return;
    }

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        logLine("handoff-client: dial failed: " + systemError(errno));
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, 2000);
        int soError = 0;
        socklen_t len = sizeof soError;
        if (rc == 0) {
            errno = ETIMEDOUT;
            rc = -1;
        } else if (rc > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError != 0) {
            errno = soError;
            rc = -1;
        } else if (rc > 0) {
            rc = 0;
        }
    }
    if (rc != 0) {
        logLine("handoff-client: dial failed: " + systemError(errno));
        ::close(fd);
        return;
    }

    std::string message = uri.empty() ? std::string("wake\n") : std::string(uri) + "\n";
    // One write with a 2 s deadline; its result is not checked by design.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 2000) > 0) {
        [[maybe_unused]] ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }
    logLine(uri.empty() ? "handoff-client: wake ping sent — exiting"
                        : "handoff-client: URI passed to existing launcher — exiting");
    ::close(fd);
}

}  // namespace halvo
