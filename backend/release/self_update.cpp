/*
 * Reads the service's launcher announcement and, when an update is asked for, downloads, verifies
 * and stages the new build beside the running executable, then leaves the exchange to a shell
 * script and ends the process. Check and update each fetch the announcement anew, so an update
 * acts on the current one and not on an earlier status. An attempts file under the install root
 * carries a count across restarts and stops a launcher that keeps updating without arriving at the
 * new version. The new file must be verified, made executable and renamed before the script
 * starts, and the script moves it only once this process is gone.
 */
#include "release/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/posix_file.hpp"
#include "platform/process_info.hpp"
#include "release/download.hpp"
#include "service/json_decode.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// The highest count still let through. recordUpdateAttempt adds one before it compares, so counts
// 1 to 4 go ahead and a count of 5 is refused.
constexpr int kMaxAttemptsPerWindow = 4;
constexpr int kAttemptsShown = 5;  // the "n/5" of the log line: the 5th is refused
// Measured from the first attempt, not from the latest, so retries do not extend it: attempts at 0
// s and 600 s share a window, one at 601 s starts a new count.
constexpr auto kAttemptWindow = 600s;
constexpr std::string_view kIncompleteMetadata =
    "launcher release metadata is incomplete; refusing an unverified update";

// ---- RFC 3339 time stamps as the attempts file and the log write them ----

