// Process entry of the launcher, shared by the product window and the
// browser test shell. The shell-specific part (GTK window or HTTP server) is
// a ShellRunner that launcherMain calls once everything else is wired.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "host/host.hpp"
#include "service/service_client.hpp"
#include "shell/router.hpp"
#include "shell/tray.hpp"

namespace halvo {

struct WindowOptions {
    std::string title = "Halvo Launcher";
    int width = 1024;
    int height = 700;
    bool frameless = true;
    std::uint8_t backgroundRed = 15, backgroundGreen = 16, backgroundBlue = 18, backgroundAlpha = 1;  // of 255
    std::string programName = "halvo";
    std::string startPage = "index.html";
    std::vector<std::uint8_t> iconPng;  // the seasonal application icon
};

// The three hooks the shell calls: start-up (with the application context,
// before the page loads), page ready (each time the document finished
// loading) and shutdown (after the run loop ended).
struct ShellHooks {
    std::function<void(Host&)> startup;
    std::function<void()> pageReady;
    std::function<void()> shutdown;
};

struct ShellLaunch {
    WindowOptions options;
    const ShellRouter& router;  // answers every page request; holds the bridge key
    ShellHooks hooks;
};

// Runs the shell until it quits. Returns an error when it could not start.
using ShellRunner = std::function<Result<void>(const ShellLaunch&)>;

// The whole process entry: deep-link parse, single instance (a second
// process hands over and exits 0), scheme registration, App, shell.
// `endpoints`: where the service is (the build's hosts but in tests).
// `startTray`: the shell's notification-area icon, if it has one.
int launcherMain(int argc, char** argv, const ShellRunner& runShell,
                 ServiceEndpoints endpoints = ServiceEndpoints::fromBuildSettings(), TrayStarter startTray = {});

}  // namespace halvo
