// Every file name under the install root ("Halvo" in the home folder) is
// composed here and nowhere else. None of these functions touches the disk;
// the home folder is looked up on every call, so tests can point HOME at a
// temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/user_dirs.hpp"

namespace halvo {

namespace fs = std::filesystem;

[[nodiscard]] fs::path installRoot();
[[nodiscard]] fs::path configPath();
[[nodiscard]] fs::path logPath();
[[nodiscard]] fs::path handoffPortFile();
[[nodiscard]] fs::path updateAttemptsPath();
[[nodiscard]] fs::path launcherTokenPath();
[[nodiscard]] fs::path clientJarPath();
[[nodiscard]] fs::path clientCacheDir();
[[nodiscard]] fs::path javaBinPath();
[[nodiscard]] fs::path spotifyConfigPath();

// The Java launcher inside a runtime folder for an operating system name
// ("windows", "darwin", anything else).
[[nodiscard]] fs::path javaRelativePath(std::string_view os);

// "icons/<season>.<extension>" under the install root.
[[nodiscard]] fs::path appIconPath(std::string_view season, std::string_view extension);

// The operating system this build runs on, as javaRelativePath names it.
[[nodiscard]] std::string_view hostOperatingSystem();

}  // namespace halvo
