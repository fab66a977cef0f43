// The application context of the GTK window: what the rest of the launcher
// may do with the window and the page (see host/host.hpp).
//
// Every Host operation may be called from any thread; each one hops
// to the GTK main thread. Dialogs block the calling worker thread until the
// user answers and fail at once when called on the main thread.
//
// Lifetime: the object is shared. App keeps a plain pointer to it for the
// rest of the process, so it must outlive the window: once detach() ran, the
// window operations do nothing, events are dropped and dialogs fail with
// "window closed".
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef union _GdkEvent GdkEvent;

namespace halvo {

class GtkTray;

class GtkShellContext final : public Host, public std::enable_shared_from_this<GtkShellContext> {
public:
    // Must be created on the GTK main thread, which it remembers as such.
    GtkShellContext();
    ~GtkShellContext() override;

    // Main thread. `quit` ends the run loop. The widgets stay owned by the
    // caller, who calls detach() before destroying them.
    void attach(GtkWidget* window, WebKitWebView* view, std::function<void()> quit);
    void detach();

    // Main thread. Events are held back while a document loads and delivered
    // once it finished, so none is evaluated before the page's bootstrap
    // script has run.
    void pageLoading();
    void pageLoaded();
    // Main thread: runs `task` from the main loop once the first page has
    // loaded and the loop has nothing more urgent to do (soon after, when it
    // already has), so work the page does not need stays off its way up.
    void afterFirstPageLoad(std::function<void()> task);

    // Main thread: the last primary-button press on the page, which a drag
    // request needs to hand to the window manager.
    void notePointerPress(const GdkEvent* event);

    void emit(const std::string& name, const Json& payload) override;
    void emitText(const std::string& name, const JsonText& payload) override;
    void showWindow() override;
    void hideWindow() override;
    void restoreWindow() override;
    void setAlwaysOnTop(bool onTop) override;
    void minimiseWindow() override;
    void toggleMaximiseWindow() override;
    void quit() override;
    void beginWindowDrag() override;

    Result<std::string> saveFileDialog(const SaveDialogOptions& options) override;
    Result<std::string> chooseFolderDialog(const FolderDialogOptions& options) override;
    Result<std::string> messageDialog(const MessageDialogOptions& options) override;

    Result<void> openURL(const std::string& url) override;
    void notify(const std::string& title, const std::string& body) override;
    Result<void> toast(const std::string& title, const std::string& body, const std::string& imagePath) override;
    Result<void> setClipboardText(const std::string& text) override;
    void setWindowIcon(const std::string& pngPath, std::function<void(Result<void>)> done) override;
    Result<void> openDeveloperTools() override;

    // Main thread: the tray whose icon follows the window's (may be null).
    void attachTray(std::shared_ptr<GtkTray> tray);

    // One dialog in flight: the worker waits on it, the main thread settles it.
    class DialogWait;

private:
    using WindowAction = std::function<void(GtkWidget* window)>;
    // Runs `action` on the main thread while the window exists.
    void onWindow(WindowAction action);
    void deliver(const std::string& eventJson);
    // Runs `open` on the main thread and waits for what it settles. Fails
    // with `closedText` when the window is already gone.
    Result<std::string> runDialog(std::function<void(GtkWidget* window, std::shared_ptr<DialogWait>)> open,
                                  std::string_view closedText = "window closed");

    const std::thread::id mainThread_;

    // Main thread only.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::function<void()> quit_;
    std::shared_ptr<GtkTray> tray_;
    bool pageLive_ = false;
    bool firstPageLoaded_ = false;
    std::vector<std::function<void()>> afterFirstLoad_;
    std::deque<std::string> heldEvents_;
    bool droppedEvents_ = false;
    struct Press {
        int button = 0;
        int rootX = 0, rootY = 0;
        unsigned int time = 0;
    } lastPress_;

    // Any thread: dialogs waiting for an answer, settled by detach().
    std::mutex dialogMu_;
    bool closed_ = false;
    std::set<std::shared_ptr<DialogWait>> openDialogs_;
};

}  // namespace halvo
