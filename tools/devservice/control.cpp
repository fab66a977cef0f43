/*
 * Injects failures into HTTP answers, counts requests and connections, and answers redirects for
 * the mixed port. A request is counted before routing; the wrapper that Routes puts round a
 * handler then tries the mixed redirect, takes a queued fault, and either answers from that fault
 * or runs the real handler and perhaps shortens its answer. Control holds the shared state behind
 * one mutex, which its public methods lock for themselves, so code holding it must not call them.
 * Sleeping faults wait on a condition variable tied to that mutex, and stop() ends those waits.
 */
#include "control.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "crypto.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::size_t kMaxPadBytes = 256u << 20;

// httplib adds these to every request's headers; they were never sent.
bool isSyntheticHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Credentials are recorded by length and fingerprint, never as they are.
std::string redactedCredential(const std::string& value) {
    std::string scheme;
    std::string secret = value;
    // The part up to the first space stays readable: "Bearer abc123" is recorded as "Bearer ", the
    // length 6 and the fingerprint of "abc123". Without a space the whole value counts as the
    // secret.
    if (auto space = value.find(' '); space != std::string::npos) {
        scheme = value.substr(0, space + 1);
        secret = value.substr(space + 1);
    }
    return scheme + "<redacted len=" + std::to_string(secret.size()) + " " + secretFingerprint(secret) + ">";
}

// Ports are stored in network byte order, so the bytes 0x1F 0x90 must pass through ntohs() to read
// 8080. Other families, such as Unix sockets, give nullopt, which equals no port number, so
// shutdownConnections() skips them.
std::optional<int> portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

// Handled means the response is complete and the real handler must not run. The branches are tried
// in order, so a fault with several members set acts as a drop first, then a redirect, then an
// endless body, then a built one. A cut or stall given along with an answering member, such as a
// status, has no effect.
HandlerResponse applyFault(Control& control, const Fault& fault, const Request& req, Response& res) {
    // sleep() returns false only when the service is stopping; the request then ends with 503.
    if (fault.delayMs > 0 && !control.sleep(fault.delayMs)) {
        res.status = 503;
        return HandlerResponse::Handled;
    }
    if (!fault.answers()) return HandlerResponse::Unhandled;
    if (fault.drop) {
        shutdownConnections(req.local_port, req.remote_port);
        res.status = 500;  // never reaches the client: the socket is already shut
        return HandlerResponse::Handled;
    }
    if (!fault.redirect.empty()) {
        res.status = fault.status.value_or(302);
        res.set_header("Location", fault.redirect);
        return HandlerResponse::Handled;
    }
    if (fault.endless) {
        res.status = fault.status.value_or(200);
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
            static const std::string blanks(64 * 1024, ' ');
            return sink.write(blanks.data(), blanks.size());
        });
        return HandlerResponse::Handled;
    }
    // An explicit status wins. Otherwise an envelope or text body means 500, while a fault that
    // only pads or truncates gives 200: "oversize_bytes" 10 alone sends 200 with "{}" and 8
    // blanks.
    res.status = fault.status.value_or(fault.envelope || fault.body ? 500 : 200);
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    if (fault.envelope) {
        body = fault.envelope->dump();
    } else if (fault.body) {
        body = *fault.body;
        contentType = "text/plain; charset=utf-8";
    } else if (fault.padToBytes.value_or(0) >= 2 || fault.truncate) {
        body = "{}";
    }
    // Trailing blanks keep a JSON body valid at any size.
    if (fault.padToBytes && body.size() < *fault.padToBytes) body.append(*fault.padToBytes - body.size(), ' ');
    if (!fault.truncate) {
        res.set_content(body, contentType);
        return HandlerResponse::Handled;
    }
    // Promise more than is sent; returning false from the provider makes
    // httplib close the connection after the partial body.
    std::size_t declared = body.size() + 1024;
    // The body "{}" is declared as 1026 bytes but only 2 are sent: the call at offset 0 writes
    // them, and the next, at offset 2, returns false. The lambda copies the body because httplib
    // calls it after this function has returned.
    res.set_content_provider(declared, contentType, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0 && !body.empty()) return sink.write(body.data(), body.size());
        return false;
    });
    return HandlerResponse::Handled;
}

