// Running short-lived helper programs and waiting for child processes.
// Every function is safe from any thread; none keeps state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace halvo {

// How a child process ended.
struct ExitStatus {
    bool exited = false;  // ended by exiting (else by a signal)
    int code = 0;         // the exit code when `exited`
    int signal = 0;       // the signal when not `exited`

    [[nodiscard]] bool success() const { return exited && code == 0; }
    // "exit status 3" or "signal: killed".
    [[nodiscard]] std::string text() const;
};

// Waits for the child `pid` to end and reaps it. Blocks; retries on EINTR.
// A pid that is not (or no longer) a child of this process reads as
// "exit status 255" after the system refused to wait.
[[nodiscard]] ExitStatus waitForExit(pid_t pid);

// What one run of a helper program produced.
struct CollectedRun {
    bool timedOut = false;  // killed at the time limit; `status` is then the kill's
    ExitStatus status;
    std::string output;  // standard output and error together, as they came
};

// Runs `executable` with `arguments` in a session of its own (standard input
// on /dev/null) and collects its standard output and error together, at
// most `outputLimit` bytes (the rest is read and dropped). When it has not
// ended after `timeout`, its whole process group is killed, so a helper
// that started children of its own cannot hold the call up either.
// Errors: those of spawnDetached ("spawn <executable>: <reason>") and
// "pipe: <reason>".
[[nodiscard]] Result<CollectedRun> runCollectingOutput(const std::filesystem::path& executable,
                                                       const std::vector<std::string>& arguments,
                                                       std::chrono::milliseconds timeout, std::size_t outputLimit);

}  // namespace halvo
