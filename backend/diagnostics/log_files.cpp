/*
 * Finds log files and reads windows of them by byte offset. OpenFile wraps a descriptor and reads
 * without moving a file position; tailFileFrom builds on it and either continues from a caller's
 * offset or starts afresh at the end of the file. readClientLogTail first picks a log with
 * findClientLog, then takes a fresh window of it and copies the result into a snapshot. A caller
 * follows a growing file by passing the returned toOffset as the next offset, since nothing is
 * remembered here between calls.
 */
#include "diagnostics/log_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/posix_file.hpp"
#include "state/paths.hpp"

namespace halvo {

namespace {

constexpr std::int64_t kDefaultWindow = 131072;
constexpr std::int64_t kLargestWindow = 2097152;
constexpr std::int64_t kDefaultClientTail = 65536;
// Below kLargestWindow, so the second clamp in tailFileFrom never shortens a client tail further.
constexpr std::int64_t kLargestClientTail = 262144;

struct CandidateName {
    std::string_view source;
    bool inLogsFolder;
};

// Table order is the tie-break between equally recent files.
constexpr std::array<CandidateName, 4> kClientLogCandidates{{
    {"session-latest.txt", true},
    {"session-previous.txt", true},
    {"client.log", false},
    {"latest.txt", true},
}};

// Reads up to `length` bytes; a negative length counts as 0. The buffer is cut to what was really
// read, so a file that shrank after its size was taken doesn't leave zero bytes at the end of the
// text.
Result<std::string> readRange(const OpenFile& file, std::int64_t from, std::int64_t length) {
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), '\0');
    auto got = file.readAt(from, bytes);
    if (!got) return std::unexpected(got.error());
    bytes.resize(*got);
    return bytes;
}

}  // namespace

// ---- OpenFile ----

Result<OpenFile> OpenFile::open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building the error may itself change errno before it is compared
        // below.
        const int err = errno;
        Error error = osError("open", path, err);
        error.missingFile = err == ENOENT;
        return std::unexpected(std::move(error));
    }
    return OpenFile(fd, path);
}

// The source is left with -1, which its destructor skips, so the descriptor has exactly one owner.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor and then keep
    // its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OpenFile::Info> OpenFile::inspect() const {
    struct stat st {};
    // Asks the open descriptor, not the path, so the size and time belong to the file being read
    // even if another has since been moved into its place.
    if (::fstat(fd_, &st) != 0) return std::unexpected(osError("stat", path_, errno));
    const auto sinceEpoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    const auto system = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
    return Info{
        .size = static_cast<std::int64_t>(st.st_size),
        .modifiedAt = std::chrono::file_clock::from_sys(system),
        .isDirectory = S_ISDIR(st.st_mode),
    };
}

