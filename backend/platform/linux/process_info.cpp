/*
 * Resolves the running program's path through /proc and starts other programs in a session of
 * their own. spawnDetached first collects file actions and attributes, then hands them to a single
 * posix_spawn call. The child runs the file actions in the order they were added, so that order is
 * part of the behaviour.
 */
#include "platform/process_info.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>

#include "platform/posix_file.hpp"

namespace halvo {

Result<std::filesystem::path> executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return std::filesystem::absolute(path, ec).lexically_normal();
}

Result<pid_t> spawnDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDir, ChildStreams streams) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0)
        return std::unexpected(osError("spawn", executable, err));
    if (int err = posix_spawnattr_init(&attributes); err != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(osError("spawn", executable, err));
    }
    // Each standard stream starts on /dev/null, and a stream given by the caller then replaces it.
    // A negative descriptor leaves /dev/null in place.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (streams.output >= 0) posix_spawn_file_actions_adddup2(&actions, streams.output, 1);
    if (streams.error >= 0) posix_spawn_file_actions_adddup2(&actions, streams.error, 2);
    // Must follow the dup2 actions: it closes the caller's original descriptors, which are needed
    // until they are copied to 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals survive exec, so both are reset here for the new program.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(executable.string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    // argv points into the strings of owned, which must not change from here until posix_spawn
    // returns.
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno.
    const int err = posix_spawn(&child, owned[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return std::unexpected(osError("spawn", executable, err));
    return child;
}

}  // namespace halvo
