/*
 * Deletes the client's cache folder or jar and reports the outcome as a PurgeResult, which toJson
 * turns into the page's object. PurgeClientCache and PurgeClientJar only pick the path from the
 * session; purgeCacheAt and purgeJarAt do the work. Both first refuse while the game runs, then
 * check the target, remove it and fill in the counts.
 */
#include "session/purge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix_file.hpp"

namespace halvo {

namespace {

// A missing target counts as success, since there is nothing left to purge; NotFound lets the page
// tell the two apart.
PurgeResult notFound(std::string path) {
    PurgeResult r;
    r.OK = true;
    r.NotFound = true;
    r.Path = std::move(path);
    return r;
}

// OK keeps its default of false and the counts stay 0.
PurgeResult failed(std::string path, std::string error) {
    PurgeResult r;
    r.Path = std::move(path);
    r.Error = std::move(error);
    return r;
}

}  // namespace

Json toJson(const PurgeResult& result) {
    Json out{{"ok", result.OK}};
    if (result.NotFound) out["notFound"] = true;
    out["path"] = result.Path;
    out["bytesFreed"] = result.BytesFreed;
    out["filesRemoved"] = result.FilesRemoved;
    if (!result.Error.empty()) out["error"] = result.Error;
    return out;
}

PurgeResult purgeCacheAt(const GameSession& session, const fs::path& dir) {
    if (session.IsGameRunning())
        return failed("", "game is running — close the client first (purge locks main_file_cache.dat on Windows)");
    const std::string path = dir.string();
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        // Copied at once, because later calls may overwrite errno.
        const int err = errno;
        if (err == ENOENT) return notFound(path);
        return failed(path, osError("stat", dir, err).message);
    }
    if (!S_ISDIR(info.st_mode)) return failed(path, "cache path is not a directory");

    // Count first, so a failure while removing still reports what was there.
    PurgeResult result;
    result.Path = path;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec);
    if (ec) return failed(path, osError("open", dir, ec.value()).message);
    for (; it != fs::recursive_directory_iterator();) {
        const fs::path entry = it->path();
        // Subfolders count too: a folder holding one subfolder with two files gives 3. Bytes are
        // added for non-directories only, and lstat measures a symlink itself, not its target.
        ++result.FilesRemoved;
        struct stat entryInfo {};
        if (::lstat(entry.c_str(), &entryInfo) == 0 && !S_ISDIR(entryInfo.st_mode))
            result.BytesFreed += entryInfo.st_size;
        // The error_code form is used because ++ would throw. A failed increment turns the
        // iterator into the end iterator, so ec must be checked before the loop test, and the
        // message needs the entry saved earlier.
        it.increment(ec);
        if (ec) return failed(path, osError("open", entry, ec.value()).message);
    }

    fs::remove_all(dir, ec);
    if (ec) {
        result.Error = osError("remove", dir, ec.value()).message;
        return result;
    }
    fs::create_directories(dir, ec);
    if (ec) {
        result.Error = osError("mkdir", dir, ec.value()).message;
        return result;
    }
    result.OK = true;
    return result;
}

PurgeResult purgeJarAt(const GameSession& session, const fs::path& file, std::string_view displayName) {
    if (session.IsGameRunning())
        return failed("", "game is running — close the client first (JVM holds " + std::string(displayName) + " open)");
    const std::string path = file.string();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        const int err = errno;
        if (err == ENOENT) return notFound(path);
        return failed(path, osError("stat", file, err).message);
    }
    const auto size = static_cast<std::int64_t>(info.st_size);
    // ENOENT here means the file vanished after the stat above; the goal is reached, so it is
    // still reported as removed.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return failed(path, osError("remove", file, errno).message);
    // A delete that reports success but leaves the file (a scanner holding
    // it) must not look like a purge.
    if (::lstat(file.c_str(), &info) == 0)
        return failed(path, "file still present after delete — antivirus or file lock?");
    PurgeResult result;
    result.OK = true;
    result.Path = path;
    result.BytesFreed = size;
    result.FilesRemoved = 1;
    return result;
}

PurgeResult PurgeClientCache(const GameSession& session) {
    return purgeCacheAt(session, session.paths().cacheDir);
}

PurgeResult PurgeClientJar(const GameSession& session) {
    return purgeJarAt(session, session.paths().jarPath, "Halvo.jar");
}

}  // namespace halvo
