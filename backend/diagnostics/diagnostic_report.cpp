/*
 * Builds the support report, turns it into JSON and back, and measures whether a host accepts TCP
 * connections. collectSupportBundle drives the work on the calling thread: it runs the probes for
 * machine facts and three pings, then adds both log tails after redaction. pingHost resolves the
 * name on a detached thread and hands the addresses one by one to connectOnce, with a single
 * deadline over both stages. payloadJson and decodeMembers are the two directions of the same
 * mapping. Ping and log failures end up as text or empty members in the report, not as errors.
 */
#include "diagnostics/diagnostic_report.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/url.hpp"
#include "base/version.hpp"
#include "diagnostics/log_files.hpp"
#include "diagnostics/redaction.hpp"
#include "service/json_decode.hpp"
#include "state/paths.hpp"

namespace halvo {

namespace {

void putText(OrderedJson& out, const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
}

// freeaddrinfo releases a whole list from its head, so one unique_ptr on the first entry owns the
// entries chained behind it.
struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Owns one descriptor so that every return path in connectOnce closes it. Copying is deleted
// because two owners would close the same number twice; a negative value from a failed socket call
// is kept and never closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

// One connection attempt to `address` until `deadline`; the reason on failure.
std::optional<std::string> connectOnce(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the waiting happens in poll,
    // where the deadline can bound it. SOCK_CLOEXEC keeps the descriptor from leaking into
    // programs this process starts.
    Socket sock(socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (sock.fd() < 0) return fmt::format("socket: {}", std::strerror(errno));
    if (connect(sock.fd(), address.ai_addr, address.ai_addrlen) == 0) return std::nullopt;
    if (errno != EINPROGRESS) return fmt::format("connect: {}", std::strerror(errno));
    for (;;) {
        // Worked out again on each round, so a wait interrupted by a signal resumes with what is
        // left instead of the full time. The cast drops fractions: 0.9 ms left counts as 0 and
        // ends as a timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::string("i/o timeout");
        pollfd wait{sock.fd(), POLLOUT, 0};
        int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fmt::format("poll: {}", std::strerror(errno));
        if (ready == 0) return std::string("i/o timeout");
        // Being writable only means the attempt has ended, since poll also wakes for a refused
        // connection. SO_ERROR holds the outcome, and 0 there means connected.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) return fmt::format("connect: {}", std::strerror(error));
        return std::nullopt;
    }
}

}  // namespace

// Found by the decoder through the payload's namespace.
void decodeMembers(JsonDecoder& d, DiagnosticPayload& p) {
    d("request_id", p.RequestID);
    d("session_uuid", p.SessionUUID);
    d("subject", p.Subject);
    d("category", p.Category);
    d("launcher_version", p.LauncherVersion);
    d("os", p.OS);
    d("jre", p.JRE);
    d("cpu", p.CPU);
    d("gpu", p.GPU);
    d("ram_bytes", p.RAMBytes);
    d("install_uuid", p.InstallUUID);
    d("abilities", p.Abilities);
    d("ping_game", p.PingGame);
    d("ping_cache_cdn", p.PingCacheCDN);
    d("ping_web", p.PingWeb);
    d("launcher_log_tail", p.LauncherLogTail);
    d("client_log_tail", p.ClientLogTail);
    d("note", p.Note);
}

// Members appear in the order they are inserted, so the sequence of these calls is the order of
// the body. The keys are spelled again in decodeMembers; rename one in both places or an edited
// report loses that member on its way back.
OrderedJson payloadJson(const DiagnosticPayload& p) {
    OrderedJson out = OrderedJson::object();
    putText(out, "request_id", p.RequestID);
    putText(out, "session_uuid", p.SessionUUID);
    putText(out, "subject", p.Subject);
    putText(out, "category", p.Category);
    putText(out, "launcher_version", p.LauncherVersion);
    putText(out, "os", p.OS);
    putText(out, "jre", p.JRE);
    putText(out, "cpu", p.CPU);
    putText(out, "gpu", p.GPU);
    if (p.RAMBytes != 0) out["ram_bytes"] = p.RAMBytes;
    putText(out, "install_uuid", p.InstallUUID);
    if (!p.Abilities.empty()) out["abilities"] = p.Abilities;
    putText(out, "ping_game", p.PingGame);
    putText(out, "ping_cache_cdn", p.PingCacheCDN);
    putText(out, "ping_web", p.PingWeb);
    putText(out, "launcher_log_tail", p.LauncherLogTail);
    putText(out, "client_log_tail", p.ClientLogTail);
    putText(out, "note", p.Note);
    return out;
}

// Goes through payloadJson so that both encodings leave out the same empty members.
void to_json(Json& j, const DiagnosticPayload& payload) { j = Json(payloadJson(payload)); }

Result<DiagnosticPayload> decodePayload(const Json& value) {
    DiagnosticPayload payload;
    // A null report counts as an empty one, not as an error.
    if (value.is_null()) return payload;
    // The empty object only serves to construct the decoder; the report itself goes in through
    // decodeValue, and any failure is read from the decoder afterwards.
    Json holder = Json::object();
    JsonDecoder decoder(holder, {});
    decoder.decodeValue(value, payload, "");
    if (decoder.error()) return failWrapped("invalid diagnostic report", *decoder.error());
    return payload;
}

int resolveWithSystem(const std::string& host, const std::string& port, addrinfo** found) {
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike. Fixing the socket type keeps an address from being listed once
    // per type, which would make pingHost try it repeatedly.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return getaddrinfo(host.c_str(), port.c_str(), &hints, found);
}

namespace {

// A name lookup cannot be interrupted, so it runs on a thread of its own
// that owns its result; the caller waits only until its deadline and leaves
// a late answer to be freed by that thread.
struct Lookup {
    std::mutex mu;
    std::condition_variable done;
    // Guarded by mu like the two members below, which hold an answer only once this is true.
    bool finished = false;
    int rc = 0;
    std::unique_ptr<addrinfo, AddrInfoDeleter> found;
};

}  // namespace

std::string pingHost(const std::string& host, int port, std::chrono::milliseconds timeout,
                     const HostResolver& resolve) {
    const auto started = std::chrono::steady_clock::now();
    // One limit for the lookup and all addresses together: with 2000 ms, a lookup that takes 1500
    // ms leaves 500 ms for every connection attempt combined.
    const auto deadline = started + timeout;
    const std::string target = fmt::format("{}:{}", host, port);

    auto lookup = std::make_shared<Lookup>();
    // Everything is captured by value because the thread may outlive this call. The shared pointer
    // keeps the mutex, the condition and the result alive until both sides have let go.
    std::thread([lookup, resolve, host, service = std::to_string(port)] {
        addrinfo* found = nullptr;
        // Runs without the lock: the waiting caller must take the mutex again before it can
        // return, so holding it here would stretch the timeout to the length of the lookup.
        int rc = resolve(host, service, &found);
        std::lock_guard lock(lookup->mu);
        lookup->rc = rc;
        // The pointer is taken over only on success; after a failure there is no list to free.
        lookup->found.reset(rc == 0 ? found : nullptr);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mu);
    // The predicate covers an answer that arrived before the wait began as well as spurious
    // wakeups. It is also checked a last time at the deadline, so an answer that just made it
    // still counts.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
        return fmt::format("unreachable: dial tcp: lookup {}: i/o timeout", host);
    if (lookup->rc != 0) return fmt::format("unreachable: dial tcp: lookup {}: {}", host, gai_strerror(lookup->rc));
    std::unique_ptr<addrinfo, AddrInfoDeleter> addresses = std::move(lookup->found);
    lock.unlock();

    std::string reason = "no address";
    // Addresses are tried in the resolver's order and the first connection wins; if none succeeds,
    // the last failure is the one reported. Time spent on failed ones stays in the figure: a 12 ms
    // lookup, a refusal after 10 ms and a connection in 30 ms give "52ms".
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        auto failure = connectOnce(*a, deadline);
        if (!failure) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            return fmt::format("{}ms", elapsed.count());
        }
        reason = *failure;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return fmt::format("unreachable: dial tcp {}: {}", target, reason);
}

std::string launcherLogTail() {
    // Offset 0 asks for a fresh window over the end of the log. A failed read becomes empty text,
    // so a missing log doesn't stop the report.
    auto tail = tailFileFrom(logPath(), 0, kLauncherLogTailBytes);
    return tail ? tail->content : std::string{};
}

std::string clientLogTail() { return readClientLogTail(kClientLogTailBytes).Content; }

DiagnosticPayload collectSupportBundle(const ReportProbes& probes, const ServiceEndpoints& endpoints,
                                       std::string_view installUUID, std::string_view token, std::string note) {
    DiagnosticPayload p;
    const SystemFingerprint facts = probes.facts();
    p.OS = facts.OS;
    p.JRE = facts.Java;
    p.CPU = facts.CPU;
    p.RAMBytes = static_cast<std::int64_t>(facts.RAMBytes);
    p.GPU = probes.gpu();

    // One after the other, so a slow network shows in each figure alike.
    auto hostOf = [](const std::string& base) {
        auto url = parseUrl(base);
        return url ? url->host : base;
    };
    const std::string serviceHost = hostOf(endpoints.serviceBase);
    p.PingGame = probes.ping(serviceHost, kGamePort, kPingTimeout);
    p.PingCacheCDN = probes.ping(serviceHost, kHttpsPort, kPingTimeout);
    p.PingWeb = probes.ping(hostOf(endpoints.webBase), kHttpsPort, kPingTimeout);

    // The tail functions return raw text, so redaction has to happen here, before anything is
    // stored in the payload.
    p.LauncherLogTail = redactSupport(launcherLogTail(), token);
    p.ClientLogTail = redactSupport(clientLogTail(), token);

    p.LauncherVersion = std::string(launcherVersion());
    p.InstallUUID = std::string(installUUID);
    p.Note = std::move(note);
    return p;
}

}  // namespace halvo
