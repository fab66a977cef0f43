/*
 * Walks a directory tree depth first and hands each entry to a visitor, without following symbolic
 * links. walkFolderNoFollow opens the root and passes the descriptor to walkOpen, which lists one
 * folder, sorts the names, visits them in turn and calls itself for subfolders. A Stop from the
 * visitor or an error travels back up through every level and ends the walk.
 */
#include "platform/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/posix_file.hpp"

namespace halvo {

namespace {

// A type that is none of these three, such as a socket or a pipe, keeps the kind that EntryStat
// starts with.
EntryStat fromStat(const struct stat& st) {
    EntryStat out;
    if (S_ISLNK(st.st_mode))
        out.kind = EntryKind::Symlink;
    else if (S_ISDIR(st.st_mode))
        out.kind = EntryKind::Directory;
    else if (S_ISREG(st.st_mode))
        out.kind = EntryKind::File;
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return out;
}

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks the folder open at `fd` (taken over), whose path from the root is
// `prefix` ("" for the root itself).
Result<WalkStep> walkOpen(int fd, const fs::path& root, const std::string& prefix, const WalkVisitor& visit) {
    const fs::path here = prefix.empty() ? root : root / prefix;
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
    // On success the stream owns fd and closes it; on failure fd is still ours and must be closed
    // by hand.
    if (!dir) {
        int err = errno;
        ::close(fd);
        return std::unexpected(osError("opendir", here, err));
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) return std::unexpected(osError("readdir", here, errno));
    // Directory order is arbitrary; sorting the full list makes the visiting order repeatable, and
    // names are sorted within their own folder only.
    std::ranges::sort(names);

    for (const std::string& name : names) {
        WalkEntry entry;
        entry.name = name;
        // With prefix "a" and name "b" this gives "a/b"; directly under the root it is just "b".
        entry.relative = prefix.empty() ? name : prefix + "/" + name;
        entry.full = root / entry.relative;
        struct stat st{};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(osError("lstat", entry.full, errno));
        entry.stat = fromStat(st);
        // A folder is visited before its contents, so the visitor can still stop the walk before
        // the folder is opened.
        auto step = visit(entry);
        if (!step) return std::unexpected(step.error());
        if (*step == WalkStep::Stop) return WalkStep::Stop;
        if (entry.stat.kind != EntryKind::Directory) continue;

        // Opening relative to the parent's descriptor, with O_NOFOLLOW, makes a folder swapped for
        // a link since the fstatat fail here instead of leading the walk elsewhere. The parent
        // stays open meanwhile, so a walk holds one descriptor per level of depth.
        int child = ::openat(::dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return std::unexpected(osError("opendir", entry.full, errno));
        auto inner = walkOpen(child, root, entry.relative, visit);
        if (!inner) return std::unexpected(inner.error());
        if (*inner == WalkStep::Stop) return WalkStep::Stop;
    }
    return WalkStep::Continue;
}

}  // namespace

Result<EntryStat> statNoFollow(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(osError("lstat", path, errno));
    return fromStat(st);
}

// A walk ended by Stop is a success, just like a complete one. A root that is itself a symbolic
// link is an error.
Result<void> walkFolderNoFollow(const fs::path& root, const WalkVisitor& visit) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(osError("opendir", root, errno));
    auto walked = walkOpen(fd, root, "", visit);
    if (!walked) return std::unexpected(walked.error());
    return {};
}

}  // namespace halvo
