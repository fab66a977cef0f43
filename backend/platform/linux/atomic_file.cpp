#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/random.hpp"
#include "platform/posix_file.hpp"

namespace halvo {
namespace {

constexpr std::string_view kTempPrefix = ".halvo-save-";

struct TempFile {
    int fd = -1;
    fs::path path;
};

// Creates the temporary file exclusively; a name that is taken (a stray
// from a crash, or a concurrent writer) is simply skipped.
Result<TempFile> createTemp(const fs::path& dir) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto suffix = randomHex(8);
        if (!suffix) return std::unexpected(suffix.error());
        fs::path path = dir / (std::string(kTempPrefix) + *suffix);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile{fd, std::move(path)};
        if (errno != EEXIST) return std::unexpected(osError("createtemp", dir / (std::string(kTempPrefix) + "*"), errno));
    }
    return std::unexpected(osError("createtemp", dir / (std::string(kTempPrefix) + "*"), EEXIST));
}

}  // namespace

Result<void> writeLauncherFile(const fs::path& target, std::string_view bytes) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    auto temp = createTemp(dir);
    if (!temp) return std::unexpected(temp.error());

    // Keep the first failure of write, flush and close.
    Result<void> result;
    if (int err = writeAll(temp->fd, bytes.data(), bytes.size()); err != 0)
        result = std::unexpected(osError("write", temp->path, err));
    if (::fsync(temp->fd) != 0 && result) result = std::unexpected(osError("sync", temp->path, errno));
    if (::close(temp->fd) != 0 && result) result = std::unexpected(osError("close", temp->path, errno));

    if (result) {
        if (std::rename(temp->path.c_str(), target.c_str()) != 0) {
            result = std::unexpected(osError("rename", temp->path.string() + " " + target.string(), errno));
        } else {
            // The rename is only durable once the folder's entries are.
            syncDirectory(dir);
        }
    }
    // After a successful rename the name is gone already; otherwise the
    // temporary file must not outlive this call.
    if (!result) ::unlink(temp->path.c_str());
    return result;
}

}  // namespace halvo
