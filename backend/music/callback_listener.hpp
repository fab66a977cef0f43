// The short-lived HTTP listener that Spotify's redirect reaches: plain HTTP
// on 127.0.0.1 only, answering GET "/spotify-callback" and nothing else
// (every other path or method gets 404).
//
// It is the launcher's loopback listener (platform/loopback_listener.hpp):
// a connection of another user is closed before its request is read, so
// nobody else can feed it a callback, and it holds at most a few
// connections, each a bounded request head read within a few seconds.
// Only the request line and headers are read: the one request it serves
// is a GET, and every answer closes its connection.
//
// Threads: the listener runs its accept loop on a thread of its own and
// each connection (at most kCallbackMaxConnections) on a thread of its own;
// the handler runs there. shutdown() may be called from any thread but a
// handler's (it waits for them), more than once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/url.hpp"

namespace halvo {

class LoopbackListener;

inline constexpr std::string_view kSpotifyCallbackPath = "/spotify-callback";
// A browser opens a connection or two; more are closed as they arrive.
inline constexpr std::size_t kCallbackMaxConnections = 4;
// The request line and each header line are bounded, and so is their count.
inline constexpr std::size_t kCallbackMaxLine = 8 * 1024;
inline constexpr std::size_t kCallbackMaxHeaders = 100;

class CallbackListener {
public:
    // The HTML page to answer with, given the request's decoded query pairs
    // and this listener's redirect URI.
    using Handler = std::function<std::string(const QueryPairs& query, const std::string& redirectURI)>;
    // Told when the accept loop stops with a failure (not on shutdown()).
    // The loop pauses and retries after accept errors instead of stopping,
    // so this is not called today; callers keep their notice for a loop
    // that may stop in the future.
    using FailureNotice = std::function<void(const Error& failure)>;

    // Binds 127.0.0.1:`port` (0: any free port) and starts serving. Errors:
    // "listen on 127.0.0.1:%d: address unavailable" when the port cannot be
    // bound.
    [[nodiscard]] static Result<std::unique_ptr<CallbackListener>> start(int port, Handler handler,
                                                                         FailureNotice onFailure);
    ~CallbackListener();  // shutdown()
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT/spotify-callback"
    [[nodiscard]] std::string redirectURI() const;

    // Stops accepting, closes the port and waits for requests in progress.
    void shutdown();

private:
    CallbackListener() = default;

    std::unique_ptr<LoopbackListener> listener_;
    int port_ = 0;
};

}  // namespace halvo
