#include "shell/window/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/app_icons.hpp"
#include "shell/window/gtk_context.hpp"
#include "state/paths.hpp"

namespace halvo {

struct GtkTray::Native {
    AppIndicator* indicator = nullptr;  // owned
    GtkWidget* menu = nullptr;          // owned by the indicator once set
    guint watch = 0;
    bool watcherMissingLogged = false;
};

namespace {

// The session bus the StatusNotifier protocol runs on: the address in the
// environment, or the per-user socket systemd and dbus-broker provide.
bool sessionBusConfigured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

void runAction(GtkMenuItem*, gpointer data) {
    const auto& action = *static_cast<const std::function<void()>*>(data);
    if (action) action();
}

GtkWidget* addItem(GtkWidget* menu, const char* label, const std::string& tooltip, const std::function<void()>& action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_tooltip_text(item, tooltip.c_str());
    // The action lives in the tray, which lives as long as the menu.
    g_signal_connect(item, "activate", G_CALLBACK(runAction), const_cast<std::function<void()>*>(&action));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void addSeparator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

}  // namespace

// The indicator library falls back to a GtkStatusIcon when no
// StatusNotifierWatcher is on the bus. That icon is an XEmbed tray icon: away
// from X11 (under Wayland) it has no widget at all, and the library setting
// its picture asks that missing widget for its scale factor (the start-up
// "gtk_widget_get_scale_factor: assertion 'GTK_IS_WIDGET (widget)' failed").
// This subclass makes the fallback only on an X11 display; elsewhere the
// indicator simply waits for a watcher, as the log line below says.
struct HalvoIndicator {
    AppIndicator parent;
};
struct HalvoIndicatorClass {
    AppIndicatorClass parent;
};
G_DEFINE_TYPE(HalvoIndicator, halvo_indicator, APP_INDICATOR_TYPE)

static GtkStatusIcon* halvoIndicatorFallback(AppIndicator* indicator) {
    // By type name: gdk/gdkx.h would bring Xlib's macros into this file.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") return nullptr;
    return APP_INDICATOR_CLASS(halvo_indicator_parent_class)->fallback(indicator);
}

static void halvo_indicator_class_init(HalvoIndicatorClass* klass) {
    APP_INDICATOR_CLASS(klass)->fallback = halvoIndicatorFallback;
}

static void halvo_indicator_init(HalvoIndicator*) {}

GtkTray::~GtkTray() {
    if (!native_) return;
    if (native_->watch) g_bus_unwatch_name(native_->watch);
    if (native_->indicator) g_object_unref(native_->indicator);
}

std::shared_ptr<GtkTray> GtkTray::start(TrayActions actions, const std::string& iconPath) {
    if (!sessionBusConfigured()) {
        logLine("tray: no session bus; the tray icon is not shown");
        return nullptr;
    }
    std::shared_ptr<GtkTray> tray(new GtkTray());
    tray->actions_ = std::move(actions);
    tray->native_ = std::make_unique<Native>();
    Native& native = *tray->native_;

    // As app_indicator_new() makes it, but of the subclass above.
    native.indicator = APP_INDICATOR(g_object_new(halvo_indicator_get_type(), "id", "halvo-launcher", "category",
                                                  "ApplicationStatus", "icon-name", iconPath.c_str(), nullptr));
    // StatusNotifier hosts show the title as the icon's tooltip; the
    // indicator library has no separate tooltip.
    app_indicator_set_title(native.indicator, "Halvo Launcher");

    // Hosts open this menu on a plain click (the indicator protocol gives
    // applications no click of their own), so "Show launcher" comes first;
    // a middle click (the secondary activation) shows the window directly.
    native.menu = gtk_menu_new();
    GtkWidget* show = addItem(native.menu, "Show launcher", "Bring the launcher window to the front",
                              tray->actions_.showLauncher);
    addSeparator(native.menu);
    addItem(native.menu, "Play Halvo", "Launch the game client", tray->actions_.playHalvo);
    addItem(native.menu, "Open on web", fmt::format("Open {} in your browser", tray->actions_.webHost),
            tray->actions_.openOnWeb);
    addSeparator(native.menu);
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit launcher");
    gtk_widget_set_tooltip_text(quit, "Exit the launcher (even if the game is running)");
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* self = static_cast<GtkTray*>(data);
                         self->remove();
                         if (self->actions_.quitLauncher) self->actions_.quitLauncher();
                     }),
                     tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(native.menu), quit);
    gtk_widget_show_all(native.menu);
    app_indicator_set_menu(native.indicator, GTK_MENU(native.menu));
    app_indicator_set_secondary_activate_target(native.indicator, show);
    app_indicator_set_status(native.indicator, APP_INDICATOR_STATUS_ACTIVE);

    // Only to say why no icon shows; the indicator registers by itself when
    // a watcher comes.
    native.watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* native = static_cast<Native*>(data);
            if (native->watcherMissingLogged) return;
            native->watcherMissingLogged = true;
            logLine("tray: no StatusNotifierWatcher on the session bus; the tray icon waits for one");
        },
        &native, nullptr);

    tray->ready_.store(true, std::memory_order_release);
    return tray;
}

void GtkTray::setIcon(const std::string& pngPath) {
    if (removed_ || !native_ || !native_->indicator) return;
    app_indicator_set_icon_full(native_->indicator, pngPath.c_str(), "Halvo Launcher");
}

void GtkTray::remove() {
    if (removed_ || !native_ || !native_->indicator) return;
    removed_ = true;
    app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
}

void startGtkTray(Host& context, TrayActions actions) {
    auto* gtkContext = dynamic_cast<GtkShellContext*>(&context);
    if (!gtkContext) return;
    // The icon and its menu wait until the page is up: nothing of them (nor
    // the first run's icon files) stands between the start and the page.
    std::weak_ptr<GtkShellContext> weak = gtkContext->shared_from_this();
    gtkContext->afterFirstPageLoad([weak, actions = std::move(actions)]() mutable {
        auto context = weak.lock();
        if (!context) return;
        std::string season(currentAppIconSeason());
        std::filesystem::path icon = appIconPath(season, "png");
        // The icon clock extracts the images too, on its own thread; each
        // file is written whole and renamed into place, so either may come first.
        std::error_code ec;
        if (!std::filesystem::exists(icon, ec))
            if (auto extracted = extractAppIcons(icon.parent_path()); !extracted)
                logLine("tray: " + extracted.error().message);
        context->attachTray(GtkTray::start(std::move(actions), icon.string()));
    });
}

}  // namespace halvo