// Sends only the first bytes of the answer the handler made (a range
// request is answered whole: the fault is about the bytes on the wire), then
// closes the connection or holds it open without sending more.
void cutAnswer(Control& control, const Fault& fault, const Request& req, Response& res) {
    // httplib applies ranges after the handler returns, so they must go now; otherwise the offsets
    // below could start inside the body and `keep` would not count from its first byte.
    const_cast<Request&>(req).ranges.clear();
    const std::size_t keep = fault.cutAfterBytes ? *fault.cutAfterBytes : *fault.stallAfterBytes;
    const bool stall = !fault.cutAfterBytes;
    std::string contentType = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    std::size_t length = res.content_length_;
    httplib::ContentProvider inner = std::move(res.content_provider_);
    auto body = std::make_shared<std::string>(std::move(res.body));
    if (!inner) length = body->size();
    res.set_content_provider(length, contentType,
                             [&control, inner, body, keep, stall](std::size_t offset, std::size_t want,
                                                                    httplib::DataSink& sink) {
                                 // With `keep` 10 and a body of 100 bytes, the first call sends at
                                 // most 10 and a call at offset 10 ends the response. If `keep` is
                                 // not below the length, that offset is never asked for and the
                                 // body goes out whole.
                                 if (offset >= keep) {
                                     // A stall holds this thread for up to ten minutes, or until
                                     // stop(); the response ends either way, so the result is
                                     // ignored.
                                     if (stall) (void)control.sleep(600'000);
                                     return false;
                                 }
                                 want = std::min(want, keep - offset);
                                 if (!inner) return sink.write(body->data() + offset, std::min(want, body->size() - offset));
                                 // The real provider writes as much as it likes; pass on only what fits.
                                 httplib::DataSink limited;
                                 std::size_t room = want;
                                 limited.write = [&](const char* data, std::size_t size) {
                                     // Bytes beyond `room` are dropped but reported as written, so
                                     // the real provider does not take the limit for a broken
                                     // connection.
                                     const std::size_t n = std::min(size, room);
                                     room -= n;
                                     return n == 0 || sink.write(data, n);
                                 };
                                 limited.is_writable = [&] { return sink.is_writable(); };
                                 // A provider that succeeds without writing would be called again
                                 // at the same offset; with nothing passed on, `room` still equals
                                 // `want` and the response ends instead.
                                 return inner(offset, want, limited) && room < want;
                             });
}

}  // namespace

