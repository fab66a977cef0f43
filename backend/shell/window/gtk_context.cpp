/*
 * Gives any thread a way to act on a GTK window and its web page by posting closures to the main
 * loop; each closure holds a shared reference to the context and checks the window or view pointer
 * when it runs. Events go through deliver(), which queues them until pageLoaded() and then
 * evaluates them as script. Dialogs go through runDialog(), where a worker blocks on a shared wait
 * object that a response handler, the dialog's destruction or detach() settles. Widget state
 * belongs to the main thread alone, while dialogMu_ guards the closed flag and the set of open
 * waits. attach() comes before use and detach() before the widgets are destroyed.
 */
#include "shell/window/gtk_context.hpp"

#include <libnotify/notify.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "bridge/protocol.hpp"
#include "shell/window/gtk_tray.hpp"
#include "shell/window/gtk_util.hpp"

namespace halvo {
namespace {

// Events held while a document loads; more than this means the page is
// stuck, and the oldest go.
constexpr std::size_t kMaxHeldEvents = 512;

// No default case, so a compiler can warn when a new MessageKind is left out; the return after the
// switch covers values outside the enum.
GtkMessageType messageType(MessageKind kind) {
    switch (kind) {
        case MessageKind::Info:
            return GTK_MESSAGE_INFO;
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Question:
            return GTK_MESSAGE_QUESTION;
    }
    return GTK_MESSAGE_OTHER;
}

// "*.png;*.jpg" holds two patterns.
void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& filter : filters) {
        GtkFileFilter* gtkFilter = gtk_file_filter_new();  // floating; the chooser sinks it
        gtk_file_filter_set_name(gtkFilter, filter.displayName.c_str());
        std::string_view patterns = filter.pattern;
        while (!patterns.empty()) {
            // For "*.png;*.jpg" the first pass finds end = 5, adds "*.png" and keeps "*.jpg". The
            // second finds no separator: substr(0, npos) takes the whole rest, and the empty view
            // then ends the loop.
            auto end = patterns.find(';');
            std::string pattern(patterns.substr(0, end));
            // A doubled or trailing ';' leaves an empty piece, which is skipped.
            if (!pattern.empty()) gtk_file_filter_add_pattern(gtkFilter, pattern.c_str());
            patterns = end == std::string_view::npos ? std::string_view{} : patterns.substr(end + 1);
        }
        gtk_file_chooser_add_filter(chooser, gtkFilter);
    }
}

}  // namespace

