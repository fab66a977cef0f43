#include "shell/handoff.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/line_reader.hpp"
#include "platform/loopback_listener.hpp"
#include "platform/peer_uid.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

std::string systemError(int err) { return std::system_category().message(err); }

using Clock = std::chrono::steady_clock;

}  // namespace

Result<std::string> readHandoffLine(int fd, std::chrono::milliseconds timeout, std::size_t maxBytes) {
    // A message is one whole line: bytes after the last line feed, when the
    // sender closes, are no message.
    LineReader reader(fd, maxBytes, LineReader::LastLine::dropped);
    std::string_view line;
    if (reader.next(line, Clock::now() + timeout) != LineReader::Status::line) return fail(reader.errorText());
    return std::string(line) + "\n";
}

void handleHandoffLine(std::string_view line, PendingPlayToken& pending, HostSlot& context) {
    std::string_view text = trim(line);
    if (isHalvoLink(text)) {
        parseDeepLink(text, pending);
        logLine("handoff: received halvo:// URI, waking frontend");
        if (Host* ctx = context.get()) ctx->emit("deep-link:ready", Json::object());
    } else if (!text.empty() && !iequals(text, "wake")) {
        // Only the payload's beginning is quoted: a line of up to 16 KiB
        // would otherwise become one huge log entry.
        std::string_view quoted = cutUtf8(text, kHandoffQuoteLimit);
        logLine(fmt::format("handoff: unknown payload, treating as wake: {}{}", quoted,
                            quoted.size() < text.size() ? "…" : ""));
    } else {
        logLine("handoff: plain wake ping, raising window");
    }

    Host* ctx = context.get();
    if (!ctx) return;
    ctx->showWindow();
    ctx->restoreWindow();
    ctx->setAlwaysOnTop(true);
}

HandoffListener::HandoffListener(std::unique_ptr<LoopbackListener> listener) : listener_(std::move(listener)) {}

std::uint16_t HandoffListener::port() const {
    return listener_->port();
}

Result<std::unique_ptr<HandoffListener>> HandoffListener::start(PendingPlayToken& pending, HostSlot& context) {
    LoopbackListenerOptions options;
    options.area = "handoff";
    options.maxConnections = kHandoffMaxConnections;
    options.firstLineTime = kHandoffReadTimeout;
    options.maxLineBytes = kHandoffMaxLine;
    options.lastLine = LineReader::LastLine::dropped;
    options.backlog = 16;
    // A lasting accept error (no file descriptors left) must not fill the log.
    options.acceptRetryPause = std::chrono::milliseconds(200);
    auto listener = LoopbackListener::start(std::move(options), [&pending, &context](LoopbackConnection& connection) {
        std::string_view line;
        if (connection.firstLine(line) != LineReader::Status::line) {
            logLine("handoff: read: " + connection.reader().errorText());
            return;
        }
        // The sender waits for this end to close before it closes its own.
        ::shutdown(connection.fd(), SHUT_RDWR);
        handleHandoffLine(line, pending, context);
        // Only a brief raise: a window left on top would annoy the player.
        std::this_thread::sleep_for(kHandoffRaiseTime);
        if (Host* ctx = context.get()) ctx->setAlwaysOnTop(false);
    });
    if (!listener) return failWrapped("handoff listen", listener.error());
    const std::uint16_t port = (*listener)->port();

    std::error_code ec;
    fs::create_directories(installRoot(), ec);
    if (auto written = writeLauncherFile(handoffPortFile(), fmt::format("{}\n", port)); !written)
        logLine("handoff: port-file write failed: " + written.error().message);
    logLine(fmt::format("handoff: listening on 127.0.0.1:{}", port));

    return std::unique_ptr<HandoffListener>(new HandoffListener(std::move(*listener)));
}

HandoffListener::~HandoffListener() {
    const std::uint16_t port = listener_->port();
    listener_.reset();
    // Another launcher (one that ran without the single-instance guard) may
    // have written its own port since: that file stays.
    std::ifstream file(handoffPortFile());
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    if (trim(content) == std::to_string(port)) {
        std::error_code ec;
        fs::remove(handoffPortFile(), ec);
    }
}

namespace {

// Reads and drops whatever arrives until the peer closes, the connection
// fails or `timeout` has passed.
void waitForPeerClose(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char drain[256];
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t got = ::recv(fd, drain, sizeof drain, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return;
    }
}

}  // namespace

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

    // The port file may be stale, and its port since taken by a program of
    // another user: the link's play token goes only to a port of our own.
    if (auto owner = loopbackPeerUid(fd); !owner || *owner != ::geteuid()) {
        logLine(fmt::format("handoff-client: port {} is not held by this user — not sending", port));
        ::close(fd);
        return;
    }

    std::string message = uri.empty() ? std::string("wake\n") : std::string(uri) + "\n";
    // One write with a 2 s deadline; its result is not checked by design.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 2000) > 0) {
        [[maybe_unused]] ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }
    // The receiver learns who sent the line from the kernel's socket table,
    // which stops naming the owner of a socket once it is closed: the
    // connection stays open until the receiver has read the line and closed
    // its end (within the same 2 s).
    waitForPeerClose(fd, std::chrono::milliseconds(2000));
    logLine(uri.empty() ? "handoff-client: wake ping sent — exiting"
                        : "handoff-client: URI passed to existing launcher — exiting");
    ::close(fd);
}

}  // namespace halvo
