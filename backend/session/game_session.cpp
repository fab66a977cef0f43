/*
 * Brings the game's files up to date, starts it as a detached Java process and watches it until it
 * ends. PlayGame claims the single play request, fetches a missing runtime, updates the client,
 * prepares the cache and launches; launchGame goes straight to the launch. Both end in
 * launchPreparedGame, which verifies the client and hands the child to a watcher thread. The
 * watcher and stopGame share processMutex, so a signal goes out only while the process number
 * still belongs to the game.
 */
#include "session/game_session.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "platform/posix_file.hpp"
#include "platform/process_info.hpp"
#include "release/client_install.hpp"
#include "release/progress.hpp"
#include "release/runtime.hpp"
#include "state/paths.hpp"

namespace halvo {

namespace {

constexpr std::string_view kRuntimeTitle = "Java runtime";
constexpr std::string_view kClientTitle = "Halvo.jar";
constexpr std::string_view kCacheTitle = "Game cache";

// Only an answer of "does not exist" counts as missing: a folder we may not
// read is left for the later steps to report.
bool definitelyMissing(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

// Releases the play-request flag on every return of a guarded launch.
class PlayRequestRelease {
public:
    // Create it only after beginPlayRequest has succeeded; made earlier, a refused second launch
    // would free the claim of the first.
    explicit PlayRequestRelease(GameSession& session) : session_(session) {}
    ~PlayRequestRelease() { session_.finishPlayRequest(); }
    PlayRequestRelease(const PlayRequestRelease&) = delete;
    PlayRequestRelease& operator=(const PlayRequestRelease&) = delete;

private:
    GameSession& session_;
};

}  // namespace

SessionPaths SessionPaths::standard() {
    return {halvo::installRoot(), clientJarPath(), javaBinPath(), clientCacheDir()};
}

GameSession::GameSession(const ReleaseEnvironment& env, ConfigStore& config, HostSlot& context, SessionPaths paths,
                         GameSessionHooks hooks)
    : env_(env), config_(config), context_(context), paths_(std::move(paths)), hooks_(std::move(hooks)) {}

// The watcher thread is detached and may outlive this object. It tests `abandoned` under the same
// mutex before touching any member, so destruction either waits for an exit being handled or makes
// the watcher return early. The game itself keeps running.
GameSession::~GameSession() {
    std::lock_guard lock(shared_->processMutex);
    shared_->abandoned = true;
}

bool GameSession::IsGameRunning() const {
    return gameRunning_.load();
}

// On success the caller owns the claim and must give it back through finishPlayRequest.
Result<void> GameSession::beginPlayRequest() {
    if (gameRunning_.load()) return fail("game is already running");
    int idle = 0;
    // Of two callers at once, only one finds 0 and turns it into 1; the other fails without
    // waiting.
    if (!playRequest_.compare_exchange_strong(idle, 1)) return fail("game launch is already in progress");
    // A launch that finished between the first look and the claim.
    if (gameRunning_.load()) {
        // Given back by hand, because the caller creates its release guard only after this method
        // succeeds.
        playRequest_.store(0);
        return fail("game is already running");
    }
    return {};
}

void GameSession::finishPlayRequest() {
    playRequest_.store(0);
}

Result<void> GameSession::PlayGame() {
    HALVO_TRY(beginPlayRequest());
    PlayRequestRelease release(*this);

    std::error_code ignored;
    // The error_code overload keeps a failure from throwing; a folder that already exists is no
    // error.
    fs::create_directories(paths_.installRoot, ignored);

    if (definitelyMissing(paths_.javaPath)) {
        emitLoader(context_, "jre", kRuntimeTitle, "Fetching — was purged or missing", 0, false, "");
        if (auto runtime = ensureJRE(env_, paths_.installRoot, paths_.javaPath, loaderSink(context_, "jre"));
            !runtime) {
            const std::string& text = runtime.error().message;
            // A failed step also reports 100 and finished; the last argument carries the error
            // text and is empty on success.
            emitLoader(context_, "jre", kRuntimeTitle, text, 100, true, text);
            return failWrapped("JRE fetch failed", runtime.error());
        }
        emitLoader(context_, "jre", kRuntimeTitle, "Installed · Temurin 21", 100, true, "");
    }

    emitLoader(context_, "client", kClientTitle, "Checking for updates", 0, false, "");
    // Without the service the installed client is still checked and used.
    std::optional<LauncherPayloadFull> payload;
    if (auto fetched = fetchLauncherAPIFull(env_)) payload = std::move(*fetched);
    auto client = ensureClient(env_, paths_.installRoot, paths_.jarPath, payload ? &*payload : nullptr,
                               loaderSink(context_, "client"));
    if (!client) {
        const std::string& text = client.error().message;
        logLine(fmt::format("PlayGame: {} verification/update failed: {}", "Halvo client", text));
        emitLoader(context_, "client", kClientTitle, text, 100, true, text);
        return failWrapped(fmt::format("{} verification failed", "Halvo.jar"), client.error());
    }
    // The version that launches: a refused update leaves the previous one.
    emitLoader(context_, "client", kClientTitle, clientReadyText(*client, payload ? &*payload : nullptr), 100, true, "");

    if (auto cache = ensureCache(paths_.cacheDir, loaderSink(context_, "cache")); !cache) {
        const std::string& text = cache.error().message;
        emitLoader(context_, "cache", kCacheTitle, text, 100, true, text);
        return failWrapped("game cache root failed", cache.error());
    }
    emitLoader(context_, "cache", kCacheTitle,
               cacheLooksPopulated(paths_.cacheDir) ? "Client-managed · local cache present"
                                                    : "Client-managed · hydrates on launch",
               100, true, "");

    // The play request is still held here, so no other launch can slip in between the preparation
    // and the start.
    return launchPreparedGame();
}

// Repairs neither the runtime nor a missing jar; launchPreparedGame refuses with a hint to use
// Play instead.
Result<void> GameSession::launchGame() {
    HALVO_TRY(beginPlayRequest());
    PlayRequestRelease release(*this);
    return launchPreparedGame();
}

// The usual case verifies once and takes no lock. Otherwise the recovery copy is tried first and
// the bundled client second, and each counts only if the installed bundle verifies afterwards.
Result<void> GameSession::verifyClientForLaunch() {
    auto first = readTrustedClientBundle(env_, paths_.installRoot);
    if (first) return {};
    // The recovery steps write the bundle, so they wait for any install of
    // the post-login flow. Looking again under the lock first keeps a client
    // that such an install just finished from being replaced by an older
    // recovery copy.
    std::lock_guard install(clientInstallLock());
    if (readTrustedClientBundle(env_, paths_.installRoot)) return {};
    if (auto restored = restoreRecoveryClient(env_, paths_.installRoot); restored && *restored)
        if (readTrustedClientBundle(env_, paths_.installRoot)) return {};
    if (auto seeded = seedBundledClient(env_, env_.payloadRoot, paths_.jarPath); seeded && *seeded)
        if (readTrustedClientBundle(env_, paths_.installRoot)) return {};
    // Reports the first error, which tells what was wrong with the installed client before any
    // repair was tried.
    return failWrapped("Halvo.jar failed mandatory release verification", first.error());
}

Result<void> GameSession::launchPreparedGame() {
    // Held from the running check until gameRunning_ is set, so two launches cannot both spawn a
    // game.
    std::lock_guard launch(launchMutex_);
    if (gameRunning_.load()) return fail("game is already running");
    if (definitelyMissing(paths_.javaPath))
        return fail(fmt::format("Java runtime not found at {} — Play first to repair the bundled runtime",
                                paths_.javaPath.string()));
    if (definitelyMissing(paths_.jarPath))
        return fail(
            fmt::format("Halvo.jar not found at {} — Play first to trigger ensureClient (downloads from {}/Halvo.jar)",
                        paths_.jarPath.string(), env_.endpoints.serviceBase));
    HALVO_TRY(verifyClientForLaunch());

    // Must come before jvmArguments, which asks for the bridge's port and token. A bridge that
    // fails to start does not stop the launch.
    if (hooks_.startIPCBridge) (void)hooks_.startIPCBridge();

    auto child = spawnDetached(paths_.javaPath, jvmArguments(), paths_.installRoot);
    if (!child) return failWrapped("could not spawn Java", child.error());
    const pid_t pid = *child;

    // Both values are set before the watcher starts. Set later, they could overwrite what the
    // watcher cleared for a game that exited at once, and it would seem to run forever.
    gameRunning_.store(true);
    process_.store(pid);
    const auto started = std::chrono::system_clock::now();
    logLine(fmt::format("launched game: pid={}", pid));
    if (Host* context = context_.get()) context->emit("game:started", Json{{"pid", pid}});
    // The thread gets its own reference to Shared, so the mutex and the flag exist even after the
    // session is gone.
    std::thread([this, shared = shared_, pid, started] { watchGame(shared, pid, started); }).detach();
    return {};
}

// Values out of range are left out, not clamped: a font size of 10 to 20 is passed, 9 or 21 is
// not. All values come from one snapshot, so a change made meanwhile cannot mix old and new
// settings.
std::vector<std::string> GameSession::launcherSettingsAsJVMArgs() const {
    const LauncherConfig c = config_.snapshot();
    std::vector<std::string> args;
    if (c.MusicVolume >= 0 && c.MusicVolume <= 100)
        args.push_back(fmt::format("-Dhalvo.musicVolume={}", c.MusicVolume));
    if (c.SfxVolume >= 0 && c.SfxVolume <= 100) args.push_back(fmt::format("-Dhalvo.sfxVolume={}", c.SfxVolume));
    if (!c.Font.empty()) args.push_back("-Dhalvo.uiFont=" + c.Font);
    if (c.FontSize >= 10 && c.FontSize <= 20) args.push_back(fmt::format("-Dhalvo.fontSize={}", c.FontSize));
    if (c.FontShadow >= 0) args.push_back(fmt::format("-Dhalvo.fontShadow={}", c.FontShadow));
    // The separate Set flag tells a chosen "false" from a choice never made, which the bool alone
    // could not.
    if (c.AnimationsSet) args.push_back("-Dhalvo.animations=" + boolText(c.Animations));
    if (!c.PerformanceHotkey.empty()) args.push_back("-Dhalvo.perfHotkey=" + c.PerformanceHotkey);
    args.push_back("-Dhalvo.devOverlay=" + boolText(c.DevOverlayDetails));
    if (c.KeyboardShortcutsSet) args.push_back("-Dhalvo.keyboardShortcuts=" + boolText(c.KeyboardShortcuts));
    if (!c.ViewportFPS.empty()) args.push_back("-Dhalvo.viewportFPS=" + c.ViewportFPS);
    args.push_back("-Dhalvo.modelTweening=" + boolText(c.ModelTweening));
    if (!c.ThemeColor.empty()) args.push_back("-Dhalvo.themeColor=" + c.ThemeColor);
    if (!c.ThemeAccentColor.empty()) args.push_back("-Dhalvo.themeAccentColor=" + c.ThemeAccentColor);
    args.push_back("-Dhalvo.dynamicAccent=" + boolText(c.DynamicAccent));
    return args;
}

// Every option must stand before "-jar", because Java hands whatever follows the jar's path to the
// game as program arguments. A heap of 1024 and 4096 gives -Xms1024m and -Xmx4096m.
std::vector<std::string> GameSession::jvmArguments() const {
    const auto [heapMin, heapMax] =
        config_.read([](const LauncherConfig& c) { return std::pair(c.HeapMin(), c.HeapMax()); });
    std::vector<std::string> args{fmt::format("-Xms{}m", heapMin), fmt::format("-Xmx{}m", heapMax)};
    // Port 0 means there is no endpoint, and then neither the token nor the port is passed.
    if (hooks_.ipcEndpoint)
        if (auto endpoint = hooks_.ipcEndpoint(); endpoint && endpoint->first != 0) {
            args.push_back("-Dhalvo.ipcToken=" + endpoint->second);
            args.push_back(fmt::format("-Dhalvo.ipcPort={}", endpoint->first));
        }
    for (std::string& setting : launcherSettingsAsJVMArgs()) args.push_back(std::move(setting));
    args.push_back("-jar");
    args.push_back(paths_.jarPath.string());
    return args;
}

void GameSession::watchGame(const std::shared_ptr<Shared>& shared, pid_t pid,
                            std::chrono::system_clock::time_point started) {
    // Wait without reaping: until the reap below, the process number cannot
    // be reused, so a kill sent under the process mutex never reaches
    // another process.
    siginfo_t info{};
    int rc = 0;
    do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    while (rc != 0 && errno == EINTR);
    // Saved at once, since later calls may overwrite errno.
    const int waitError = rc == 0 ? 0 : errno;

    std::lock_guard lock(shared->processMutex);
    if (waitError == 0) {
        int status = 0;
        // The child has already ended, so this returns without a real wait while the mutex is
        // held. It comes before the `abandoned` test, so the child is reaped even when the session
        // is gone.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (shared->abandoned) return;

    gameRunning_.store(false);
    process_.store(0);
    // Stays -1 when the wait itself failed and no exit status is known.
    int exitCode = -1;
    std::string error = "ok";
    if (waitError != 0) {
        error = osError("wait", fmt::format("pid {}", pid), waitError).message;
    } else if (info.si_code == CLD_EXITED) {
        exitCode = info.si_status;
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        // The shell's convention for death by signal: SIGKILL is 9, so a game ended by stopGame
        // reports 137.
        exitCode = 128 + info.si_status;
    }
    logLine(fmt::format("game exited: code={} err={}", exitCode, error));
    // Any code but 0 is reported, including 137 and -1. The hook is copied into its own thread, so
    // a slow report neither holds processMutex nor depends on this session.
    if (exitCode != 0 && hooks_.reportJVMCrash)
        std::thread([report = hooks_.reportJVMCrash, exitCode, started] { report(exitCode, started); }).detach();
    if (Host* context = context_.get())
        context->emit("game:stopped", Json{{"exit_code", exitCode}, {"error", error}});
}

// Only sends the signal. The watcher clears the state and emits "game:stopped", so IsGameRunning
// may still be true just after this returns. With no game running it succeeds and does nothing.
// SIGKILL cannot be caught, so the game gets no chance to clean up.
Result<void> GameSession::stopGame() {
    std::lock_guard lock(shared_->processMutex);
    const pid_t pid = process_.load();
    if (pid == 0) return {};
    logLine(fmt::format("stopping game: pid={}", pid));
    if (::kill(pid, SIGKILL) != 0) return std::unexpected(osError("kill", fmt::format("pid {}", pid), errno));
    return {};
}

Result<void> GameSession::StopGame() {
    return stopGame();
}

}  // namespace halvo
