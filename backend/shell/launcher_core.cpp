#include "shell/launcher_core.hpp"

#include "platform/secret_key.hpp"
#include "shell/app_icons.hpp"
#include "shell/bridge/protocol.hpp"
#include "state/config.hpp"
#include "state/token_store.hpp"

namespace halvo {

LauncherCore::LauncherCore(AppHooks hooks)
    : protector_(makeDefaultDataProtector()),
      tokens_(std::make_unique<ProtectedTokenStore>(*protector_)),
      spotifyTokens_(std::make_unique<ProtectedSpotifyTokenStore>(*protector_)),
      config_(std::make_unique<ConfigStore>(*tokens_, *spotifyTokens_)),
      app_(std::make_unique<App>(*config_, playToken, context, std::move(hooks))) {
    app_->registerMethods(methods_);
    registerShellMethods(methods_, context);
    // The asset handler (item icons, news covers) plugs in here.
    router_ = std::make_unique<ShellRouter>(methods_, newBridgeKey(), nullptr);
}

LauncherCore::~LauncherCore() = default;

ShellHooks LauncherCore::shellHooks() {
    return ShellHooks{
        .startup = [this](ShellContext& ctx) { app_->startup(ctx); },
        .pageReady = [this] { app_->pageReady(); },
        .shutdown = [this] { app_->shutdown(); },
    };
}

WindowOptions LauncherCore::windowOptions() {
    WindowOptions options;
    auto icon = appIconBytes(currentAppIconSeason(), "png");
    options.iconPng.assign(icon.begin(), icon.end());
    return options;
}

}  // namespace halvo
