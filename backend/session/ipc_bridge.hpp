// The game client's line back to the launcher: a loopback TCP listener the
// client connects to, greets with a one-time token, and then streams its log
// records over as JSON lines. Each record goes to the page as an "ipc:log"
// event and, in batches, to the service's log-ingest endpoint tagged with the
// client's session UUID.
//
// One message per line, UTF-8 JSON, ended by a line feed:
//   client   {"type":"hello","token":T,"session_uuid":S}
//   launcher {"type":"hello-ok","user_id":N}  or  {"type":"hello-err","reason":R}
//   client   {"type":"log","level":..,"logger":..,"msg":..,"ts":..,"throwable":..} ...
//
// Tokens. Every launch gets a token of its own: endpointForLaunch() makes a
// fresh one right before the client starts, and the first successful
// greeting consumes it, so a second connection with the same token is
// refused and a token seen on one client's command line is worthless to the
// next. A token issued for a launch replaces any earlier unused one; only
// one client runs at a time.
//
// Connections. The listener is the launcher's loopback listener
// (platform/loopback_listener.hpp): only this user's processes get in, which
// is what keeps the token on the client's command line (readable by every
// user) useless to anyone else; at most `maxConnections` are open at once
// (only one client runs at a time), and a connection must greet within
// `helloTimeout`.
//
// Threads. start() runs one accept thread, one thread per open connection
// and one flush thread. Every public member may be called from any thread. Two
// mutexes, never held together and never across network I/O: the state
// mutex (listener, token, port) and the log mutex (session UUID, pending
// records). Events go through the context in the slot at the time they are
// sent; an empty slot drops them.
//
// Delivery. The flush thread sends every pending record when 100 or more are
// waiting, when a connection ends, and every flush interval. A trigger that
// arrives while a flush is under way is served by the next one, which then
// takes everything pending, so a flood never multiplies the senders.
// Nothing is sent while the launcher holds no token or no session UUID is
// known; records wait. A flush sends everything pending, in requests of at
// most kIngestBatchLimit entries; when one fails, it and the records not yet
// sent are put back in front of newer records while all of them together
// stay below 1000, and are dropped otherwise.
// Independently, at most `maxPendingRecords` records and `maxPendingBytes`
// bytes wait at any time: past either bound the oldest records are dropped
// and counted (droppedCount()), so a client that logs while the service is
// unreachable cannot grow the launcher's memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "host/host.hpp"
#include "service/service_client.hpp"

namespace halvo {

class ConfigStore;
class LoopbackConnection;
class LoopbackListener;

// One "log" record as the client sent it. Empty fields were absent.
struct IPCLogRecord {
    std::string level;
    std::string logger;
    std::string msg;
    std::string ts;
    std::string throwable;
};

// The knobs tests and benchmarks turn; the defaults are the launcher's.
struct IPCBridgeLimits {
    // A new connection must greet within this time.
    std::chrono::milliseconds helloTimeout{5000};
    std::chrono::milliseconds flushInterval{10'000};
    // A longer line ends its connection.
    std::size_t maxLineBytes = 1u << 20;
    // Connections open at once; more are closed as they arrive.
    std::size_t maxConnections = 8;
    std::size_t maxPendingRecords = 5000;
    std::size_t maxPendingBytes = 32u << 20;
};

inline constexpr std::string_view kLogIngestPath = "/api/launcher/log-ingest";
// Records sent in one flush are cut to this many bytes of message.
inline constexpr std::size_t kIngestMessageLimit = 16000;
// The most entries in one ingest request; a flush sends a larger backlog
// as several requests, in order.
inline constexpr std::size_t kIngestBatchLimit = 500;
// Pending records that start a flush.
inline constexpr std::size_t kFlushThreshold = 100;
// A failed batch is kept only while it and the newer records stay below this.
inline constexpr std::size_t kRequeueBound = 1000;

// The ingest request body for `records`: {"entries": [...], "session_uuid"}.
// `flushTime` stands in for a missing time stamp. Levels are upper-cased
// ("INFO" when empty), messages cut to kIngestMessageLimit bytes (never
// inside a UTF-8 sequence), empty logger and throwable left out.
[[nodiscard]] OrderedJson logIngestBody(std::deque<IPCLogRecord> records, const std::string& sessionUUID,
                                        std::chrono::system_clock::time_point flushTime);

// A line of the client's stream parsed and checked against the message's
// fields: an object whose known members have the right types (null counts
// as absent). Anything else, and JSON nested too deep, does not decode. The
// tree is left as the bridge re-encodes a message: known members only, empty
// ones left out; a record's tree is its page event.
[[nodiscard]] std::optional<Json> parseIpcMessage(std::string_view line);

// RFC 3339 in UTC with up to nine fractional digits, trailing zeros (and a
// bare dot) dropped: "2026-12-15T14:03:07.12Z".
[[nodiscard]] std::string rfc3339Nano(std::chrono::system_clock::time_point when);

class IPCBridge {
public:
    // The signed-in user's identifier; 0 when nobody is signed in.
    using CurrentUserID = std::function<std::int64_t()>;

