/*
 * Builds the launcher's long-lived objects in dependency order and gives the shell what it runs
 * on: a router, life-cycle hooks and tray actions. The constructor makes the token stores and
 * configuration first, then the App, then the service client, and after that whatever needs the
 * service. If the client cannot be created, those later members stay null and their methods are
 * not registered, so the callbacks that can run without it test the pointer first. Callbacks
 * capture `this`, so the core has to outlive whatever may still call them.
 */
#include "shell/launcher_core.hpp"

#include <thread>

#include "base/log.hpp"
#include "base/url.hpp"
#include "bridge/protocol.hpp"
#include "diagnostics/crash_logs.hpp"
#include "diagnostics/log_methods.hpp"
#include "diagnostics/log_viewer.hpp"
#include "diagnostics/support.hpp"
#include "diagnostics/support_methods.hpp"
#include "music/music_methods.hpp"
#include "platform/secret_key.hpp"
#include "release/release_methods.hpp"
#include "release/release_subsystem.hpp"
#include "service/service_methods.hpp"
#include "service/service_subsystem.hpp"
#include "session/game_session.hpp"
#include "session/ipc_bridge.hpp"
#include "session/session_methods.hpp"
#include "shell/app_icons.hpp"
#include "shell/asset_proxy.hpp"
#include "shell/browser.hpp"
#include "shell/embedded_files.hpp"
#include "staff/staff_methods.hpp"
#include "staff/staff_tools.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "state/token_store.hpp"

