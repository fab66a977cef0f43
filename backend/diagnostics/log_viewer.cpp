/*
 * Serves log contents as ClientLogSnapshot values and starts the client log's upload. The client
 * log is looked up again on every call, since the game may have begun a new one, whereas the
 * launcher log has a fixed path. Delta reads go through tailFileFrom and whole reads through
 * readWholeLog, and the two snapshotOf overloads bring both results into the same shape. When no
 * log is found the reads return a default snapshot, and a failed read becomes an error that says
 * which log it was.
 */
#include "diagnostics/log_viewer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "base/log.hpp"
#include "platform/posix_file.hpp"
#include "state/config.hpp"

namespace halvo {

namespace {

constexpr std::string_view kLauncherSource = "launcher.log";

// The whole file, or its last kFullLogLimit bytes when it is longer, with
// the size and time it had when opened.
struct WholeLog {
    std::string content;
    std::int64_t size = 0;
    fs::file_time_type modifiedAt{};
};

// Size, time and bytes all come from the same OpenFile rather than from separate lookups of the
// path. Errors leave here without context, and the callers add which log was meant.
Result<WholeLog> readWholeLog(const fs::path& path) {
    OpenFile file = HALVO_TRY(OpenFile::open(path));
    const OpenFile::Info info = HALVO_TRY(file.inspect());
    // A 20 MiB file (20,971,520 bytes) starts at 4,194,304 and yields its last 16 MiB; a file of
    // exactly 16 MiB starts at 0.
    const std::int64_t start = info.size > kFullLogLimit ? info.size - kFullLogLimit : 0;
    std::string content(static_cast<std::size_t>(info.size - start), '\0');
    const std::size_t got = HALVO_TRY(file.readAt(start, content));
    // The log may have shrunk since inspect(). Without the cut, the zero bytes that filled the
    // buffer would stay at the end of the text.
    content.resize(got);
    // The size is that of the whole file, so for a shortened log it is larger than the content.
    return WholeLog{std::move(content), info.size, info.modifiedAt};
}

ClientLogSnapshot snapshotOf(std::string path, std::string_view source, FileWindow window) {
    return ClientLogSnapshot{
        .Path = std::move(path),
        .Source = std::string(source),
        .Content = std::move(window.content),
        .Size = window.size,
        .ModifiedAt = formatModifiedAt(window.modifiedAt),
        .FromOffset = window.fromOffset,
        .ToOffset = window.toOffset,
        .FullReset = window.fullReset,
    };
}

// The offsets and FullReset keep their defaults, as a whole log is not a step in a series of
// deltas.
ClientLogSnapshot snapshotOf(std::string path, std::string_view source, WholeLog log) {
    return ClientLogSnapshot{
        .Path = std::move(path),
        .Source = std::string(source),
        .Content = std::move(log.content),
        .Size = log.size,
        .ModifiedAt = formatModifiedAt(log.modifiedAt),
    };
}

// Whether the launcher log is there to be read: absent and folder are
// "nothing to show", any other failure to look is an error.
Result<bool> launcherLogPresent(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, because later calls may overwrite errno. ENOTDIR means that a parent in
        // the path is not a folder, so the log cannot exist either.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return false;
        return failWrapped("could not stat launcher log", osError("stat", path, err));
    }
    // stat follows symbolic links, so a link to a folder counts as a folder too.
    return !S_ISDIR(st.st_mode);
}

// "client-log-20261215-143005.txt" in local time.
std::string uploadFileName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct, while localtime may share one static buffer between
    // threads. Uploads can be started from several threads at once.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return fmt::format("client-log-{}.txt", stamp);
}

}  // namespace

LogViewer::LogViewer(ServiceClient& client, const ConfigStore& config, ServiceEndpoints endpoints, fs::path installRoot,
                     fs::path launcherLog, ClientLogUploader::Wait uploadWait)
    : config_(config),
      endpoints_(std::move(endpoints)),
      installRoot_(std::move(installRoot)),
      launcherLog_(std::move(launcherLog)),
      uploader_(client, config, std::move(uploadWait)) {}

Result<ClientLogSnapshot> LogViewer::GetClientLogTail(std::int64_t maximum) {
    ClientLogSnapshot snapshot = readClientLogTail(installRoot_, maximum);
    // readClientLogTail returns a plain snapshot with no error, so failure is inferred: the log
    // was found and has a size, yet no text came back. A missing or empty log passes through as a
    // normal answer.
    if (!snapshot.Path.empty() && snapshot.Size > 0 && snapshot.Content.empty())
        return fail(fmt::format("could not read client log at {}", snapshot.Path));
    return snapshot;
}

Result<ClientLogSnapshot> LogViewer::GetClientLogDelta(const std::string& path, std::int64_t offset,
                                                       std::int64_t maximum) {
    auto log = findClientLog(installRoot_);
    if (!log) return ClientLogSnapshot{};
    // The same string goes out as the snapshot's Path and comes back as `path`, so comparing the
    // text is enough. An empty `path` skips the comparison and leaves the offset as given.
    const std::string current = log->path.string();
    // The game started a new log since the page's last read.
    if (!path.empty() && path != current) offset = 0;
    auto window = tailFileFrom(log->path, offset, maximum);
    if (!window) return failWrapped(fmt::format("could not read client log at {}", current), window.error());
    return snapshotOf(current, log->source, std::move(*window));
}

Result<ClientLogSnapshot> LogViewer::GetLauncherLogDelta(std::int64_t offset, std::int64_t maximum) {
    // A failure to look is left to the read, which reports it.
    auto present = launcherLogPresent(launcherLog_);
    if (present && !*present) return ClientLogSnapshot{};
    auto window = tailFileFrom(launcherLog_, offset, maximum);
    if (!window) return failWrapped("could not read launcher log", window.error());
    return snapshotOf(launcherLog_.string(), kLauncherSource, std::move(*window));
}

Result<ClientLogSnapshot> LogViewer::GetClientLogFull() {
    auto log = findClientLog(installRoot_);
    if (!log) return ClientLogSnapshot{};
    const std::string current = log->path.string();
    auto whole = readWholeLog(log->path);
    if (!whole) return failWrapped(fmt::format("could not read client log at {}", current), whole.error());
    return snapshotOf(current, log->source, std::move(*whole));
}

Result<ClientLogSnapshot> LogViewer::GetLauncherLogFull() {
    // A failed stat ends the call here, whereas GetLauncherLogDelta goes on and reports what the
    // read says.
    const bool present = HALVO_TRY(launcherLogPresent(launcherLog_));
    if (!present) return ClientLogSnapshot{};
    auto whole = readWholeLog(launcherLog_);
    if (!whole) return failWrapped("could not read launcher log", whole.error());
    return snapshotOf(launcherLog_.string(), kLauncherSource, std::move(*whole));
}

Result<std::string> LogViewer::UploadClientLog() {
    // Read once, so the whole upload runs with this token even if the config's token changes
    // meanwhile.
    const std::string token = config_.token();
    if (token.empty()) return fail("not signed in — log in first");
    auto log = findClientLog(installRoot_);
    // This is the size seen by the search. The uploader checks again on the opened file, since the
    // log may have been emptied in between.
    if (!log || log->size == 0) return fail("no log content — try launching the game first");

    const std::string link = HALVO_TRY(uploader_.uploadClientLogChunks(
        endpoints_.service("/api/launcher/log-upload/chunk"), log->path, uploadFileName(), token));
    logLine("client log uploaded: " + link);
    return link;
}

}  // namespace halvo
