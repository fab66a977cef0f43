#include "music/callback_listener.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

#include <fmt/format.h>

namespace halvo {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

QueryPairs queryOf(const httplib::Request& req) {
    // httplib has decoded the query into a multimap; our own parser keeps
    // the order and the first-value rule of the rest of the launcher.
    auto mark = req.target.find('?');
    if (mark == std::string::npos) return {};
    return parseQuery(std::string_view(req.target).substr(mark + 1));
}

}  // namespace

Result<std::unique_ptr<CallbackListener>> CallbackListener::start(int port, Handler handler, FailureNotice onFailure) {
    std::unique_ptr<CallbackListener> listener(new CallbackListener());
    auto server = std::make_unique<httplib::Server>();
    // A callback is one request from one browser: two workers are plenty.
    server->new_task_queue = [] { return new httplib::ThreadPool(2); };
    // httplib's default adds SO_REUSEPORT, which would let a second listener
    // share the port with this one; a port in use must fail instead.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // One request per connection, so shutting down never waits on an idle
    // keep-alive connection of the browser.
    server->set_keep_alive_max_count(1);
    server->set_read_timeout(2, 0);
    server->set_write_timeout(5, 0);
    int bound = port == 0 ? server->bind_to_any_port(kLoopback) : (server->bind_to_port(kLoopback, port) ? port : -1);
    if (bound <= 0) return fail(fmt::format("listen on {}:{}: address unavailable", kLoopback, port));

    listener->port_ = bound;
    // Routes are added once the port is known, so the handler gets the
    // exact redirect URI the authorisation named.
    server->Get(std::string(kSpotifyCallbackPath), [handler = std::move(handler), uri = listener->redirectURI()](
                                                       const httplib::Request& req, httplib::Response& res) {
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; font-src data:");
        res.set_content(handler(queryOf(req), uri), "text/html; charset=utf-8");
    });
    listener->server_ = std::move(server);
    httplib::Server* raw = listener->server_.get();
    listener->loop_ = std::thread(
        [raw, stopping = listener->stopping_, ended = listener->ended_, onFailure = std::move(onFailure)] {
            bool ok = raw->listen_after_bind();
            ended->store(true);
            if (!ok && !stopping->load() && onFailure) onFailure(Error{"accept loop stopped"});
        });
    // httplib's stop() does nothing until the loop has marked itself
    // running; wait for that, so a shutdown right after start cannot miss.
    for (int i = 0; i < 5000 && !raw->is_running() && !listener->ended_->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return listener;
}

CallbackListener::~CallbackListener() { shutdown(); }

std::string CallbackListener::redirectURI() const {
    return fmt::format("http://{}:{}{}", kLoopback, port_, kSpotifyCallbackPath);
}

void CallbackListener::shutdown() {
    if (stopped_ || !server_) return;
    stopped_ = true;
    stopping_->store(true);
    server_->stop();
    if (loop_.joinable()) loop_.join();
}

}  // namespace halvo
