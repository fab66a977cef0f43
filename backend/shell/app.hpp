// `App`: the one object bound to the page. Its methods run on the shell's
// worker threads, several at once; each returns a value or an error whose
// text the page's promise rejects with.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "bridge/method_table.hpp"
#include "host/host.hpp"
#include "service/login_types.hpp"
#include "shell/deeplink.hpp"

namespace halvo {

class ConfigStore;
class HandoffListener;

// What App needs from subsystems that arrive later; each may be empty.
struct AppHooks {
    // True while a game client runs (the close button then only hides).
    std::function<bool()> gameRunning;
    // Exchanges a play token for a session (sign-in), asking `confirmSwitch`
    // before it replaces another signed-in account. Empty: deep links cannot
    // be consumed yet.
    std::function<LoginResult(const std::string& playToken, const AccountSwitchQuestion& confirmSwitch)>
        exchangePlayToken;
    // Background services started by `startup` after the handoff listener.
    std::function<Result<void>(Host&)> startIPCBridge;
    std::function<void(Host&)> startTray;
    // Page ready: the seasonal icon clock. Returns its cancel action.
    std::function<std::function<void()>(Host&)> startAppIconClock;
    // Asks the service who holds `token` (GET "/api/launcher/me"). Empty:
    // the developer tools cannot be verified and stay closed.
    std::function<Result<User>(const std::string& token)> fetchCurrentUser;
};

class App {
public:
    App(ConfigStore& config, PendingPlayToken& playToken, HostSlot& contextSlot, AppHooks hooks = {});
    ~App();

    // Lifecycle hooks, called by the window shell.
    void startup(Host& context);
    void pageReady();
    void shutdown();

    // Bound methods.
    std::string RequestClose();
    void ShowWindow();
    void SetLastTab(std::string name);
    std::string LastTab();
    std::string Version();
    void LogFrontendError(std::string message);
    Result<std::string> SaveLogTail(std::string text);
    void ShowPrivacyNoticeIfNeeded();
    Result<void> OpenExternal(std::string url);
    // The pending play token's sign-in. A session for another account than
    // the signed-in one is used only after the player agreed in a question
    // dialog ("Sign in as X instead of Y?", buttons kSwitchAccountButton and
    // kKeepAccountButton); see SignIn::exchangePlayToken.
    LoginResult ConsumeDeepLink();
    void ShowToast(std::string title, std::string body);
    // Verifies "game.devtools" with the service on every call, then opens
    // the web view's developer tools.
    Result<void> OpenDeveloperTools();
    Json LoadConfig();
    Result<Json> SaveSettings(Json update);
    Result<std::string> SaveAppearanceTheme(std::string themeText);

    // Called by the HTTP layer for every 401 on a request that carried
    // `token`: "auth:required" goes out once per distinct token.
    void emitLauncherAuthenticationRequired(std::string_view token);

    // A desktop notification with the season's icon; failures end in a
    // "toast: " log line. Any thread.
    void showToast(const std::string& title, const std::string& body);

    // Adds every bound method above to `table` under its exact name.
    void registerMethods(MethodTable& table);

    static constexpr std::string_view kSwitchAccountButton = "Switch account";
    static constexpr std::string_view kKeepAccountButton = "Keep current account";

private:
    // The question of ConsumeDeepLink; false when there is no window to ask in.
    bool confirmAccountSwitch(const User& incoming, const User& current);

    ConfigStore& config_;
    PendingPlayToken& playToken_;
    HostSlot& contextSlot_;
    AppHooks hooks_;

    std::unique_ptr<HandoffListener> handoff_;

    std::mutex iconMu_;
    std::function<void()> appIconCancel_;
    // Replaced clocks being stopped off the UI thread (stopping one may wait
    // for its desktop database refresh); joined at shutdown.
    std::vector<std::jthread> retiringIconClocks_;

    std::mutex authMu_;
    std::optional<std::array<std::uint8_t, 32>> lastAuthRequiredDigest_;
};

// The window operations the page's title bar uses, bound as
// "window:minimise", "window:toggleMaximise", "window:quit" and
// "clipboard:setText"; they act on the context in `slot`.
void registerShellMethods(MethodTable& table, HostSlot& slot);

}  // namespace halvo
