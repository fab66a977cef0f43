// The short-lived HTTP listener that Spotify's redirect reaches: plain HTTP
// on 127.0.0.1 only, answering GET "/spotify-callback" and nothing else
// (every other path or method gets 404).
//
// Threads: the listener runs its accept loop on a thread of its own and
// each connection on one of two workers; the handler runs there. shutdown()
// may be called from any thread but the listener's own (it waits for them),
// more than once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/url.hpp"

namespace httplib {
class Server;
}

namespace halvo {

inline constexpr std::string_view kSpotifyCallbackPath = "/spotify-callback";

class CallbackListener {
public:
    // The HTML page to answer with, given the request's decoded query pairs
    // and this listener's redirect URI.
    using Handler = std::function<std::string(const QueryPairs& query, const std::string& redirectURI)>;
    // Told when the accept loop stops with a failure (not on shutdown()).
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

    std::unique_ptr<httplib::Server> server_;
    std::thread loop_;
    int port_ = 0;
    bool stopped_ = false;
    // Shared with the loop thread: set before stop(), so a loop that ends
    // after it is not reported as a failure; and set by the loop when it ends.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halvo
