#include "shell/launcher_core.hpp"

#include "diagnostics/crash_logs.hpp"
#include "diagnostics/log_methods.hpp"
#include "diagnostics/log_viewer.hpp"
#include "diagnostics/support.hpp"
#include "diagnostics/support_methods.hpp"
#include "platform/secret_key.hpp"
#include "release/release_methods.hpp"
#include "release/release_subsystem.hpp"
#include "service/service_methods.hpp"
#include "session/game_session.hpp"
#include "session/ipc_bridge.hpp"
#include "session/session_methods.hpp"
#include "service/service_subsystem.hpp"
#include "shell/browser.hpp"
#include "shell/log.hpp"
#include "shell/app_icons.hpp"
#include "shell/bridge/protocol.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "state/token_store.hpp"

namespace halvo {

LauncherCore::LauncherCore(AppHooks hooks, ServiceEndpoints endpoints)
    : protector_(makeDefaultDataProtector()),
      tokens_(std::make_unique<ProtectedTokenStore>(*protector_)),
      spotifyTokens_(std::make_unique<ProtectedSpotifyTokenStore>(*protector_)),
      config_(std::make_unique<ConfigStore>(*tokens_, *spotifyTokens_)) {
    if (!hooks.exchangePlayToken)
        hooks.exchangePlayToken = [this](const std::string& token) {
            return service_ ? service_->signIn().exchangePlayToken(token)
                            : LoginResult::failure("consume failed: sign-in is not available");
        };
    if (!hooks.gameRunning) hooks.gameRunning = [this] { return session_ && session_->IsGameRunning(); };
    if (!hooks.startIPCBridge)
        hooks.startIPCBridge = [this](ShellContext&) -> Result<void> { return ipc_ ? ipc_->start() : Result<void>{}; };
    app_ = std::make_unique<App>(*config_, playToken, context, std::move(hooks));

    auto service = ServiceSubsystem::create(
        *config_, [this](const std::string& url) { return openBrowser(context, url); },
        [this](std::string_view token) { app_->emitLauncherAuthenticationRequired(token); }, std::move(endpoints));
    if (service)
        service_ = std::move(*service);
    else
        logLine("startup: service client unavailable: " + service.error().message);

    app_->registerMethods(methods_);
    registerShellMethods(methods_, context);
    if (service_) {
        registerServiceMethods(methods_, *service_);
        release_ = std::make_unique<ReleaseSubsystem>(service_->transport(), service_->client(), service_->endpoints(),
                                                      context, installRoot());
        registerReleaseMethods(methods_, *release_);
        wireGameSession();
    }
    // The asset handler (item icons, news covers) plugs in here.
    router_ = std::make_unique<ShellRouter>(methods_, newBridgeKey(), nullptr);
}

LauncherCore::~LauncherCore() = default;

// The game session and what hangs off it: the client's IPC bridge, the crash
// relay, the log viewers and support. Needs the service and the releases.
void LauncherCore::wireGameSession() {
    ServiceClient& client = service_->client();
    const ServiceEndpoints& endpoints = service_->endpoints();
    ipc_ = std::make_unique<IPCBridge>(client, *config_, context, endpoints,
                                       [this] { return service_->signIn().currentUser().ID; });
    crashes_ = std::make_unique<CrashLogs>(client, *config_, context, endpoints, installRoot(), logPath());
    logs_ = std::make_unique<LogViewer>(client, *config_, endpoints, installRoot(), logPath());
    support_ = std::make_unique<Support>(client, *config_, endpoints, [this] { return ipc_->currentSessionUUID(); });

    GameSessionHooks hooks;
    hooks.startIPCBridge = [this] { return ipc_->start(); };
    hooks.ipcEndpoint = [this] { return ipc_->endpointForLaunch(); };
    hooks.reportJVMCrash = crashes_->crashReporter();
    session_ = std::make_unique<GameSession>(release_->environment(), *config_, context, SessionPaths::standard(),
                                             std::move(hooks));

    registerSessionMethods(methods_, *session_);
    registerLogMethods(methods_, *logs_, *crashes_);
    registerSupportMethods(methods_, *support_);
}

ShellHooks LauncherCore::shellHooks() {
    return ShellHooks{
        .startup = [this](ShellContext& ctx) { app_->startup(ctx); },
        .pageReady = [this] { app_->pageReady(); },
        .shutdown =
            [this] {
                if (release_) release_->shutdown();
                app_->shutdown();
                if (ipc_) ipc_->stop();
            },
    };
}

WindowOptions LauncherCore::windowOptions() {
    WindowOptions options;
    auto icon = appIconBytes(currentAppIconSeason(), "png");
    options.iconPng.assign(icon.begin(), icon.end());
    return options;
}

}  // namespace halvo
