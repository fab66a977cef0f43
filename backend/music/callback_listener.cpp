#include "music/callback_listener.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/loopback_listener.hpp"

namespace halvo {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
// The whole request head must arrive within this time.
constexpr std::chrono::seconds kRequestTime{5};
// A browser that stops reading the answer is given up after this time.
constexpr int kWriteTimeoutSeconds = 5;

struct RequestLine {
    std::string_view method;
    std::string_view target;
};

// "METHOD SP TARGET SP HTTP/1.x"; nullopt for anything else.
std::optional<RequestLine> parseRequestLine(std::string_view line) {
    auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1) return std::nullopt;
    if (!line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
    return RequestLine{line.substr(0, first), line.substr(first + 1, second - first - 1)};
}

std::string answer(std::string_view status, std::string_view headers, std::string_view body) {
    return fmt::format("HTTP/1.1 {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", status, headers,
                       body.size(), body);
}

// One request on a connection of this user: its head read within the
// bounds, its answer written, the connection closed by the listener.
void serveRequest(LoopbackConnection& connection, const CallbackListener::Handler& handler) {
    timeval writeTimeout{kWriteTimeoutSeconds, 0};
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &writeTimeout, sizeof writeTimeout);

    std::string_view line;
    if (connection.firstLine(line) != LineReader::Status::line) return;
    auto request = parseRequestLine(line);
    if (!request) {
        connection.send(answer("400 Bad Request", "", ""));
        return;
    }
    const std::string method(request->method);
    const std::string target(request->target);
    // The headers are read (and bounded) but not used.
    for (std::size_t count = 0;; ++count) {
        auto status = connection.reader().next(line, connection.firstLineDeadline());
        if (status != LineReader::Status::line) {
            if (status == LineReader::Status::tooLong)
                connection.send(answer("431 Request Header Fields Too Large", "", ""));
            return;
        }
        if (line.empty()) break;
        if (count >= kCallbackMaxHeaders) {
            connection.send(answer("431 Request Header Fields Too Large", "", ""));
            return;
        }
    }

    const auto mark = target.find('?');
    const std::string_view path = std::string_view(target).substr(0, mark);
    if (method != "GET" || path != kSpotifyCallbackPath) {
        connection.send(answer("404 Not Found", "", ""));
        return;
    }
    // The query as the rest of the launcher reads one: in order, the first
    // value of a key wins.
    QueryPairs query = mark == std::string::npos ? QueryPairs{} : parseQuery(std::string_view(target).substr(mark + 1));
    // The connection's own end names the port, and with it the exact
    // redirect URI the authorisation named.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&local), &length);
    const std::string redirectURI =
        fmt::format("http://{}:{}{}", kLoopback, ntohs(local.sin_port), kSpotifyCallbackPath);
    const std::string page = handler(query, redirectURI);
    connection.send(answer("200 OK",
                           "Content-Type: text/html; charset=utf-8\r\n"
                           "Referrer-Policy: no-referrer\r\n"
                           "Cache-Control: no-store\r\n"
                           "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; font-src data:\r\n",
                           page));
    ::shutdown(connection.fd(), SHUT_WR);
}

}  // namespace

Result<std::unique_ptr<CallbackListener>> CallbackListener::start(int port, Handler handler, FailureNotice) {
    std::unique_ptr<CallbackListener> listener(new CallbackListener());
    if (port < 0 || port > 65535) return fail(fmt::format("listen on {}:{}: address unavailable", kLoopback, port));

    LoopbackListenerOptions options;
    options.area = "spotify loopback listener";
    options.port = static_cast<std::uint16_t>(port);
    options.maxConnections = kCallbackMaxConnections;
    options.firstLineTime = kRequestTime;
    options.maxLineBytes = kCallbackMaxLine;
    options.lastLine = LineReader::LastLine::dropped;
    options.backlog = 8;
    // The fixed port is bound again by the next sign-in while the last
    // one's connections may still linger in TIME_WAIT.
    options.reuseAddress = true;
    auto started = LoopbackListener::start(
        std::move(options), [handler = std::move(handler)](LoopbackConnection& c) { serveRequest(c, handler); });
    if (!started) return fail(fmt::format("listen on {}:{}: address unavailable", kLoopback, port));
    listener->port_ = (*started)->port();
    listener->listener_ = std::move(*started);
    return listener;
}

CallbackListener::~CallbackListener() {
    shutdown();
}

std::string CallbackListener::redirectURI() const {
    return fmt::format("http://{}:{}{}", kLoopback, port_, kSpotifyCallbackPath);
}

void CallbackListener::shutdown() {
    if (listener_) listener_->stop();
}

}  // namespace halvo
