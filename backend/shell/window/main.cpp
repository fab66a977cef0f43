// The product executable: the launcher's process entry with the GTK window
// as its shell.
#include <cstdlib>
#include <utility>

#include "shell/entry.hpp"
#include "shell/window/gtk_tray.hpp"
#include "shell/window/gtk_window.hpp"

int main(int argc, char** argv) {
    halvo::ServiceEndpoints endpoints = halvo::ServiceEndpoints::fromBuildSettings();
#ifdef HALVO_TEST_HOOKS
    // TEST ONLY: tests run their own dev service on ports of its own.
    if (const char* base = std::getenv("HALVO_TEST_SERVICE_BASE"); base && *base) endpoints.serviceBase = base;
    if (const char* web = std::getenv("HALVO_TEST_WEB_BASE"); web && *web) endpoints.webBase = web;
#endif
    return halvo::launcherMain(argc, argv, &halvo::runGtkWindow, std::move(endpoints), &halvo::startGtkTray);
}
