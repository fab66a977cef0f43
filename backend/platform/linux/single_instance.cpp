#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/log.hpp"

namespace halvo {
namespace {

constexpr const char* kName = "Halvo-Veverovo-Diro";

// The folder of the fallback lock: made 0700 when absent, and used only when
// it is a real folder (not a link) of this user with mode 0700. A shared
// temporary folder lets anyone create a name first; a folder another user
// made, or one others may write to, would let them take or hold our lock.
bool privateLockFolder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        logLine("single-instance: lock failed: " + std::system_category().message(errno));
        return false;
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        logLine("single-instance: lock failed: " + std::system_category().message(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700) {
        logLine("single-instance: lock failed: " + dir.string() + " is not a private folder of this user");
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path singleInstanceLockPath() {
    const std::string file = std::string(kName) + ".lock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime) / file;
    }
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / (std::string(kName) + "-" + std::to_string(::getuid())) / file;
}

bool acquireSingleInstance() {
    auto path = singleInstanceLockPath();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool inRuntimeDir = runtime && *runtime && path.parent_path() == std::filesystem::path(runtime);
    if (!inRuntimeDir && !privateLockFolder(path.parent_path())) return true;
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
