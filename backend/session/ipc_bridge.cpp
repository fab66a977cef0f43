/*
 * Runs the receiving end of the client's log stream and relays it two ways. Each accepted
 * connection is handled by serve(), which checks the greeting, uses up the token, then emits every
 * log record to the page and queues it in pending_. A separate flush thread swaps that queue out
 * and posts it in batches, so a slow service does not hold up reading. Token, port and listener
 * sit under stateMu_; the queue, session UUID and flush flags sit under logMu_. start() must have
 * succeeded before endpointForLaunch() returns anything, and stop() ends the connections before
 * the flush thread.
 */
#include "session/ipc_bridge.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "platform/loopback_listener.hpp"
#include "session/ipc_message.hpp"
#include "state/config.hpp"

namespace halvo {

namespace {

constexpr std::chrono::seconds kKeepAlivePeriod{30};
// Passed with each ingest request, not with a whole flush: a backlog of several batches can take
// several times this long, and stop() waits for it when it joins the flush thread.
constexpr std::chrono::milliseconds kIngestTimeout{15'000};
// After an accept error other than a closed listener (such as running out
// of descriptors) the loop pauses before it tries again, rather than spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

// What a greeting carries; empty fields were absent.
struct Hello {
    std::string type;
    std::string token;
    std::string sessionUUID;
};

// Selects the type check in parseIpcMessage: text must be a string or null, userID an integer or
// null, and unknown is dropped whatever its type.
enum class Member { text, userID, unknown };

Member memberOf(std::string_view key) {
    // A new text field of the protocol has to be listed here as well, or parseIpcMessage strips it
    // as unknown.
    static constexpr std::array<std::string_view, 9> kTextKeys{"type",   "token", "session_uuid", "reason",   "level",
                                                               "logger", "msg",   "ts",           "throwable"};
    if (key == "user_id") return Member::userID;
    return std::ranges::find(kTextKeys, key) != kTextKeys.end() ? Member::text : Member::unknown;
}

}  // namespace

// Filters the parsed object in place. A known member of the wrong type rejects the whole line,
// while unknown, null, empty or zero members are just removed: {"type":"hello","token":null,"x":1}
// comes back as {"type":"hello"}.
std::optional<Json> parseIpcMessage(std::string_view line) {
    Json value = parseBoundedJson(line);
    if (!value.is_object()) return std::nullopt;
    for (auto it = value.begin(); it != value.end();) {
        bool keep = false;
        switch (memberOf(it.key())) {
            case Member::text:
                if (!it->is_null() && !it->is_string()) return std::nullopt;
                keep = it->is_string() && !it->get_ref<const std::string&>().empty();
                break;
            case Member::userID:
                if (!it->is_null() && !it->is_number_integer()) return std::nullopt;
                keep = it->is_number_integer() && it->get<std::int64_t>() != 0;
                break;
            case Member::unknown:
                break;
        }
        // erase() returns the iterator after the removed member, so the loop advances exactly once
        // per member on either path.
        it = keep ? std::next(it) : value.erase(it);
    }
    return value;
}

namespace {

// Relies on parseIpcMessage having removed nulls and refused non-strings; on an unchecked tree
// get<std::string>() would throw. Use it for the text keys only, not for user_id.
std::string textOf(const Json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() ? it->get<std::string>() : std::string();
}

Hello helloOf(const Json& value) {
    Hello m;
    m.type = textOf(value, "type");
    m.token = textOf(value, "token");
    m.sessionUUID = textOf(value, "session_uuid");
    return m;
}

// The measure behind pendingBytes_: the struct plus its text lengths. The same record must measure
// the same when added and when removed, so a record may not be altered while it waits in pending_.
std::size_t recordBytes(const IPCLogRecord& r) {
    return sizeof r + r.level.size() + r.logger.size() + r.msg.size() + r.ts.size() + r.throwable.size();
}

// One reply: the object and a line feed in one write. A peer that went
// away does not matter here.
void writeIPC(const LoopbackConnection& connection, const OrderedJson& message) {
    // dump() throws on text that is not valid UTF-8. The messages written here hold only literals
    // and a number; text taken from a peer would need checking first.
    std::string line = message.dump();
    line.push_back('\n');
    connection.send(line);
}

void replyError(const LoopbackConnection& connection, std::string_view reason) {
    writeIPC(connection, OrderedJson{{"type", "hello-err"}, {"reason", reason}});
}

// Byte for byte, in time independent of where the texts differ.
bool sameToken(const std::string& a, const std::string& b) {
    // Only the position of a difference is hidden, not the length; issued tokens all have 64
    // characters. The loop below gathers every differing bit instead of leaving at the first.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Changes only a to z, independent of the locale, so the bytes of multi-byte UTF-8 characters stay
// as they are: "warn" becomes "WARN".
std::string upperASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::string rfc3339Nano(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto nanos = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    auto seconds = nanos / 1'000'000'000;
    auto fraction = nanos % 1'000'000'000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. One
    // nanosecond before the epoch gives seconds 0 and fraction -1, corrected to -1 and 999999999,
    // which prints as 23:59:59.999999999 on the day before.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (fraction != 0) {
        // Padding to nine digits keeps leading zeros: 120000000 ns becomes "12", but 5000000 ns
        // becomes "005". The fraction is non-zero here, so a digit to keep is always found.
        std::string digits = fmt::format("{:09}", fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        out += "." + digits;
    }
    return out + "Z";
}

OrderedJson logIngestBody(std::deque<IPCLogRecord> records, const std::string& sessionUUID,
                          std::chrono::system_clock::time_point flushTime) {
    const std::string now = rfc3339Nano(flushTime);
    OrderedJson entries = OrderedJson::array();
    entries.get_ref<OrderedJson::array_t&>().reserve(records.size());
    for (auto& r : records) {
        // Members appended in their order to a list sized once: this runs
        // for every record the client sends.
        OrderedJson entry(OrderedJson::value_t::object);
        auto& members = entry.get_ref<OrderedJson::object_t&>();
        members.reserve(5);
        members.emplace_back("level", r.level.empty() ? std::string("INFO") : upperASCII(r.level));
        if (!r.logger.empty()) members.emplace_back("logger", std::move(r.logger));
        // cutUtf8 may return fewer bytes than the limit when a character straddles it, so the
        // message is resized to the length it returns, not to the limit itself.
        if (r.msg.size() > kIngestMessageLimit) r.msg.resize(cutUtf8(r.msg, kIngestMessageLimit).size());
        members.emplace_back("msg", std::move(r.msg));
        members.emplace_back("ts", r.ts.empty() ? now : std::move(r.ts));
        if (!r.throwable.empty()) members.emplace_back("throwable", std::move(r.throwable));
        entries.push_back(std::move(entry));
    }
    OrderedJson body = OrderedJson::object();
    body["entries"] = std::move(entries);
    body["session_uuid"] = sessionUUID;
    return body;
}

IPCBridge::IPCBridge(ServiceClient& client, ConfigStore& config, HostSlot& context, ServiceEndpoints endpoints,
                     CurrentUserID currentUserID, IPCBridgeLimits limits)
    : client_(client),
      config_(config),
      context_(context),
      endpoints_(std::move(endpoints)),
      currentUserID_(std::move(currentUserID)),
      limits_(limits) {}

IPCBridge::~IPCBridge() {
    stop();
}

// Holds stateMu_ throughout, so a client that connects early blocks in consumeToken() until the
// start is complete. started_ is set only once the listener runs; a failure before that leaves the
// bridge stopped and a later call begins again with a new token.
Result<void> IPCBridge::start() {
    std::lock_guard lock(stateMu_);
    if (started_) return {};
    auto token = randomHex(32);
    if (!token) return failWrapped("ipc token", token.error());
    token_ = std::move(*token);

    LoopbackListenerOptions options;
    options.area = "ipc";
    options.maxConnections = limits_.maxConnections;
    options.firstLineTime = limits_.helloTimeout;
    options.maxLineBytes = limits_.maxLineBytes;
    options.lastLine = LineReader::LastLine::counts;
    options.backlog = SOMAXCONN;
    options.acceptRetryPause = kAcceptRetryPause;
    options.keepAlive = kKeepAlivePeriod;
    // The callback runs on the listener's threads and uses this object, so the listener must be
    // gone before the bridge is; stop() sees to that.
    auto listener = LoopbackListener::start(std::move(options), [this](LoopbackConnection& c) { serve(c); });
    if (!listener) return failWrapped("ipc listen", Error{"listen tcp 127.0.0.1:0: " + listener.error().message});
    listener_ = std::move(*listener);
    port_ = listener_->port();
    started_ = true;
    logLine(fmt::format("ipc: listening on 127.0.0.1:{}", port_));
    {
        // stateMu_ is still held here, which fixes the lock order as state mutex first, then log
        // mutex. Taking stateMu_ while holding logMu_ anywhere could deadlock. The flags are reset
        // before the flush thread exists, since a previous stop() leaves stopping_ set and the new
        // thread would exit at once.
        std::lock_guard logLock(logMu_);
        stopping_ = false;
        flushRequested_ = false;
    }
    flushThread_ = std::thread([this] { flushLoop(); });
    return {};
}

std::optional<std::pair<int, std::string>> IPCBridge::endpointForLaunch() {
    std::lock_guard lock(stateMu_);
    if (!started_ || port_ == 0) return std::nullopt;
    auto token = randomHex(32);
    if (!token) {
        logLine("ipc token: " + token.error().message);
        // Without a new token the earlier one must not stay valid either, so no greeting succeeds
        // until a later launch gets a token.
        token_.clear();
        return std::nullopt;
    }
    token_ = *token;
    return std::pair{port_, std::move(*token)};
}

int IPCBridge::port() const {
    std::lock_guard lock(stateMu_);
    return port_;
}

std::string IPCBridge::currentSessionUUID() const {
    std::lock_guard lock(logMu_);
    return sessionUUID_;
}

std::size_t IPCBridge::pendingCount() const {
    std::lock_guard lock(logMu_);
    return pending_.size();
}

std::uint64_t IPCBridge::droppedCount() const {
    std::lock_guard lock(logMu_);
    return dropped_;
}

void IPCBridge::stop() {
    // The listener and thread are moved out under the lock and waited for after it is released. A
    // connection thread may be waiting for stateMu_ in consumeToken(), so waiting for it with the
    // lock held would never end.
    std::thread flushThread;
    std::unique_ptr<LoopbackListener> listener;
    {
        std::lock_guard lock(stateMu_);
        if (!started_) return;
        started_ = false;
        listener = std::move(listener_);
        port_ = 0;
        token_.clear();
        flushThread = std::move(flushThread_);
    }
    // Closes the listener and every connection, and waits for them.
    listener.reset();
    {
        // Set under logMu_ so that the flush thread cannot miss it between testing its condition
        // and going to sleep. A flush already under way finishes before the join returns.
        std::lock_guard lock(logMu_);
        stopping_ = true;
    }
    flushWake_.notify_all();
    flushThread.join();
}

bool IPCBridge::consumeToken(const std::string& offered) {
    std::lock_guard lock(stateMu_);
    // An empty token_ means none is outstanding. Without the empty checks, a greeting with no
    // token would match that state, as two empty texts compare equal.
    if (offered.empty() || token_.empty() || !sameToken(offered, token_)) return false;
    token_.clear();
    return true;
}

// Runs on the connection's own thread and handles it from greeting to end. Every return before the
// "hello-ok" reply leaves the session UUID untouched and emits no status event, so the page sees a
// "connected" true only for an accepted client.
void IPCBridge::serve(LoopbackConnection& connection) {
    const std::string& peer = connection.peer();
    LineReader& reader = connection.reader();
    logLine("ipc: client connected from " + peer);

    std::string_view line;
    switch (connection.firstLine(line)) {
        case LineReader::Status::line:
            break;
        case LineReader::Status::end:
            logLine("ipc: hello read failed: EOF");
            return;
        case LineReader::Status::tooLong:
            logLine(fmt::format("ipc: hello read failed: line longer than {} bytes", limits_.maxLineBytes));
            return;
        case LineReader::Status::timeout:
        case LineReader::Status::error:
            logLine("ipc: hello read failed: " + reader.errorText());
            return;
    }
    auto parsed = parseIpcMessage(line);
    std::optional<Hello> hello;
    if (parsed) hello = helloOf(*parsed);
    if (!hello || hello->type != "hello") {
        // The line may hold anything, a token among it: it is never logged.
        logLine("ipc: malformed hello (content omitted)");
        replyError(connection, "malformed hello");
        return;
    }
    if (!consumeToken(hello->token)) {
        logLine("ipc: token mismatch from " + peer);
        replyError(connection, "bad token");
        return;
    }
    {
        // Stored only after the token matched, so a refused peer cannot change where records are
        // attributed. An empty UUID is stored too, and flushLogs() then holds records back until a
        // greeting brings one.
        std::lock_guard lock(logMu_);
        sessionUUID_ = hello->sessionUUID;
    }
    OrderedJson ok{{"type", "hello-ok"}};
    // user_id is left out when the callback is unset or returns 0.
    if (std::int64_t user = currentUserID_ ? currentUserID_() : 0; user != 0) ok["user_id"] = user;
    writeIPC(connection, ok);
    logLine("ipc: handshake ok, streaming log messages");
    emit("ipc:status", Json{{"connected", true}});

    // Streaming: no deadline, the client may stay quiet for as long as it
    // likes. Records are read and relayed as text (ipc_message.hpp): at
    // the rates a client can send, a tree per record costs more than the
    // rest of the path together.
    IPCLineReader records;
    for (;;) {
        auto status = reader.next(line);
        if (status == LineReader::Status::tooLong) {
            logLine(fmt::format("ipc: line longer than {} bytes from {}, closing", limits_.maxLineBytes, peer));
            break;
        }
        if (status != LineReader::Status::line) break;
        if (line.empty()) continue;
        auto message = records.read(line);
        // An undecodable line or one of another type is skipped without ending the stream; only an
        // overlong line or the end of reading does that.
        if (!message || message->type != "log") continue;
        if (Host* context = context_.get()) context->emitText("ipc:log", JsonText{message->eventPayload()});
        appendRecord(message->takeRecord());
    }
    // Sends the last few records now; fewer than kFlushThreshold would otherwise wait for the next
    // interval.
    triggerFlush();
    logLine("ipc: stream closed (" + peer + ")");
    emit("ipc:status", Json{{"connected", false}});
}

void IPCBridge::appendRecord(IPCLogRecord record) {
    bool flush = false;
    {
        std::lock_guard lock(logMu_);
        // Measured before the move, which would leave the texts empty and the count too low.
        pendingBytes_ += recordBytes(record);
        pending_.push_back(std::move(record));
        // Drops from the front until both bounds hold, but keeps the newest record even if it
        // alone exceeds the byte bound. With the default of 5000 records, the 5001st pushes out
        // the oldest.
        while (pending_.size() > 1 &&
               (pending_.size() > limits_.maxPendingRecords || pendingBytes_ > limits_.maxPendingBytes)) {
            pendingBytes_ -= recordBytes(pending_.front());
            pending_.pop_front();
            ++dropped_;
        }
        // flushRequested_ doubles as a guard: records arriving after the request do not wake the
        // thread again until the flush loop has cleared it.
        if (pending_.size() >= kFlushThreshold && !flushRequested_) flush = flushRequested_ = true;
    }
    if (flush) flushWake_.notify_one();
}

void IPCBridge::triggerFlush() {
    {
        std::lock_guard lock(logMu_);
        flushRequested_ = true;
    }
    flushWake_.notify_one();
}

void IPCBridge::flushLoop() {
    std::unique_lock lock(logMu_);
    auto tick = std::chrono::steady_clock::now() + limits_.flushInterval;
    while (!stopping_) {
        // The condition is tested before sleeping, so a request made during the last flush is
        // served at once. Reaching the tick also ends the wait, and flushes without a request.
        flushWake_.wait_until(lock, tick, [this] { return stopping_ || flushRequested_; });
        if (stopping_) break;
        // The tick moves only once it has passed. With a 10 s interval, a flush requested at 4 s
        // leaves the periodic one due at 10 s.
        if (std::chrono::steady_clock::now() >= tick) tick = std::chrono::steady_clock::now() + limits_.flushInterval;
        // Cleared before the lock is released, so a request arriving during flushLogs() stays set
        // for the next round.
        flushRequested_ = false;
        lock.unlock();
        flushLogs();
        lock.lock();
    }
}

void IPCBridge::flushLogs() {
    const std::string token = config_.token();
    std::deque<IPCLogRecord> taken;
    std::string session;
    {
        std::lock_guard lock(logMu_);
        // Returning before the swap leaves the records queued, still subject to the bounds in
        // appendRecord().
        if (pending_.empty() || token.empty() || sessionUUID_.empty()) return;
        taken.swap(pending_);
        pendingBytes_ = 0;
        session = sessionUUID_;
    }
    const auto flushTime = std::chrono::system_clock::now();
    const std::string url = endpoints_.service(kLogIngestPath);
    // A backlog goes out in requests of at most kIngestBatchLimit entries:
    // each entry is a tree of small allocations, and one huge body costs
    // several times what its parts cost.
    while (!taken.empty()) {
        const auto end = taken.begin() + static_cast<std::ptrdiff_t>(std::min(taken.size(), kIngestBatchLimit));
        std::deque<IPCLogRecord> batch(std::make_move_iterator(taken.begin()), std::make_move_iterator(end));
        taken.erase(taken.begin(), end);
        const std::size_t count = batch.size();
        // Records that could go back after a failure are copied into the
        // request; beyond the re-queue bound they are moved.
        const bool mayRequeue = count + taken.size() < kRequeueBound;
        auto sent = client_.postJSONWithLimit(
            url, logIngestBodyText(mayRequeue ? batch : std::move(batch), session, flushTime), token, kIngestTimeout,
            kOneMiB);
        if (sent) {
            logLine(fmt::format("log-ingest: flushed {} entries", count));
            continue;
        }
        {
            std::lock_guard lock(logMu_);
            const std::size_t failed = count + taken.size();
            // Tested again because records may have arrived during the request: 700 failed ones go
            // back beside 299 newer, but with 300 the total reaches 1000 and the 700 are dropped.
            if (mayRequeue && failed + pending_.size() < kRequeueBound) {
                // The unsent rest is joined behind the failed batch, and the whole goes in front
                // of pending_, which keeps the records in arrival order. pendingBytes_ was zeroed
                // at the swap, so their sizes are added again.
                for (auto& r : taken) batch.push_back(std::move(r));
                for (const auto& r : batch) pendingBytes_ += recordBytes(r);
                pending_.insert(pending_.begin(), std::make_move_iterator(batch.begin()),
                                std::make_move_iterator(batch.end()));
            } else {
                dropped_ += failed;
            }
        }
        logLine("log-ingest failed: " + sent.error().message);
        return;
    }
}

void IPCBridge::emit(const std::string& name, const Json& payload) {
    // The slot is read anew for each event, so a host that appears or goes away between events is
    // noticed.
    if (Host* context = context_.get()) context->emit(name, payload);
}

}  // namespace halvo
