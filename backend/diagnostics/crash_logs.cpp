/*
 * Finds the JVM's crash files under the install root, hands their text to the crash view, and
 * turns a non-zero client exit into a notification and a posted report. scanCrashLogs is the base
 * of it all: readCrashLog accepts just the paths it yields, and findHsErrSnippet picks from the
 * same list. Files are matched by name, then by resolved location, and read with a fixed upper
 * bound. reportJVMCrash queues the notification before it gathers and posts the report.
 */
#include "diagnostics/crash_logs.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "diagnostics/log_files.hpp"
#include "host/host.hpp"
#include "release/client_install.hpp"
#include "state/config.hpp"

namespace halvo {

namespace {

// Byte limits: the first bounds what the crash view reads, the other three bound the parts of a
// relayed report so that its body stays small.
constexpr std::int64_t kCrashLogReadLimit = 1048576;
constexpr std::int64_t kHsErrSnippetBytes = 32768;
constexpr std::int64_t kRelayClientTail = 16384;
constexpr std::int64_t kRelayLauncherTail = 4096;
constexpr std::chrono::milliseconds kRelayTimeout{15'000};

std::vector<fs::path> scannedFolders(const fs::path& installRoot) {
    std::vector<fs::path> folders;
    // An empty root yields no folders at all. Without the check, the second entry would become the
    // relative path "logs" and the scan would look in the process's working folder.
    for (fs::path folder : {installRoot, installRoot.empty() ? fs::path{} : installRoot / "logs"}) {
        if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(std::move(folder));
    }
    return folders;
}

// Whether the file `path` names really lives in the install root or in its
// "logs" folder, after every symbolic link and ".." is resolved. The "logs"
// folder counts only as the real folder of that name inside the real root:
// a "logs" link to another folder leads outside.
bool realLocationAllowed(const fs::path& path, const fs::path& installRoot) {
    std::error_code ec;
    // fs::canonical needs an existing path, so a missing root or file counts as not allowed.
    const fs::path realRoot = fs::canonical(installRoot, ec);
    if (ec) return false;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path folder = real.parent_path();
    // Only direct children pass: with a real root of /g, /g/a.log and /g/logs/a.log are accepted
    // and /g/logs/old/a.log is not. The "logs" part is compared unresolved on purpose, so a linked
    // "logs" folder does not match.
    return folder == realRoot || folder == realRoot / "logs";
}

// Gives nullopt for a directory or when any of the file queries fails, for instance because the
// file vanished during the scan; the caller then leaves the entry out.
std::optional<CrashLogSummary> summarise(const fs::path& path, std::string name, std::int64_t pid, std::string kind) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || fs::is_directory(status)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return CrashLogSummary{
        .Path = path.string(),
        .Name = std::move(name),
        .PID = pid,
        .Size = static_cast<std::int64_t>(size),
        .ModifiedAt = formatModifiedAt(modified),
        .Kind = std::move(kind),
    };
}

// The first `limit` bytes of the file, and whether it is longer.
Result<std::pair<std::string, bool>> readHead(const fs::path& path, std::int64_t limit) {
    OpenFile file = HALVO_TRY(OpenFile::open(path));
    // One byte more than the limit is requested to tell a full file from a cut one. With a limit
    // of 32768, a file of exactly that size returns 32768 bytes and is not longer, while a larger
    // one can return 32769 and is trimmed back.
    std::string bytes(static_cast<std::size_t>(limit) + 1, '\0');
    const std::size_t got = HALVO_TRY(file.readAt(0, bytes));
    const bool longer = got > static_cast<std::size_t>(limit);
    bytes.resize(std::min(got, static_cast<std::size_t>(limit)));
    return std::pair{std::move(bytes), longer};
}

}  // namespace

Json toJson(const CrashLogSummary& s) {
    return Json{{"path", s.Path}, {"name", s.Name}, {"pid", s.PID}, {"size", s.Size}, {"modified_at", s.ModifiedAt},
                {"kind", s.Kind}};
}

Json toJson(const CrashLogContent& c) {
    // The content fields join the summary's own object, so the page reads one flat record instead
    // of a nested one.
    Json out = toJson(c.Summary);
    out["content"] = c.Content;
    out["truncated"] = c.Truncated;
    return out;
}

OrderedJson toJson(const CrashRelay& r) {
    return OrderedJson{{"client_version", r.clientVersion}, {"exit_code", r.exitCode},
                       {"duration_ms", r.durationMs},       {"tail", r.tail},
                       {"hs_err_path", r.hsErrPath},        {"hs_err_tail", r.hsErrTail}};
}

std::vector<CrashLogSummary> scanCrashLogs(const fs::path& installRoot) {
    // Built once and shared by all calls. The two groups capture the prefix, which decides the
    // kind, and the digits of the process id.
    static const RE2 crashName(R"(^(hs_err_pid|replay_pid)(\d+)\.log$)");
    const std::vector<fs::path> folders = scannedFolders(installRoot);

    std::vector<CrashLogSummary> found;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        // A missing "logs" folder is normal, so a folder that cannot be opened does not stop the
        // scan of the others.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            std::string prefix;
            std::string digits;
            if (!RE2::FullMatch(name, crashName, &prefix, &digits)) continue;
            // Checked for each entry, after the cheaper name match. The listed path stays the one
            // found in the folder, not the resolved one.
            if (!realLocationAllowed(it->path(), installRoot)) continue;
            std::int64_t pid = 0;
            // hs_err_pid4242.log gives 4242. Digits too large for 64 bits make from_chars report
            // an error, and the file is still listed, with 0.
            if (std::from_chars(digits.data(), digits.data() + digits.size(), pid).ec != std::errc{}) pid = 0;
            auto summary = summarise(it->path(), name, pid, prefix == "replay_pid" ? "replay" : "hs_err");
            if (summary) found.push_back(std::move(*summary));
        }
    }

    if (!installRoot.empty()) {
        const fs::path previous = installRoot / "logs" / "session-previous.txt";
        // The previous session's log passes the same location check as the crash files; when it
        // does not exist, the check fails and nothing is added.
        if (realLocationAllowed(previous, installRoot))
            if (auto summary = summarise(previous, "session-previous.txt", 0, "session_previous"))
                found.push_back(std::move(*summary));
    }

    // Times are compared as text, so newest first relies on formatModifiedAt giving text that
    // sorts by time. Files with equal text keep scan order: root, then "logs", then the session
    // log.
    std::stable_sort(found.begin(), found.end(),
                     [](const CrashLogSummary& a, const CrashLogSummary& b) { return a.ModifiedAt > b.ModifiedAt; });
    return found;
}

