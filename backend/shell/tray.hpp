// What the notification-area icon's menu does. The menu itself belongs to
// the window shell (it needs the toolkit); the actions come from the core,
// which knows the game session and the web site.
#pragma once

#include <functional>
#include <string>

#include "host/host.hpp"

namespace halvo {

// Each action is called on the UI thread and returns at once; slow work
// (a game launch) goes to a thread of its own.
struct TrayActions {
    std::string webHost;                // named in the "Open on web" tooltip
    std::function<void()> showLauncher;  // show and restore the window
    std::function<void()> playHalvo;     // launch without preparation; a failure is a toast
    std::function<void()> openOnWeb;     // the public web site's home page
    std::function<void()> quitLauncher;  // quit, even while the game runs
};

// Starts the tray for the application context; called once, on the UI
// thread, during start-up. Must neither block nor fail loudly: a desktop
// without a tray host only gets a log line.
using TrayStarter = std::function<void(Host&, TrayActions)>;

}  // namespace halvo
