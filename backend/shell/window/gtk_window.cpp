#include "shell/window/gtk_window.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "page_bootstrap_js.hpp"
#include "shell/window/gtk_context.hpp"
#include "shell/window/gtk_util.hpp"
#include "shell/window/scheme_handler.hpp"
#ifdef HALVO_TEST_HOOKS
#include "shell/window/test_probe.hpp"
#endif

namespace halvo {
namespace {

namespace fs = std::filesystem;

// How long bridge calls still running when the window closes may take
// before the process goes on without them.
constexpr std::chrono::milliseconds kWorkerGrace{2000};
// A page whose web process keeps crashing is not reloaded for ever.
constexpr int kMaxPageReloads = 3;

constexpr std::string_view kKeyPlaceholder = "__HALVO_LAUNCH_KEY__";

bool isAppUri(std::string_view uri) {
    return uri.starts_with(kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

// Navigation requests do not say which frame they are for, so this admits
// what a frame of the page may show (the public web site's world map is
// https); the main frame is held to our scheme at the response stage, where
// WebKit does tell frames apart.
bool navigationAllowed(std::string_view uri) {
    return isAppUri(uri) || uri.starts_with("https://") || uri.starts_with("about:") || uri.starts_with("data:") ||
           uri.starts_with("blob:");
}

// "https://host" of a URI, for log lines that must not carry tokens.
std::string originOf(std::string_view uri) {
    auto scheme = uri.find("://");
    if (scheme == std::string_view::npos) return std::string(uri.substr(0, uri.find(':')));
    auto end = uri.find_first_of("/?#", scheme + 3);
    return std::string(uri.substr(0, end));
}

void callHook(const char* name, const std::function<void()>& hook) {
    if (!hook) return;
    try {
        hook();
    } catch (const std::exception& e) {
        logLine(fmt::format("window: {} hook failed: {}", name, e.what()));
    } catch (...) {
        logLine(fmt::format("window: {} hook failed", name));
    }
}

// Everything the window's signal handlers share. Lives on runGtkWindow's
// stack and outlives every widget.
struct WindowRun {
    const ShellLaunch& launch;
    std::string pageUrl;
    std::shared_ptr<GtkShellContext> context{};
    GMainLoop* loop = nullptr;
    bool quitRequested = false;
    bool committed = false;  // the load in progress replaced the document
    int reloads = 0;
#ifdef HALVO_TEST_HOOKS
    std::shared_ptr<TestProbe> probe{};
#endif
};

void quitLoop(WindowRun& run) {
    // A quit during start-up, before the loop runs, must still count.
    run.quitRequested = true;
    g_main_loop_quit(run.loop);
}

#ifdef HALVO_TEST_HOOKS
// On our origin, so the probe may import the page's own modules.
constexpr const char* kProbeSourceUri = "halvo-app://app/_halvo/test-probe.js";

void runProbe(WindowRun& run, WebKitWebView* view) {
    if (!run.probe || run.probe->script().empty()) return;
    const std::string& script = run.probe->script();
    webkit_web_view_call_async_javascript_function(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, kProbeSourceUri, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<TestProbe>> probe(static_cast<std::shared_ptr<TestProbe>*>(data));
            GError* rawError = nullptr;
            gtk::GObjectPtr<JSCValue> value{
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &rawError)};
            gtk::GErrorPtr error(rawError);
            if (error) (*probe)->reportProbeError(error->message);
        },
        new std::shared_ptr<TestProbe>(run.probe));
}
#endif

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& run = *static_cast<WindowRun*>(data);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            run.committed = false;
            run.context->pageLoading();
            return;
        case WEBKIT_LOAD_COMMITTED:
            run.committed = true;
            return;
        case WEBKIT_LOAD_REDIRECTED:
            return;
        case WEBKIT_LOAD_FINISHED:
            break;
    }
    run.context->pageLoaded();
    // A refused or failed navigation leaves the old document in place: that
    // is no new page.
    if (!run.committed) return;
    callHook("page ready", run.launch.hooks.pageReady);
#ifdef HALVO_TEST_HOOKS
    runProbe(run, view);
#else
    (void)view;
#endif
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    if (isAppUri(uri)) {
        logLine(fmt::format("window: page load failed: {}", error->message));
        return FALSE;  // WebKit's error page is better than a blank window
    }
    // A foreign address: keep the current page instead of an error page.
    return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            std::string_view uri = webkit_uri_request_get_uri(request);
            if (navigationAllowed(uri)) return FALSE;
            logLine(fmt::format("window: refused navigation to {}", originOf(uri)));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Links to the outside open through the backend, never here.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            std::string_view uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (isAppUri(uri)) return FALSE;
            logLine(fmt::format("window: refused to leave the launcher page for {}", originOf(uri)));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* onCreateWebView(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

bool isEditingAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return true;
        default:
            return false;
    }
}