// Hands one result from the main thread to a blocked worker. It is shared by pointer because
// either side may finish first: the worker can return while a dialog's handler still holds it.
class GtkShellContext::DialogWait {
public:
    // The first answer wins; later ones (a response after the window closed)
    // are ignored.
    void settle(Result<std::string> answer) {
        std::lock_guard lock(mu_);
        if (answer_) return;
        answer_ = std::move(answer);
        cv_.notify_all();
    }
    Result<std::string> wait() {
        std::unique_lock lock(mu_);
        // The predicate covers an answer that came before the worker got here, as well as spurious
        // wakeups.
        cv_.wait(lock, [&] { return answer_.has_value(); });
        return *answer_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    // Empty until settled, and never reset, so each wait serves a single dialog.
    std::optional<Result<std::string>> answer_;
};

namespace {

// Carried by a dialog's "response" handler; settles the wait when the
// dialog answers or, failing that, when the dialog is destroyed.
struct DialogAnswer {
    std::shared_ptr<GtkShellContext::DialogWait> wait;
    // Empty for file choosers, which answer with a path instead.
    std::vector<std::string> labels;  // message dialogs: response id -> label
    ~DialogAnswer() { wait->settle(fail("dialog closed")); }
};

// GLib calls this when it drops the signal closure, so the handler owns its DialogAnswer and the
// destructor's settle runs at that point.
void freeDialogAnswer(gpointer data, GClosure*) {
    delete static_cast<DialogAnswer*>(data);
}

}  // namespace

GtkShellContext::GtkShellContext() : mainThread_(std::this_thread::get_id()) {}

GtkShellContext::~GtkShellContext() = default;

void GtkShellContext::attach(GtkWidget* window, WebKitWebView* view, std::function<void()> quit) {
    window_ = window;
    view_ = view;
    quit_ = std::move(quit);
}

// Setting closed_ and taking the set under one lock leaves no gap: a runDialog() call either
// registered in time and is settled here, or sees closed_ and fails. The waits are settled after
// the lock is released, because every woken worker takes dialogMu_ next.
void GtkShellContext::detach() {
    window_ = nullptr;
    view_ = nullptr;
    quit_ = nullptr;
    heldEvents_.clear();
    std::set<std::shared_ptr<DialogWait>> open;
    {
        std::lock_guard lock(dialogMu_);
        closed_ = true;
        open.swap(openDialogs_);
    }
    for (const auto& wait : open) wait->settle(fail("window closed"));
}

void GtkShellContext::pageLoading() {
    pageLive_ = false;
}

void GtkShellContext::pageLoaded() {
    // Set before the queue is flushed, or deliver() would put each held event back into the queue.
    pageLive_ = true;
    std::deque<std::string> held;
    held.swap(heldEvents_);
    for (const std::string& event : held) deliver(event);
    if (firstPageLoaded_) return;
    // Set before the waiting tasks are handed back, so that afterFirstPageLoad() schedules them
    // instead of storing them again. Later page loads return above and only flush events.
    firstPageLoaded_ = true;
    for (auto& task : std::exchange(afterFirstLoad_, {})) afterFirstPageLoad(std::move(task));
}

void GtkShellContext::afterFirstPageLoad(std::function<void()> task) {
    if (!firstPageLoaded_) {
        afterFirstLoad_.push_back(std::move(task));
        return;
    }
    // Idle priority: the page's own requests and events go first.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Runs once. The function is freed by the destroy callback, which GLib also calls if
            // the source is removed before it ran.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The event must be a button event, since the union is read as one without a check. Root
// coordinates lose their fraction: 812.7 is kept as 812.
void GtkShellContext::notePointerPress(const GdkEvent* event) {
    const GdkEventButton& press = event->button;
    lastPress_ = Press{static_cast<int>(press.button), static_cast<int>(press.x_root), static_cast<int>(press.y_root),
                       press.time};
}

void GtkShellContext::emit(const std::string& name, const Json& payload) {
    // Encoded on the calling thread, before the hop, so the payload reference need not outlive
    // this call.
    std::string event = encodeBridgeEvent(name, payload);
    gtk::invokeOnMain([self = shared_from_this(), event = std::move(event)] { self->deliver(event); });
}

void GtkShellContext::emitText(const std::string& name, const JsonText& payload) {
    std::string event = encodeBridgeEvent(name, payload);
    gtk::invokeOnMain([self = shared_from_this(), event = std::move(event)] { self->deliver(event); });
}

void GtkShellContext::deliver(const std::string& eventJson) {
    // Checked on the main thread at the time of delivery, as detach() may have run after the event
    // was posted.
    if (!view_) return;
    if (!pageLive_) {
        // With 512 events held, the next one pushes out the oldest and the queue stays at 512. The
        // flag is never cleared, so the log gets this line once in the life of the context.
        if (heldEvents_.size() >= kMaxHeldEvents) {
            heldEvents_.pop_front();
            if (!droppedEvents_) logLine("window: page not ready, dropping its oldest events");
            droppedEvents_ = true;
        }
        heldEvents_.push_back(eventJson);
        return;
    }
    // The event travels as a JS string literal (JSON string syntax is valid
    // JS); the page's dispatcher parses it.
    std::string script =
        "void window.__halvoDispatch(" + Json(eventJson).dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    // Fire and forget: no callback is given, so a script error is not reported here. Dumping the
    // text as JSON a second time makes it a quoted literal, for example {"a":1} becomes
    // "{\"a\":1}", and the replace handler substitutes invalid UTF-8 where dump() would otherwise
    // throw.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkShellContext::onWindow(WindowAction action) {
    gtk::invokeOnMain([self = shared_from_this(), action = std::move(action)] {
        // Tested inside the posted closure, not before the hop: window_ may be read only on the
        // main thread and can become null while the closure is queued.
        if (self->window_) action(self->window_);
    });
}

void GtkShellContext::showWindow() {
    onWindow([](GtkWidget* window) {
        gtk_widget_show(window);
        // Showing does nothing for a window that is already visible; presenting also asks for it
        // to be raised and focused.
        gtk_window_present(GTK_WINDOW(window));
    });
}

void GtkShellContext::hideWindow() {
    onWindow([](GtkWidget* window) { gtk_widget_hide(window); });
}

void GtkShellContext::restoreWindow() {
    onWindow([](GtkWidget* window) { gtk_window_deiconify(GTK_WINDOW(window)); });
}

void GtkShellContext::setAlwaysOnTop(bool onTop) {
    onWindow([onTop](GtkWidget* window) { gtk_window_set_keep_above(GTK_WINDOW(window), onTop); });
}

void GtkShellContext::minimiseWindow() {
    onWindow([](GtkWidget* window) { gtk_window_iconify(GTK_WINDOW(window)); });
}

void GtkShellContext::toggleMaximiseWindow() {
    onWindow([](GtkWidget* window) {
        if (gtk_window_is_maximized(GTK_WINDOW(window)))
            gtk_window_unmaximize(GTK_WINDOW(window));
        else
            gtk_window_maximize(GTK_WINDOW(window));
    });
}

void GtkShellContext::quit() {
    gtk::invokeOnMain([self = shared_from_this()] {
        // Empty before attach() and after detach(), when calling it would throw.
        if (self->quit_) self->quit_();
    });
}

void GtkShellContext::beginWindowDrag() {
    onWindow([self = shared_from_this()](GtkWidget* window) {
        // The call arrives a moment after the press; only a press that is
        // still held may move the window, or it would stick to the pointer.
        if (self->lastPress_.button != GDK_BUTTON_PRIMARY) return;
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        // A widget has no GdkWindow until it is realized.
        if (!gdkWindow) return;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
        GdkModifierType state{};
        gdk_window_get_device_position(gdkWindow, pointer, nullptr, nullptr, &state);
        // Asks for the button's state now, since the recorded press says nothing about a release
        // that followed it.
        if (!(state & GDK_BUTTON1_MASK)) return;
        int x = self->lastPress_.rootX, y = self->lastPress_.rootY;
        // Overwrites the press position with the pointer's current one, so the drag starts where
        // the pointer is. The timestamp passed on is still that of the press.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, x, y, self->lastPress_.time);
    });
}

// Turns an asynchronous dialog into a blocking call: register a wait, post `open` to the main
// loop, sleep until something settles the wait, then unregister it. `open` must see to it that the
// wait is settled on every path, or the worker sleeps until detach(). A call that detach() cuts
// short fails with "window closed", whatever `closedText` says.
Result<std::string> GtkShellContext::runDialog(
    std::function<void(GtkWidget* window, std::shared_ptr<DialogWait>)> open, std::string_view closedText) {
    // The answer comes from the main loop; waiting for it there would hang.
    if (std::this_thread::get_id() == mainThread_) return fail("dialogs cannot be opened on the UI thread");
    auto wait = std::make_shared<DialogWait>();
    {
        // Registered before the hop, so detach() settles it even when the
        // main loop never runs the hop.
        std::lock_guard lock(dialogMu_);
        if (closed_) return fail(std::string(closedText));
        openDialogs_.insert(wait);
    }
    gtk::invokeOnMain([self = shared_from_this(), wait, open = std::move(open), closed = std::string(closedText)] {
        // Before attach() the window is null while closed_ is still false, so this settle is what
        // ends the wait. After detach() the wait already has its answer and this one is ignored.
        if (!self->window_) return wait->settle(fail(closed));
        open(self->window_, wait);
    });
    // dialogMu_ is not held while sleeping, so detach() and other dialogs can take it.
    Result<std::string> answer = wait->wait();
    std::lock_guard lock(dialogMu_);
    // Finds nothing to erase when detach() has already emptied the set.
    openDialogs_.erase(wait);
    return answer;
}

Result<std::string> GtkShellContext::messageDialog(const MessageDialogOptions& options) {
    // The options are copied because detach() can release the worker while this closure is still
    // queued, and the caller's object may be gone by the time it runs.
    return runDialog([options](GtkWidget* window, std::shared_ptr<DialogWait> wait) {
        // Title and message are passed through "%s", so a percent sign in them is not read as a
        // format.
        GtkWidget* dialog = gtk_message_dialog_new(
            GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            messageType(options.kind), GTK_BUTTONS_NONE, "%s", options.title.c_str());
        // The title also heads the dialog itself: frameless parents and some
        // window managers show no title bar for it.
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
        // Owned by the response handler connected below, which frees it through freeDialogAnswer.
        auto* answer = new DialogAnswer{std::move(wait), options.buttons};
        if (answer->labels.empty()) answer->labels.emplace_back("OK");
        // The response id is the button's index: {"Yes", "No"} gives 0 and 1. GTK's own ids are
        // negative, so closing the dialog cannot be mistaken for a button. If several labels equal
        // the default, the last one wins.
        for (std::size_t i = 0; i < answer->labels.size(); ++i) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), answer->labels[i].c_str(), static_cast<int>(i));
            if (answer->labels[i] == options.defaultButton)
                gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(i));
        }
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint id, gpointer data) {
                                  auto* answer = static_cast<DialogAnswer*>(data);
                                  // Closing the dialog otherwise (Escape, the
                                  // window manager) answers with no label.
                                  bool pressed = id >= 0 && static_cast<std::size_t>(id) < answer->labels.size();
                                  // Must come before the destroy, which leads to the DialogAnswer
                                  // being freed and its destructor settling the wait as a failure.
                                  // An empty label is a successful result, not an error.
                                  answer->wait->settle(pressed ? answer->labels[static_cast<std::size_t>(id)] : "");
                                  gtk_widget_destroy(GTK_WIDGET(self));
                              }),
                              answer, freeDialogAnswer, GConnectFlags{});
        // Returns at once; the main loop keeps running and the response handler finishes the job.
        gtk_widget_show(dialog);
    });
}

