#include "release/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/url.hpp"
#include "platform/disk_space.hpp"
#include "platform/posix_file.hpp"

namespace halvo {
namespace {

using Clock = std::chrono::steady_clock;

// At most one progress report per download in this interval.
constexpr auto kReportInterval = std::chrono::milliseconds(150);
// The most of an error answer's body that is read (and thrown away).
constexpr std::int64_t kErrorBodyLimit = 65536;
// How much more of a download is written before it is flushed to disk again
// in the background.
constexpr off_t kFlushStep = 16 << 20;

// Where a fetch failed. The two download loops word most of these
// differently, so the fetch keeps the stage and the underlying error and
// each loop writes its own message.
enum class Stage { Build, Transport, Redirect, Status, Space, Create, Write, ShortWrite, Read, Sync, Close };

struct FetchFailure {
    Stage stage;
    std::optional<Error> inner;  // absent for Redirect, ShortWrite, and Status when its body read cleanly
    int status = 0;              // Status only
};

using Fetched = std::expected<std::int64_t, FetchFailure>;  // bytes written

std::unexpected<FetchFailure> failAt(Stage stage, std::optional<Error> inner = {}, int status = 0) {
    return std::unexpected(FetchFailure{stage, std::move(inner), status});
}

// Content-Length as a number; -1 when absent, malformed, or when the body is
// chunked (the length field then means nothing).
std::int64_t contentLength(const HttpHeaders& headers) {
    if (auto coding = headers.get("Transfer-Encoding"); coding && !iequals(trim(*coding), "identity")) return -1;
    auto field = headers.get("Content-Length");
    if (!field) return -1;
    std::string_view text = trim(*field);
    std::int64_t value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

// Flushes a file that is still being written to disk from a thread of its
// own. Persisting costs time in proportion to the data (about 0.5 ms per MiB
// on our virtual disks); flushing every few MiB while the body arrives lets
// that time overlap the transfer instead of following it, and the writer
// never waits for the disk. Started only once a file has grown past one step.
class BackgroundFlush {
public:
    explicit BackgroundFlush(int fd) : fd_(fd), thread_([this](std::stop_token stop) { run(stop); }) {}
    ~BackgroundFlush() { (void)finish(); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // The file has `total` bytes written; wakes the thread once a step more
    // than it last flushed is waiting.
    void grew(off_t total) {
        std::lock_guard lock(mu_);
        written_ = total;
        if (written_ - requested_ >= kFlushStep) {
            requested_ = written_;
            wake_.notify_one();
        }
    }

    // Stops the thread after its current flush; the errno of a flush that
    // failed, else 0. A failed flush must be reported: the kernel tells a
    // write-back error once, and the final flush may not see it again.
    [[nodiscard]] int finish() {
        if (thread_.joinable()) {
            thread_.request_stop();
            wake_.notify_one();
            thread_.join();
        }
        return error_;
    }

private:
    void run(std::stop_token stop) {
        off_t flushed = 0;
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return stop.stop_requested() || requested_ > flushed; });
            if (stop.stop_requested()) return;
            flushed = requested_;
            lock.unlock();
            const int failed = ::fdatasync(fd_) == 0 ? 0 : errno;
            lock.lock();
            if (failed != 0 && error_ == 0) error_ = failed;
        }
    }

