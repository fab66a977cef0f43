// The launcher's icon on the desktop's own launchers: XDG desktop entries
// (the `halvo` scheme's entry, the user's application menu entries and the
// files on the desktop) whose Exec starts this executable. Only their Icon
// line ever changes; entries are never created here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvo {

// The program of a desktop entry's Exec value: its first word after the
// value's own escapes (\s \n \t \r \\) and the argument quoting of the
// Desktop Entry rules are undone. nullopt for an empty value or an
// unterminated quote.
[[nodiscard]] std::optional<std::string> desktopExecProgram(std::string_view execValue);

// `entry` with the Icon key of its [Desktop Entry] group set to `icon`
// (escaped as a desktop entry value). Every other line is kept byte for
// byte; a group without Icon gets one after its last key. nullopt when the
// entry already says exactly that, or has no [Desktop Entry] group.
[[nodiscard]] std::optional<std::string> withDesktopIcon(std::string_view entry, std::string_view icon);

// The program an entry's [Desktop Entry] Exec starts; nullopt when it has
// none.
[[nodiscard]] std::optional<std::string> desktopEntryProgram(std::string_view entry);

// True when an entry's Exec starts `executable`: its program, a path as it
// is or a bare name looked up in PATH, is the same file.
[[nodiscard]] bool desktopEntryStarts(std::string_view entry, const std::filesystem::path& executable);

// The user's desktop folder: XDG_DESKTOP_DIR of "user-dirs.dirs" in the
// XDG config folder, else "Desktop" in the home folder.
[[nodiscard]] std::filesystem::path userDesktopDir();

// The user's application menu folder: "applications" under $XDG_DATA_HOME
// (default ~/.local/share).
[[nodiscard]] std::filesystem::path userApplicationsDir();

struct DesktopIconTargets {
    std::filesystem::path executable;  // entries that start this file are updated
    std::filesystem::path schemeEntry; // updated whatever its Exec says, if it exists
    std::vector<std::filesystem::path> folders;         // walked recursively; missing ones are skipped
    std::vector<std::filesystem::path> shallowFolders;  // only their own files (a desktop that is the home folder)
};

// Sets `icon` as the Icon of the scheme entry and of every "*.desktop" file
// (extension in any letter case) under the folders whose Exec program is
// `executable` (the same file, through symbolic links too). Each change is
// an atomic replace that keeps the file's permission bits; symbolic links
// and entries already showing `icon` are left alone. Walk errors are
// skipped; the first write error is returned after the walk has finished.
// Errors: "icon path holds a line break", "read <path>: <reason>",
// "write <path>: <reason>".
[[nodiscard]] Result<void> updateDesktopEntryIcons(const DesktopIconTargets& targets, std::string_view icon);

// Runs update-desktop-database on `folder` (waits up to ten seconds); a
// missing folder or tool is no error.
void refreshDesktopDatabase(const std::filesystem::path& folder);

}  // namespace halvo