namespace {

// Shows a native file chooser and settles `wait` with the chosen path, or
// an empty path when the user cancelled.
void showChooser(GtkFileChooserNative* chooser, std::shared_ptr<GtkShellContext::DialogWait> wait) {
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint id, gpointer data) {
                              auto* answer = static_cast<DialogAnswer*>(data);
                              std::string path;
                              if (id == GTK_RESPONSE_ACCEPT) {
                                  // Null when the choice has no local file name, which then gives
                                  // the same empty path as a cancel.
                                  gtk::GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
                                  if (file) path = file.get();
                              }
                              answer->wait->settle(std::move(path));
                              // A native chooser is a plain object that no parent container owns,
                              // so the reference from its creation keeps it alive until the
                              // response and has to be dropped here.
                              g_object_unref(self);  // the reference taken by showChooser's caller
                          }),
                          new DialogAnswer{std::move(wait), {}}, freeDialogAnswer, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

Result<std::string> GtkShellContext::saveFileDialog(const SaveDialogOptions& options) {
    return runDialog([options](GtkWidget* window, std::shared_ptr<DialogWait> wait) {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.c_str(), GTK_WINDOW(window),
                                                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        // The chooser itself asks before it accepts an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        if (!options.defaultDirectory.empty())
            gtk_file_chooser_set_current_folder(files, options.defaultDirectory.c_str());
        // Only a suggestion that the user can edit; an empty option leaves the name field alone.
        if (!options.defaultFilename.empty()) gtk_file_chooser_set_current_name(files, options.defaultFilename.c_str());
        addFilters(files, options.filters);
        showChooser(chooser, std::move(wait));
    });
}

