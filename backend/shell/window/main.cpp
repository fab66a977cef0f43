// The product executable: the launcher's process entry with the GTK window
// as its shell.
#include "shell/entry.hpp"
#include "shell/window/gtk_window.hpp"

int main(int argc, char** argv) {
    return halvo::launcherMain(argc, argv, &halvo::runGtkWindow);
}
