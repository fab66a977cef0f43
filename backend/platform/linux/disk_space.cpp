#include "platform/disk_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/posix_file.hpp"

namespace halvo {
namespace {

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// The bytes a file holds on disk (its blocks, not its length: a sparse or
// preallocated file differs), or 0 when it is missing or not a regular file.
std::int64_t allocatedBytes(const fs::path& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

}  // namespace

bool isOutOfSpace(int err) noexcept { return err == ENOSPC || err == EDQUOT; }

Result<std::int64_t> freeBytes(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::unexpected(osError("statvfs", folder, errno));
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

Result<void> requireFreeSpace(const fs::path& folder, std::int64_t bytes, const fs::path& replaced) {
    const std::int64_t needed = bytes + kFreeSpaceMargin;
    auto available = freeBytes(folder);
    if (!available) return {};
    const std::int64_t usable = *available + allocatedBytes(replaced);
    if (needed <= usable) return {};
    return fail(fmt::format("not enough free space in {}: {:.1f} MB needed, {:.1f} MB free", folder.string(),
                            mebibytes(needed), mebibytes(usable)));
}

}  // namespace halvo
