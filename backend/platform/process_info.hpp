// Facts about the running process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace halvo {

// Absolute path of the running executable.
[[nodiscard]] Result<std::filesystem::path> executablePath();

// Starts `executable` with `arguments` in a session of its own, without
// waiting: standard streams on /dev/null, every other descriptor closed (the
// single-instance lock and sockets stay with this process), signal mask and
// dispositions reset, environment inherited. `workingDir` empty: this
// process's. Error: "spawn <executable>: <reason>".
[[nodiscard]] Result<pid_t> spawnDetached(const std::filesystem::path& executable,
                                          const std::vector<std::string>& arguments,
                                          const std::filesystem::path& workingDir = {});

}  // namespace halvo
