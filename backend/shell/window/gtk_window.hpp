// The launcher's desktop window: a frameless GTK 3 window holding one
// WebKitGTK web view that shows the embedded frontend from the launcher's own
// URI scheme ("halvo-app://app/index.html"). GTK and WebKit types stay inside
// backend/shell/window.
#pragma once

#include "base/error.hpp"
#include "shell/entry.hpp"

namespace halvo {

// Runs the window until it is closed (window manager close, Alt+F4) or the
// application context's quit(). Call once, on the thread that owns the
// process's main loop (main's thread).
//
// Order: the window is built; startup(context) runs; the page loads;
// pageReady() runs after each finished page load; after the loop ends the
// window hides, pending page requests are answered with an error, and
// shutdown() runs.
//
// The context handed to startup stays valid for the rest of the process (App
// keeps it); after the window is gone its operations do nothing. Bridge calls
// still running after shutdown are given a few seconds and are then left to
// finish on their own threads, so `launch.router` (and what it calls) must stay
// alive until the process exits.
//
// Fails only when the window cannot be made at all (no display).
[[nodiscard]] Result<void> runGtkWindow(const ShellLaunch& launch);

}  // namespace halvo