// `error` must be empty on entry: it is both the message for the caller and the sign that a check
// made by `integer` failed.
std::optional<FaultRequest> parseFault(const Json& body, std::string& error) {
    auto fail = [&](std::string text) -> std::optional<FaultRequest> {
        error = std::move(text);
        return std::nullopt;
    };
    if (!body.is_object()) return fail("the fault must be a JSON object");
    FaultRequest request;
    auto path = body.find("path");
    if (path == body.end() || !path->is_string() || !path->get<std::string>().starts_with("/")) {
        return fail("\"path\" must be a path beginning with /");
    }
    request.path = path->get<std::string>();
    if (auto server = body.value("server", std::string("service")); server == "web") {
        request.server = ServerRole::web;
    } else if (server != "service") {
        return fail("\"server\" must be \"service\" or \"web\"");
    }

    // nullopt stands for both an absent member and a refused one, and only the second sets
    // `error`. That is why `error` is tested after each group of calls; when several members are
    // wrong, the last message of the group remains.
    auto integer = [&](const char* key, long long low, long long high) -> std::optional<long long> {
        auto it = body.find(key);
        if (it == body.end()) return std::nullopt;
        if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
            error = "\"" + std::string(key) + "\" must be an integer from " + std::to_string(low) + " to " +
                    std::to_string(high);
            return std::nullopt;
        }
        return it->get<long long>();
    };
    auto flag = [&](const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_boolean() && it->get<bool>();
    };

    Fault& fault = request.fault;
    if (auto v = integer("count", 1, 1000000)) fault.remaining = static_cast<int>(*v);
    if (auto v = integer("status", 100, 599)) fault.status = static_cast<int>(*v);
    if (auto v = integer("delay_ms", 0, 600000)) fault.delayMs = static_cast<int>(*v);
    if (auto v = integer("oversize_bytes", 0, static_cast<long long>(kMaxPadBytes))) {
        fault.padToBytes = static_cast<std::size_t>(*v);
    }
    if (!error.empty()) return std::nullopt;
    if (auto it = body.find("envelope"); it != body.end()) fault.envelope = *it;
    if (auto it = body.find("body"); it != body.end()) {
        if (!it->is_string()) return fail("\"body\" must be a string");
        fault.body = it->get<std::string>();
    }
    if (fault.envelope && fault.body) return fail("give \"envelope\" or \"body\", not both");
    if (auto it = body.find("redirect"); it != body.end()) {
        // An empty URL is refused because Fault::answers() reads an empty `redirect` as no
        // redirect at all.
        if (!it->is_string() || it->get<std::string>().empty()) return fail("\"redirect\" must be a URL");
        fault.redirect = it->get<std::string>();
    }
    fault.truncate = flag("truncate");
    fault.drop = flag("drop");
    fault.endless = flag("endless");
    if (auto v = integer("cut_after_bytes", 0, 1LL << 40)) fault.cutAfterBytes = static_cast<std::size_t>(*v);
    if (auto v = integer("stall_after_bytes", 0, 1LL << 40)) fault.stallAfterBytes = static_cast<std::size_t>(*v);
    if (!error.empty()) return std::nullopt;
    if (fault.cutAfterBytes && fault.stallAfterBytes) return fail("give \"cut_after_bytes\" or \"stall_after_bytes\", not both");
    return request;
}

void Control::addFault(ServerRole server, const std::string& path, Fault fault) {
    std::lock_guard guard(mu_);
    faults_[{server, path}].push_back(std::move(fault));
}

std::optional<Fault> Control::takeFault(ServerRole server, const std::string& path) {
    std::lock_guard guard(mu_);
    auto it = faults_.find({server, path});
    if (it == faults_.end() || it->second.empty()) return std::nullopt;
    // The copy is made before the countdown because pop_front() may destroy the entry. A fault
    // with `remaining` 3 serves three requests and leaves the queue on the third; the one queued
    // behind it applies next.
    Fault fault = it->second.front();
    if (--it->second.front().remaining <= 0) it->second.pop_front();
    if (it->second.empty()) faults_.erase(it);
    return fault;
}

void Control::countRequest(ServerRole server, const Request& req) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        if (isSyntheticHeader(name)) continue;
        std::string recorded = lower(name) == "authorization" ? redactedCredential(value) : value;
        // A header sent twice shows both values, as a proxy would fold them.
        if (headers.contains(name)) recorded = headers[name].get<std::string>() + ", " + recorded;
        headers[name] = recorded;
    }
    std::lock_guard guard(mu_);
    Counters& c = countersOf(server);
    ++c.requests[req.path];
    c.lastHeaders[req.path] = std::move(headers);
}