    // `client`, `config` and `context` must outlive the bridge. Nothing runs
    // until start().
    IPCBridge(ServiceClient& client, ConfigStore& config, HostSlot& context, ServiceEndpoints endpoints,
              CurrentUserID currentUserID, IPCBridgeLimits limits = {});
    ~IPCBridge();  // stop()
    IPCBridge(const IPCBridge&) = delete;
    IPCBridge& operator=(const IPCBridge&) = delete;

    // Makes a token, listens on 127.0.0.1 on a port the system picks, and
    // starts the accept and flush threads. Success at once when running.
    // Errors: "ipc token: %w", "ipc listen: %w"; a later call tries again.
    [[nodiscard]] Result<void> start();

    // The port and a fresh one-time token for the launch about to start
    // (64 lower-case hexadecimal characters), replacing any unused earlier
    // one. nullopt when the bridge is not running or no token could be
    // made; the launch then goes without IPC.
    [[nodiscard]] std::optional<std::pair<int, std::string>> endpointForLaunch();

    // The listening port; 0 when not running.
    [[nodiscard]] int port() const;
    // The session UUID of the last successful greeting; kept after its
    // connection ends. Empty before the first.
    [[nodiscard]] std::string currentSessionUUID() const;
    // Records waiting for delivery, and records dropped at the pending bound.
    [[nodiscard]] std::size_t pendingCount() const;
    [[nodiscard]] std::uint64_t droppedCount() const;

    // Closes the listener and every connection and joins all threads.
    // Pending records are not sent. The bridge may be started again.
    void stop();

private:
    void serve(LoopbackConnection& connection);
    // Empties the token when `offered` matches it; true on a match.
    bool consumeToken(const std::string& offered);
    void appendRecord(IPCLogRecord record);
    void triggerFlush();
    void flushLoop();
    void flushLogs();
    void emit(const std::string& name, const Json& payload);

    ServiceClient& client_;
    ConfigStore& config_;
    HostSlot& context_;
    ServiceEndpoints endpoints_;
    CurrentUserID currentUserID_;
    IPCBridgeLimits limits_;

    // The state mutex.
    mutable std::mutex stateMu_;
    bool started_ = false;
    std::unique_ptr<LoopbackListener> listener_;
    int port_ = 0;
    std::string token_;
    std::thread flushThread_;

    // The log mutex, with the flush thread's wake-up.
    mutable std::mutex logMu_;
    std::condition_variable flushWake_;
    bool flushRequested_ = false;
    bool stopping_ = false;
    std::string sessionUUID_;
    std::deque<IPCLogRecord> pending_;
    std::size_t pendingBytes_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace halvo
