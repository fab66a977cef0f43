#include "release/runtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "base/log.hpp"
#include "halvo/build_settings.hpp"
#include "platform/posix_file.hpp"
#include "release/download.hpp"
#include "release/file_copy.hpp"
#include "service/device_facts.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

void report(const ProgressSink& sink, std::string_view title, std::string_view detail, int pct) {
    if (sink) sink(title, detail, pct);
}

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

std::mutex seedHookLock;
std::function<void()> seedInstallHook;

void runSeedInstallHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(seedHookLock);
        hook = seedInstallHook;
    }
    if (hook) hook();
}

void removeTree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Renames with the system's own error text ("rename a b: ...").
Result<void> renamePath(const fs::path& from, const fs::path& to) {
    if (int err = renameDurably(from, to); err != 0) return std::unexpected(osError("rename " + from.string(), to, err));
    return {};
}

std::string_view architectureLabel(std::string_view architecture) {
    if (architecture == "amd64") return "x64";
    if (architecture == "arm64") return "arm64";
    return {};
}

// The java executable's name inside a runtime's "bin" folder.
constexpr std::string_view javaExecutableName() {
#if defined(_WIN32)
    return "java.exe";
#else
    return "java";
#endif
}

bool pathExists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The first folder of `dir` (in name order) that an extracted runtime
// archive makes: "jdk-21.0.5+11-jre" and the like.
std::optional<fs::path> extractedRuntimeFolder(const fs::path& dir) {
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.starts_with("jdk-") && name.find("-jre") != std::string::npos && it->is_directory(typeError))
            candidates.push_back(it->path());
    }
    if (candidates.empty()) return std::nullopt;
    return *std::min_element(candidates.begin(), candidates.end());
}

// The whole file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

unsigned bigEndian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

constexpr std::int64_t kSectorSize = 520;
constexpr std::string_view kDataFile = "main_file_cache.dat";

fs::path indexFile(const fs::path& cacheDir, int index) {
    return cacheDir / fmt::format("main_file_cache.idx{}", index);
}

// The extractor writes every file without execute permission, as the
// archive format promises nothing else on every system. A Linux runtime needs
// its launchers ("bin/java", "lib/jspawnhelper") executable, so the bits the
// archive recorded for Unix entries are put back on the extracted files.
Result<void> restoreExecutableBits(const fs::path& archivePath, const fs::path& destination) {
    int err = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY, &err);
    if (!archive) return std::unexpected(osError("open", archivePath, EINVAL));
    const fs::path root = fs::absolute(destination).lexically_normal();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!name || zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) continue;
        const auto mode = static_cast<mode_t>(attributes >> 16);
        if (system != ZIP_OPSYS_UNIX || !S_ISREG(mode) || (mode & 0111) == 0) continue;
        const fs::path target = (root / name).lexically_normal();
        if (target.lexically_relative(root).string().starts_with("..")) continue;
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::chmod(target.c_str(), (info.st_mode & 07777) | (mode & 0111)) != 0) {
            Error error = osError("chmod", target, errno);
            zip_discard(archive);
            return std::unexpected(std::move(error));
        }
    }
    zip_discard(archive);
    return {};
}

}  // namespace

// ---- archive rows and probes ----

Result<RuntimeArchive> jreArchive(const ServiceEndpoints& endpoints, std::string_view system,
                                  std::string_view architecture) {
    const std::string_view label = architectureLabel(architecture);
    RuntimeArchive row;
    if (system == "windows" && architecture == "amd64") {
        row.fileName = "jre-windows-x64.zip";
        row.url = endpoints.web("/jre-win64.zip");
    } else if (system == "linux" && !label.empty()) {
        row.fileName = fmt::format("jre-linux-{}.zip", label);
        row.url = endpoints.service("/runtimes/" + row.fileName);
    } else if (system == "darwin" && !label.empty()) {
        row.fileName = fmt::format("jre-macos-{}.zip", label);
        row.url = endpoints.service("/runtimes/" + row.fileName);
    } else {
        return fail(fmt::format("no bundled runtime for {}/{}", system, architecture));
    }
    // The build settings pin the archive published for this build's own
    // system; other rows are never downloaded by this build.
    if (system == hostOperatingSystem() && architecture == hostArchitecture()) {
        row.size = build::kRuntimeArchiveSize;
        row.sha256 = std::string(build::kRuntimeArchiveSHA256);
    }
    return row;
}

bool jreLooksValid(const fs::path& dir) {
    return pathExists(dir / "bin" / javaExecutableName()) && pathExists(dir / "lib" / "jvm.cfg");
}