// `mode` arrives as a copy of the current one, so members missing from the body keep their values
// and a refusal discards changes already made to the copy. An empty object gives the mode back
// unchanged; an unknown key is refused like a wrong value.
std::optional<MixedRedirect> parseMixedRedirect(const Json& body, MixedRedirect mode, std::string& error) {
    if (!body.is_object()) {
        error = "the mode must be a JSON object";
        return std::nullopt;
    }
    for (const auto& [key, value] : body.items()) {
        if (key == "redirect" && value.is_boolean()) {
            mode.on = value.get<bool>();
        } else if (key == "status" && value.is_number_integer() &&
                   std::set<int>{301, 302, 303, 307, 308}.contains(value.get<int>())) {
            mode.status = value.get<int>();
        } else if (key == "except" && value.is_array() &&
                   std::ranges::all_of(value, [](const Json& path) { return path.is_string(); })) {
            mode.except = value.get<std::set<std::string>>();
        } else {
            error = "\"" + key + "\": redirect is a boolean, status one of 301, 302, 303, 307, 308, "
                    "except a list of paths";
            return std::nullopt;
        }
    }
    return mode;
}

void Control::setMixedPort(int port) {
    std::lock_guard guard(mu_);
    mixedPort_ = port;
}

int Control::mixedPort() const {
    std::lock_guard guard(mu_);
    return mixedPort_;
}

void Control::setMixedRedirect(MixedRedirect mode) {
    std::lock_guard guard(mu_);
    mixedRedirect_ = std::move(mode);
}

std::optional<std::pair<int, std::string>> Control::mixedRedirectFor(const Request& req) const {
    std::lock_guard guard(mu_);
    if (!mixedRedirect_.on || mixedPort_ == 0 || mixedRedirect_.except.contains(req.path)) return std::nullopt;
    return std::pair{mixedRedirect_.status, "http://127.0.0.1:" + std::to_string(mixedPort_) + req.target};
}

void Control::recordPlainRequest(const Request& req) {
    Json entry{{"method", req.method}, {"path", req.path}};
    for (const auto& [header, key] : {std::pair{"Authorization", "authorization"},
                                      std::pair{"X-Install-UUID", "install_uuid"},
                                      std::pair{"X-Device-Hash", "device_hash"}, std::pair{"Cookie", "cookie"}})
        entry[key] = req.has_header(header);
    std::lock_guard guard(mu_);
    plainRequests_.push_back(std::move(entry));
}

Json Control::mixedState() const {
    std::lock_guard guard(mu_);
    return Json{{"port", mixedPort_},
                {"redirect", mixedRedirect_.on},
                {"status", mixedRedirect_.status},
                {"except", mixedRedirect_.except},
                {"plain_requests", plainRequests_}};
}

void Control::connectionOpened(ServerRole server) {
    std::lock_guard guard(mu_);
    Counters& c = countersOf(server);
    ++c.totalConnections;
    // The increment comes first, so the peak includes the connection just opened: with 2 open and
    // a peak of 2, a third makes both 3, and after it closes the peak stays 3.
    c.maxConcurrentConnections = std::max(c.maxConcurrentConnections, ++c.currentConnections);
}

void Control::connectionClosed(ServerRole server) {
    std::lock_guard guard(mu_);
    --countersOf(server).currentConnections;
}

// The caller must hold mu_, as counters() does: the maps are read here without locking.
Json Control::toJson(const Counters& c) {
    return Json{
        {"requests", c.requests},
        {"current_connections", c.currentConnections},
        {"max_concurrent_connections", c.maxConcurrentConnections},
        {"total_connections", c.totalConnections},
        {"last_headers", c.lastHeaders},
    };
}

Json Control::counters() const {
    std::lock_guard guard(mu_);
    Json out = toJson(service_);
    out["web"] = toJson(web_);
    return out;
}

void Control::reset() {
    std::lock_guard guard(mu_);
    faults_.clear();
    mixedRedirect_ = MixedRedirect{};
    plainRequests_.clear();
    for (Counters* c : {&service_, &web_}) {
        c->requests.clear();
        c->lastHeaders.clear();
        // `currentConnections` is kept because each open connection will still call
        // connectionClosed(); from zero the count would go negative.
        c->totalConnections = c->currentConnections;
        // The peak starts again from what is open now (the caller's own
        // connection included), so a test sees only its own connections.
        c->maxConcurrentConnections = c->currentConnections;
    }
}

