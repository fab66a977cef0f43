#include "release/download.hpp"

#include <fcntl.h>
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

#include "base/strings.hpp"
#include "base/url.hpp"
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
enum class Stage { Build, Transport, Redirect, Status, Create, Write, ShortWrite, Read, Sync, Close };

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

    [[nodiscard]] Result<void> create() {
        // Never writable by others, whatever the umask lets through.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return std::unexpected(osError("open", path_, errno));
        return {};
    }

    // The whole chunk, or the stage and error that stopped it.
    [[nodiscard]] std::optional<FetchFailure> write(std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t put = ::write(fd_, chunk.data(), chunk.size());
            if (put < 0) {
                if (errno == EINTR) continue;
                return FetchFailure{Stage::Write, osError("write", path_, errno)};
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
        int failed = flush_ ? flush_->finish() : 0;
        flush_.reset();
        if (failed == 0 && ::fsync(fd_) != 0) failed = errno;
        if (failed != 0) return FetchFailure{Stage::Sync, osError("sync", path_, failed)};
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return FetchFailure{Stage::Close, osError("close", path_, errno)};
        return std::nullopt;
    }

private:
    fs::path path_;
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
    // Called once the destination was created for a 200 answer, with its
    // Content-Length (-1 when unknown), then after every written chunk with
    // the bytes written so far. Both run on the transport's thread.
    std::function<void(std::int64_t contentLength)> onBodyStart;
    std::function<void(std::int64_t written)> onWritten;
};

// One GET of `url` into `destination`, which is created (or truncated) only
// for a 200 answer that came without a refused redirect, so an error page
// never lands in it. The body streams from the transport straight into the
// file; an error answer's body is kept up to one byte past its limit. On
// success the file has been flushed to disk and closed.
Fetched fetchToFile(HttpTransport& http, const std::string& url, const fs::path& destination,
                    const FetchOptions& options) {
    if (auto parsed = parseUrl(url); !parsed)
        return failAt(Stage::Build, wrap("parse " + halvo::quoted(url), parsed.error()));
    if (options.cancel.stop_requested())
        return failAt(Stage::Transport, Error{fmt::format("Get {}: context canceled", halvo::quoted(url))});

    // Touched by the hook and the sink on the transport's thread while the
    // request runs, and by this thread once roundTrip has returned.
    DestinationFile file(destination);
    bool headSeen = false;
    bool keepBody = false;  // a 200 answer going to the file
    std::string errorBody;
    std::optional<FetchFailure> stopped;
    std::int64_t written = 0;
    bool bodyCut = false;

    auto onHeaders = [&](const HttpResponse& head) -> Result<void> {
        headSeen = true;
        if (options.refuseRedirects && head.url != url) return fail("redirect refused");
        if (head.status != 200) return {};
        if (auto created = file.create(); !created) {
            stopped = FetchFailure{Stage::Create, created.error()};
            return std::unexpected(created.error());
        }
        keepBody = true;
        if (options.onBodyStart) options.onBodyStart(contentLength(head.headers));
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
        if (options.cancel.stop_requested()) {
            stopped = FetchFailure{Stage::Read, Error{"context canceled"}};
            return std::unexpected(*stopped->inner);
        }
        bool cut = false;
        if (options.bodyLimit > 0 && written + static_cast<std::int64_t>(chunk.size()) > options.bodyLimit) {
            chunk = chunk.substr(0, static_cast<std::size_t>(options.bodyLimit + 1 - written));
            cut = true;
        }
        if (auto failure = file.write(chunk)) {
            stopped = std::move(failure);
            return std::unexpected(stopped->inner.value_or(Error{"short write"}));
        }
        written += static_cast<std::int64_t>(chunk.size());
        if (options.onWritten) options.onWritten(written);
        if (cut) {
            bodyCut = true;
            return fail("body past its expected size");
        }
        return {};
    };

    HttpRequest request;
    request.url = url;
    request.headers.set("User-Agent", launcherUserAgent());
    request.redirects = RedirectPolicy::Follow;
    request.errorBodyLimit = kErrorBodyLimit;
    request.onHeaders = onHeaders;
    request.sink = sink;
    auto response = http.roundTrip(request);
    if (bodyCut) {
        if (auto failure = file.syncAndClose()) return std::unexpected(std::move(*failure));
        return written;
    }
    if (!response) return failAt(Stage::Transport, response.error());

    // A transport that buffers instead of streaming (a test double) gets the
    // same treatment after the fact.
    if (!headSeen && onHeaders(*response) && !response->body.empty()) (void)sink(response->body);

    if (options.refuseRedirects && response->url != url) return failAt(Stage::Redirect);
    if (response->status != 200) {
        HttpResponse errorAnswer;
        errorAnswer.body = std::move(errorBody);
        errorAnswer.readError = response->readError;
        auto drained = readBoundedBody(errorAnswer, kErrorBodyLimit);
        return failAt(Stage::Status, drained ? std::nullopt : std::optional<Error>(drained.error()), response->status);
    }
    if (stopped) return std::unexpected(std::move(*stopped));
    if (response->readError) return failAt(Stage::Read, response->readError);
    if (auto failure = file.syncAndClose()) return std::unexpected(std::move(*failure));
    return written;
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
                                  std::string_view expectedSHA256, std::string_view title) {
    std::int64_t total = 0;
    std::optional<Clock::time_point> lastReport;
    FetchOptions options;
    options.refuseRedirects = true;
    options.cancel = std::move(cancel);
    options.bodyLimit = expectedSize;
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
                          const ProgressSink& sink, std::int64_t sizeCap) {
    const bool protectedDownload = expectedSize > 0 || !trim(expectedSHA256).empty();
    std::int64_t total = 0;
    std::optional<Clock::time_point> lastReport;  // none yet: the first chunk is reported
    FetchOptions options;
    options.refuseRedirects = protectedDownload;
    options.bodyLimit = expectedSize > 0 ? expectedSize : sizeCap;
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
