#include "session/ipc_bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "state/config.hpp"

namespace halvo {

namespace {

constexpr std::chrono::seconds kKeepAlivePeriod{30};
constexpr std::chrono::milliseconds kIngestTimeout{15'000};
// After an accept error other than a closed listener (such as running out
// of descriptors) the loop pauses before it tries again, rather than spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errnoText(int error) {
    return std::strerror(error);
}

// What a greeting carries; empty fields were absent.
struct Hello {
    std::string type;
    std::string token;
    std::string sessionUUID;
};

enum class Member { text, userID, unknown };

Member memberOf(std::string_view key) {
    static constexpr std::array<std::string_view, 9> kTextKeys{"type",   "token", "session_uuid", "reason",   "level",
                                                               "logger", "msg",   "ts",           "throwable"};
    if (key == "user_id") return Member::userID;
    return std::ranges::find(kTextKeys, key) != kTextKeys.end() ? Member::text : Member::unknown;
}

}  // namespace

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
        it = keep ? std::next(it) : value.erase(it);
    }
    return value;
}

namespace {

std::string takeText(Json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end()) return {};
    return std::move(it->get_ref<std::string&>());
}

std::string textOf(const Json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() ? it->get<std::string>() : std::string();
}

bool hasType(const Json& value, std::string_view type) {
    auto it = value.find("type");
    return it != value.end() && it->get_ref<const std::string&>() == type;
}

Hello helloOf(const Json& value) {
    Hello m;
    m.type = textOf(value, "type");
    m.token = textOf(value, "token");
    m.sessionUUID = textOf(value, "session_uuid");
    return m;
}

// The record's fields, moved out of its tree.
IPCLogRecord takeRecord(Json& value) {
    return IPCLogRecord{takeText(value, "level"), takeText(value, "logger"), takeText(value, "msg"),
                        takeText(value, "ts"), takeText(value, "throwable")};
}

std::size_t recordBytes(const IPCLogRecord& r) {
    return sizeof r + r.level.size() + r.logger.size() + r.msg.size() + r.ts.size() + r.throwable.size();
}

// Reads lines from a socket through one buffer. A line is handed out
// without its line feed (and without a carriage return before it); the
// bytes after the last line feed count as a line when the peer closes.
class LineReader {
public:
    enum class Status { line, end, tooLong, timeout, error };

    LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine), buffer_(kReadChunk) {}

    // The next line into `line` (valid until the next call). With a
    // deadline, waiting past it gives `timeout`.
    Status next(std::string_view& line, std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
        for (;;) {
            if (auto* nl = static_cast<char*>(std::memchr(buffer_.data() + scan_, '\n', end_ - scan_))) {
                const std::size_t at = static_cast<std::size_t>(nl - buffer_.data());
                std::size_t length = at - start_;
                if (length > 0 && buffer_[at - 1] == '\r') --length;
                if (length > maxLine_) return Status::tooLong;
                line = std::string_view(buffer_.data() + start_, length);
                start_ = scan_ = at + 1;
                return Status::line;
            }
            scan_ = end_;
            if (end_ - start_ > maxLine_ + 1) return Status::tooLong;
            if (eof_) {
                if (end_ == start_) return Status::end;
                line = std::string_view(buffer_.data() + start_, end_ - start_);
                start_ = scan_ = end_;
                return Status::line;
            }
            makeRoom();
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return timedOut();
                pollfd p{fd_, POLLIN, 0};
                int ready = ::poll(&p, 1, static_cast<int>(left.count()));
                if (ready == 0) return timedOut();
                if (ready < 0 && errno != EINTR) return failed(errno);
                if (ready < 0) continue;
            }
            ssize_t got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                return failed(errno);
            }
            if (got == 0) eof_ = true;
            end_ += static_cast<std::size_t>(got);
        }
    }

    [[nodiscard]] const std::string& errorText() const { return error_; }

