#pragma once
// Page files read from a folder on disk before the ones built into the
// program: page work without a rebuild (the web shell's --frontend-dir) and,
// in a build with test hooks, the window's start-up benchmark of reduced
// pages.
#include <filesystem>
#include <optional>

#include "shell/router.hpp"

namespace halvo {

// The file `request` names below `folder` ("/" is "index.html"), answered
// like an embedded page file; nullopt when the request is not a GET, names no
// plain relative path below the folder (a ".." part, a backslash, the
// "/_halvo/" routes) or the file is not there.
[[nodiscard]] std::optional<ShellResponse> pageFileFromFolder(const std::filesystem::path& folder,
                                                              const ShellRequest& request);

}  // namespace halvo