// pread may deliver less than asked, so the loop goes on from `done` until the span is full. An
// interrupted call is repeated; a return of 0 means the end of the file and is not an error.
Result<std::size_t> OpenFile::readAt(std::int64_t offset, std::span<char> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(osError("read", path_, errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// ---- reads ----

Result<FileWindow> tailFileFrom(const fs::path& path, std::int64_t offset, std::int64_t maximum) {
    OpenFile file = HALVO_TRY(OpenFile::open(path));
    const OpenFile::Info info = HALVO_TRY(file.inspect());
    const std::int64_t size = info.size;

    FileWindow window;
    window.size = size;
    window.modifiedAt = info.modifiedAt;

    // Nothing new since the last read: an empty window that keeps the caller's position and leaves
    // fullReset false. Offset 0 is excluded so that a first read of an empty file still reports a
    // fresh start.
    if (offset == size && offset > 0) {
        window.fromOffset = window.toOffset = size;
        return window;
    }

    if (maximum <= 0) maximum = kDefaultWindow;
    maximum = std::min(maximum, kLargestWindow);

    // Anything that cannot continue the previous read (a new file, a file
    // that was truncated or replaced, or a reader that fell too far behind)
    // starts over with the end of the file.
    if (offset <= 0 || offset > size || size - offset > maximum) {
        // For a size of 10000 and a maximum of 4096 the window starts at 5904. If the first
        // newline is at index 57 of the content, 58 bytes are dropped and fromOffset becomes 5962.
        // Without any newline the partial line is kept, as dropping it would leave nothing.
        std::int64_t start = size > maximum ? size - maximum : 0;
        std::string content = HALVO_TRY(readRange(file, start, size - start));
        if (start > 0) {
            // The window began inside a line; the page shows whole lines.
            if (auto newline = content.find('\n'); newline != std::string::npos) {
                content.erase(0, newline + 1);
                start += static_cast<std::int64_t>(newline + 1);
            }
        }
        window.content = std::move(content);
        window.fromOffset = start;
        window.toOffset = size;
        window.fullReset = true;
        return window;
    }

    // The file may still be growing; what arrived after the inspection is
    // left for the next read.
    std::string content = HALVO_TRY(readRange(file, offset, size - offset));
    window.fromOffset = offset;
    // Counted from the bytes received, not from the inspected size, so after a short read the next
    // call resumes where this one stopped and skips nothing.
    window.toOffset = offset + static_cast<std::int64_t>(content.size());
    window.content = std::move(content);
    return window;
}

std::optional<ClientLogCandidate> findClientLog(const fs::path& installRoot) {
    std::vector<ClientLogCandidate> found;
    for (const auto& name : kClientLogCandidates) {
        fs::path path = name.inLogsFolder ? installRoot / "logs" / name.source : installRoot / name.source;
        std::error_code ec;
        auto status = fs::status(path, ec);
        // Candidates can vanish or be replaced between these calls, so each one uses the error
        // code form and a failure just drops that file from the choice.
        if (ec || !fs::exists(status) || fs::is_directory(status)) continue;
        auto size = fs::file_size(path, ec);
        if (ec) continue;
        auto modified = fs::last_write_time(path, ec);
        if (ec) continue;
        found.push_back({std::move(path), std::string(name.source), static_cast<std::int64_t>(size), modified});
    }
    if (found.empty()) return std::nullopt;
    // The running client always writes "session-latest.txt"; the others
    // only stand in for it when it is missing.
    std::stable_sort(found.begin(), found.end(), [](const ClientLogCandidate& a, const ClientLogCandidate& b) {
        const bool aLatest = a.source == "session-latest.txt";
        const bool bLatest = b.source == "session-latest.txt";
        if (aLatest != bLatest) return aLatest;
        return a.modifiedAt > b.modifiedAt;
    });
    return found.front();
}

std::optional<ClientLogCandidate> findClientLog() {
    return findClientLog(installRoot());
}

ClientLogSnapshot readClientLogTail(const fs::path& root, std::int64_t maximum) {
    ClientLogSnapshot snapshot;
    auto log = findClientLog(root);
    if (!log) return snapshot;
    if (maximum < 1) maximum = kDefaultClientTail;
    maximum = std::min(maximum, kLargestClientTail);

    snapshot.Path = log->path.string();
    snapshot.Source = log->source;
    // Offset 0 forces a fresh window, so the content begins on a whole line when the file is
    // longer than the maximum and has a newline in range.
    auto window = tailFileFrom(log->path, 0, maximum);
    if (!window) {
        // The log was found but couldn't be read; size and time then come from the earlier search,
        // so the page can still show which file it was.
        snapshot.Size = log->size;
        snapshot.ModifiedAt = formatModifiedAt(log->modifiedAt);
        return snapshot;
    }
    snapshot.Content = std::move(window->content);
    snapshot.Size = window->size;
    snapshot.ModifiedAt = formatModifiedAt(window->modifiedAt);
    snapshot.FromOffset = window->fromOffset;
    snapshot.ToOffset = window->toOffset;
    snapshot.FullReset = window->fullReset;
    return snapshot;
}

ClientLogSnapshot readClientLogTail(std::int64_t maximum) {
    return readClientLogTail(installRoot(), maximum);
}

std::string formatModifiedAt(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t fraction = nanos % 1'000'000'000;
    // Division rounds toward zero, so times before 1970 give a negative remainder. A quarter
    // second before the epoch yields 0 and -250000000, which becomes second -1 with fraction
    // 750000000.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        seconds -= 1;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&whole, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string text = stamp;
    if (fraction != 0) {
        // Padding to nine digits keeps the leading zeros that carry the value: 50000000 ns becomes
        // "050000000" and then ".05". The fraction isn't 0 here, so a nonzero digit is always
        // found.
        std::string digits = fmt::format("{:09}", fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    long offset = local.tm_gmtoff;
    if (offset == 0) return text + "Z";
    const char sign = offset < 0 ? '-' : '+';
    // The sign is already stored, so hours and minutes are computed from a positive number: -12600
    // seconds gives 3 and 30, written "-03:30".
    if (offset < 0) offset = -offset;
    return fmt::format("{}{}{:02}:{:02}", text, sign, offset / 3600, (offset % 3600) / 60);
}

Json toJson(const ClientLogSnapshot& s) {
    return Json{
        {"path", s.Path},          {"source", s.Source},          {"content", s.Content},
        {"size", s.Size},          {"modified_at", s.ModifiedAt}, {"from_offset", s.FromOffset},
        {"to_offset", s.ToOffset}, {"full_reset", s.FullReset},
    };
}

}  // namespace halvo
