// The user's own folders as the operating system names them. Nothing here
// touches the disk or keeps state; the environment is read on every call,
// so tests can point HOME and the XDG variables at temporary folders.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace halvo {

// $HOME, else the password database; empty when neither answers.
[[nodiscard]] std::filesystem::path homeDir();

// An XDG base folder: the variable's value when it is an absolute path (the
// XDG rules ignore a relative one), else `fallback` under the home folder.
[[nodiscard]] std::filesystem::path xdgBaseDir(const char* variable, const char* fallback);

// The absolute folders of a colon-separated list such as $PATH or
// $XDG_DATA_DIRS, in order; empty and relative entries are skipped.
[[nodiscard]] std::vector<std::filesystem::path> absoluteFolders(std::string_view list);

}  // namespace halvo