// "2026-12-15T10:32:17.123456789+01:00": local time, the fraction without
// trailing zeros (none when whole), "Z" when the local offset is zero.
std::string formatTimestamp(Clock::time_point when, bool withFraction) {
    const auto since = when.time_since_epoch();
    // floor rounds towards the past even before 1970, so the remainder is never negative: -0.25 s
    // becomes second -1 and 750000000 nanoseconds.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&whole, &local);
    char stamp[48];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string text = stamp;
    if (withFraction && nanos != 0) {
        // The padding to nine digits keeps the place value: 5000000 ns becomes "005000000" and
        // then "005". The value is not zero here, so the stripping loop always meets a digit that
        // stops it.
        std::string fraction = fmt::format("{:09}", nanos);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    long offset = local.tm_gmtoff;
    if (offset == 0) return text + "Z";
    // The sign is split off first so that division and remainder work on a positive number: -12600
    // seconds gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, written "-03:30".
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    return text + fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
}

// Reads exactly `count` decimal digits from position `at`; a sign or a space is refused. On false,
// `out` may hold part of a number, so it is only to be used after a true result.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Reads what formatTimestamp writes (any fraction, any offset).
std::optional<Clock::time_point> parseTimestamp(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order of the operands matters: the size test stands before the first direct text[...]
    // access, and the fixed indexes up to 16 rely on it. Only the shape is checked here; the
    // ranges of the values follow further down.
    if (!digitsAt(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
        text[7] != '-' || !digitsAt(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digitsAt(text, 11, 2, hour) || text[13] != ':' || !digitsAt(text, 14, 2, minute) || text[16] != ':' ||
        !digitsAt(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        std::size_t start = ++at;
        long long nanos = 0;
        int places = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the ninth are consumed but dropped, which cuts to whole nanoseconds and
            // keeps `nanos` from overflowing. Shorter fractions are scaled up after the loop:
            // ".25" reads as 25 with two places, and seven more multiplications by ten make it
            // 250000000.
            if (places < 9) {
                nanos = nanos * 10 + (text[at] - '0');
                ++places;
            }
            ++at;
        }
        if (at == start) return std::nullopt;
        for (; places < 9; ++places) nanos *= 10;
        fraction = std::chrono::nanoseconds(nanos);
    }
    std::chrono::seconds offset{0};
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int hours = 0, minutes = 0;
        if (!digitsAt(text, at + 1, 2, hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digitsAt(text, at + 4, 2, minutes) || hours > 23 || minutes > 59)
            return std::nullopt;
        offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
        if (text[at] == '-') offset = -offset;
        // Sign, two digits, colon and two digits make six characters. Anything left after them, or
        // after a "Z", fails the end-of-text check below.
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // date.ok() refuses days that the month does not have, such as 30 February. Second 60 is let
    // through for leap seconds; the sum below then carries it into the next minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // The offset says how far local time is ahead of UTC, so it is subtracted: 10:32:17+01:00
    // becomes 09:32:17 UTC.
    auto when = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                std::chrono::seconds(second) - offset + fraction;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(when.time_since_epoch()));
}

// ---- the swap script ----

// A path as one single-quoted shell word: nothing inside is expanded.
std::string shellQuote(std::string_view text) {
    // A single quote cannot be escaped inside single quotes, so each one closes the quoted part,
    // adds an escaped quote and opens a new part: it's becomes 'it'\''s', which the shell joins
    // into one word.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The default for the executablePath hook. The kernel's link gives the full path however the
// launcher was called, which matters because the new build is staged in that same folder.
Result<fs::path> runningExecutable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("readlink /proc/self/exe: " + ec.message());
    return path;
}

// For clean-up on the way out of an error: a failure here must not hide the error being returned.
// A file that does not exist is no problem, so callers need not know how far the work got.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

// ---- records ----

Json toJson(const UpdateStatus& status) {
    // The last three keys are written only when they hold something, so a reader has to take a
    // missing key as "none" and not wait for an empty string or 0.
    Json out = {
        {"current_version", status.CurrentVersion},
        {"server_version", status.ServerVersion},
        {"needs_update", status.NeedsUpdate},
        {"maintenance", status.Maintenance},
    };
    if (!status.MaintenanceMsg.empty()) out["maintenance_message"] = status.MaintenanceMsg;
    if (!status.DownloadURL.empty()) out["download_url"] = status.DownloadURL;
    if (status.DownloadSize != 0) out["download_size"] = status.DownloadSize;
    return out;
}

// Only the client fields may be missing here. Unlike the maintenance message of an UpdateStatus,
// maintenance_text and motd are written even when empty.
Json toJson(const LauncherStatus& status) {
    Json out = {
        {"version", status.Version},
        {"needs_update", status.NeedsUpdate},
        {"maintenance", status.Maintenance},
        {"maintenance_text", status.MaintenanceText},
        {"motd", status.MOTD},
        {"android_url", status.AndroidURL},
    };
    if (!status.ClientVersion.empty()) out["client_version"] = status.ClientVersion;
    if (status.ClientSize != 0) out["client_size"] = status.ClientSize;
    return out;
}

// The minor number counts only when the major numbers are equal: major 2, minor 0 is newer than
// major 1, minor 9. Equal versions, and a version that cannot be parsed on either side, give
// false, so doubt never leads to an update.
bool launcherReleaseIsNewer(std::string_view current, std::string_view announced) {
    auto have = launcherVersionTuple(current);
    auto next = launcherVersionTuple(announced);
    if (!have || !next) return false;
    return next->major > have->major || (next->major == have->major && next->minor > have->minor);
}

// Leading units that are zero are left out, later ones are kept: 3725 gives "1h2m5s", 600 gives
// "10m0s" and 0 gives "0s". The sign is taken off first, so -90 gives "-1m30s".
std::string formatDuration(std::chrono::seconds duration) {
    long long total = duration.count();
    std::string sign = total < 0 ? "-" : "";
    if (total < 0) total = -total;
    const long long hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
    if (hours > 0) return fmt::format("{}{}h{}m{}s", sign, hours, minutes, seconds);
    if (minutes > 0) return fmt::format("{}{}m{}s", sign, minutes, seconds);
    return fmt::format("{}{}s", sign, seconds);
}

// ---- LauncherUpdates ----

LauncherUpdates::LauncherUpdates(const ReleaseEnvironment& env, HostSlot& context, fs::path installRoot,
                                 SelfUpdateHooks hooks)
    : env_(env), context_(context), installRoot_(std::move(installRoot)), hooks_(std::move(hooks)) {
    // Each hook the caller left empty gets its real counterpart, so the methods below call hooks
    // without testing them. A test can replace the clock, the waiting, the script start or the
    // process end one by one.
    if (!hooks_.now) hooks_.now = [] { return Clock::now(); };
    if (!hooks_.sleep) hooks_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!hooks_.executablePath) hooks_.executablePath = runningExecutable;
    if (!hooks_.startScript) hooks_.startScript = startDetachedScript;
    // _Exit runs no destructors or atexit handlers and flushes no streams, so clean-up code cannot
    // delay the exit that the swap script is waiting for.
    if (!hooks_.endProcess) hooks_.endProcess = [] { std::_Exit(0); };
    if (!hooks_.folderWritable)
        hooks_.folderWritable = [](const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; };
    if (hooks_.tempDir.empty()) {
        std::error_code ec;
        hooks_.tempDir = fs::temp_directory_path(ec);
        if (ec) hooks_.tempDir = "/tmp";
    }
}

Result<LauncherPayload> LauncherUpdates::fetchLauncherAPI() {
    HttpRequest request;
    request.url = env_.endpoints.service("/api/launcher");
    request.timeout = 30s;
    request.headers.set("User-Agent", launcherUserAgent());
    request.headers.set("Accept", "application/json");
    request.redirects = RedirectPolicy::Follow;
    request.bodyLimit = kOneMiB;
    auto response = env_.http.roundTrip(request);
    if (!response) return std::unexpected(response.error());
    // The announcement decides what gets installed: it must come from the
    // service host itself, never from wherever a redirect points.
    if (response->url != request.url) return fail("launcher API redirects are not permitted");

    // Read before the status is looked at, because both outcomes use it: a 200 needs the body for
    // decoding, while another status only adds a read error to its message and does not quote the
    // content.
    auto body = readBoundedBody(*response, kOneMiB);
    if (response->status == 200) {
        if (!body) return std::unexpected(body.error());
        return decodeReply<LauncherPayload>(*body);
    }
    if (!body) return fail(fmt::format("api status {}: {}", response->status, body.error().message));
    return fail(fmt::format("api status {}", response->status));
}

// A failed fetch returns before the reset, so a network error leaves the attempts count alone. The
// reset also happens when a version cannot be parsed, since launcherReleaseIsNewer answers false
// then too.
Result<UpdateStatus> LauncherUpdates::CheckForUpdate() {
    auto payload = fetchLauncherAPI();
    if (!payload) return std::unexpected(payload.error());
    const LauncherTrack& next = payload->LauncherNext;
    const bool newer = launcherReleaseIsNewer(env_.launcherVersion, next.Version);
    // No newer build: whatever the attempts were for is done (or gone).
    if (!newer) resetUpdateAttempts();
    UpdateStatus status;
    status.CurrentVersion = env_.launcherVersion;
    status.ServerVersion = next.Version;
    status.NeedsUpdate = newer;
    status.Maintenance = payload->Maintenance;
    status.MaintenanceMsg = payload->MaintMsg;
    status.DownloadURL = next.URL;
    status.DownloadSize = next.Size;
    return status;
}

// An announcement without a version counts as nothing to do and is reported as success. Whether
// the version is newer is not decided here; doSelfUpdate returns an error when it is not.
Result<void> LauncherUpdates::PerformSelfUpdate() {
    auto payload = fetchLauncherAPI();
    if (!payload) return std::unexpected(payload.error());
    const LauncherTrack& next = payload->LauncherNext;
    if (next.Version.empty()) return {};
    return doSelfUpdate(next.Version, next.URL, next.SHA256, next.Size);
}

// Never fails: the full announcement is tried first, then the smaller one, which leaves the
// message of the day and the client fields at their defaults. With both out of reach the caller
// still gets the own version and the Android link. The attempts file is not touched here.
LauncherStatus LauncherUpdates::GetLauncherStatus() {
    LauncherStatus status;
    status.Version = env_.launcherVersion;
    status.AndroidURL = env_.endpoints.service("/Halvo.apk");
    if (auto full = fetchLauncherAPIFull(env_)) {
        status.NeedsUpdate = launcherReleaseIsNewer(env_.launcherVersion, full->LauncherNext.Version);
        status.Maintenance = full->Maintenance;
        status.MaintenanceText = full->MaintMsg;
        status.MOTD = full->MOTD;
        status.ClientVersion = full->Client.Version;
        status.ClientSize = full->Client.Size;
    } else if (auto slim = fetchLauncherAPI()) {
        status.NeedsUpdate = launcherReleaseIsNewer(env_.launcherVersion, slim->LauncherNext.Version);
        status.Maintenance = slim->Maintenance;
        status.MaintenanceText = slim->MaintMsg;
    }
    return status;
}

// The early checks return before recordUpdateAttempt, so incomplete metadata, a version that is
// not newer, a refused URL or an unwritable folder use up no attempt. A failed download or
// verification does use one. This method does not write to the running executable itself;
// replacing it is left to the script.
Result<void> LauncherUpdates::doSelfUpdate(std::string_view version, std::string_view url, std::string_view sha256,
                                           std::int64_t size) {
    const std::string& current = env_.launcherVersion;
    // A SHA-256 digest has 32 bytes, hence 64 hex characters. Only the length is looked at here;
    // the value itself goes on to the download and verification calls.
    if (size <= 0 || trim(sha256).size() != 64) return fail(std::string(kIncompleteMetadata));
    if (!launcherReleaseIsNewer(current, version)) return fail("launcher release version is not a monotonic upgrade");
    if (!validateImmutableLauncherURL(env_.endpoints, url, version))
        return fail("launcher release URL is not immutable or trusted");

    auto executable = hooks_.executablePath();
    if (!executable) return std::unexpected(executable.error());
    // The swap puts the new build in the executable's folder. A system-wide
    // install (the Debian package puts it in /usr/games) belongs to the package manager.
    if (const fs::path folder = executable->parent_path(); !hooks_.folderWritable(folder)) {
        std::string text =
            fmt::format("installed system-wide in {}: update it with your package manager", folder.string());
        logLine("self-update skipped: " + text);
        emitProgress(context_, 0, "Update skipped", "Installed system-wide — update it with your package manager");
        hooks_.sleep(1200ms);
        return fail(std::move(text));
    }

    // Counted before the download starts, so that an attempt which crashes, or which restarts into
    // the old version, is already on record for the next start.
    auto [count, refuse] = recordUpdateAttempt(current, version);
    if (refuse) {
        std::string text = fmt::format(
            "self-update aborted after {} attempts at v{}→v{}; continuing at current version", count, current, version);
        logLine(text);
        emitProgress(context_, 0, "Update skipped", "Too many retries — continuing with current version");
        hooks_.sleep(1200ms);
        return fail(std::move(text));
    }
    logLine(
        fmt::format("veverovo-diro self-update: v{} -> v{} (attempt {}/{})", current, version, count, kAttemptsShown));
    emitProgress(context_, 0, "Launcher update available", fmt::format("v{} → v{}", current, version));
    hooks_.sleep(400ms);

    // Both files stand in the executable's own folder: "halvo" would give "halvo.new" and
    // "halvo.new.download". On one file system a rename replaces the name in a single step instead
    // of copying. The longer name is for bytes not yet verified; ".new" is given only after
    // verification and chmod. Leftovers of an interrupted attempt are removed first.
    const fs::path newFile = fs::path(executable->string() + ".new");
    const fs::path download = fs::path(newFile.string() + ".download");
    removeQuietly(newFile);
    removeQuietly(download);

    const std::string link(url);
    if (auto got = downloadWithProgress(env_.http, context_, stop_.get_token(), link, download, size, sha256,
                                        "Downloading launcher update", DownloadPolicy{.stall = env_.endpoints.downloadStall});
        !got) {
        removeQuietly(download);
        removeQuietly(newFile);
        return failWrapped("download", got.error());
    }
    if (auto trusted = verifyDownloadedLauncherRelease(env_, version, url, sha256, size, download); !trusted) {
        removeQuietly(download);
        removeQuietly(newFile);
        // A refused release (an untrusted or withdrawn key, a build that
        // would strand its own updates) is something to find in the log.
        Error refused = trusted.error();
        logLine(fmt::format("self-update refused: v{} -> v{}: launcher release trust: {}", current, version,
                            refused.message));
        return failWrapped("launcher release trust", refused);
    }

    // The download is created like any file; the new build must be as
    // executable as the one it replaces.
    struct stat info {};
    if (::stat(executable->c_str(), &info) != 0) {
        Error error = osError("stat", *executable, errno);
        removeQuietly(download);
        return failWrapped("stage verified launcher update", error);
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
    // also carries. This comes before the rename, so the file already has its final mode when it
    // takes the ".new" name.
    if (::chmod(download.c_str(), info.st_mode & 07777) != 0) {
        Error error = osError("chmod", download, errno);
        removeQuietly(download);
        return failWrapped("stage verified launcher update", error);
    }
    if (int err = renameDurably(download, newFile); err != 0) {
        Error error = osError("rename " + download.string(), newFile, err);
        removeQuietly(download);
        return failWrapped("stage verified launcher update", error);
    }

    emitProgress(context_, 100, "Restarting launcher", "Applying update…");
    // The script has to be running before this process quits, since it is what starts the launcher
    // again. If it cannot be written or started, the error goes back to the caller and the current
    // launcher keeps running.
    if (auto swap = prepareLauncherSwap(*executable, newFile); !swap) return swap;

    hooks_.sleep(250ms);
    // The slot may hold no host; the process is ended below in either case.
    if (Host* shell = context_.get()) shell->quit();
    // The default hook does not return. The success below is reached only when the hook was
    // replaced by one that does.
    hooks_.endProcess();
    return {};
}

// Hands over this process's own id, which is the one the script waits for. A true result means
// only that the script was started; the move itself happens after this process has ended and
// cannot be reported back.
Result<void> LauncherUpdates::prepareLauncherSwap(const fs::path& executable, const fs::path& newFile) {
    auto script = writeLauncherSwapScript(hooks_.tempDir, newFile, executable, static_cast<long>(::getpid()));
    if (!script) return failWrapped("write launcher swap helper", script.error());
    if (auto started = hooks_.startScript(*script); !started)
        return failWrapped("start launcher swap helper", started.error());
    return {};
}

// ---- the attempts file ----

fs::path LauncherUpdates::updateAttemptsPath() const {
    // Only the file name comes from the free function; the folder is this object's install root.
    // The halvo:: prefix is needed because the member of the same name hides that function.
    return installRoot_ / halvo::updateAttemptsPath().filename();
}

// A missing or unreadable file, a document that is not an object, or a field of the wrong type all
// give nullopt, which recordUpdateAttempt treats as no earlier attempt. A field that is absent or
// null keeps the default of the record.
std::optional<UpdateAttempts> LauncherUpdates::loadUpdateAttempts() const {
    auto bytes = readFileIfExists(updateAttemptsPath(), kOneMiB);
    if (!bytes || !*bytes) return std::nullopt;
    Json doc = parseBoundedJson(std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
    if (!doc.is_object()) return std::nullopt;

    UpdateAttempts record;
    if (auto it = doc.find("target_version"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        record.TargetVersion = it->get<std::string>();
    }
    if (auto it = doc.find("count"); it != doc.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::nullopt;
        record.Count = it->get<int>();
    }
    if (auto it = doc.find("first_attempt_at"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        auto when = parseTimestamp(it->get<std::string>());
        if (!when) return std::nullopt;
        record.FirstAttemptAt = *when;
    }
    return record;
}

// Best effort: it returns nothing, and a folder or file that cannot be written ends it quietly, so
// keeping the record never blocks an update by itself.
void LauncherUpdates::saveUpdateAttempts(const UpdateAttempts& record) const {
    OrderedJson doc;
    doc["target_version"] = record.TargetVersion;
    doc["count"] = record.Count;
    doc["first_attempt_at"] = formatTimestamp(record.FirstAttemptAt, true);
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw from dump().
    const std::string text = doc.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);

    if (!makeDirectories(installRoot_, 0755)) return;
    // Replaced whole, like every other state file: a crash mid-write never
    // leaves half a record, and nothing standing at the path is written
    // through. The record is not private, so it keeps the usual 0644.
    const fs::path path = updateAttemptsPath();
    if (!writeLauncherFile(path, text)) return;
    ::chmod(path.c_str(), 0644);
}

// With the file gone, the next attempt counts as the first, whatever its target.
void LauncherUpdates::resetUpdateAttempts() const {
    removeQuietly(updateAttemptsPath());
}

// Returns the count including this attempt, and whether it must be refused. The count grows only
// for the same target inside the window; refused attempts are counted and saved too, so a sixth
// try returns 6 and is refused as well. `current` is used for the log line only.
std::pair<int, bool> LauncherUpdates::recordUpdateAttempt(std::string_view current, std::string_view target) {
    const Clock::time_point now = hooks_.now();
    if (auto record = loadUpdateAttempts();
        record && record->TargetVersion == target && now - record->FirstAttemptAt <= kAttemptWindow) {
        // A clock that went backwards keeps the window open: the loop guard
        // must not be defeated by a clock change.
        record->Count += 1;
        saveUpdateAttempts(*record);
        if (record->Count > kMaxAttemptsPerWindow) {
            // Rounded to the nearest second for the log. After a clock set back it is negative,
            // and formatDuration then writes a minus sign.
            auto elapsed = std::chrono::round<std::chrono::seconds>(now - record->FirstAttemptAt);
            logLine(fmt::format("self-update LOOP DETECTED: {} attempts at v{}→v{} within {} (started {})",
                                record->Count, current, target, formatDuration(elapsed),
                                formatTimestamp(record->FirstAttemptAt, false)));
            return {record->Count, true};
        }
        return {record->Count, false};
    }
    // No usable record, another target version or an expired window: the count starts again at 1
    // and the window opens now.
    saveUpdateAttempts(UpdateAttempts{std::string(target), 1, now});
    return {1, false};
}

// ---- the swap script ----

std::string launcherSwapScript(const fs::path& newFile, const fs::path& executable, long waitForPid) {
    // Only builds the text. Doubled braces are fmt's way to write one brace. The move counts as
    // done when "src" no longer exists, not by mv's exit status. With one second between tries,
    // the script gives up after about 29 seconds of sleep; it then exits without starting anything
    // and without deleting itself, while a finished run removes its own file last.
    std::error_code ec;
    // Made absolute so that the script does not depend on the working directory it is started in.
    const fs::path src = fs::absolute(newFile, ec).lexically_normal();
    const fs::path dst = fs::absolute(executable, ec).lexically_normal();
    // On Linux a running executable can be replaced at once, so the script
    // waits for the old process itself; a zombie counts as gone, since its
    // parent may reap it late. The 30 tries are shared between waiting and
    // moving.
    return fmt::format(
        "#!/bin/sh\n"
        "src={}\n"
        "dst={}\n"
        "pid={}\n"
        "tries=0\n"
        "running() {{\n"
        "    kill -0 \"$pid\" 2>/dev/null || return 1\n"
        "    case $(cat \"/proc/$pid/stat\" 2>/dev/null) in\n"
        "        *') Z '*) return 1 ;;\n"
        "    esac\n"
        "    return 0\n"
        "}}\n"
        "while :; do\n"
        "    if ! running; then\n"
        "        mv -f -- \"$src\" \"$dst\" >/dev/null 2>&1\n"
        "        [ -e \"$src\" ] || break\n"
        "    fi\n"
        "    tries=$((tries + 1))\n"
        "    [ \"$tries\" -ge 30 ] && exit 1\n"
        "    sleep 1\n"
        "done\n"
        // The move is on disk before the new build runs: a power cut must not
        // bring back the old file or an empty name.
        "sync -f -- \"$dst\" >/dev/null 2>&1 || sync\n"
        "if command -v setsid >/dev/null 2>&1; then\n"
        "    setsid \"$dst\" </dev/null >/dev/null 2>&1 &\n"
        "else\n"
        "    \"$dst\" </dev/null >/dev/null 2>&1 &\n"
        "fi\n"
        "rm -f -- \"$0\"\n",
        shellQuote(src.string()), shellQuote(dst.string()), waitForPid);
}

Result<fs::path> writeLauncherSwapScript(const fs::path& dir, const fs::path& newFile, const fs::path& executable,
                                         long waitForPid) {
    // The nanosecond count makes a clash of names unlikely; if one happens all the same, O_EXCL
    // makes the open fail instead of writing to the existing file.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    const fs::path script = dir / fmt::format("halvo-veverovo-diro-update-{}.sh", static_cast<long long>(nanos));
    const std::string text = launcherSwapScript(newFile, executable, waitForPid);
    // The temporary folder is shared: never follow or reuse what is there.
    int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(osError("open", script, errno));
    // A script cut short could still run as far as it goes, so a failed write removes the file
    // instead of leaving it behind.
    if (int err = writeAll(fd, text.data(), text.size()); err != 0) {
        ::close(fd);
        ::unlink(script.c_str());
        return std::unexpected(osError("write", script, err));
    }
    // Some file systems report a write error only on close, so its result matters here. The error
    // is built before unlink, which may change errno.
    if (::close(fd) != 0) {
        Error error = osError("close", script, errno);
        ::unlink(script.c_str());
        return std::unexpected(std::move(error));
    }
    return script;
}

// The script is handed to /bin/sh as an argument, so it needs to be readable but not executable;
// the 0600 mode it was created with is enough.
Result<void> startDetachedScript(const fs::path& script) {
    // The single-instance lock and every other descriptor stay with us, so
    // the new launcher can take the lock as soon as we are gone.
    auto started = spawnDetached("/bin/sh", {script.string()});
    if (!started) return std::unexpected(started.error());
    return {};
}

}  // namespace halvo
