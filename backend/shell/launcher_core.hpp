// Everything both shells share: the stores, `App`, the bound-method table and
// the request router. Built once by main; nothing here is a global.
#pragma once

#include <chrono>

#include <memory>

#include "host/host.hpp"
#include "release/self_update.hpp"
#include "service/service_client.hpp"
#include "shell/app.hpp"
#include "shell/deeplink.hpp"
#include "shell/entry.hpp"
#include "shell/router.hpp"
#include "shell/tray.hpp"

namespace halvo {

class DataProtector;
class TokenStore;
class SpotifyTokenStore;
class ConfigStore;
class ServiceSubsystem;
class ReleaseSubsystem;
class IPCBridge;
class GameSession;
class CrashLogs;
class LogViewer;
class Support;
class StaffTools;
class Spotify;
class LauncherAssetProxyHandler;

class LauncherCore {
public:
    // `endpoints`: where the service and the public web site are (the build's
    // hosts unless a test harness says otherwise).
    // `selfUpdate`: how a launcher update replaces the program (a test shell
    // points it away from itself).
    // `spotifySignInWindow`: how long a Spotify sign-in waits for the
    // browser (a test shell shortens it to see the wait end).
    explicit LauncherCore(AppHooks hooks = {}, ServiceEndpoints endpoints = ServiceEndpoints::fromBuildSettings(),
                          SelfUpdateHooks selfUpdate = {},
                          std::chrono::milliseconds spotifySignInWindow = std::chrono::seconds(300));
    ~LauncherCore();
    LauncherCore(const LauncherCore&) = delete;
    LauncherCore& operator=(const LauncherCore&) = delete;

    PendingPlayToken playToken;
    HostSlot context;

    [[nodiscard]] App& app() { return *app_; }
    [[nodiscard]] ConfigStore& config() { return *config_; }
    [[nodiscard]] MethodTable& methods() { return methods_; }
    [[nodiscard]] const ShellRouter& router() const { return *router_; }

    // The three lifecycle hooks wired to `App`.
    [[nodiscard]] ShellHooks shellHooks();

    // The window shell's tray; `startup` starts it with the menu's actions.
    // Without one (the browser test shell) there is no tray.
    void setTrayStarter(TrayStarter starter) { trayStarter_ = std::move(starter); }

    // The window options with the current season's icon.
    [[nodiscard]] static WindowOptions windowOptions();

private:
    void wireGameSession();
    [[nodiscard]] static std::string pageSettingsScript(const ServiceEndpoints& endpoints);
    [[nodiscard]] ShellResponse serveAsset(const ShellRequest& request) const;
    [[nodiscard]] TrayActions trayActions(Host& shell);

    std::unique_ptr<DataProtector> protector_;
    std::unique_ptr<TokenStore> tokens_;
    std::unique_ptr<SpotifyTokenStore> spotifyTokens_;
    std::unique_ptr<ConfigStore> config_;
    std::unique_ptr<App> app_;
    std::unique_ptr<ServiceSubsystem> service_;  // empty when libcurl could not be set up
    std::unique_ptr<ReleaseSubsystem> release_;  // with the service
    std::unique_ptr<IPCBridge> ipc_;             // with the service, as the rest
    std::unique_ptr<CrashLogs> crashes_;
    std::unique_ptr<LogViewer> logs_;
    std::unique_ptr<Support> support_;
    std::unique_ptr<GameSession> session_;
    std::unique_ptr<StaffTools> staff_;  // with the service
    std::unique_ptr<Spotify> spotify_;   // with the service
    std::unique_ptr<LauncherAssetProxyHandler> assets_;  // with the service: item icons, news covers, GetNews
    MethodTable methods_;
    std::string pageSettings_;
    std::unique_ptr<ShellRouter> router_;
    TrayStarter trayStarter_;
};

}  // namespace halvo
