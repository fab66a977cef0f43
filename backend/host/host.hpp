// The host: what the window shell (the GTK window, or the browser test
// shell) offers the rest of the launcher — events to the page, dialogs, the
// browser, the clipboard, notifications and the window itself. The shell
// implements it; every subsystem only uses it, through a HostSlot. This is
// the application context of the start-up hook. Every operation may be
// called from any thread; implementations hand work to their UI thread
// themselves. Dialog calls block the calling (worker) thread until the user
// answers; they must never be called on the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_text.hpp"

namespace halvo {

struct FileFilter {
    std::string displayName;  // "Text files (*.txt)"
    std::string pattern;      // "*.txt"
};

struct SaveDialogOptions {
    std::string title;
    std::string defaultFilename;
    std::string defaultDirectory;  // empty: the toolkit's choice
    std::vector<FileFilter> filters;
};

struct FolderDialogOptions {
    std::string title;
    std::string defaultDirectory;
};

enum class MessageKind { Info, Warning, Error, Question };

struct MessageDialogOptions {
    MessageKind kind = MessageKind::Info;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // empty: one "OK" button
    std::string defaultButton;
};

class Host {
public:
    virtual ~Host() = default;

    // Sends a named event with a JSON payload to the page. Never blocks.
    virtual void emit(const std::string& name, const Json& payload) = 0;
    // The same with the payload already written as compact JSON text (valid,
    // as JsonText promises), for events sent at a high rate. Shells write it
    // into the event as it is; this default reads it back for those that
    // only take trees.
    virtual void emitText(const std::string& name, const JsonText& payload) { emit(name, Json::parse(payload.text)); }

    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
    virtual void restoreWindow() = 0;  // un-minimise
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual void minimiseWindow() = 0;
    virtual void toggleMaximiseWindow() = 0;
    virtual void quit() = 0;  // ends the shell's run loop; shutdown hooks follow
    // Starts moving the frameless window with the pointer (the page's title
    // bar calls it on a primary-button press). No-op where not supported.
    virtual void beginWindowDrag() {}

    // Path chosen by the user; empty when cancelled.
    virtual Result<std::string> saveFileDialog(const SaveDialogOptions& options) = 0;
    virtual Result<std::string> chooseFolderDialog(const FolderDialogOptions& options) = 0;
    // Label of the button pressed (empty when dismissed otherwise).
    virtual Result<std::string> messageDialog(const MessageDialogOptions& options) = 0;

    // Opens a URL in the user's default browser. Callers check the URL first.
    virtual Result<void> openURL(const std::string& url) = 0;

    virtual Result<void> setClipboardText(const std::string& text) = 0;

    // A desktop notification. Best effort: where the session has no
    // notification service it only leaves a log line.
    virtual void notify(const std::string& title, const std::string& body) = 0;

    // A desktop notification showing the image file `imagePath` (the
    // seasonal PNG). Unlike notify, reports why nothing was shown, so the
    // caller can log it under its own area word. Never blocks on the UI.
    virtual Result<void> toast(const std::string& title, const std::string& body, const std::string& imagePath) {
        (void)imagePath;
        notify(title, body);
        return {};
    }

    // Replaces the window's (and, once it runs, the tray's) icon with the PNG
    // file at `pngPath`. The work runs on the UI thread; `done` is called
    // there with its result, or never when the window has gone away before
    // the UI thread got to it, so callers wait for it with a way out.
    virtual void setWindowIcon(const std::string& pngPath, std::function<void(Result<void>)> done) {
        (void)pngPath;
        done(fail("no compatible native window"));
    }

    // Switches the web view's developer tools on and opens them. Blocks the
    // calling (worker) thread until the UI thread did it; must not be called
    // on the UI thread. Errors: "no compatible native window" (no window, or
    // it closed before the UI thread got to the work), "open web inspector:
    // ..." (WebKit has no inspector for the view).
    virtual Result<void> openDeveloperTools() { return fail("no compatible native window"); }
};

}  // namespace halvo

namespace halvo {

// The process-wide copy of the host, for code that has no
// `App` at hand (the HTTP layer's auth signal, the handoff listener). Empty
// until the shell's start-up hook ran; code that finds it empty does nothing.
// One instance is made by main and handed to whoever needs it.
class HostSlot {
public:
    void set(Host* context) { context_.store(context, std::memory_order_release); }
    [[nodiscard]] Host* get() const { return context_.load(std::memory_order_acquire); }

private:
    std::atomic<Host*> context_{nullptr};
};

}  // namespace halvo