Result<std::string> GtkShellContext::chooseFolderDialog(const FolderDialogOptions& options) {
    // Takes no filters, as only folders can be picked; cancelling gives an empty path, as in
    // saveFileDialog().
    return runDialog([options](GtkWidget* window, std::shared_ptr<DialogWait> wait) {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            options.title.c_str(), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (!options.defaultDirectory.empty())
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.defaultDirectory.c_str());
        showChooser(chooser, std::move(wait));
    });
}

Result<void> GtkShellContext::openURL(const std::string& url) {
    // GIO is thread-safe here and needs no window: the browser starts on its
    // own, so the calling thread does the work.
    GError* rawError = nullptr;
    // Uses no member, so it neither waits for the main loop nor depends on attach() or detach().
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &rawError)) {
        gtk::GErrorPtr error(rawError);
        return fail(fmt::format("open url: {}", error ? error->message : "no handler"));
    }
    return {};
}

namespace {

// libnotify talks to the session's notification service over D-Bus from any
// thread. `icon` is an icon name or an image file's path.
Result<void> showNotification(const std::string& title, const std::string& body, const std::string& icon) {
    // Initialised by the first caller, with other threads waiting for it; the result is kept for
    // the rest of the process, so a failed start is not tried again.
    static const bool ready = notify_init("Halvo Launcher");
    if (!ready) return fail("no notification service");
    gtk::GObjectPtr<NotifyNotification> note{notify_notification_new(title.c_str(), body.c_str(), icon.c_str())};
    GError* rawError = nullptr;
    if (notify_notification_show(note.get(), &rawError)) return {};
    gtk::GErrorPtr error(rawError);
    return fail(error ? error->message : "no notification service");
}

}  // namespace

