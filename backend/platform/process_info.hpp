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

// Open descriptors of this process that become a child's standard output
// and error; -1 leaves the stream on /dev/null. The caller keeps ownership.
struct ChildStreams {
    int output = -1;
    int error = -1;
};

// Starts `executable` with `arguments` in a session of its own, without
// waiting: standard streams on /dev/null (or `streams`), every other
// descriptor closed (the single-instance lock and sockets stay with this
// process), signal mask and dispositions reset, environment inherited.
// `workingDir` empty: this process's. Error: "spawn <executable>: <reason>".
[[nodiscard]] Result<pid_t> spawnDetached(const std::filesystem::path& executable,
                                          const std::vector<std::string>& arguments,
                                          const std::filesystem::path& workingDir = {}, ChildStreams streams = {});

}  // namespace halvo
