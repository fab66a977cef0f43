/*
 * Wraps POSIX file calls: creating folders, reading a whole file under a size limit, writing a
 * full buffer and renaming so that the new name lasts. makeDirectories and readFileIfExists return
 * a Result whose text comes from osError, while writeAll and renameDurably return 0 or a plain
 * errno value.
 */
#include "platform/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace halvo {

// For "open", /a and ENOENT the text is "open /a: no such file or directory". err is passed in
// because errno may have changed by now.
Error osError(std::string_view op, const fs::path& path, int err) {
    // strerror starts with a capital; our error texts begin in lower case.
    std::string message = std::strerror(err);
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
    std::string text;
    text.append(op).append(" ").append(path.string()).append(": ").append(message);
    return Error{std::move(text)};
}

Result<void> makeDirectories(const fs::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return std::unexpected(osError("mkdir", dir, ENOTDIR));
    }
    // Collect the missing folders from the inside out, then create them
    // outermost first, so each gets `mode` rather than the library default.
    std::vector<fs::path> missing;
    // With only "a" present, "a/b/c" collects a/b/c and then a/b. A relative path ends at an empty
    // parent, an absolute one at the root, which is its own parent.
    for (fs::path current = dir.lexically_normal(); !current.empty();) {
        if (::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::unexpected(osError("mkdir", current, ENOTDIR));
            break;
        }
        missing.push_back(current);
        fs::path parent = current.parent_path();
        if (parent == current) break;
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder first; the checks
        // after the loop settle whether it really is one. The umask still applies to mode.
        if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(osError("mkdir", *it, errno));
    }
    // Another process may have put a file there between our checks.
    if (::stat(dir.c_str(), &info) != 0) return std::unexpected(osError("mkdir", dir, errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(osError("mkdir", dir, ENOTDIR));
    return {};
}

// A missing file gives an empty optional, which differs from an empty file. With FollowLinks::No,
// a path ending in a symbolic link is an error.
Result<std::optional<SecretBytes>> readFileIfExists(const fs::path& path, std::size_t limit, FollowLinks follow) {
    int flags = O_RDONLY | O_CLOEXEC | (follow == FollowLinks::No ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<SecretBytes>{};
        return std::unexpected(osError("open", path, errno));
    }
    SecretBytes bytes;
    std::uint8_t chunk[8192];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            OPENSSL_cleanse(chunk, sizeof chunk);
            ::close(fd);
            return std::unexpected(osError("read", path, err));
        }
        if (got == 0) break;
        // Checked before the append, so bytes never exceeds limit, and a file of exactly limit
        // bytes passes. With limit 10000, reads of 8192 and 1808 succeed; one byte more gives
        // EFBIG.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {
            OPENSSL_cleanse(chunk, sizeof chunk);
            ::close(fd);
            return std::unexpected(osError("read", path, EFBIG));
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // The stack buffer still holds file contents, so each way out after the first read wipes it.
    OPENSSL_cleanse(chunk, sizeof chunk);
    ::close(fd);
    return std::optional<SecretBytes>(std::move(bytes));
}

// Returns 0 or the errno value. A write may take only part of the data, so the loop goes on from
// where it stopped; after a failure, earlier parts are already in the file.
int writeAll(int fd, const void* data, std::size_t size) {
    const auto* next = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t put = ::write(fd, next, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        next += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

void syncDirectory(const fs::path& dir) {
    // The parent_path of a bare file name is empty, which here means the current folder.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Syncs the folders that hold the names, not the file's data, which the caller must sync
// beforehand. Only a failed rename is reported; syncing is best effort.
int renameDurably(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    const fs::path target = to.parent_path();
    syncDirectory(target);
    if (from.parent_path() != target) syncDirectory(from.parent_path());
    return 0;
}

}  // namespace halvo