// The lock is released during the wait, so other requests can use Control meanwhile. wait_for()
// returns the value of `stopping_`, here negated: true means the full time passed. After stop(),
// calls return false at once.
bool Control::sleep(int ms) {
    std::unique_lock lock(mu_);
    return !stopped_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void Control::stop() {
    {
        // Setting the flag under the mutex keeps a sleeper from missing it between its check and
        // the start of its wait. reset() does not set it back.
        std::lock_guard guard(mu_);
        stopping_ = true;
    }
    stopped_.notify_all();
}

void CountingTaskQueue::enqueue(std::function<void()> fn) {
    // Counting starts when a pool thread picks the connection up, not when it is queued. The
    // destructor of `closed` counts it out however fn() ends, an exception included.
    pool_.enqueue([this, fn = std::move(fn)] {
        control_.connectionOpened(server_);
        struct Closed {
            Control& control;
            ServerRole server;
            ~Closed() { control.connectionClosed(server); }
        } closed{control_, server_};
        fn();
    });
}

void installCounters(httplib::Server& server, Control& control, ServerRole role) {
    server.set_pre_routing_handler([&control, role](const Request& req, Response&) {
        if (!req.path.starts_with("/_dev/")) control.countRequest(role, req);
        return HandlerResponse::Unhandled;
    });
}

Routes::Handler Routes::faulted(Handler handler) {
    // The lambda captures the members it needs rather than `this`, so the Routes object may go
    // away after registration, but the Control must outlive the server's use of the handler.
    return [&control = control_, role = role_, handler = std::move(handler)](const Request& req, Response& res) {
        if (role == ServerRole::service) {
            // The redirect is tried before takeFault(), so a redirected request leaves a queued
            // fault for a later one.
            if (auto redirect = control.mixedRedirectFor(req)) {
                res.status = redirect->first;
                res.set_header("Location", redirect->second);
                return;
            }
        }
        auto fault = control.takeFault(role, req.path);
        if (fault && applyFault(control, *fault, req, res) == HandlerResponse::Handled) return;
        handler(req, res);
        if (fault && (fault->cutAfterBytes || fault->stallAfterBytes)) cutAnswer(control, *fault, req, res);
    };
}

// httplib matches the pattern, but faults are looked up by the path actually requested: for the
// pattern "/items/(\d+)", a fault has to be queued under "/items/7" to hit that item.
Routes& Routes::Get(const std::string& pattern, Handler handler) {
    server_.Get(pattern, faulted(std::move(handler)));
    return *this;
}

Routes& Routes::Post(const std::string& pattern, Handler handler) {
    server_.Post(pattern, faulted(std::move(handler)));
    return *this;
}

Routes& Routes::Put(const std::string& pattern, Handler handler) {
    server_.Put(pattern, faulted(std::move(handler)));
    return *this;
}

Routes& Routes::Delete(const std::string& pattern, Handler handler) {
    server_.Delete(pattern, faulted(std::move(handler)));
    return *this;
}

Routes& Routes::Patch(const std::string& pattern, Handler handler) {
    server_.Patch(pattern, faulted(std::move(handler)));
    return *this;
}

int shutdownConnections(int localPort, std::optional<int> peerPort) {
    // httplib does not hand its sockets to handlers; the connection is found
    // among the process's descriptors by its two port numbers instead.
    int closed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        if (portOf(local) != localPort) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;  // the listener
        if (peerPort && portOf(peer) != *peerPort) continue;
        // shutdown() ends the traffic but leaves the descriptor open, since httplib owns it and
        // will close it. Closing it here could free the number for another file, which httplib
        // would then close.
        if (::shutdown(fd, SHUT_RDWR) == 0) ++closed;
    }
    return closed;
}

}  // namespace halvo::devservice
