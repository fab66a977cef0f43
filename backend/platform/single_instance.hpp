// One launcher per user session. The first process holds an exclusive lock
// for its whole life; later processes see it taken and hand over instead.
#pragma once

#include <filesystem>

namespace halvo {

// Where the lock lives: $XDG_RUNTIME_DIR, else a per-user folder in the
// temporary folder, which must be this user's own with mode 0700 (it is
// made so when absent; any other folder or a link there is not used).
[[nodiscard]] std::filesystem::path singleInstanceLockPath();

// True when this process is to run the launcher (it now holds the lock, or
// the lock could not be set up at all, which is logged); false when another
// launcher holds it. The lock is kept until the process ends and is not
// inherited by child processes.
[[nodiscard]] bool acquireSingleInstance();

}  // namespace halvo