    const int fd_;
    std::mutex mu_;
    std::condition_variable wake_;
    off_t written_ = 0;
    off_t requested_ = 0;
    int error_ = 0;  // set by the thread, read after it was joined
    std::jthread thread_;
};

// The destination of one download. Created and written on the transport's
// thread, flushed and closed on the caller's, never both at once; the
// descriptor is closed on every way out.
class DestinationFile {
public:
    explicit DestinationFile(fs::path path) : path_(std::move(path)) {}
    ~DestinationFile() {
        flush_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;

    // Creates (or truncates) the file on first use; then cuts it back to
    // `offset` bytes and writes on from there: 0 starts over, the bytes
    // already written continue a resumed download.
    [[nodiscard]] Result<void> startAt(off_t offset) {
        if (fd_ < 0) {
            // Never writable by others, whatever the umask lets through.
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd_ < 0) return std::unexpected(failed("open", errno));
            struct stat info {};
            if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) opened_ = FileIdentity{info.st_dev, info.st_ino};
            if (offset == 0) return {};  // just truncated
        }
        if (flush_) {
            const int flushFailed = flush_->finish();
            flush_.reset();
            if (flushFailed != 0) return std::unexpected(failed("sync", flushFailed));
        }
        if (::ftruncate(fd_, offset) != 0) return std::unexpected(failed("truncate", errno));
        if (::lseek(fd_, offset, SEEK_SET) < 0) return std::unexpected(failed("seek", errno));
        written_ = offset;
        return {};
    }

    // The whole chunk, or the stage and error that stopped it.
    [[nodiscard]] std::optional<FetchFailure> write(std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t put = ::write(fd_, chunk.data(), chunk.size());
            if (put < 0) {
                if (errno == EINTR) continue;
                return FetchFailure{Stage::Write, failed("write", errno)};
            }
            if (put == 0) return FetchFailure{Stage::ShortWrite, std::nullopt};
            chunk.remove_prefix(static_cast<std::size_t>(put));
            written_ += put;
        }
        if (!flush_ && written_ >= kFlushStep) flush_ = std::make_unique<BackgroundFlush>(fd_);
        if (flush_) flush_->grew(written_);
        return std::nullopt;
    }

    [[nodiscard]] std::optional<FetchFailure> syncAndClose() {
        int flushFailed = flush_ ? flush_->finish() : 0;
        flush_.reset();
        if (flushFailed == 0 && ::fsync(fd_) != 0) flushFailed = errno;
        if (flushFailed != 0) return FetchFailure{Stage::Sync, failed("sync", flushFailed)};
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return FetchFailure{Stage::Close, failed("close", errno)};
        return std::nullopt;
    }

    // A write, flush or truncation failed because the disk (or the quota)
    // is full.
    [[nodiscard]] bool ranOutOfSpace() const { return outOfSpace_; }

    // Closes and deletes the file. For a download that ran out of space:
    // its bytes can never be resumed into a file that has no room to grow,
    // and left behind they keep the disk full for everything else.
    //
    // Only the regular file this download opened is deleted: a destination
    // that is a device (or a name that meanwhile points elsewhere) stays.
    void discard() {
        flush_.reset();
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        struct stat named {};
        if (opened_ && ::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
            named.st_dev == opened_->device && named.st_ino == opened_->inode)
            ::unlink(path_.c_str());
    }

private:
    Error failed(std::string_view op, int err) {
        if (isOutOfSpace(err)) outOfSpace_ = true;
        return osError(op, path_, err);
    }

    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };

    fs::path path_;
    std::optional<FileIdentity> opened_;  // set when the destination is a regular file
    bool outOfSpace_ = false;
    int fd_ = -1;
    off_t written_ = 0;
    std::unique_ptr<BackgroundFlush> flush_;
};

struct FetchOptions {
    bool refuseRedirects = false;
    std::stop_token cancel;  // a token without a source never stops
    // When positive, the body is cut one byte past this many bytes: the file
    // then holds that much and the transfer ends as if the body had ended, so
    // the size check refuses it and an endless body never fills the disk.
    std::int64_t bodyLimit = 0;
    // The size the body is expected to have (0 when unknown). When known,
    // the destination's disk must have room for it and kFreeSpaceMargin before
    // anything is requested; an answer that announces a larger length is
    // measured again before the file is started.
    std::int64_t expectedBytes = 0;
    DownloadPolicy policy;
    // Called when the destination (re)starts for an answer, with the whole
    // file's length when the answer tells it (-1 when unknown), then after
    // every written chunk with the bytes in the file so far. Both run on the
    // transport's thread.
    std::function<void(std::int64_t totalLength)> onBodyStart;
    std::function<void(std::int64_t written)> onWritten;
};