std::string detectJRE() {
    return pathExists(javaBinPath()) ? "Temurin 21 (bundled)" : "not installed";
}

fs::path bundledPayloadRootFor(const fs::path& executable, std::string_view system) {
    const fs::path folder = executable.parent_path();
    std::vector<fs::path> candidates;
    if (system == "darwin") candidates.push_back((folder / ".." / "Resources" / "payload").lexically_normal());
    candidates.push_back(folder / "payload");
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return {};
}

fs::path bundledPayloadRoot() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec || executable.empty()) return {};
    return bundledPayloadRootFor(executable, hostOperatingSystem());
}

// ---- the runtime ----

void setRuntimeSeedInstallHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(seedHookLock);
    seedInstallHook = std::move(hook);
}

namespace {

Result<void> ensureJREUnlocked(const ReleaseEnvironment& env, const fs::path& installRoot, const fs::path& javaPath,
                               const Result<RuntimeArchive>& archive, const ProgressSink& sink) {
    const fs::path runtimeDir = installRoot / kRuntimeDir;
    if (pathExists(javaPath) && jreLooksValid(runtimeDir)) {
        report(sink, "Java runtime", "Installed · Temurin 21", 100);
        return {};
    }

    report(sink, "Installing Java runtime", "Checking signed package payload", 0);
    auto seeded = seedBundledJRE(env.payloadRoot, installRoot);
    if (!seeded) {
        logLine("bundled JRE seed failed: " + seeded.error().message);
    } else if (*seeded) {
        report(sink, "Java runtime", "Installed from package · Temurin 21", 100);
        return {};
    }

    // From here on the archive and the extracted folder exist; the clean-up
    // running beside us must leave them alone.
    RuntimeInstallSection section;

    std::error_code ec;
    if (fs::symlink_status(runtimeDir, ec).type() != fs::file_type::not_found && !ec) {
        logLine("JRE looks broken — wiping for re-install");
        report(sink, "Repairing", "Removing corrupted install…", 0);
        removeTree(runtimeDir);
    }

    report(sink, "Installing Java runtime", "First-run install — ~47 MB", 0);
    if (!archive) return std::unexpected(archive.error());

    // The install root is made by whatever needs it first; on a first start
    // that may be this download.
    if (auto made = makeDirectories(installRoot, 0755); !made)
        return failWrapped("create runtime install directory", made.error());
    const fs::path archivePath = installRoot / archive->fileName;
    // A time suffix, so that no cache on the way serves an older archive.
    const std::string url = fmt::format("{}?t={}", archive->url, static_cast<long long>(std::time(nullptr)));
    // The body is cut one byte past the pinned size, so an endless one never
    // fills the disk; the size check below then refuses it.
    if (auto got = downloadFlow(env.http, url, archivePath, "Downloading Java runtime", 0, "", sink, archive->size,
                                DownloadPolicy{.stall = env.endpoints.downloadStall});
        !got)
        return got;

    // The transfer accepts redirects; the pins are what make the archive
    // trustworthy, so nothing is extracted before they match.
    if (auto checked = verifyDownloadedArtifact(archivePath, archive->size, archive->sha256); !checked) {
        std::error_code ignored;
        fs::remove(archivePath, ignored);
        return checked;
    }

    report(sink, "Extracting", "Preparing files…", 0);
    // The next attempt downloads and extracts afresh, so after a failed
    // extraction (most often a disk that ran full) the archive and the half
    // runtime are worth nothing and only keep the disk full.
    auto discardExtraction = [&] {
        std::error_code ignored;
        fs::remove(archivePath, ignored);
        if (auto extracted = extractedRuntimeFolder(installRoot)) removeTree(*extracted);
    };
    if (auto unpacked = unzipTo(archivePath, installRoot, sink); !unpacked) {
        discardExtraction();
        return unpacked;
    }
    if (auto executable = restoreExecutableBits(archivePath, installRoot); !executable) {
        discardExtraction();
        return executable;
    }
    std::error_code ignored;
    fs::remove(archivePath, ignored);

    // A failed rename is not fatal: the java executable check of the next
    // start finds no runtime and installs it again.
    if (auto extracted = extractedRuntimeFolder(installRoot)) {
        static_cast<void>(renamePath(*extracted, runtimeDir));
    }

    report(sink, "Java runtime", "Installed · Temurin 21", 100);
    return {};
}

}  // namespace

