// The atomic file replace used for the configuration, exported appearance
// themes and sprite exports: a reader sees the old file or the new one,
// never a partial one, and a crash leaves at most a stray ".halvo-save-"
// file beside the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace halvo {

namespace fs = std::filesystem;

// Writes `bytes` to a new ".halvo-save-<random>" file in the target's
// folder (created exclusively, mode 0600), flushes it to disk, and renames
// it over `target`. The temporary file is removed on every path. The folder
// must exist. Errors are the system's, e.g. "createtemp
// /home/a/Halvo/.halvo-save-*: permission denied" or "rename <temp>
// <target>: is a directory". Safe from any thread; two concurrent writers of
// the same target each leave one complete file, the later rename winning.
[[nodiscard]] Result<void> writeLauncherFile(const fs::path& target, std::string_view bytes);

}  // namespace halvo