namespace halvo {
namespace {

// The Spotify link as the product runs it: the listener on port 53123, and
// the launcher's own serif face on the page the browser shows afterwards.
SpotifyOptions spotifyOptions(std::chrono::milliseconds signInWindow) {
    SpotifyOptions options;
    options.authWindow = signInWindow;
    // A build without this font leaves serifFont at its default instead of failing.
    if (auto font = findEmbeddedFile("assets/fonts/instrument-serif-latin-400-normal.woff2"))
        options.serifFont = font->bytes;
    return options;
}

}  // namespace

// Members initialise in the order the class declares them, not the order written here: protector_
// has to be declared before both token stores, and those before config_, because each initialiser
// dereferences the earlier ones.
LauncherCore::LauncherCore(AppHooks hooks, ServiceEndpoints endpoints, SelfUpdateHooks selfUpdate,
                           std::chrono::milliseconds spotifySignInWindow)
    : protector_(makeDefaultDataProtector()),
      tokens_(std::make_unique<ProtectedTokenStore>(*protector_)),
      spotifyTokens_(std::make_unique<ProtectedSpotifyTokenStore>(*protector_)),
      config_(std::make_unique<ConfigStore>(*tokens_, *spotifyTokens_)) {
    // Defaults fill only the hooks the caller left empty, so a test can replace one and keep the
    // rest. They look at service_, session_ and ipc_ when called, not now: none of these exists
    // yet, and without a service none ever will.
    if (!hooks.exchangePlayToken)
        hooks.exchangePlayToken = [this](const std::string& token, const AccountSwitchQuestion& confirmSwitch) {
            return service_ ? service_->signIn().exchangePlayToken(token, confirmSwitch)
                            : LoginResult::failure("consume failed: sign-in is not available");
        };
    if (!hooks.gameRunning) hooks.gameRunning = [this] { return session_ && session_->IsGameRunning(); };
    // Having no bridge counts as success, so a launcher without the service does not report a
    // bridge error at start-up.
    if (!hooks.startIPCBridge)
        hooks.startIPCBridge = [this](Host&) -> Result<void> { return ipc_ ? ipc_->start() : Result<void>{}; };
    if (!hooks.startTray)
        hooks.startTray = [this](Host& ctx) {
            // trayStarter_ is read when the hook runs, which lets launcherMain set it after
            // construction, as long as that happens before start-up.
            if (trayStarter_) trayStarter_(ctx, trayActions(ctx));
        };
    if (!hooks.startAppIconClock)
        hooks.startAppIconClock = [](Host& ctx) { return startAppIconClock(AppIconSteps::standard(ctx)); };
    if (!hooks.fetchCurrentUser)
        hooks.fetchCurrentUser = [this](const std::string& token) -> Result<User> {
            if (!service_) return fail("sign-in is not available");
            return service_->signIn().revalidateToken(token);
        };
    // Takes the hooks by move, so every default must be filled in above this line. The App also
    // precedes the service client, whose authentication callback calls into app_.
    app_ = std::make_unique<App>(*config_, playToken, context, std::move(hooks));

    auto service = ServiceSubsystem::create(
        *config_, [this](const std::string& url) { return openBrowser(context, url); },
        [this](std::string_view token) { app_->emitLauncherAuthenticationRequired(token); }, std::move(endpoints));
    // Failure here is not fatal: the launcher still opens, with only the App's and the shell's own
    // methods registered.
    if (service)
        service_ = std::move(*service);
    else
        logLine("startup: service client unavailable: " + service.error().message);

    app_->registerMethods(methods_);
    registerShellMethods(methods_, context);
    if (service_) {
        registerServiceMethods(methods_, *service_);
        // Has to exist before wireGameSession(), which dereferences release_ to get the session's
        // environment.
        release_ = std::make_unique<ReleaseSubsystem>(service_->transport(), service_->client(), service_->endpoints(),
                                                      context, installRoot(), std::move(selfUpdate));
        registerReleaseMethods(methods_, *release_);
        wireGameSession();
        assets_ = newLauncherAssetProxyHandlerWithItemBase(service_->transport(),
                                                           service_->endpoints().web("/assets/icons/items-cache/"),
                                                           service_->client(), service_->endpoints());
        registerAssetMethods(methods_, *assets_);
        staff_ = std::make_unique<StaffTools>(
            service_->client(), *config_, context, service_->endpoints(),
            [this](const std::vector<std::string>& names) { return service_->signIn().requireFreshPermissions(names); },
            [this] { return service_->signIn().currentUser(); });
        registerStaffMethods(methods_, *staff_);
        spotify_ = std::make_unique<Spotify>(
            service_->plainTransport(), *config_, context, [this] { return service_->signIn().currentUser(); },
            [this](const std::string& url) { return openBrowser(context, url); },
            SpotifyEndpoints::fromBuildSettings(service_->endpoints()), spotifyOptions(spotifySignInWindow));
        registerMusicMethods(methods_, *spotify_);
    }
    setIsolationWebOrigin(service_ ? service_->endpoints().webBase : ServiceEndpoints::fromBuildSettings().webBase);
    pageSettings_ = pageSettingsScript(service_ ? service_->endpoints() : ServiceEndpoints::fromBuildSettings());
    // Made after all methods are registered. The callback returns to serveAsset, which reads
    // pageSettings_, spotify_ and assets_, so these are set by now.
    router_ = std::make_unique<ShellRouter>(methods_, newBridgeKey(), [this](const ShellRequest& request) {
        return serveAsset(request);
    });
}

// Defaulted here, where the includes make the types behind the unique_ptr members complete, as
// deleting them requires. launcherMain leaves through _Exit and does not run it.
LauncherCore::~LauncherCore() = default;

// "js/build-settings.js": where the page finds the public web site and the
// service. Made from the endpoints in use, so a test harness pointing the
// launcher elsewhere gets a page that agrees.
std::string LauncherCore::pageSettingsScript(const ServiceEndpoints& endpoints) {
    auto hostOf = [](const std::string& base) {
        auto start = base.find("://");
        return start == std::string::npos ? base : base.substr(start + 3);
    };
    Json settings = {
        {"WEB_HOST", endpoints.webHost()},
        {"WEB_ORIGIN", endpoints.webBase},
        {"SERVICE_HOST", hostOf(endpoints.serviceBase)},
        {"SERVICE_ORIGIN", endpoints.serviceBase},
    };
    std::string out = "// Generated by the launcher for this run.\n";
    // dump() quotes and escapes each value as a JSON string, which is also a valid JavaScript
    // literal, so a quote or backslash in an endpoint cannot break the module.
    for (const auto& [name, value] : settings.items()) out += "export const " + name + " = " + value.dump() + ";\n";
    return out;
}

// Requests the embedded page files do not answer. Only GET reaches the
// launcher's own files and images: any other method on any path answers 405
// (the bridge's POST never comes here).
ShellResponse LauncherCore::serveAsset(const ShellRequest& request) const {
    if (request.method == "GET" && request.path == "/js/build-settings.js") {
        ShellResponse out;
        out.setHeader("Content-Type", "text/javascript; charset=utf-8");
        // The text depends on this run's endpoints, so a stored copy has to be revalidated before
        // the page reuses it.
        out.setHeader("Cache-Control", "no-cache");
        out.body = pageSettings_;
        return out;
    }
    if (spotify_ && request.method == "GET" && request.path == kAlbumArtPath) {
        // A missing "u" is passed on as an empty string, leaving the verdict to albumArt. An error
        // marked missingFile becomes 404, any other 502.
        auto art = spotify_->albumArt(firstQueryValue(parseQuery(request.query), "u").value_or(""));
        if (!art) return art.error().missingFile ? notFoundResponse() : plainTextResponse(502, art.error().message);
        ShellResponse out;
        out.setHeader("Content-Type", art->contentType);
        out.body = std::move(art->bytes);
        return out;
    }
    // The image proxy: item icons and news covers.
    if (assets_) return assets_->ServeHTTP(request);
    // Reached only while assets_ is null, that is without a service; otherwise the proxy has
    // already given the answer, whatever the method.
    if (request.method != "GET") {
        ShellResponse refused = statusTextResponse(405);
        refused.setHeader("Allow", "GET");
        return refused;
    }
    return notFoundResponse();
}

// The game session and what hangs off it: the client's IPC bridge, the crash
// relay, the log viewers and support. Needs the service and the releases.
void LauncherCore::wireGameSession() {
    // Both service_ and release_ are dereferenced unchecked, so call this only from the
    // constructor's service branch, once release_ is set.
    ServiceClient& client = service_->client();
    const ServiceEndpoints& endpoints = service_->endpoints();
    // The user's ID is looked up through the callback at each call, so the bridge follows a change
    // of account.
    ipc_ = std::make_unique<IPCBridge>(client, *config_, context, endpoints,
                                       [this] { return service_->signIn().currentUser().ID; });
    crashes_ = std::make_unique<CrashLogs>(client, *config_, context, endpoints, installRoot(), logPath());
    crashes_->setToast([this](const std::string& title, const std::string& body) { app_->showToast(title, body); });
    logs_ = std::make_unique<LogViewer>(client, *config_, endpoints, installRoot(), logPath());
    support_ = std::make_unique<Support>(client, *config_, endpoints, [this] { return ipc_->currentSessionUUID(); });

    GameSessionHooks hooks;
    // Calls start() on the same bridge as the App's default hook, so both routes share one ipc_.
    hooks.startIPCBridge = [this] { return ipc_->start(); };
    hooks.ipcEndpoint = [this] { return ipc_->endpointForLaunch(); };
    // Unlike the two lambdas above, crashReporter() is called right now, so crashes_ must already
    // exist.
    hooks.reportJVMCrash = crashes_->crashReporter();
    session_ = std::make_unique<GameSession>(release_->environment(), *config_, context, SessionPaths::standard(),
                                             std::move(hooks));

    registerSessionMethods(methods_, *session_);
    registerLogMethods(methods_, *logs_, *crashes_);
    registerSupportMethods(methods_, *support_);
}

TrayActions LauncherCore::trayActions(Host& shell) {
    // Copied, as the service may be absent and the build settings then stand in.
    ServiceEndpoints endpoints = service_ ? service_->endpoints() : ServiceEndpoints::fromBuildSettings();
    TrayActions actions;
    actions.webHost = endpoints.webHost();
    // The window actions hold `shell` by reference: the host must live as long as the tray can
    // call them.
    actions.showLauncher = [&shell] {
        shell.showWindow();
        shell.restoreWindow();
    };
    actions.playHalvo = [this] {
        // The launch verifies the client before it starts it: not on the UI
        // thread.
        std::thread([this] {
            // The detached thread uses session_ and app_ with nobody waiting for it, so the core
            // must not be destroyed while a launch runs. A missing session takes the same path as
            // a failed launch and ends in the toast.
            Result<void> launched = session_ ? session_->launchGame() : fail("the game session is not available");
            if (!launched) app_->showToast("Can't launch Halvo", launched.error().message);
        }).detach();
    };
    // The address is worked out now and kept by value, because `endpoints` is a local that is gone
    // when the menu item is clicked.
    actions.openOnWeb = [this, home = endpoints.web("/")] {
        if (auto opened = openBrowser(context, home); !opened) logLine("tray: " + opened.error().message);
    };
    actions.quitLauncher = [&shell] { shell.quit(); };
    return actions;
}

ShellHooks LauncherCore::shellHooks() {
    return ShellHooks{
        .startup = [this](Host& ctx) { app_->startup(ctx); },
        .pageReady = [this] { app_->pageReady(); },
        .shutdown =
            [this] {
                // The bridge stops last, after the App, whose default hook can start it. release_
                // and ipc_ are null when the service client could not be created.
                if (release_) release_->shutdown();
                app_->shutdown();
                if (ipc_) ipc_->stop();
            },
    };
}

WindowOptions LauncherCore::windowOptions() {
    WindowOptions options;
    // The season is read once per call, so the options carry the icon that fits the moment of
    // launch; the other fields keep their defaults. assign() copies the bytes, and the options own
    // them.
    auto icon = appIconBytes(currentAppIconSeason(), "png");
    options.iconPng.assign(icon.begin(), icon.end());
    return options;
}

}  // namespace halvo
