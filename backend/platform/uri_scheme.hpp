// The `halvo:` URI scheme for the current user: an XDG desktop entry whose
// Exec line starts this executable with the link, made the default handler of
// x-scheme-handler/halvo in the user's mimeapps.list.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvo {

struct SchemeRegistrationPaths {
    std::filesystem::path desktopEntry;  // .../applications/halvo-launcher.desktop
    std::filesystem::path mimeApps;      // .../mimeapps.list
};

// From $XDG_DATA_HOME and $XDG_CONFIG_HOME (defaults under the home folder).
[[nodiscard]] SchemeRegistrationPaths schemeRegistrationPaths();

// The Exec value for `exe`: the quoted path, escaped as desktop entries
// require, then the link placeholder.
[[nodiscard]] std::string desktopExecLine(const std::filesystem::path& exe);

// The whole desktop entry for `exe` with `icon` as its Icon.
[[nodiscard]] std::string schemeDesktopEntry(const std::filesystem::path& exe, std::string_view icon);

// Keeps the registration pointing at `exe`. When the entry and the default
// handler already say so, nothing is written or logged; otherwise both are
// written again and "uri: halvo:// handler registered (exe=...)" is logged.
// Failures end in a log line. The entry's Icon, once set, is left as it is;
// a new entry gets `defaultIcon`. When a system data folder ($XDG_DATA_DIRS)
// holds an entry of the same name that handles the scheme and starts `exe`
// (a package installed it), only the default handler is set: a user entry
// would hide the package's from the menu.
void registerURIScheme(const std::filesystem::path& exe, const std::filesystem::path& defaultIcon);

// The same for the running executable.
void registerURIScheme(const std::filesystem::path& defaultIcon);

}  // namespace halvo
