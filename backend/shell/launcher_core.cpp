#include "shell/launcher_core.hpp"

#include "platform/secret_key.hpp"
#include "release/release_methods.hpp"
#include "release/release_subsystem.hpp"
#include "service/service_methods.hpp"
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
    }
    // The asset handler (item icons, news covers) plugs in here.
    router_ = std::make_unique<ShellRouter>(methods_, newBridgeKey(), nullptr);
}

LauncherCore::~LauncherCore() = default;

ShellHooks LauncherCore::shellHooks() {
    return ShellHooks{
        .startup = [this](ShellContext& ctx) { app_->startup(ctx); },
        .pageReady = [this] { app_->pageReady(); },
        .shutdown =
            [this] {
                if (release_) release_->shutdown();
                app_->shutdown();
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
