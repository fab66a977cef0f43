// Test control of the dev service: injected faults, request and connection
// counters, and the task queue that counts connections.
//
// Faults and counters have their own mutex, separate from the service state,
// so a delayed fault never holds up other requests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::devservice {

using Json = nlohmann::json;

// The two servers of the process; each has its own counters and faults.
enum class ServerRole { service, web };

// What the next requests on one path get instead of (or before) the real answer.
struct Fault {
    int remaining = 1;
    int delayMs = 0;              // waited before anything else
    std::optional<int> status;    // defaults: 302 for a redirect, else 500 or 200 (see README)
    std::optional<Json> envelope;  // a JSON body
    std::optional<std::string> body;  // a raw text body
    std::optional<std::size_t> padToBytes;  // the body padded with blanks to exactly this size
    std::string redirect;         // Location of a redirect
    bool truncate = false;        // declare a longer Content-Length, then close
    bool drop = false;            // close the connection without an answer
    bool endless = false;         // a 200 body that never ends
    // The real answer, but only its first N body bytes: then the connection
    // closes (cut) or stays open with nothing more sent (stall; until the
    // client gives up or the service stops).
    std::optional<std::size_t> cutAfterBytes;
    std::optional<std::size_t> stallAfterBytes;

    // True when the fault answers the request itself; a delay alone lets the
    // real handler answer afterwards.
    [[nodiscard]] bool answers() const {
        // (cutAfterBytes and stallAfterBytes shape the real answer instead.)
        return status || envelope || body || padToBytes || !redirect.empty() || truncate || drop || endless;
    }
};

// Parses a POST /_dev/faults body; the error text says what is wrong.
struct FaultRequest {
    ServerRole server = ServerRole::service;
    std::string path;
    Fault fault;
};
[[nodiscard]] std::optional<FaultRequest> parseFault(const Json& body, std::string& error);

// The redirect mode of the mixed port: while on, every request on the
// service port (the mixed port's TLS side included) whose path is not in
// `except` answers `status` with a Location on the mixed port's plain side:
// "http://127.0.0.1:MIXED" followed by the same path and query.
struct MixedRedirect {
    bool on = false;
    int status = 307;
    std::set<std::string> except;
};

// Parses a POST /_dev/mixed body ({redirect?, status?, except?}) over the
// current mode; the error text says what is wrong.
[[nodiscard]] std::optional<MixedRedirect> parseMixedRedirect(const Json& body, MixedRedirect current,
                                                              std::string& error);

class Control {
public:
    void addFault(ServerRole server, const std::string& path, Fault fault);
    // The fault for this request, if one is queued for its path; counts it down.
    [[nodiscard]] std::optional<Fault> takeFault(ServerRole server, const std::string& path);

    void countRequest(ServerRole server, const httplib::Request& req);
    void connectionOpened(ServerRole server);
    void connectionClosed(ServerRole server);

    [[nodiscard]] Json counters() const;
    // Forgets counters, queued faults, the mixed port's redirect mode and
    // what its plain side recorded (not the open connections).
    void reset();

    // The mixed port (mixed_port.hpp); 0 until one listens.
    void setMixedPort(int port);
    [[nodiscard]] int mixedPort() const;
    void setMixedRedirect(MixedRedirect mode);
    // Status and Location of the redirect the mode answers this service
    // request with; nullopt when the mode is off or spares the path.
    [[nodiscard]] std::optional<std::pair<int, std::string>> mixedRedirectFor(const httplib::Request& req) const;
    // Notes a request that reached the mixed port in plain HTTP: its method,
    // path and which of "Authorization", "X-Install-UUID", "X-Device-Hash"
    // and "Cookie" it carried (never their values).
    void recordPlainRequest(const httplib::Request& req);
    // {port, redirect, status, except, plain_requests: [...]}.
    [[nodiscard]] Json mixedState() const;

    // Waits `ms` milliseconds or until stop() is called; false when stopped.
    bool sleep(int ms);
    void stop();

private:
    struct Counters {
        std::map<std::string, long> requests;
        std::map<std::string, Json> lastHeaders;
        long currentConnections = 0;
        long maxConcurrentConnections = 0;
        long totalConnections = 0;
    };
    Counters& countersOf(ServerRole server) { return server == ServerRole::service ? service_ : web_; }
    [[nodiscard]] static Json toJson(const Counters& counters);

    mutable std::mutex mu_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    Counters service_;
    Counters web_;
    std::map<std::pair<ServerRole, std::string>, std::deque<Fault>> faults_;
    int mixedPort_ = 0;
    MixedRedirect mixedRedirect_;
    std::vector<Json> plainRequests_;
};

// httplib runs each accepted connection as one task of its task queue; this
// queue counts those tasks, so the counters see connections, not requests.
// It has enough threads that the server itself never limits how many
// connections a client may hold open.
class CountingTaskQueue final : public httplib::TaskQueue {
public:
    CountingTaskQueue(Control& control, ServerRole server, std::size_t threads)
        : control_(control), server_(server), pool_(threads) {}

    void enqueue(std::function<void()> fn) override;
    void shutdown() override { pool_.shutdown(); }

private:
    Control& control_;
    ServerRole server_;
    httplib::ThreadPool pool_;
};

// Counts every request of `server` before routing. Paths under "/_dev/" are
// not counted.
void installCounters(httplib::Server& server, Control& control, ServerRole role);

// Adds handlers to a server so that a fault queued for the request's path
// answers (or delays) in the handler's place. Faults apply in the handler,
// after httplib has read the request body: answering before that would leave
// the body in the connection, to be misread as the next request.
class Routes {
public:
    using Handler = httplib::Server::Handler;

    Routes(httplib::Server& server, Control& control, ServerRole role)
        : server_(server), control_(control), role_(role) {}

    Routes& Get(const std::string& pattern, Handler handler);
    Routes& Post(const std::string& pattern, Handler handler);
    Routes& Put(const std::string& pattern, Handler handler);
    Routes& Delete(const std::string& pattern, Handler handler);
    Routes& Patch(const std::string& pattern, Handler handler);

private:
    [[nodiscard]] Handler faulted(Handler handler);

    httplib::Server& server_;
    Control& control_;
    ServerRole role_;
};

// Closes, at the socket level, every connection of this process whose local
// port is `localPort` (and whose peer port is `peerPort`, when given).
// Returns how many were closed.
int shutdownConnections(int localPort, std::optional<int> peerPort = std::nullopt);

}  // namespace halvo::devservice