// What identifies the file a 200 answer sent: its strong ETag, else its
// Last-Modified date. A resumed request names it in If-Range, and a 206
// answer must carry the same one.
struct Validator {
    std::string etag;
    std::string lastModified;

    static Validator of(const HttpHeaders& headers) {
        Validator v;
        if (auto etag = headers.get("ETag"); etag && !trim(*etag).starts_with("W/")) v.etag = std::string(trim(*etag));
        if (auto date = headers.get("Last-Modified")) v.lastModified = std::string(trim(*date));
        return v;
    }
    [[nodiscard]] bool empty() const { return etag.empty() && lastModified.empty(); }
    [[nodiscard]] const std::string& ifRange() const { return etag.empty() ? lastModified : etag; }
    [[nodiscard]] bool matches(const HttpHeaders& headers) const {
        const Validator other = of(headers);
        return etag.empty() ? !lastModified.empty() && other.lastModified == lastModified : other.etag == etag;
    }
};

// The first byte and the whole length of "bytes FIRST-LAST/LENGTH" (the
// length -1 when "*"); nullopt when malformed.
std::optional<std::pair<std::int64_t, std::int64_t>> contentRange(const HttpHeaders& headers) {
    auto field = headers.get("Content-Range");
    if (!field) return std::nullopt;
    std::string_view text = trim(*field);
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    auto number = [](std::string_view digits) -> std::optional<std::int64_t> {
        std::int64_t value = -1;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
        return value;
    };
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = number(text.substr(0, dash));
    auto last = number(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    if (text.substr(slash + 1) == "*") return std::pair{*first, std::int64_t{-1}};
    auto length = number(text.substr(slash + 1));
    if (!length || *length <= *last) return std::nullopt;
    return std::pair{*first, *length};
}

// One GET of `url` into `destination`, which is created (or truncated) only
// for a 200 answer that came without a refused redirect, so an error page
// never lands in it. The body streams from the transport straight into the
// file; an error answer's body is kept up to one byte past its limit. On
// success the file has been flushed to disk and closed.
//
// A transfer that stalls or breaks once the body is arriving is tried
// again, up to the policy's count: from where the file ends when the first
// answer named a validator and the server answers 206 for it, otherwise
// from the start. The caller's size and hash checks still decide.
class Fetch {
public:
    Fetch(HttpTransport& http, const std::string& url, const fs::path& destination, const FetchOptions& options)
        : http_(http), url_(url), options_(options), destination_(destination), file_(destination) {}

    Fetched run() {
        if (auto parsed = parseUrl(url_); !parsed)
            return failAt(Stage::Build, wrap("parse " + halvo::quoted(url_), parsed.error()));
        if (options_.expectedBytes > 0) {
            if (auto room = roomFor(options_.expectedBytes); !room) return failAt(Stage::Space, room.error());
        }
        for (int retries = 0;; ++retries) {
            if (options_.cancel.stop_requested())
                return failAt(Stage::Transport, Error{fmt::format("Get {}: context canceled", halvo::quoted(url_))});
            Attempt outcome = attempt();
            if (outcome.done) {
                // Only a transfer that broke off is worth keeping for a
                // retry; one that filled the disk is not.
                if (!*outcome.done && file_.ranOutOfSpace()) file_.discard();
                return std::move(*outcome.done);
            }
            if (retries >= options_.policy.resumeAttempts) return std::unexpected(std::move(outcome.failure));
            logLine(fmt::format("download interrupted ({}); trying again from byte {}",
                                outcome.failure.inner ? outcome.failure.inner->message : "no detail",
                                validator_.empty() ? 0 : written_));
            pause(options_.policy.retryPause * (retries + 1));
        }
    }

private:
    struct Attempt {
        std::optional<Fetched> done;  // the final outcome, success or failure
        FetchFailure failure{Stage::Read, std::nullopt, 0};  // otherwise: worth another try
    };

    static Attempt settled(Fetched outcome) { return Attempt{std::move(outcome), {}}; }
    static Attempt retry(FetchFailure failure) { return Attempt{std::nullopt, std::move(failure)}; }

    // Room on the destination's disk for `bytes` and the margin; the
    // destination itself counts as free, since it is truncated first.
    Result<void> roomFor(std::int64_t bytes) const {
        fs::path folder = destination_.parent_path();
        if (folder.empty()) folder = ".";
        return requireFreeSpace(folder, bytes, destination_);
    }

    void pause(std::chrono::milliseconds length) const {
        const auto until = Clock::now() + length;
        while (Clock::now() < until && !options_.cancel.stop_requested())
            std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }

    Attempt attempt() {
        const bool resuming = written_ > 0 && !validator_.empty();
        bool headSeen = false;
        bool keepBody = false;  // an answer going to the file
        bool mismatch = false;  // a 206 that does not continue what we have
        std::string errorBody;
        std::optional<FetchFailure> stopped;
        bool bodyCut = false;

        auto begin = [&](off_t offset, std::int64_t total) -> Result<void> {
            if (auto started = file_.startAt(offset); !started) {
                stopped = FetchFailure{Stage::Create, started.error()};
                return std::unexpected(started.error());
            }
            written_ = offset;
            keepBody = true;
            if (options_.onBodyStart) options_.onBodyStart(total);
            return {};
        };
        auto onHeaders = [&](const HttpResponse& head) -> Result<void> {
            headSeen = true;
            if (options_.refuseRedirects && head.url != url_) return fail("redirect refused");
            if (head.status == 200) {
                validator_ = Validator::of(head.headers);
                const std::int64_t length = contentLength(head.headers);
                // A body past the limit is cut one byte after it.
                const std::int64_t limit = options_.bodyLimit;
                const std::int64_t coming = limit > 0 && length > limit ? limit + 1 : length;
                if (coming > options_.expectedBytes) {
                    if (auto room = roomFor(coming); !room) {
                        stopped = FetchFailure{Stage::Space, room.error()};
                        return std::unexpected(room.error());
                    }
                }
                return begin(0, length);
            }
            if (head.status == 206 && resuming) {
                auto range = contentRange(head.headers);
                if (!range || range->first != written_ || !validator_.matches(head.headers)) {
                    mismatch = true;
                    return fail("the resumed answer does not continue the file");
                }
                const std::int64_t length = contentLength(head.headers);
                return begin(static_cast<off_t>(written_),
                             range->second >= 0 ? range->second : (length >= 0 ? written_ + length : -1));
            }
            return {};
        };
        auto sink = [&](std::string_view chunk) -> Result<void> {
            if (!keepBody) {
                // One byte past the limit is enough to call the body too long.
                const auto room = static_cast<std::size_t>(kErrorBodyLimit + 1) - errorBody.size();
                errorBody.append(chunk.substr(0, room));
                if (chunk.size() >= room) return fail("error body past its limit");
                return {};
            }
            if (options_.cancel.stop_requested()) {
                stopped = FetchFailure{Stage::Read, Error{"context canceled"}};
                return std::unexpected(*stopped->inner);
            }
            bool cut = false;
            const std::int64_t limit = options_.bodyLimit;
            if (limit > 0 && written_ + static_cast<std::int64_t>(chunk.size()) > limit) {
                chunk = chunk.substr(0, static_cast<std::size_t>(limit + 1 - written_));
                cut = true;
            }
            if (auto failure = file_.write(chunk)) {
                stopped = std::move(failure);
                return std::unexpected(stopped->inner.value_or(Error{"short write"}));
            }
            written_ += static_cast<std::int64_t>(chunk.size());
            if (options_.onWritten) options_.onWritten(written_);
            if (cut) {
                bodyCut = true;
                return fail("body past its expected size");
            }
            return {};
        };

        HttpRequest request;
        request.url = url_;
        request.headers.set("User-Agent", launcherUserAgent());
        if (resuming) {
            request.headers.set("Range", fmt::format("bytes={}-", written_));
            request.headers.set("If-Range", validator_.ifRange());
        }
        // A protected download takes no redirect at all, so it never even
        // connects where one points; the others are checked against their
        // pins afterwards, wherever they came from.
        request.redirects = options_.refuseRedirects ? RedirectPolicy::Refuse : RedirectPolicy::Follow;
        request.errorBodyLimit = kErrorBodyLimit;
        request.stall = options_.policy.stall;
        request.onHeaders = onHeaders;
        request.sink = sink;
        auto response = http_.roundTrip(request);
        if (bodyCut) return settled(finish());
        if (!response) {
            // A server that never answered within the stall limit may answer
            // the next time; any other failure to connect is final.
            if (response.error().retryable) return retry(FetchFailure{Stage::Transport, response.error()});
            return settled(failAt(Stage::Transport, response.error()));
        }

        // A transport that buffers instead of streaming (a test double) gets
        // the same treatment after the fact.
        if (!headSeen && onHeaders(*response) && !response->body.empty()) (void)sink(response->body);

        if (mismatch) {
            validator_ = {};  // the next try starts over
            return retry(FetchFailure{Stage::Read, Error{"resume refused: the server sent another version"}});
        }
        const bool redirected = response->url != url_ ||
                                (response->status >= 300 && response->status < 400 && response->headers.has("Location"));
        if (options_.refuseRedirects && redirected) return settled(failAt(Stage::Redirect));
        if (stopped) return settled(std::unexpected(std::move(*stopped)));
        if (!keepBody) {
            HttpResponse errorAnswer;
            errorAnswer.body = std::move(errorBody);
            errorAnswer.readError = response->readError;
            auto drained = readBoundedBody(errorAnswer, kErrorBodyLimit);
            return settled(
                failAt(Stage::Status, drained ? std::nullopt : std::optional<Error>(drained.error()), response->status));
        }
        // The connection broke or stalled while the body was arriving.
        if (response->readError) return retry(FetchFailure{Stage::Read, response->readError});
        return settled(finish());
    }

    Fetched finish() {
        if (auto failure = file_.syncAndClose()) return std::unexpected(std::move(*failure));
        return written_;
    }

    HttpTransport& http_;
    const std::string& url_;
    const FetchOptions& options_;
    fs::path destination_;
    DestinationFile file_;
    std::int64_t written_ = 0;  // bytes in the file
    Validator validator_;       // of the answer the file's bytes came from
};

Fetched fetchToFile(HttpTransport& http, const std::string& url, const fs::path& destination,
                    const FetchOptions& options) {
    return Fetch(http, url, destination, options).run();
}

// "prefix" alone, or "prefix: inner" when there is an inner error.
Error withInner(std::string prefix, const std::optional<Error>& inner) {
    return inner ? wrap(prefix, *inner) : Error{std::move(prefix)};
}

// The messages both loops share.
Error commonMessage(const FetchFailure& f) {
    switch (f.stage) {
        case Stage::ShortWrite:
            return Error{"short write"};
        case Stage::Sync:
            return wrap("sync download", *f.inner);
        case Stage::Close:
            return wrap("close download", *f.inner);
        default:
            return f.inner.value_or(Error{"download failed"});
    }
}

Error launcherUpdateMessage(const FetchFailure& f) {
    switch (f.stage) {
        case Stage::Redirect:
            return Error{"launcher release redirects are not permitted"};
        case Stage::Status:
            return withInner(fmt::format("download status {}", f.status), f.inner);
        default:
            return commonMessage(f);
    }
}

Error flowMessage(const FetchFailure& f) {
    switch (f.stage) {
        case Stage::Build:
            return wrap("build request", *f.inner);
        case Stage::Transport:
            return wrap("download", *f.inner);
        case Stage::Redirect:
            return Error{"protected artifact redirects are not permitted"};
        case Stage::Status:
            return withInner(fmt::format("server returned {}", f.status), f.inner);
        case Stage::Write:
            return wrap("write download", *f.inner);
        default:
            return commonMessage(f);
    }
}

// More than the interval since the last report (always true before the
// first one).
bool reportDue(std::optional<Clock::time_point>& last) {
    const auto now = Clock::now();
    if (last && now - *last <= kReportInterval) return false;
    last = now;
    return true;
}

}  // namespace