// The page is an application, not a document: keep the text editing entries
// (copy, paste, spelling) and drop navigation, downloads and inspection.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> foreign;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        if (!isEditingAction(webkit_context_menu_item_get_stock_action(entry))) foreign.push_back(entry);
    }
    for (WebKitContextMenuItem* entry : foreign) webkit_context_menu_remove(menu, entry);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Location, camera, notifications…: the launcher's page needs none.
    webkit_permission_request_deny(request);
    return TRUE;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& run = *static_cast<WindowRun*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    if (run.reloads >= kMaxPageReloads) {
        logLine(fmt::format("window: the page's web process {} again; not reloading", why));
        return;
    }
    ++run.reloads;
    logLine(fmt::format("window: the page's web process {}; reloading the page", why));
    webkit_web_view_load_uri(view, run.pageUrl.c_str());
}

gboolean onButtonPress(GtkWidget*, GdkEvent* event, gpointer data) {
    static_cast<GtkShellContext*>(data)->notePointerPress(event);
    return FALSE;  // the page gets the press as usual
}

// window.close() from the page: the same as closing the window.
void onPageClose(WebKitWebView*, gpointer data) {
    quitLoop(*static_cast<WindowRun*>(data));
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    quitLoop(*static_cast<WindowRun*>(data));
    return TRUE;  // the window is destroyed after shutdown, not now
}

void setIcon(GtkWindow* window, const std::vector<std::uint8_t>& png) {
    if (png.empty()) return;
    gtk::GObjectPtr<GdkPixbufLoader> loader{gdk_pixbuf_loader_new()};
    GError* rawError = nullptr;
    bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &rawError);
    // A loader must always be closed, even after a failed write.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &rawError : nullptr);
    gtk::GErrorPtr error(rawError);
    if (!written || !closed) {
        logLine(fmt::format("window: icon not loaded: {}", error ? error->message : "unknown error"));
        return;
    }
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

void setBackground(GtkWidget* window, WebKitWebView* view, const WindowOptions& options) {
    GdkRGBA colour{options.backgroundRed / 255.0, options.backgroundGreen / 255.0, options.backgroundBlue / 255.0,
                   options.backgroundAlpha / 255.0};
    webkit_web_view_set_background_color(view, &colour);
    gtk::GObjectPtr<GtkCssProvider> css{gtk_css_provider_new()};
    std::string rule = fmt::format("window {{ background-color: rgba({}, {}, {}, {:.4f}); }}", options.backgroundRed,
                                   options.backgroundGreen, options.backgroundBlue, options.backgroundAlpha / 255.0);
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// WebKit's own storage goes under the launcher's XDG folders, never the
// toolkit's defaults.
gtk::GObjectPtr<WebKitWebContext> makeWebContext() {
    std::string data = (fs::path(g_get_user_data_dir()) / "halvo" / "webkit").string();
    std::string cache = (fs::path(g_get_user_cache_dir()) / "halvo" / "webkit").string();
    gtk::GObjectPtr<WebKitWebsiteDataManager> storage{webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)};
    gtk::GObjectPtr<WebKitWebContext> context{webkit_web_context_new_with_website_data_manager(storage.get())};
    // The page runs in a bubblewrap sandbox. It must work: a launcher that
    // cannot start its sandboxed web process shows nothing rather than
    // running the page unconfined.
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    // One page, no history: the smallest cache model.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

gtk::GObjectPtr<WebKitUserContentManager> makeContentManager(const std::string& key) {
    std::string script(kPageBootstrapJs);
    const std::string literal = Json(key).dump();
    for (auto at = script.find(kKeyPlaceholder); at != std::string::npos; at = script.find(kKeyPlaceholder, at))
        script.replace(at, kKeyPlaceholder.size(), literal);
    gtk::GObjectPtr<WebKitUserContentManager> content{webkit_user_content_manager_new()};
    std::string pattern = std::string(kAppOrigin) + "/*";
    const char* const allowed[] = {pattern.c_str(), nullptr};
    // The key goes to our page's top frame only: never to a frame of the
    // page, never to any other address.
    WebKitUserScript* bootstrap = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content.get(), bootstrap);
    webkit_user_script_unref(bootstrap);
    return content;
}