// Has no result to return, so a failure ends up in the log; toast() takes the same path but hands
// the failure to its caller.
void GtkShellContext::notify(const std::string& title, const std::string& body) {
    // Without a notification service, the log keeps the message.
    if (auto shown = showNotification(title, body, "halvo"); !shown)
        logLine(fmt::format("notify: {}: {} ({})", title, body, shown.error().message));
}

Result<void> GtkShellContext::toast(const std::string& title, const std::string& body, const std::string& imagePath) {
    return showNotification(title, body, imagePath);
}

void GtkShellContext::attachTray(std::shared_ptr<GtkTray> tray) { tray_ = std::move(tray); }

// `done` runs on the calling thread when the context is already closed, and otherwise on the main
// thread, so it must cope with both.
void GtkShellContext::setWindowIcon(const std::string& pngPath, std::function<void(Result<void>)> done) {
    {
        std::lock_guard lock(dialogMu_);
        if (closed_) return done(fail("dispatch seasonal icon to native window"));
    }
    // After the loop stopped the task never runs and `done` is never
    // called: the caller's wait has its own way out.
    gtk::invokeOnMain([self = shared_from_this(), path = pngPath, done = std::move(done)] {
        if (!self->window_) return done(fail("no compatible native window"));
        GError* rawError = nullptr;
        gtk::GObjectPtr<GdkPixbuf> icon{gdk_pixbuf_new_from_file(path.c_str(), &rawError)};
        // Wrapped only after the load, because the pointer is not filled in until then.
        gtk::GErrorPtr error(rawError);
        if (!icon)
            return done(fail(fmt::format("load seasonal window icon: {}", error ? error->message : "unknown error")));
        gtk_window_set_icon(GTK_WINDOW(self->window_), icon.get());
        // The tray is given the path, not the loaded image. A missing or unready tray is skipped,
        // and the call still counts as a success.
        if (self->tray_ && self->tray_->ready()) self->tray_->setIcon(path);
        done({});
    });
}

// Borrows runDialog() as a blocking round trip to the main thread, although no dialog opens. It
// therefore shares its rule: called on the main thread, it fails at once.
Result<void> GtkShellContext::openDeveloperTools() {
    auto opened = runDialog(
        [self = shared_from_this()](GtkWidget*, std::shared_ptr<DialogWait> wait) {
            if (!self->view_) return wait->settle(fail("no compatible native window"));
            // Switched on for good: the tools stay usable until the launcher
            // exits, as staff expect after one successful check.
            WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
            if (!settings) return wait->settle(fail("get web view settings: no settings object"));
            // Comes before the inspector is shown, since WebKit offers the inspector only while
            // developer extras are enabled.
            webkit_settings_set_enable_developer_extras(settings, TRUE);
            WebKitWebInspector* inspector = webkit_web_view_get_inspector(self->view_);
            if (!inspector) return wait->settle(fail("open web inspector: no inspector for the view"));
            webkit_web_inspector_show(inspector);
            // Every path through this closure settles the wait itself, as there is no response
            // handler to do it. The empty string only means success and is dropped below.
            wait->settle(std::string{});
        },
        "no compatible native window");
    if (!opened) return std::unexpected(opened.error());
    return {};
}

Result<void> GtkShellContext::setClipboardText(const std::string& text) {
    {
        std::lock_guard lock(dialogMu_);
        if (closed_) return fail("window closed");
    }
    // The text is copied into the closure. Success means the change was queued, not that the
    // clipboard already holds the text.
    gtk::invokeOnMain([text] {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    });
    return {};
}

}  // namespace halvo