Result<void> downloadWithProgress(HttpTransport& http, HostSlot& events, std::stop_token cancel,
                                  const std::string& url, const fs::path& destination, std::int64_t expectedSize,
                                  std::string_view expectedSHA256, std::string_view title,
                                  const DownloadPolicy& policy) {
    std::int64_t total = 0;
    std::optional<Clock::time_point> lastReport;
    FetchOptions options;
    options.refuseRedirects = true;
    options.cancel = std::move(cancel);
    options.bodyLimit = expectedSize;
    options.expectedBytes = expectedSize;
    options.policy = policy;
    options.onBodyStart = [&](std::int64_t length) {
        total = length > 0 ? length : expectedSize;
        lastReport = Clock::now();  // the first report comes one interval into the body
    };
    options.onWritten = [&](std::int64_t written) {
        if (!reportDue(lastReport)) return;
        // 100 % is kept for "Download verified".
        const int pct = total <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(written * 100 / total, 99));
        emitProgress(events, pct, title, fmt::format("{} MB of {} MB", mebibytes(written), mebibytes(total)));
    };

    auto fetched = fetchToFile(http, url, destination, options);
    if (!fetched) return std::unexpected(launcherUpdateMessage(fetched.error()));
    HALVO_TRY(verifyDownloadedArtifact(destination, expectedSize, expectedSHA256));
    emitProgress(events, 100, title, "Download verified");
    return {};
}