gtk::GObjectPtr<WebKitSettings> makeSettings() {
    gtk::GObjectPtr<WebKitSettings> settings{webkit_settings_new()};
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
#ifdef HALVO_TEST_HOOKS
    // Under a probe, the page's console goes to the test's output.
    if (g_getenv("HALVO_TEST_PROBE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
    return settings;
}

}  // namespace

Result<void> runGtkWindow(const ShellLaunch& launch) {
    const WindowOptions& options = launch.options;
    g_set_prgname(options.programName.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("window: cannot open the display");

    WindowRun run{.launch = launch, .pageUrl = std::string(kAppOrigin) + "/" + options.startPage};
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.context = std::make_shared<GtkShellContext>();

    gtk::GObjectPtr<WebKitWebContext> web = makeWebContext();
    std::shared_ptr<SchemeHandler> scheme = SchemeHandler::install(web.get(), launch.router);
    gtk::GObjectPtr<WebKitUserContentManager> content = makeContentManager(launch.router.bridgeKey());
    gtk::GObjectPtr<WebKitSettings> settings = makeSettings();

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager",
                                              content.get(), "settings", settings.get(), nullptr));
    scheme->setWebView(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &run);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), &run);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &run);
    g_signal_connect(view, "create", G_CALLBACK(onCreateWebView), &run);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), &run);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), &run);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &run);
    g_signal_connect(view, "close", G_CALLBACK(onPageClose), &run);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), run.context.get());

    // One line when the page is up: its first bridge call answered.
    std::function<void()> onBridgeReply = [opened = std::chrono::steady_clock::now(), seen = false]() mutable {
        if (std::exchange(seen, true)) return;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
        logLine(fmt::format("window: page up, first bridge reply after {} ms", elapsed.count()));
    };
#ifdef HALVO_TEST_HOOKS
    // The start-up benchmark measures reduced pages from a folder.
    if (const char* folder = g_getenv("HALVO_TEST_FRONTEND_DIR"); folder && *folder) scheme->setPageFolder(folder);
    run.probe = TestProbe::fromEnvironment();
    if (run.probe) {
        scheme->addWindowRoute(std::string(kTestReportPath),
                               [probe = run.probe](const ShellRequest& request) { return probe->report(request); });
        onBridgeReply = [probe = run.probe, log = std::move(onBridgeReply)]() mutable {
            probe->noteBridgeReply();
            log();
        };
    }
#endif
    scheme->setBridgeReplyObserver(std::move(onBridgeReply));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_window_set_decorated(GTK_WINDOW(window), !options.frameless);
    setIcon(GTK_WINDOW(window), options.iconPng);
    setBackground(window, view, options);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), &run);

    run.context->attach(window, view, [&run] { quitLoop(run); });
    gtk_widget_show_all(window);

    if (launch.hooks.startup) callHook("startup", [&] { launch.hooks.startup(*run.context); });
    webkit_web_view_load_uri(view, run.pageUrl.c_str());
    if (!run.quitRequested) g_main_loop_run(run.loop);

    // Closing: the window goes away at once; what still runs is answered or
    // given a short grace, then the application shuts down.
    gtk_widget_hide(window);
    run.context->detach();
    if (std::size_t busy = scheme->close(kWorkerGrace); busy > 0)
        logLine(fmt::format("window: {} bridge call(s) still running at exit", busy));
    callHook("shutdown", launch.hooks.shutdown);
    gtk_widget_destroy(window);
    g_main_loop_unref(run.loop);

    // App keeps a plain pointer to the context for the rest of the process
    // (its background threads may still emit): keep it, inert, until exit.
    static auto* retired = new std::vector<std::shared_ptr<GtkShellContext>>();
    retired->push_back(std::move(run.context));
    return {};
}

}  // namespace halvo