Result<CrashLogContent> readCrashLog(const fs::path& installRoot, const std::string& path) {
    if (path.empty()) return fail("crash log path is empty");
    // A fresh scan on each read means a path listed earlier is refused once its file is gone.
    const auto listed = scanCrashLogs(installRoot);
    auto match =
        std::find_if(listed.begin(), listed.end(), [&path](const CrashLogSummary& s) { return s.Path == path; });
    // The scan only lists files inside the allowed folders; checking again
    // here narrows the window for a file swapped for a link since the scan.
    if (match == listed.end() || !realLocationAllowed(path, installRoot))
        return fail(fmt::format("crash log not in allowlist: {}", path));

    auto head = readHead(path, kCrashLogReadLimit);
    if (!head) return failWrapped("read failed", head.error());
    return CrashLogContent{*match, std::move(head->first), head->second};
}

HsErrSnippet findHsErrSnippet(const fs::path& installRoot) {
    const auto listed = scanCrashLogs(installRoot);
    // The list is newest first, so the first fatal-error file is the newest.
    auto newest =
        std::find_if(listed.begin(), listed.end(), [](const CrashLogSummary& s) { return s.Kind == "hs_err"; });
    if (newest == listed.end()) return {};
    auto head = readHead(newest->Path, kHsErrSnippetBytes);
    // A failed read drops the path as well, so a report does not name a file whose text could not
    // be read.
    if (!head) return {};
    return {newest->Path, std::move(head->first)};
}

// ---- CrashLogs ----

CrashLogs::CrashLogs(ServiceClient& client, const ConfigStore& config, HostSlot& context, ServiceEndpoints endpoints,
                     fs::path installRoot, fs::path launcherLog, TaskRunner runTask)
    : client_(client),
      config_(config),
      context_(context),
      endpoints_(std::move(endpoints)),
      installRoot_(std::move(installRoot)),
      launcherLog_(std::move(launcherLog)),
      runTask_(std::move(runTask)) {
    // Replaces an empty runner, so runTask_ can be called without a check. The thread is detached,
    // so the work has to carry or outlive everything it uses.
    if (!runTask_) runTask_ = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

std::vector<CrashLogSummary> CrashLogs::ListCrashLogs() {
    return scanCrashLogs(installRoot_);
}

Result<CrashLogContent> CrashLogs::GetCrashLog(const std::string& path) {
    return readCrashLog(installRoot_, path);
}

void CrashLogs::reportJVMCrash(int exitCode, std::chrono::system_clock::time_point started) {
    // A clean exit neither notifies nor reports.
    if (exitCode == 0) return;

    // The player hears about it at once; the relay does not wait for the
    // notification service.
    runTask_([slot = &context_, toast = toast_, exitCode] {
        const std::string title = "Halvo client exited unexpectedly";
        const std::string body = fmt::format("Exit code {}. Support bundle is preparing in the launcher.", exitCode);
        // The toast was copied into the task, while the host slot is reached by pointer and must
        // still exist when the task runs. With no toast and no host, the notification is dropped.
        if (toast)
            toast(title, body);
        else if (Host* context = slot->get())
            context->notify(title, body);
    });

    const std::string token = config_.token();
    // Without a token the report is skipped, though the notification above has already been handed
    // over.
    if (token.empty()) return;

    CrashRelay relay;
    relay.exitCode = exitCode;
    // Wall-clock time from start to this call, so a client started 90 seconds ago gives 90000.
    relay.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - started).count();
    relay.tail = readClientLogTail(installRoot_, kRelayClientTail).Content;
    // The launcher's log stands in only when the client's log gave no text. If that cannot be read
    // either, the report goes out with an empty tail.
    if (relay.tail.empty()) {
        auto launcher = tailFileFrom(launcherLog_, 0, kRelayLauncherTail);
        if (launcher) relay.tail = std::move(launcher->content);
    }
    // With no readable fatal-error file both fields stay empty, and the report is still sent.
    HsErrSnippet snippet = findHsErrSnippet(installRoot_);
    relay.hsErrPath = std::move(snippet.path);
    relay.hsErrTail = std::move(snippet.text);
    relay.clientVersion = readLocalClientVersion(installRoot_);

    auto sent = client_.postJSONWithLimit<void>(endpoints_.service("/api/launcher/crash-relay"), toJson(relay), token,
                                                kRelayTimeout, kOneMiB);
    // A failed post is logged and not retried; the caller gets no result.
    if (!sent)
        logLine("crash-relay post failed: " + sent.error().message);
    else
        logLine(fmt::format("crash-relay: submitted (exit={})", exitCode));
}

std::function<void(int, std::chrono::system_clock::time_point)> CrashLogs::crashReporter() {
    // The returned function holds a plain pointer to this object and does not keep it alive.
    return [this](int exitCode, std::chrono::system_clock::time_point started) { reportJVMCrash(exitCode, started); };
}

}  // namespace halvo
