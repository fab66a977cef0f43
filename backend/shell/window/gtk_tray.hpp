// The notification-area icon of the GTK shell: a StatusNotifierItem through
// libayatana-appindicator, with the launcher's menu. Toolkit types stay in
// gtk_tray.cpp.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "shell/tray.hpp"

namespace halvo {

class GtkTray {
public:
    // Main thread. Builds the icon and its menu, or returns nullptr (and
    // logs one line) when the session has no bus to show it on. Never
    // blocks: a missing StatusNotifierWatcher only costs a log line, and the
    // icon appears when a watcher does.
    static std::shared_ptr<GtkTray> start(TrayActions actions, const std::string& iconPath);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    // Any thread: true once the icon and its menu exist.
    [[nodiscard]] bool ready() const { return ready_.load(std::memory_order_acquire); }
    // Main thread: the icon image (a PNG file's path).
    void setIcon(const std::string& pngPath);
    // Main thread: takes the icon off the panel; later calls do nothing.
    void remove();

    struct Native;

private:
    GtkTray() = default;

    std::unique_ptr<Native> native_;
    TrayActions actions_;
    std::atomic<bool> ready_{false};
    bool removed_ = false;
};

// The TrayStarter of the GTK shell: starts the tray for `context` (a
// GtkShellContext) once its first page has loaded, and hands it to the
// context for the seasonal icon.
void startGtkTray(Host& context, TrayActions actions);

}  // namespace halvo