Result<void> downloadFlow(HttpTransport& http, const std::string& url, const fs::path& destination,
                          std::string_view title, std::int64_t expectedSize, std::string_view expectedSHA256,
                          const ProgressSink& sink, std::int64_t sizeCap, const DownloadPolicy& policy) {
    const bool protectedDownload = expectedSize > 0 || !trim(expectedSHA256).empty();
    std::int64_t total = 0;
    std::optional<Clock::time_point> lastReport;  // none yet: the first chunk is reported
    FetchOptions options;
    options.refuseRedirects = protectedDownload;
    options.bodyLimit = expectedSize > 0 ? expectedSize : sizeCap;
    options.expectedBytes = options.bodyLimit;
    options.policy = policy;
    options.onBodyStart = [&](std::int64_t length) { total = length > 0 ? length : expectedSize; };
    options.onWritten = [&](std::int64_t written) {
        if (reportDue(lastReport)) emitFlowProgress(sink, title, written, total);
    };

    auto fetched = fetchToFile(http, url, destination, options);
    if (!fetched) return std::unexpected(flowMessage(fetched.error()));
    if (protectedDownload) HALVO_TRY(verifyDownloadedArtifact(destination, expectedSize, expectedSHA256));
    emitFlowFinal(sink, title, *fetched, total);
    return {};
}

namespace {

std::string flowDetail(std::int64_t written, std::int64_t total) {
    if (total < 1) return fmt::format("{} MB downloaded", mebibytes(written));
    return fmt::format("{} / {} MB", mebibytes(written), mebibytes(total));
}

}  // namespace

void emitFlowProgress(const ProgressSink& sink, std::string_view title, std::int64_t written, std::int64_t total) {
    if (!sink) return;
    const int pct = total < 1 ? 0 : static_cast<int>(std::min<std::int64_t>(written * 100 / total, 100));
    sink(title, flowDetail(written, total), pct);
}

void emitFlowFinal(const ProgressSink& sink, std::string_view title, std::int64_t written, std::int64_t total) {
    if (sink) sink(title, flowDetail(written, total), 100);
}

}  // namespace halvo