private:
    // Moves the unfinished line to the front and grows the buffer when it
    // is full, up to what the longest allowed line needs.
    void makeRoom() {
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            scan_ -= start_;
            start_ = 0;
        }
        if (buffer_.size() - end_ < kReadChunk / 4) {
            buffer_.resize(std::min(buffer_.size() * 2, maxLine_ + 2 + kReadChunk));
        }
    }
    Status timedOut() {
        error_ = "i/o timeout";
        return Status::timeout;
    }
    Status failed(int error) {
        error_ = errnoText(error);
        return Status::error;
    }

    int fd_;
    std::size_t maxLine_;
    std::vector<char> buffer_;
    std::size_t start_ = 0, scan_ = 0, end_ = 0;
    bool eof_ = false;
    std::string error_;
};

// One reply: the object and a line feed in one write. A peer that went
// away does not matter here.
void writeIPC(int fd, const OrderedJson& message) {
    std::string line = message.dump();
    line.push_back('\n');
    [[maybe_unused]] ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

void replyError(int fd, std::string_view reason) {
    writeIPC(fd, OrderedJson{{"type", "hello-err"}, {"reason", reason}});
}

std::string peerAddress(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

void setKeepAlive(int fd) {
    int on = 1;
    int seconds = static_cast<int>(kKeepAlivePeriod.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// Byte for byte, in time independent of where the texts differ.
bool sameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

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

Result<void> IPCBridge::start() {
    std::lock_guard lock(stateMu_);
    if (started_) return {};
    auto token = randomHex(32);
    if (!token) return failWrapped("ipc token", token.error());
    token_ = std::move(*token);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failWrapped("ipc listen", Error{"socket: " + errnoText(errno)});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(fd);
        return failWrapped("ipc listen", Error{"listen tcp 127.0.0.1:0: " + errnoText(error)});
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
    started_ = true;
    logLine(fmt::format("ipc: listening on 127.0.0.1:{}", port_));
    {
        std::lock_guard logLock(logMu_);
        stopping_ = false;
        flushRequested_ = false;
    }
    acceptThread_ = std::thread([this, fd] { acceptLoop(fd); });
    flushThread_ = std::thread([this] { flushLoop(); });
    return {};
}

std::optional<std::pair<int, std::string>> IPCBridge::endpointForLaunch() {
    std::lock_guard lock(stateMu_);
    if (!started_ || port_ == 0) return std::nullopt;
    auto token = randomHex(32);
    if (!token) {
        logLine("ipc token: " + token.error().message);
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
    std::thread acceptThread, flushThread;
    int listener = -1;
    {
        std::lock_guard lock(stateMu_);
        if (!started_) return;
        started_ = false;
        listener = std::exchange(listener_, -1);
        port_ = 0;
        token_.clear();
        acceptThread = std::move(acceptThread_);
        flushThread = std::move(flushThread_);
    }
    // Shutting the listener down wakes the blocked accept, which then ends.
    ::shutdown(listener, SHUT_RDWR);
    acceptThread.join();
    ::close(listener);
    {
        std::lock_guard lock(connectionsMu_);
        for (auto& c : connections_) {
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    reapConnections(true);
    {
        std::lock_guard lock(logMu_);
        stopping_ = true;
    }
    flushWake_.notify_all();
    flushThread.join();
}

void IPCBridge::acceptLoop(int listener) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            // A listener that stop() shut down answers EINVAL from now on.
            if (error == EINVAL || error == EBADF) return;
            if (error == EINTR || error == ECONNABORTED) continue;
            logLine("ipc: accept error: " + errnoText(error));
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        setKeepAlive(fd);
        reapConnections(false);
        std::lock_guard lock(connectionsMu_);
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, &c, peer = peerAddress(address)] { serve(c, peer); });
    }
}

void IPCBridge::reapConnections(bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard lock(connectionsMu_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (all || it->done.load()) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& c : finished) c.thread.join();
}

bool IPCBridge::consumeToken(const std::string& offered) {
    std::lock_guard lock(stateMu_);
    if (offered.empty() || token_.empty() || !sameToken(offered, token_)) return false;
    token_.clear();
    return true;
}

void IPCBridge::serve(Connection& connection, const std::string& peer) {
    const int fd = connection.fd;
    auto finish = [&] {
        std::lock_guard lock(connectionsMu_);
        ::close(connection.fd);
        connection.fd = -1;
        connection.done = true;
    };
    logLine("ipc: client connected from " + peer);

    LineReader reader(fd, limits_.maxLineBytes);
    std::string_view line;
    switch (reader.next(line, std::chrono::steady_clock::now() + limits_.helloTimeout)) {
        case LineReader::Status::line:
            break;
        case LineReader::Status::end:
            logLine("ipc: hello read failed: EOF");
            return finish();
        case LineReader::Status::tooLong:
            logLine(fmt::format("ipc: hello read failed: line longer than {} bytes", limits_.maxLineBytes));
            return finish();
        case LineReader::Status::timeout:
        case LineReader::Status::error:
            logLine("ipc: hello read failed: " + reader.errorText());
            return finish();
    }
    auto parsed = parseIpcMessage(line);
    std::optional<Hello> hello;
    if (parsed) hello = helloOf(*parsed);
    if (!hello || hello->type != "hello") {
        // The line may hold anything, a token among it: it is never logged.
        logLine("ipc: malformed hello (content omitted)");
        replyError(fd, "malformed hello");
        return finish();
    }
    if (!consumeToken(hello->token)) {
        logLine("ipc: token mismatch from " + peer);
        replyError(fd, "bad token");
        return finish();
    }
    {
        std::lock_guard lock(logMu_);
        sessionUUID_ = hello->sessionUUID;
    }
    OrderedJson ok{{"type", "hello-ok"}};
    if (std::int64_t user = currentUserID_ ? currentUserID_() : 0; user != 0) ok["user_id"] = user;
    writeIPC(fd, ok);
    logLine("ipc: handshake ok, streaming log messages");
    emit("ipc:status", Json{{"connected", true}});

    // Streaming: no deadline, the client may stay quiet for as long as it likes.
    for (;;) {
        auto status = reader.next(line);
        if (status == LineReader::Status::tooLong) {
            logLine(fmt::format("ipc: line longer than {} bytes from {}, closing", limits_.maxLineBytes, peer));
            break;
        }
        if (status != LineReader::Status::line) break;
        if (line.empty()) continue;
        auto message = parseIpcMessage(line);
        if (!message || !hasType(*message, "log")) continue;
        if (context_.get()) emit("ipc:log", *message);
        appendRecord(takeRecord(*message));
    }
    triggerFlush();
    logLine("ipc: stream closed (" + peer + ")");
    emit("ipc:status", Json{{"connected", false}});
    finish();
}

void IPCBridge::appendRecord(IPCLogRecord record) {
    bool flush = false;
    {
        std::lock_guard lock(logMu_);
        pendingBytes_ += recordBytes(record);
        pending_.push_back(std::move(record));
        while (pending_.size() > 1 &&
               (pending_.size() > limits_.maxPendingRecords || pendingBytes_ > limits_.maxPendingBytes)) {
            pendingBytes_ -= recordBytes(pending_.front());
            pending_.pop_front();
            ++dropped_;
        }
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
        flushWake_.wait_until(lock, tick, [this] { return stopping_ || flushRequested_; });
        if (stopping_) break;
        if (std::chrono::steady_clock::now() >= tick) tick = std::chrono::steady_clock::now() + limits_.flushInterval;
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
        auto sent =
            client_.postJSONWithLimit(url, logIngestBody(mayRequeue ? batch : std::move(batch), session, flushTime),
                                      token, kIngestTimeout, kOneMiB);
        if (sent) {
            logLine(fmt::format("log-ingest: flushed {} entries", count));
            continue;
        }
        {
            std::lock_guard lock(logMu_);
            const std::size_t failed = count + taken.size();
            if (mayRequeue && failed + pending_.size() < kRequeueBound) {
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
    if (Host* context = context_.get()) context->emit(name, payload);
}

}  // namespace halvo
