// The game client's launch and supervision: the Play button (repair the
// runtime, verify and update the client, prepare the cache, then start
// Java), the tray's direct launch, the watcher that reports the client's end
// and files a crash report for an abnormal one, and the forced stop.
//
// Only one client runs at a time and only one launch is under way at a
// time: the play-request flag refuses a second Play at once, the launch
// mutex keeps the start itself single. Lock order: the launch mutex first,
// then the client-install lock (clientInstallLock()) for the recovery steps.
//
// Linux: the client is `jre/bin/java`, started with posix_spawn in a new
// session, in the install root, with the launcher's environment and its
// standard streams on /dev/null. A client killed by a signal has no exit
// code; the watcher reports it as 128 + the signal number, as shells do, so
// a forced stop (SIGKILL) ends with 137 and, being non-zero, files a crash
// report.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "host/host.hpp"
#include "release/manifest.hpp"
#include "state/config.hpp"

namespace halvo {

namespace fs = std::filesystem;

// Where the launch finds and puts things. `standard()` takes them from the
// install layout (the home folder as it is at the call).
struct SessionPaths {
    fs::path installRoot;
    fs::path jarPath;
    fs::path javaPath;
    fs::path cacheDir;

    [[nodiscard]] static SessionPaths standard();
};

// What the launch needs from the IPC bridge and the crash reports. Every
// member may be empty; an empty one is skipped.
struct GameSessionHooks {
    // Starts the bridge (nothing when it already runs). Its failure does not
    // stop a launch.
    std::function<Result<void>()> startIPCBridge;
    // The bridge's port and the token for this launch; nullopt (or port 0)
    // while there is no bridge.
    std::function<std::optional<std::pair<int, std::string>>()> ipcEndpoint;
    // Called on a thread of its own when the client ended with a non-zero
    // code, with that code and the client's start time.
    std::function<void(int exitCode, std::chrono::system_clock::time_point started)> reportJVMCrash;
};

// The process-wide launch state. Lives for the process; `env` (and the
// transport and client it refers to), `config` and `context` must outlive
// it. Every member is safe from any thread. A client still running when the
// object is destroyed keeps running, and its end is no longer reported.
class GameSession {
public:
    GameSession(const ReleaseEnvironment& env, ConfigStore& config, HostSlot& context,
                SessionPaths paths = SessionPaths::standard(), GameSessionHooks hooks = {});
    ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Bound methods. PlayGame runs on a worker thread and can take minutes;
    // its errors are the texts shown under the Play button.
    [[nodiscard]] Result<void> PlayGame();
    [[nodiscard]] Result<void> StopGame();
    [[nodiscard]] bool IsGameRunning() const;

    // The tray's play entry: guard, launch, release; no preparation.
    [[nodiscard]] Result<void> launchGame();

    // The play guard. Errors: "game is already running", "game launch is
    // already in progress". Every success is paired with finishPlayRequest.
    [[nodiscard]] Result<void> beginPlayRequest();
    void finishPlayRequest();

    // Starts the prepared client under the launch mutex; succeeds once the
    // process runs and its watcher is started. A client that fails
    // verification is never started.
    [[nodiscard]] Result<void> launchPreparedGame();

    // The setting properties handed to the client, in their fixed order.
    [[nodiscard]] std::vector<std::string> launcherSettingsAsJVMArgs() const;
    // The whole argument list after the executable: heap sizes, IPC
    // properties (only with a bridge port), settings, "-jar" and the jar.
    [[nodiscard]] std::vector<std::string> jvmArguments() const;

    // Kills the running client, if any. The running flag is cleared by the
    // watcher when it sees the end, not here.
    [[nodiscard]] Result<void> stopGame();

    [[nodiscard]] const ReleaseEnvironment& environment() const { return env_; }
    [[nodiscard]] HostSlot& context() const { return context_; }
    [[nodiscard]] const SessionPaths& paths() const { return paths_; }

private:
    // State a watcher may still reach after this object is gone: the lock
    // that orders a kill before the reap of the same process, and the mark
    // that tells a late watcher to report nothing.
    struct Shared {
        std::mutex processMutex;
        bool abandoned = false;
    };

    [[nodiscard]] Result<void> verifyClientForLaunch();
    // Runs on a thread of its own; touches this object only while `shared`
    // says it still exists.
    void watchGame(const std::shared_ptr<Shared>& shared, pid_t pid, std::chrono::system_clock::time_point started);

    const ReleaseEnvironment& env_;
    ConfigStore& config_;
    HostSlot& context_;
    SessionPaths paths_;
    GameSessionHooks hooks_;

    std::atomic<bool> gameRunning_{false};
    std::atomic<int> playRequest_{0};
    std::atomic<pid_t> process_{0};  // 0: none stored
    std::mutex launchMutex_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace halvo
