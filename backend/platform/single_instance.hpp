// One launcher per user session. The first process holds an exclusive lock
// for its whole life; later processes see it taken and hand over instead.
#pragma once

#include <filesystem>

namespace halvo {

// Where the lock lives: $XDG_RUNTIME_DIR, else a per-user name in the
// temporary folder.
[[nodiscard]] std::filesystem::path singleInstanceLockPath();

// True when this process is to run the launcher (it now holds the lock, or
// the lock could not be set up at all, which is logged); false when another
// launcher holds it. The lock is kept until the process ends and is not
// inherited by child processes.
[[nodiscard]] bool acquireSingleInstance();

}  // namespace halvo
