/*
 * Copies files and folder trees to places that must not exist yet, and reports the first failure
 * as an error. copyTree walks the source recursively: it makes each folder, recreates symbolic
 * links and hands regular files to copyRegularFile. That function creates the target exclusively,
 * streams the bytes, then flushes and closes it. A file that fails part-way is removed, but
 * folders and files finished earlier in the same tree stay on disk, so the caller has to clear a
 * partly copied tree.
 */
#include "release/file_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/posix_file.hpp"

namespace halvo {
namespace {

// The target of a failed copy is closed and removed, so a half-written file
// is never mistaken for a complete one.
Error abandonTarget(int fd, const fs::path& target, Error error) {
    ::close(fd);
    ::unlink(target.c_str());
    // The error is built before this call, so whatever close and unlink do to errno cannot change
    // the reported cause.
    return error;
}

// Entry names of a folder, sorted, without "." and "..".
Result<std::vector<std::string>> sortedEntries(const fs::path& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return std::unexpected(osError("open", dir, errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing errno before each call is what tells the two apart.
    errno = 0;
    while (dirent* entry = ::readdir(handle)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int err = errno;
    ::closedir(handle);
    if (err != 0) return std::unexpected(osError("readdirent", dir, err));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Result<void> copyRegularFile(const fs::path& source, const fs::path& target, fs::perms fallback) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(osError("open", source, errno));

    auto mode = static_cast<mode_t>(fallback) & 07777;
    struct stat info {};
    // The mode is read from the open descriptor, so it belongs to the file being copied even if
    // the path is replaced meanwhile.
    if (::fstat(in, &info) == 0) mode = info.st_mode & 07777;

    // O_EXCL makes an existing target an error, so the later unlink calls only follow a file this
    // call created. The process umask can still clear bits of the mode.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return std::unexpected(osError("open", target, err));
    }

    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            Error error = osError("read", source, errno);
            ::close(in);
            return std::unexpected(abandonTarget(out, target, std::move(error)));
        }
        if (got == 0) break;
        if (int err = writeAll(out, buffer, static_cast<std::size_t>(got)); err != 0) {
            ::close(in);
            return std::unexpected(abandonTarget(out, target, osError("write", target, err)));
        }
    }
    ::close(in);

    // Delayed write errors surface here, while the half-written target can still be removed and
    // reported.
    if (::fsync(out) != 0) return std::unexpected(abandonTarget(out, target, osError("sync", target, errno)));
    if (::close(out) != 0) {
        Error error = osError("close", target, errno);
        ::unlink(target.c_str());
        return std::unexpected(std::move(error));
    }
    return {};
}

Result<void> copyTree(const fs::path& source, const fs::path& target) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) return std::unexpected(osError("lstat", source, errno));
    if (!S_ISDIR(info.st_mode)) return fail(fmt::format("source is not a directory: {}", source.string()));
    if (::mkdir(target.c_str(), info.st_mode & 07777) != 0) return std::unexpected(osError("mkdir", target, errno));

    auto names = HALVO_TRY(sortedEntries(source));
    for (const std::string& name : names) {
        const fs::path from = source / name;
        const fs::path to = target / name;
        struct stat entry {};
        if (::lstat(from.c_str(), &entry) != 0) return std::unexpected(osError("lstat", from, errno));

        if (S_ISDIR(entry.st_mode)) {
            HALVO_TRY(copyTree(from, to));
        } else if (S_ISLNK(entry.st_mode)) {
            // The link is copied as written, relative or not; what it points
            // to is copied (or not) as an entry of its own.
            std::string text(static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : 256) + 1, '\0');
            ssize_t length = ::readlink(from.c_str(), text.data(), text.size());
            if (length < 0) return std::unexpected(osError("readlink", from, errno));
            // The buffer is one byte longer than the size lstat gave, so a full buffer means the
            // text may be cut. For an 11-byte link the buffer holds 12: a length of 11 passes, 12
            // means the link grew in between.
            if (static_cast<std::size_t>(length) >= text.size())
                return std::unexpected(osError("readlink", from, ENAMETOOLONG));
            text.resize(static_cast<std::size_t>(length));
            if (::symlink(text.c_str(), to.c_str()) != 0) return std::unexpected(osError("symlink", to, errno));
        } else if (S_ISREG(entry.st_mode)) {
            HALVO_TRY(copyRegularFile(from, to, static_cast<fs::perms>(entry.st_mode & 07777)));
        } else {
            // Sockets, pipes and device nodes end the copy.
            return fail(fmt::format("unsupported bundled runtime entry: {}", from.string()));
        }
    }
    return {};
}

}  // namespace halvo
