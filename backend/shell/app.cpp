/*
 * Carries out what the launcher's page and window ask for: startup and shutdown, hiding and
 * showing, file exports, dialogs, toasts, deep-link sign-in and settings. startup puts the Host
 * into contextSlot_, and methods that need the window fetch it from there on each call and handle
 * a null one. Work done elsewhere, such as sign-in, the tray and the icon clock, comes in through
 * AppHooks, and an empty hook is skipped or answered with an error. registerMethods exposes the
 * page's calls by name; registerShellMethods adds window and clipboard calls that need only the
 * slot.
 */
#include "shell/app.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/version.hpp"
#include "halvo/build_settings.hpp"
#include "platform/atomic_file.hpp"
#include "shell/app_icons.hpp"
#include "shell/browser.hpp"
#include "shell/handoff.hpp"
#include "state/appearance.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"

namespace halvo {

App::App(ConfigStore& config, PendingPlayToken& playToken, HostSlot& contextSlot, AppHooks hooks)
    : config_(config), playToken_(playToken), contextSlot_(contextSlot), hooks_(std::move(hooks)) {}

App::~App() = default;

// The slot is filled first because the handoff listener and the methods here reach the window
// through it. The configuration is loaded before ensureInstallUUID so that the check sees the
// stored settings. A bridge or listener that fails to start is only logged, and the launcher comes
// up without it.
void App::startup(Host& context) {
    contextSlot_.set(&context);
    config_.load();
    config_.ensureInstallUUID();

    if (hooks_.startIPCBridge)
        if (auto started = hooks_.startIPCBridge(context); !started)
            logLine("startup: startIPCBridge failed: " + started.error().message);

    if (auto listener = HandoffListener::start(playToken_, contextSlot_))
        handoff_ = std::move(*listener);
    else
        logLine("startup: startHandoffListener failed: " + listener.error().message);

    if (hooks_.startTray) hooks_.startTray(context);
}

// May run more than once. Each call starts a new clock before the previous one is stopped, so two
// can overlap briefly. Before startup has set the slot this does nothing.
void App::pageReady() {
    Host* ctx = contextSlot_.get();
    if (!ctx || !hooks_.startAppIconClock) return;
    auto cancel = hooks_.startAppIconClock(*ctx);
    // This runs on the UI thread, and stopping the old clock waits for its
    // thread, which may be refreshing the desktop database: a thread of its
    // own does the waiting.
    std::lock_guard lock(iconMu_);
    // The exchange stores the new stop function and yields the old one, which the jthread then
    // runs. After three calls appIconCancel_ stops the third clock, and two threads have been
    // given the earlier ones to stop. shutdown joins them.
    if (auto previous = std::exchange(appIconCancel_, std::move(cancel)))
        retiringIconClocks_.emplace_back(std::move(previous));
}

void App::shutdown() {
    // The window closed: the handoff listener goes now, with its port file,
    // since the process is about to end without tearing App down, and a
    // launcher started after this one must not find our port in the file.
    handoff_.reset();
    // Both are moved out under the lock but run and joined after it is released, so iconMu_ is not
    // held during a wait that may be long. The exchange also leaves the members empty, so a second
    // shutdown finds no clock to stop.
    std::function<void()> cancel;
    std::vector<std::jthread> retiring;
    {
        std::lock_guard lock(iconMu_);
        cancel = std::exchange(appIconCancel_, {});
        retiring = std::exchange(retiringIconClocks_, {});
    }
    if (cancel) cancel();
    retiring.clear();  // joins
    config_.save();
}

// Only answers what should happen; it does not quit by itself. A running game wins over the
// setting, so the window is hidden even when closeAction is not "tray". "hidden" is returned even
// if there is no window to hide.
std::string App::RequestClose() {
    bool running = hooks_.gameRunning && hooks_.gameRunning();
    if (running || config_.closeAction() == "tray") {
        if (Host* ctx = contextSlot_.get()) ctx->hideWindow();
        return "hidden";
    }
    return "quit";
}

void App::ShowWindow() {
    if (Host* ctx = contextSlot_.get()) {
        ctx->showWindow();
        ctx->restoreWindow();
    }
}

void App::SetLastTab(std::string name) { config_.setLastTab(name); }

std::string App::LastTab() { return config_.lastTab(); }

std::string App::Version() { return std::string(launcherVersion()); }

// Trimming comes before the cut, so surrounding blanks do not use up the 2048 limit. A message
// that ends up empty gets a fixed text, so the log line still says something.
void App::LogFrontendError(std::string message) {
    std::string flat = flattenLines(message);
    std::string text(cutUtf8(trim(flat), 2048));
    if (text.empty()) text = "unknown startup error";
    logLine("frontend bootstrap failed: " + text);
}

// Returns the chosen path, or an empty string when the dialog gives no path, which callers must
// tell apart from an error.
Result<std::string> App::SaveLogTail(std::string text) {
    Host* ctx = contextSlot_.get();
    if (!ctx) return fail("no context");

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The format yields 15 characters, eight for the date, a hyphen and six for the time, so 32
    // bytes leave ample room for the terminator.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

    SaveDialogOptions options;
    options.title = "Export client logs";
    options.defaultFilename = fmt::format("halvo-client-logs-{}.txt", stamp);
    options.filters = {{"Text files (*.txt)", "*.txt"}};
    auto path = ctx->saveFileDialog(options);
    if (!path) return std::unexpected(path.error());
    if (path->empty()) return std::string{};

    // O_TRUNC replaces the content of an existing file; 0644 applies only to a new one and is
    // narrowed by the umask.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(fmt::format("open {}: {}", *path, std::system_category().message(errno)));
    std::string_view rest = text;
    // write may accept fewer bytes than offered. With 10000 bytes and a first write of 4096, rest
    // shrinks to 5904 and the loop goes on from there.
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            // A signal interrupted the call before it wrote a byte, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(fmt::format("write {}: {}", *path, std::system_category().message(err)));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a write error only at close, so success is claimed only after this
    // check.
    if (::close(fd) != 0) return fail(fmt::format("close {}: {}", *path, std::system_category().message(errno)));
    return *path;
}

// The window is checked before the notice is marked as seen; otherwise a call without a window
// would use up the notice unshown.
void App::ShowPrivacyNoticeIfNeeded() {
    Host* ctx = contextSlot_.get();
    if (!ctx) return;
    // Marked and saved before the dialog, so closing the launcher while it
    // shows never brings it back.
    if (!config_.markPrivacyNoticeSeen()) return;

    MessageDialogOptions dialog;
    dialog.kind = MessageKind::Info;
    dialog.title = "About device fingerprinting";
    dialog.buttons = {"Got it"};
    dialog.defaultButton = "Got it";
    dialog.message = fmt::format(
        "Halvo collects a small amount of information about this machine — CPU model, GPU vendor, OS build, "
        "screen size, timezone — to help detect compromised accounts and stop credential stuffing.\n\n"
        "Only aggregated, non-identifying data is sent. We do NOT read MAC addresses, serial numbers, or anything "
        "from other applications. The launcher's install_uuid is stored in ~/Halvo/config.json — delete that file "
        "to reset it.\n\n"
        "Full detail: https://{}/privacy",
        build::kWebHost);
    (void)ctx->messageDialog(dialog);
}

// An empty address counts as success and opens nothing.
Result<void> App::OpenExternal(std::string url) {
    if (url.empty()) return {};
    return openBrowser(contextSlot_, url);
}

LoginResult App::ConsumeDeepLink() {
    std::string token = playToken_.take();
    if (token.empty()) return LoginResult::failure("no pending deep link");
    if (!hooks_.exchangePlayToken) return LoginResult::failure("consume failed: sign-in is not available");
    // The hook gets the question as a callback, so the sign-in code decides whether and when to
    // ask. The lambda captures this and must not be called after App is gone.
    return hooks_.exchangePlayToken(token, [this](const User& incoming, const User& current) {
        return confirmAccountSwitch(incoming, current);
    });
}

bool App::confirmAccountSwitch(const User& incoming, const User& current) {
    // Without a window nobody can be asked, and nobody's account is
    // replaced without being asked.
    Host* ctx = contextSlot_.get();
    if (!ctx) return false;
    MessageDialogOptions dialog;
    dialog.kind = MessageKind::Question;
    dialog.title = "Switch account?";
    dialog.message = fmt::format(
        "Sign in as {} instead of {}?\n\nA link opened on this computer asks to sign the launcher in with "
        "another account. If you did not open it, keep the current account.",
        accountLabel(incoming), accountLabel(current));
    dialog.buttons = {std::string(kSwitchAccountButton), std::string(kKeepAccountButton)};
    // Keeping the account is the default button, so confirming the dialog without choosing changes
    // nothing.
    dialog.defaultButton = kKeepAccountButton;
    auto answer = ctx->messageDialog(dialog);
    // Only the switch button's exact text means yes. A dialog error or another answer keeps the
    // current account.
    return answer && *answer == kSwitchAccountButton;
}

void App::ShowToast(std::string title, std::string body) { showToast(title, body); }

// Toasts are best effort: a missing window or a refusal by the host is logged and not reported to
// the caller.
void App::showToast(const std::string& title, const std::string& body) {
    Host* ctx = contextSlot_.get();
    if (!ctx) return logLine("toast: no context");
    auto shown = ctx->toast(title, body, appIconPath(currentAppIconSeason(), "png").string());
    if (!shown) logLine("toast: " + shown.error().message);
}

// The checks run from cheap to costly: stored token, hook, then the service's answer. The window
// is looked up only after the permission is confirmed.
Result<void> App::OpenDeveloperTools() {
    // Signed out: refused here, without asking the service.
    std::string token = config_.token();
    if (token.empty()) return fail("developer tools require an authenticated account");
    if (!hooks_.fetchCurrentUser) return fail("verify developer-tools access: sign-in is not available");
    // Never a cached user: the permission may have been withdrawn since.
    auto user = hooks_.fetchCurrentUser(token);
    if (!user) return failWrapped("verify developer-tools access", user.error());
    if (std::ranges::find(user->Permissions, "game.devtools") == user->Permissions.end())
        return fail("developer tools require the game.devtools permission");
    Host* ctx = contextSlot_.get();
    if (!ctx) return fail("the window shell's context is not ready");
    return ctx->openDeveloperTools();
}

Json App::LoadConfig() { return config_.settings(); }

Result<Json> App::SaveSettings(Json update) {
    if (!update.is_object()) return fail("SaveSettings: argument 1 must be an object");
    return config_.saveSettings(update);
}

// The theme is encoded before the dialog opens, so a text that cannot be encoded is refused before
// the user picks a file. As in SaveLogTail, an empty string means that no path was chosen.
Result<std::string> App::SaveAppearanceTheme(std::string themeText) {
    auto bytes = encodeAppearanceTheme(themeText);
    if (!bytes) return std::unexpected(bytes.error());
    Host* ctx = contextSlot_.get();
    if (!ctx) return fail("no context");
    SaveDialogOptions options;
    options.title = "Save Halvo appearance theme";
    options.defaultFilename = "halvo-theme.json";
    options.filters = {{"Halvo theme (*.json)", "*.json"}};
    auto path = ctx->saveFileDialog(options);
    if (!path) return std::unexpected(path.error());
    if (path->empty()) return std::string{};
    if (auto written = writeLauncherFile(*path, *bytes); !written) return std::unexpected(written.error());
    return *path;
}

// Sends auth:required once for a run of calls with the same token. Only the last digest is
// remembered, so tokens A, A, B, A emit three times. The window is checked first, so a call
// without one does not mark its token as announced.
void App::emitLauncherAuthenticationRequired(std::string_view token) {
    Host* ctx = contextSlot_.get();
    if (!ctx) return;
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    {
        // The lock covers compare and store together, so two threads with the same token cannot
        // both emit. It is released before emit, which keeps host code out of the locked section.
        std::lock_guard lock(authMu_);
        if (lastAuthRequiredDigest_ == digest) return;
        lastAuthRequiredDigest_ = digest;
    }
    ctx->emit("auth:required", nullptr);
}

// The table calls back into this object, so App must outlive its use. The names are what callers
// look up, so renaming one breaks them even if the C++ method stays.
void App::registerMethods(MethodTable& table) {
    table.bind("RequestClose", *this, &App::RequestClose);
    table.bind("ShowWindow", *this, &App::ShowWindow);
    table.bind("SetLastTab", *this, &App::SetLastTab);
    table.bind("LastTab", *this, &App::LastTab);
    table.bind("Version", *this, &App::Version);
    table.bind("LogFrontendError", *this, &App::LogFrontendError);
    table.bind("SaveLogTail", *this, &App::SaveLogTail);
    table.bind("ShowPrivacyNoticeIfNeeded", *this, &App::ShowPrivacyNoticeIfNeeded);
    table.bind("OpenExternal", *this, &App::OpenExternal);
    table.bind("ConsumeDeepLink", *this, &App::ConsumeDeepLink);
    table.bind("ShowToast", *this, &App::ShowToast);
    table.bind("OpenDeveloperTools", *this, &App::OpenDeveloperTools);
    table.bind("LoadConfig", *this, &App::LoadConfig);
    table.bind("SaveSettings", *this, &App::SaveSettings);
    table.bind("SaveAppearanceTheme", *this, &App::SaveAppearanceTheme);
}

void registerShellMethods(MethodTable& table, HostSlot& slot) {
    // Wraps a window action as a table method. The slot is read at call time, so registration may
    // happen before a window exists. The action is copied into the inner lambda because the
    // parameter is gone once withContext returns, while slot is held by reference and must outlive
    // the table.
    auto withContext = [&slot](auto action) {
        return [&slot, action]() -> Result<void> {
            Host* ctx = slot.get();
            if (!ctx) return fail("no context");
            action(*ctx);
            return {};
        };
    };
    table.bindFn<Result<void>()>("window:minimise", withContext([](Host& c) { c.minimiseWindow(); }));
    table.bindFn<Result<void>()>("window:toggleMaximise",
                                 withContext([](Host& c) { c.toggleMaximiseWindow(); }));
    table.bindFn<Result<void>()>("window:quit", withContext([](Host& c) { c.quit(); }));
    table.bindFn<Result<void>()>("window:beginDrag", withContext([](Host& c) { c.beginWindowDrag(); }));
    // Written out without withContext because it takes an argument and passes on the host's own
    // result.
    table.bindFn<Result<void>(std::string)>("clipboard:setText", [&slot](std::string text) -> Result<void> {
        Host* ctx = slot.get();
        if (!ctx) return fail("no context");
        return ctx->setClipboardText(text);
    });
}

}  // namespace halvo
