#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/log.hpp"

namespace halvo {

std::filesystem::path singleInstanceLockPath() {
    constexpr const char* kName = "Halvo-Veverovo-Diro";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime) / (std::string(kName) + ".lock");
    }
    return std::filesystem::temp_directory_path() / (std::string(kName) + "-" + std::to_string(getuid()) + ".lock");
}

bool acquireSingleInstance() {
    auto path = singleInstanceLockPath();
    // O_NOFOLLOW: in a shared temporary folder another user could plant a link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        logLine("single-instance: lock failed: " + std::system_category().message(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            logLine("single-instance: another launcher is already running");
            return false;
        }
        logLine("single-instance: lock failed: " + std::system_category().message(err));
        return true;
    }
    // Deliberately never closed: the lock lasts as long as the process.
    return true;
}

}  // namespace halvo
