// The launcher's status and its own update: the announcement check, the
// signed and verified download of a newer build, the swap script that
// replaces the executable once this process has exited, and the attempts
// file that stops an update loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/json.hpp"
#include "host/host.hpp"
#include "release/manifest.hpp"

namespace halvo {

namespace fs = std::filesystem;

struct UpdateStatus {
    std::string CurrentVersion;
    std::string ServerVersion;
    bool NeedsUpdate = false;
    bool Maintenance = false;
    std::string MaintenanceMsg;     // left out when empty
    std::string DownloadURL;        // left out when empty
    std::int64_t DownloadSize = 0;  // left out when 0
};
[[nodiscard]] Json toJson(const UpdateStatus& status);

struct LauncherStatus {
    std::string Version;
    bool NeedsUpdate = false;
    bool Maintenance = false;
    std::string MaintenanceText;
    std::string MOTD;
    std::string AndroidURL;
    std::string ClientVersion;    // left out when empty
    std::int64_t ClientSize = 0;  // left out when 0
};
[[nodiscard]] Json toJson(const LauncherStatus& status);

struct UpdateAttempts {
    std::string TargetVersion;
    int Count = 0;
    std::chrono::system_clock::time_point FirstAttemptAt;
};

// True when both are valid launcher versions and `announced` is greater.
[[nodiscard]] bool launcherReleaseIsNewer(std::string_view current, std::string_view announced);

// What the update needs from its surroundings; tests replace the clock, the
// waits, the executable path, the start of the swap script and the process
// exit. Empty members take the defaults.
struct SelfUpdateHooks {
    std::function<std::chrono::system_clock::time_point()> now;       // default: system clock
    std::function<void(std::chrono::milliseconds)> sleep;             // default: sleep_for
    std::function<Result<fs::path>()> executablePath;                 // default: /proc/self/exe
    std::function<Result<void>(const fs::path& script)> startScript;  // default: startDetachedScript
    std::function<void()> endProcess;                                 // default: _Exit(0)
    std::function<bool(const fs::path& folder)> folderWritable;       // default: access(W_OK)
    fs::path tempDir;                                                 // default: the system temp folder
};

// The bound methods and their steps. Every member may be called from any
// thread; the attempts file is read and written without a lock, because the
// page starts at most one update, before sign-in. The transport and client
// of `env`, and `context`, must outlive the object.
class LauncherUpdates {
public:
    LauncherUpdates(const ReleaseEnvironment& env, HostSlot& context, fs::path installRoot,
                    SelfUpdateHooks hooks = {});

    // Bound methods.
    [[nodiscard]] Result<UpdateStatus> CheckForUpdate();
    [[nodiscard]] Result<void> PerformSelfUpdate();
    [[nodiscard]] LauncherStatus GetLauncherStatus();

    [[nodiscard]] Result<LauncherPayload> fetchLauncherAPI();
    // Refuses an incomplete, non-monotonic or non-immutable announcement, an
    // executable this user cannot replace (a system-wide package: the
    // package manager updates it) and a 5th attempt within 600 s; otherwise
    // downloads, verifies against the
    // signed manifest, stages "<exe>.new", starts the swap script and ends
    // the process (hooks.endProcess; returns only when that hook returns).
    [[nodiscard]] Result<void> doSelfUpdate(std::string_view version, std::string_view url, std::string_view sha256,
                                            std::int64_t size);
    [[nodiscard]] Result<void> prepareLauncherSwap(const fs::path& executable, const fs::path& newFile);

    [[nodiscard]] fs::path updateAttemptsPath() const;
    [[nodiscard]] std::optional<UpdateAttempts> loadUpdateAttempts() const;
    void saveUpdateAttempts(const UpdateAttempts& record) const;
    void resetUpdateAttempts() const;
    // (count, refuse)
    [[nodiscard]] std::pair<int, bool> recordUpdateAttempt(std::string_view current, std::string_view target);

    // Ends transfers when the application shuts down.
    void requestStop() { stop_.request_stop(); }

private:
    ReleaseEnvironment env_;
    HostSlot& context_;
    fs::path installRoot_;
    SelfUpdateHooks hooks_;
    std::stop_source stop_;
};

// The swap script: a POSIX sh script that waits until process `waitForPid`
// has exited, moves `newFile` over `executable`, starts it detached and
// deletes itself. Waiting and moving share 30 tries about a second apart;
// after the 30th it exits with code 1 and leaves every file in place. Paths
// are made absolute and single-quoted, so no path can change what it does.
[[nodiscard]] std::string launcherSwapScript(const fs::path& newFile, const fs::path& executable, long waitForPid);

// Writes the swap script into `dir` as "halvo-veverovo-diro-update-<ns>.sh"
// (nanoseconds since 1970, permission bits 600, created exclusively) and
// returns its path. Errors are the system's ("open <path>: ...").
[[nodiscard]] Result<fs::path> writeLauncherSwapScript(const fs::path& dir, const fs::path& newFile,
                                                       const fs::path& executable, long waitForPid);

// Starts "sh SCRIPT" in a new session with its standard streams on
// /dev/null and no other descriptors, and does not wait for it.
[[nodiscard]] Result<void> startDetachedScript(const fs::path& script);

// "1m30s", "45s", "2h0m5s": a whole number of seconds as the log writes
// durations.
[[nodiscard]] std::string formatDuration(std::chrono::seconds duration);

}  // namespace halvo
