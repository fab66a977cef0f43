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

#include "base/error.hpp"
#include "base/json.hpp"
#include "release/manifest.hpp"
#include "shell/context.hpp"

namespace halvo {

namespace fs = std::filesystem;

struct UpdateStatus {
    std::string CurrentVersion;
    std::string ServerVersion;
    bool NeedsUpdate = false;
    bool Maintenance = false;
    std::string MaintenanceMsg;   // left out when empty
    std::string DownloadURL;      // left out when empty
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
    std::string ClientVersion;     // left out when empty
    std::int64_t ClientSize = 0;   // left out when 0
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
// waits, the executable path and the process exit.
struct SelfUpdateHooks {
    std::function<std::chrono::system_clock::time_point()> now;    // default: system clock
    std::function<void(std::chrono::milliseconds)> sleep;           // default: sleep_for
    std::function<Result<fs::path>()> executablePath;               // default: /proc/self/exe
    std::function<void()> endProcess;                               // default: _Exit(0)
    fs::path tempDir;                                               // default: the system temp folder
};

class LauncherUpdates {
public:
    LauncherUpdates(const ReleaseEnvironment& env, ContextSlot& context, fs::path installRoot,
                    SelfUpdateHooks hooks = {});

    // Bound methods.
    [[nodiscard]] Result<UpdateStatus> CheckForUpdate();
    [[nodiscard]] Result<void> PerformSelfUpdate();
    [[nodiscard]] LauncherStatus GetLauncherStatus();

    [[nodiscard]] Result<LauncherPayload> fetchLauncherAPI();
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
    ContextSlot& context_;
    fs::path installRoot_;
    SelfUpdateHooks hooks_;
    std::stop_source stop_;
};

// The swap script's text for a verified new file, the running executable and
// the process to wait for.
[[nodiscard]] std::string launcherSwapScript(const fs::path& newFile, const fs::path& executable, long waitForPid);

}  // namespace halvo