Result<void> ensureJRE(const ReleaseEnvironment& env, const fs::path& installRoot, const fs::path& javaPath,
                       const ProgressSink& sink) {
    return ensureJRE(env, installRoot, javaPath, jreArchive(env.endpoints, hostOperatingSystem(), hostArchitecture()),
                     sink);
}

Result<void> ensureJRE(const ReleaseEnvironment& env, const fs::path& installRoot, const fs::path& javaPath,
                       const Result<RuntimeArchive>& archive, const ProgressSink& sink) {
    std::lock_guard lock(runtimeInstallLock());
    return ensureJREUnlocked(env, installRoot, javaPath, archive, sink);
}

Result<bool> seedBundledJRE(const fs::path& payloadRoot, const fs::path& installRoot) {
    if (payloadRoot.empty()) return false;
    const fs::path source = payloadRoot / kRuntimeDir;
    if (!jreLooksValid(source)) return fail("bundled Java runtime is incomplete");
    if (auto made = makeDirectories(installRoot, 0755); !made)
        return failWrapped("create runtime install directory", made.error());

    const fs::path staged = installRoot / kRuntimeStagedDir;
    const fs::path rollback = installRoot / kRuntimeRollbackDir;
    const fs::path target = installRoot / kRuntimeDir;
    removeTree(staged);
    removeTree(rollback);
    if (auto copied = copyTree(source, staged); !copied) {
        removeTree(staged);
        return failWrapped("stage bundled Java runtime", copied.error());
    }
    if (!jreLooksValid(staged)) {
        removeTree(staged);
        return fail("staged bundled Java runtime is incomplete");
    }

    // The runtime in place (broken, or without the java executable) is kept
    // aside until the new one is in its place.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        if (auto moved = renamePath(target, rollback); !moved) {
            removeTree(staged);
            return failWrapped("prepare Java runtime rollback", moved.error());
        }
    } else if (errno != ENOENT) {
        Error error = osError("lstat", target, errno);
        removeTree(staged);
        return failWrapped("inspect Java runtime target", error);
    }

    runSeedInstallHook();
    if (auto installed = renamePath(staged, target); !installed) {
        if (::lstat(rollback.c_str(), &info) == 0) static_cast<void>(renamePath(rollback, target));
        return failWrapped("install bundled Java runtime", installed.error());
    }
    removeTree(rollback);
    logLine("seeded signed-package Java runtime");
    return true;
}

// ---- the game cache ----

Result<void> ensureCache(const fs::path& cacheDir, const ProgressSink& sink) {
    std::lock_guard lock(cacheLock());
    if (auto made = makeDirectories(cacheDir, 0755); !made) return made;
    if (sink) {
        if (cacheLooksPopulated(cacheDir))
            sink("Game cache", "Client-managed · local cache present", 100);
        else
            sink("Game cache", "Client-managed · hydrates on launch", 100);
    }
    return {};
}

bool cacheLooksPopulated(const fs::path& cacheDir) {
    struct stat info {};
    if (::stat((cacheDir / kDataFile).c_str(), &info) != 0 || info.st_size <= 0) return false;
    for (int index = 0; index <= 5; ++index)
        if (!pathExists(indexFile(cacheDir, index))) return false;
    // Archives that every populated cache holds, in three different indexes'
    // worth of sectors: enough to tell a real cache from empty files.
    return cacheEntryHeaderOK(cacheDir, 1, 167) && cacheEntryHeaderOK(cacheDir, 1, 246) &&
           cacheEntryHeaderOK(cacheDir, 5, 598);
}

bool cacheEntryHeaderOK(const fs::path& cacheDir, int index, int archive) {
    if (index < 0 || archive < 0) return false;
    auto entries = readWholeFile(indexFile(cacheDir, index));
    if (!entries) return false;
    const auto offset = static_cast<std::size_t>(archive) * 6;
    if (entries->size() < offset + 6) return false;
    const auto* entry = reinterpret_cast<const unsigned char*>(entries->data() + offset);
    const unsigned size = bigEndian(entry, 3);
    const unsigned sector = bigEndian(entry + 3, 3);
    if (size == 0 || sector == 0) return false;

    int fd = ::open((cacheDir / kDataFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<unsigned char, 8> header{};
    ssize_t got = ::pread(fd, header.data(), header.size(), static_cast<off_t>(sector) * kSectorSize);
    ::close(fd);
    if (got != static_cast<ssize_t>(header.size())) return false;
    return bigEndian(header.data(), 2) == static_cast<unsigned>(archive) && bigEndian(header.data() + 2, 2) == 0 &&
           header[7] == static_cast<unsigned char>(index + 1);
}

}  // namespace halvo
