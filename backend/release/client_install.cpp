/*
 * Keeps a signed client bundle in one folder installed, current and repairable, and clears old
 * leftovers out of that folder. ensureClient drives the work under the install lock: it reads the
 * installed bundle, falls back to the recovery copy and then the package seed, asks for the
 * current release, and downloads it when it is newer or nothing verified is left. Download, seed
 * and recovery each fill a staged folder and hand it to installTrustedClientBundle, which swaps
 * the files in by rename. Displaced files wait in a rollback folder, from which the next install
 * settles an unfinished swap.
 */
#include "release/client_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/posix_file.hpp"
#include "release/download.hpp"
#include "release/file_copy.hpp"

namespace halvo {
namespace {

// The setter and the swap share this one hook through the returned reference. It is empty until
// something is set, and nothing here locks it, so it has to be set before an install starts on
// another thread.
std::function<void(int)>& swapStepHook() {
    static std::function<void(int)> hook;
    return hook;
}

// Takes the error number as an argument, so the caller must pass or save errno before another
// system call can change it. The last field marks ENOENT, which lets callers tell an absent file
// from a real failure without parsing the message.
Error systemError(std::string_view what, const fs::path& path, int err) {
    return Error{fmt::format("{} {}: {}", what, path.string(), std::generic_category().message(err)), false,
                 err == ENOENT};
}

// The same error for std::filesystem calls, which report through an error_code; comparing with
// std::errc matches the portable condition, not one platform's raw number.
Error systemError(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return Error{fmt::format("{} {}: {}", what, path.string(), ec.message()), false,
                 ec == std::errc::no_such_file_or_directory};
}

// A path that does not exist is no error for remove_all, so callers can clear a possible leftover
// without looking for it first.
Result<void> removeAll(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(systemError("remove", path, ec));
    return {};
}

// A working folder only this user can enter; an existing one is an error.
Result<void> makePrivateDir(const fs::path& path) {
    // mkdir fails with EEXIST on whatever already has that name, even a link, so a working folder
    // never starts with foreign content. Callers that may find a leftover must remove it first.
    if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(systemError("mkdir", path, errno));
    return {};
}

Result<void> renamePath(const fs::path& from, const fs::path& to) {
    // renameDurably hands back an error number, with 0 for success, so errno is not consulted
    // here.
    if (int err = renameDurably(from, to); err != 0)
        return std::unexpected(Error{fmt::format("rename {} {}: {}", from.string(), to.string(),
                                                 std::generic_category().message(err)),
                                     false, err == ENOENT});
    return {};
}

enum class Presence { Missing, Present };

// lstat: missing, present, or the lookup's own failure.
Result<Presence> lookUp(const fs::path& path, struct stat* info = nullptr) {
    struct stat st{};
    // lstat looks at the entry itself: a symbolic link counts as present even when its target is
    // gone, and its mode is that of a link, not of a folder.
    if (::lstat(path.c_str(), &st) != 0) {
        // Only ENOENT means missing. Other failures, such as a denied permission, stay errors;
        // read as "missing", they would let a swap skip a file that is really there.
        if (errno == ENOENT) return Presence::Missing;
        return std::unexpected(systemError("lstat", path, errno));
    }
    // Filled only for a present entry; on Missing the caller's struct keeps its old content.
    if (info) *info = st;
    return Presence::Present;
}

// Runs `action` when the scope ends, unless dismissed.
class ScopeExit {
public:
    // The action runs inside a destructor, where an escaping exception ends the program, so the
    // actions given to it use the error_code forms of the file calls. Variables it captures by
    // reference must be declared before the guard, so that they outlive it.
    explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
    ~ScopeExit() {
        if (action_) action_();
    }
    // A copy would run the same action a second time.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void dismiss() { action_ = nullptr; }

private:
    std::function<void()> action_;
};

// An empty sink is allowed and simply drops the progress.
void report(const ProgressSink& sink, std::string_view title, std::string_view detail, int pct) {
    if (sink) sink(title, detail, pct);
}

// The bundle's file names in the order copies and reconstructions use, and
// in the order swaps move them (the jar last).
constexpr std::array<std::string_view, 4> kCopyOrder{kClientJarName, kClientJarSignatureName, kClientManifestName,
                                                     kClientManifestSignatureName};
// With the jar last, a new jar appears under its final name only after its signature and both
// manifest files are in place.
constexpr std::array<std::string_view, 4> kSwapOrder{kClientJarSignatureName, kClientManifestName,
                                                     kClientManifestSignatureName, kClientJarName};

}  // namespace

// The hook gets a step number that starts at 1 in each install. When all four old files exist,
// steps 1 to 4 displace them and 5 to 8 move the new ones in; each missing old file makes the
// count one shorter. An empty function switches the hook off.
void setClientSwapStepHookForTesting(std::function<void(int step)> hook) { swapStepHook() = std::move(hook); }

// ---- versions ----

std::optional<std::vector<std::string>> parseClientReleaseVersion(std::string_view text) {
    // Splits at the dots and keeps each part as a digit string without leading zeros, so a part of
    // any length cannot overflow. "01.002" gives {"1", "2"}, and "1.0" gives {"1", "0"}.
    std::vector<std::string> parts;
    bool nonZero = false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches empty text as well as a leading, doubled or trailing dot. For "1." the second
        // round starts at the end of the text, which substr still accepts, and finds an empty
        // part.
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        // A part made of zeros alone has no first non-zero digit and becomes a single "0".
        std::size_t first = part.find_first_not_of('0');
        std::string digits = first == std::string_view::npos ? "0" : std::string(part.substr(first));
        nonZero = nonZero || digits != "0";
        parts.push_back(std::move(digits));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "0" and "0.0" are well formed but are not accepted as release versions.
    if (!nonZero) return std::nullopt;
    return parts;
}

// Returns -1, 0 or 1, or nothing when either text is not a valid version. Callers must treat
// "nothing" as its own case and not as equal.
std::optional<int> compareClientReleaseVersions(std::string_view a, std::string_view b) {
    auto left = parseClientReleaseVersion(a);
    auto right = parseClientReleaseVersion(b);
    if (!left || !right) return std::nullopt;
    // The number of parts decides before any value does: "1.2" ranks below "1.2.0", and "2.0"
    // ranks below "1.0.0".
    if (left->size() != right->size()) return left->size() < right->size() ? -1 : 1;
    for (std::size_t i = 0; i < left->size(); ++i) {
        const std::string& x = (*left)[i];
        const std::string& y = (*right)[i];
        // Without leading zeros the longer digit string is the larger number, so "10" beats "9".
        // Strings of equal length then compare correctly character by character.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

// ---- the client's own version ----

std::string readJarImplementationVersion(const fs::path& jarPath) {
    // Reads the version the jar states about itself. No signature is checked here, and an
    // unreadable jar, a missing manifest or a missing key all give an empty string.
    int err = 0;
    zip_t* archive = zip_open(jarPath.c_str(), ZIP_RDONLY, &err);
    if (!archive) return {};
    std::string text;
    bool found = false;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries && !found; ++i) {
        // The raw name is compared byte for byte, without conversion by libzip, so the match is
        // case-sensitive. The first matching entry ends the search.
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name || std::string_view(name) != "META-INF/MANIFEST.MF") continue;
        found = true;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) break;
        // A manifest is a few lines; a huge one is not read to its end.
        constexpr std::size_t kManifestLimit = 4 << 20;
        char buffer[8192];
        zip_int64_t n;
        // The size is tested before each append, so the text can pass the limit by less than one
        // buffer. Stopping at the limit leaves n positive, which is not taken for a read failure;
        // only a negative n is.
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0 && text.size() < kManifestLimit)
            text.append(buffer, static_cast<std::size_t>(n));
        bool readFailed = n < 0;
        zip_fclose(file);
        // A partly read manifest could lack the key or cut its value short, so it is dropped as if
        // there were none.
        if (readFailed) text.clear(), found = false;
    }
    // The archive was only read, so it is discarded; no attempt is made to write it back.
    zip_discard(archive);
    if (!found) return {};
    std::size_t start = 0;
    // After a final line feed, start equals the text size; that last line is empty and ends the
    // loop through the break below.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Manifest lines may end in CR LF; the search splits at LF, so the CR is still attached
        // here.
        if (line.ends_with('\r')) line.remove_suffix(1);
        constexpr std::string_view key = "Implementation-Version:";
        if (line.starts_with(key)) return std::string(trim(line.substr(key.size())));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

std::string readLocalClientVersion(const fs::path& installRoot) {
    // The saved text file wins over the jar, and its content is returned trimmed but not checked
    // as a version. A missing or blank file falls through to the jar's own manifest.
    std::ifstream in(installRoot / "version.txt", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        std::string_view version = trim(content);
        if (!version.empty()) return std::string(version);
    }
    return readJarImplementationVersion(installRoot / kClientJarName);
}

void saveLocalClientVersion(const fs::path& installRoot, std::string_view version) {
    // Best effort: a failed write is dropped without a message, and the caller goes on with the
    // bundle it has verified.
    if (auto written = writeLauncherFile(installRoot / "version.txt", version); !written) return;
    std::error_code ec;
    fs::permissions(installRoot / "version.txt", fs::perms(0644), ec);
}

// The highest client version ever verified in this install, kept apart from
// the bundle so that a purged jar, a damaged bundle or a fresh download of
// the bundle never lowers it. Never taken from the service.
std::string readClientVersionFloor(const fs::path& installRoot) {
    // At most 256 bytes are asked for, which is ample for a version. The text is returned only if
    // it parses, so a later comparison with a non-empty floor can fail only because of the other
    // version.
    auto bytes = readFileIfExists(installRoot / kClientVersionFloorFile, 256);
    if (!bytes || !*bytes) return {};
    std::string text(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
    std::string version(trim(text));
    return parseClientReleaseVersion(version) ? version : std::string();
}

void raiseClientVersionFloor(const fs::path& installRoot, const std::string& version) {
    const std::string floor = readClientVersionFloor(installRoot);
    // The floor only moves up. With a floor of 1.10, version 1.9 is ignored because 9 is below 10,
    // and an equal version causes no write. A version that cannot be compared counts as equal and
    // leaves the existing floor alone.
    if (!floor.empty() && compareClientReleaseVersions(version, floor).value_or(0) <= 0) return;
    if (auto written = writeLauncherFile(installRoot / kClientVersionFloorFile, version); !written)
        logLine("client version floor not saved: " + written.error().message);
}

// ---- files ----

Result<void> writeSyncedFile(const fs::path& path, std::string_view bytes, fs::perms permissions) {
    // O_EXCL makes an existing file or link at this path an error, so nothing is overwritten or
    // written through. The umask can still narrow the permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
    if (fd < 0) return std::unexpected(systemError("open", path, errno));
    auto failed = [&](std::string_view what) {
        // errno is saved first, because close and unlink may overwrite it before the message is
        // built. The unfinished file is then removed, so a failure leaves no partial file under
        // this name.
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(systemError(what, path, err));
    };
    std::size_t done = 0;
    // write may accept only part of the bytes, so the loop goes on from what was taken; a call
    // interrupted by a signal is repeated. Empty input skips the loop and leaves an empty file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("write");
        }
        done += static_cast<std::size_t>(n);
    }
    // Forces the content to disk before success is reported, since the staged file is later
    // renamed into the live bundle.
    if (::fsync(fd) != 0) return failed("sync");
    // A failed close can still report a write error. The descriptor must not be closed a second
    // time, so this path does not use the helper above.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(systemError("close", path, err));
    }
    return {};
}

// ---- bundles ----

Result<void> copyTrustedClientBundle(const ReleaseEnvironment& env, const fs::path& source, const fs::path& target) {
    // The source is verified before the copy and the target after it, because a file could change
    // or be damaged in between. The target must not exist yet, and every failure after its
    // creation removes it again.
    HALVO_TRY(readTrustedClientBundle(env, source));
    HALVO_TRY(makePrivateDir(target));
    for (std::string_view name : kCopyOrder) {
        if (auto copied = copyRegularFile(source / name, target / name, fs::perms(0644)); !copied) {
            std::error_code ec;
            fs::remove_all(target, ec);
            return copied;
        }
    }
    if (auto verified = readTrustedClientBundle(env, target); !verified) {
        std::error_code ec;
        fs::remove_all(target, ec);
        return std::unexpected(verified.error());
    }
    return {};
}

// Settles a swap that stopped half-way; without a rollback folder there is nothing to do.
// installTrustedClientBundle calls it before it creates its own rollback folder, which must not
// exist by then.
Result<void> recoverInterruptedTrustedClientInstall(const ReleaseEnvironment& env, const fs::path& installRoot) {
    const fs::path rollback = installRoot / kClientRollbackDir;
    struct stat info{};
    auto presence = HALVO_TRY(lookUp(rollback, &info));
    if (presence == Presence::Missing) return {};
    // lookUp does not follow links, so a link to a folder is refused here too and its target is
    // neither read nor emptied.
    if (!S_ISDIR(info.st_mode)) return fail("client rollback path is not a directory");

    // The swap finished: only the rollback folder is left over.
    if (readTrustedClientBundle(env, installRoot)) return removeAll(rollback);

    // Otherwise the previous bundle is spread over the rollback folder and
    // the install root: rebuild it aside, verify it, then put it back.
    const fs::path rebuilt = installRoot / kClientInterruptedDir;
    // An earlier recovery may have stopped and left this folder behind, and makePrivateDir refuses
    // an existing one.
    HALVO_TRY(removeAll(rebuilt));
    HALVO_TRY(makePrivateDir(rebuilt));
    ScopeExit removeRebuilt([&] {
        std::error_code ec;
        fs::remove_all(rebuilt, ec);
    });
    for (std::string_view name : kCopyOrder) {
        fs::path from = rollback / name;
        // The rollback copy has priority. If the swap stopped after displacing two files, those
        // two come from the rollback folder and the other two, never moved, from the install root.
        // A file of the same name in the root may already belong to the new bundle.
        auto inRollback = HALVO_TRY(lookUp(from));
        if (inRollback == Presence::Missing) {
            from = installRoot / name;
            HALVO_TRY(lookUp(from));
        }
        if (auto copied = copyRegularFile(from, rebuilt / name, fs::perms(0644)); !copied)
            return failWrapped("reconstruct interrupted client bundle", copied.error());
    }
    // The mixed set must verify as one bundle before the first file in the install root is
    // touched; otherwise root and rollback folder stay as they were found.
    if (auto trusted = readTrustedClientBundle(env, rebuilt); !trusted)
        return failWrapped("interrupted client rollback is not trusted", trusted.error());
    for (std::string_view name : kCopyOrder) {
        ::unlink((installRoot / name).c_str());
        if (auto moved = renamePath(rebuilt / name, installRoot / name); !moved)
            return failWrapped("restore interrupted client bundle", moved.error());
    }
    // The rollback folder goes only after all four files are back in the root. Removed earlier, it
    // would take the displaced originals with it if a rename failed.
    HALVO_TRY(removeAll(rollback));
    if (auto restored = readTrustedClientBundle(env, installRoot); !restored)
        return failWrapped("verify restored interrupted client bundle", restored.error());
    return {};
}

// Replaces the bundle in installRoot with the one in source. The files are renamed out of source,
// and undo deletes them instead of returning them, so source must be a disposable staged copy. It
// takes no lock itself; ensureClient holds the install lock around its calls.
Result<void> installTrustedClientBundle(const ReleaseEnvironment& env, const fs::path& source,
                                        const fs::path& installRoot) {
    HALVO_TRY(readTrustedClientBundle(env, source));
    if (auto recovered = recoverInterruptedTrustedClientInstall(env, installRoot); !recovered) {
        // The previous bundle cannot be rebuilt (part of it is gone or does
        // not verify), so nothing of it can be trusted; keeping it would
        // refuse every later install. A verified bundle replaces it now.
        logLine("discarding an interrupted client install that cannot be restored: " + recovered.error().message);
        HALVO_TRY(removeAll(installRoot / kClientRollbackDir));
        HALVO_TRY(removeAll(installRoot / kClientInterruptedDir));
    }

    // Keep the bundle being replaced as the recovery copy.
    if (readTrustedClientBundle(env, installRoot)) {
        const fs::path recovery = installRoot / kClientRecoveryDir;
        // The copy is built and verified under a second name first. The old recovery copy is
        // deleted only when its successor is complete and needs just a rename.
        const fs::path fresh = installRoot / (std::string(kClientRecoveryDir) + ".new");
        std::error_code ec;
        fs::remove_all(fresh, ec);
        if (auto copied = copyTrustedClientBundle(env, installRoot, fresh); !copied)
            return failWrapped("preserve last verified client", copied.error());
        fs::remove_all(recovery, ec);
        if (ec) return failWrapped("commit verified client recovery", systemError("remove", recovery, ec));
        if (auto committed = renamePath(fresh, recovery); !committed)
            return failWrapped("commit verified client recovery", committed.error());
    }

    const fs::path rollback = installRoot / kClientRollbackDir;
    // Recovery or the discard above has removed any earlier rollback folder, so this one starts
    // empty and holds files of this swap alone.
    HALVO_TRY(makePrivateDir(rollback));

    // Undo: new files out, displaced files back. Its own failures are
    // ignored; the rollback folder then stays for the next recovery.
    std::vector<std::string_view> movedIn;
    // These lists record finished renames only, so undo touches exactly the files that this call
    // has moved.
    std::vector<std::string_view> preserved;
    // The new files leave before the old ones return, because both use the same names.
    auto undo = [&] {
        for (std::string_view name : movedIn) ::unlink((installRoot / name).c_str());
        for (std::string_view name : preserved)
            if (::access((rollback / name).c_str(), F_OK) == 0)
                (void)renameDurably(rollback / name, installRoot / name);
    };
    int step = 0;
    auto stepDone = [&] {
        if (auto& hook = swapStepHook()) hook(++step);
    };

    for (std::string_view name : kSwapOrder) {
        auto presence = lookUp(installRoot / name);
        if (!presence) {
            undo();
            return std::unexpected(presence.error());
        }
        // A missing old file is normal on a first install or with a damaged bundle; it is not
        // listed, so undo does not look for it.
        if (*presence == Presence::Missing) continue;
        if (auto moved = renamePath(installRoot / name, rollback / name); !moved) {
            undo();
            return failWrapped("preserve current client bundle", moved.error());
        }
        preserved.push_back(name);
        stepDone();
    }
    // Starts only when every old file is out of the way, so the root does not mix old and new
    // files while the new ones arrive.
    for (std::string_view name : kSwapOrder) {
        if (auto moved = renamePath(source / name, installRoot / name); !moved) {
            undo();
            return failWrapped("install trusted client bundle", moved.error());
        }
        movedIn.push_back(name);
        stepDone();
    }
    // The final place is checked, not just the staged copy, and the rollback folder still exists
    // at this point, so a failure can be undone.
    if (auto verified = readTrustedClientBundle(env, installRoot); !verified) {
        undo();
        return failWrapped("verify installed client bundle", verified.error());
    }
    std::error_code ec;
    // A failure here does not fail the install: the next recovery finds a verified root and
    // removes the leftover folder.
    fs::remove_all(rollback, ec);
    return {};
}

// Returns true when the recovery copy was installed and false when a file of it is missing, which
// is normal before the first replacement. A copy that is there but does not verify is an error.
Result<bool> restoreRecoveryClient(const ReleaseEnvironment& env, const fs::path& installRoot) {
    const fs::path recovery = installRoot / kClientRecoveryDir;
    if (auto usable = readTrustedClientBundle(env, recovery); !usable) {
        if (usable.error().missingFile) return false;
        return std::unexpected(usable.error());
    }
    const fs::path staged = installRoot / kClientRecoveryStagedDir;
    std::error_code ec;
    fs::remove_all(staged, ec);
    // The install consumes its source, so it gets a copy and the recovery bundle stays available.
    HALVO_TRY(copyTrustedClientBundle(env, recovery, staged));
    auto installed = installTrustedClientBundle(env, staged, installRoot);
    fs::remove_all(staged, ec);
    if (!installed) return std::unexpected(installed.error());
    return true;
}

Result<void> downloadAndInstallTrustedClient(const ReleaseEnvironment& env, const fs::path& installRoot,
                                             const TrustedDesktopRelease& release, const ProgressSink& sink) {
    const fs::path staged = installRoot / kClientStagedDir;
    // A stopped download can leave this folder behind; it is emptied so that files from two
    // releases cannot mix.
    if (auto cleared = removeAll(staged); !cleared) return failWrapped("clear staged client bundle", cleared.error());
    if (auto made = makePrivateDir(staged); !made) return failWrapped("create staged client bundle", made.error());
    // Runs on success as well, when the files have been renamed away and only the folder is left.
    ScopeExit removeStaged([&] {
        std::error_code ec;
        fs::remove_all(staged, ec);
    });

    const DesktopArtifactTrust& artifact = release.Manifest.Artifact;
    HALVO_TRY(downloadFlow(env.http, artifact.URL, staged / kClientJarName, "Downloading protected client",
                           artifact.Size, artifact.SHA256, sink, 0, DownloadPolicy{.stall = env.endpoints.downloadStall}));
    // The signature is only fetched here; the check of the whole staged bundle below decides
    // whether it fits the jar.
    auto signature = fetchTrustedReleaseFile(env, artifact.SignatureURL, kSignatureFileLimit);
    if (!signature) return failWrapped("download client signature", signature.error());
    // The manifest is written from the bytes received, not built again from parsed fields, because
    // its signature covers exact bytes.
    for (auto [name, bytes] : {std::pair<std::string_view, std::string_view>{kClientJarSignatureName, *signature},
                               {kClientManifestName, release.ManifestBytes},
                               {kClientManifestSignatureName, release.ManifestSignature}}) {
        if (auto written = writeSyncedFile(staged / name, bytes, fs::perms(0644)); !written)
            return failWrapped("stage signed client metadata", written.error());
    }
    if (auto verified = readTrustedClientBundle(env, staged); !verified)
        return failWrapped("verify staged protected client", verified.error());
    return installTrustedClientBundle(env, staged, installRoot);
}

// ---- the client seed ----

Result<bool> seedBundledClient(const ReleaseEnvironment& env, const fs::path& payloadRoot, const fs::path& jarPath) {
    // No payload folder means there is no seed, which gives false and not an error. With a payload
    // folder, a bundle that does not verify is an error.
    if (payloadRoot.empty()) return false;
    const fs::path source = payloadRoot / "client";
    if (auto verified = readTrustedClientBundle(env, source); !verified)
        return failWrapped("verify bundled protected client", verified.error());

    const fs::path installRoot = jarPath.parent_path();
    if (auto made = makeDirectories(installRoot, 0755); !made)
        return failWrapped("create client install directory", made.error());

    // Staging inside the install root lets the swap rename files within one folder tree, and the
    // copy keeps the package's own files from being moved away.
    const fs::path staged = installRoot / kClientBundleStagedDir;
    auto removeStagedTree = [&] {
        std::error_code ec;
        fs::remove_all(staged, ec);
    };
    // Called once now to clear a leftover from a stopped run, then again by the guard on every way
    // out.
    removeStagedTree();
    ScopeExit removeStaged(removeStagedTree);

    if (auto copied = copyTrustedClientBundle(env, source, staged); !copied)
        return failWrapped("stage bundled client", copied.error());
    if (auto installed = installTrustedClientBundle(env, staged, installRoot); !installed)
        return failWrapped("install bundled client", installed.error());
    if (auto verified = readTrustedClientBundle(env, installRoot); !verified)
        return failWrapped("verify installed bundled client", verified.error());
    logLine("seeded signed-package Halvo.jar");
    return true;
}

// ---- the installed client ----

Result<InstalledClient> ensureClient(const ReleaseEnvironment& env, const fs::path& installRoot,
                                     const fs::path& jarPath, const LauncherPayloadFull* announcement,
                                     const ProgressSink& sink) {
    // Held until the function returns, so that two callers cannot swap files or clear staged
    // folders at the same time.
    std::lock_guard lock(clientInstallLock());
    // The seed derives its folder from jarPath while the other steps use installRoot, so both must
    // name the same place. The comparison is on normalised text and does not resolve links.
    if (jarPath.lexically_normal() != (installRoot / kClientJarName).lexically_normal())
        return fail("client path is outside the canonical Halvo install bundle");
    std::error_code ec;
    fs::create_directories(installRoot, ec);
    if (ec) return failWrapped("create client install directory", systemError("mkdir", installRoot, ec));

    // From here on, local says whether a verified bundle is installed. The recovery copy and the
    // seed are tried only while it is an error, and after either succeeds the bundle is read again
    // from its final place.
    auto local = readTrustedClientBundle(env, installRoot);
    if (!local) {
        auto restored = restoreRecoveryClient(env, installRoot);
        if (!restored)
            logLine("trusted client recovery failed: " + restored.error().message);
        else if (*restored)
            local = readTrustedClientBundle(env, installRoot);
    }
    if (!local) {
        report(sink, "Installing client", "Checking protected package seed", 0);
        auto seeded = seedBundledClient(env, env.payloadRoot, jarPath);
        if (!seeded)
            logLine("protected package seed rejected: " + seeded.error().message);
        else if (*seeded)
            local = readTrustedClientBundle(env, installRoot);
    }

    auto ready = [&](const std::string& version) {
        raiseClientVersionFloor(installRoot, version);
        report(sink, kClientJarName, "Ready · verified v" + version, 100);
    };

    auto remote = fetchTrustedDesktopRelease(env, announcement);
    // With a verified client at hand, a failed refresh is not fatal: that client is returned
    // together with the reason. Without one there is nothing to offer, so the call fails.
    if (!remote) {
        if (!local) return failWrapped("no verified Halvo client is available", remote.error());
        logLine("signed release refresh unavailable; using last verified client: " + remote.error().message);
        ready(local->release.Manifest.Version);
        return InstalledClient{local->release.Manifest.Version, remote.error().message};
    }
    const DesktopReleaseTrust& next = remote->Manifest;
    // Nothing verified is installed now (a fresh, purged or damaged bundle):
    // what was once installed here still sets how low a release may go.
    if (const std::string floor = readClientVersionFloor(installRoot); !local && !floor.empty()) {
        // The floor was parsed when it was read, so an empty result means that the offered version
        // is malformed. With a floor of 1.5, an offer of 1.4 is refused, while 1.5 itself may be
        // installed again.
        auto order = compareClientReleaseVersions(next.Version, floor);
        if (!order) return fail("signed client release has an invalid version transition");
        if (*order < 0) return fail(fmt::format("signed client rollback refused: v{} -> v{}", floor, next.Version));
    }
    if (local) {
        const TrustedDesktopRelease& current = local->release;
        const std::string& have = current.Manifest.Version;
        auto order = compareClientReleaseVersions(next.Version, have);
        if (!order) return fail("signed client release has an invalid version transition");
        if (*order < 0) return fail(fmt::format("signed client rollback refused: v{} -> v{}", have, next.Version));
        if (*order == 0) {
            // "1.02" and "1.2" compare as equal numbers but differ as text; one release must have
            // one spelling.
            if (next.Version != have) return fail("signed client release uses an ambiguous numeric version");
            // One version stands for one set of bytes. The same number with another jar hash or
            // another manifest is refused, not installed as an update.
            if (next.Artifact.SHA256 != current.Manifest.Artifact.SHA256 ||
                remote->ManifestBytes != current.ManifestBytes)
                return fail("immutable signed client version changed bytes");
            ready(have);
            return InstalledClient{have, {}};
        }
        report(sink, "Update available", fmt::format("v{} → v{}", have, next.Version), 0);
    }

    // A failed update is an error only when nothing verified was there at the start; otherwise the
    // earlier version is reported along with the reason.
    if (auto installed = downloadAndInstallTrustedClient(env, installRoot, *remote, sink); !installed) {
        if (!local) return std::unexpected(installed.error());
        logLine("signed client update failed; retaining last verified client: " + installed.error().message);
        return InstalledClient{local->release.Manifest.Version, installed.error().message};
    }
    if (auto installedNow = readTrustedClientBundle(env, installRoot); !installedNow)
        return failWrapped("installed client failed final signature verification", installedNow.error());
    // The saved version and the floor change only after the installed files have verified, so a
    // failed update cannot raise the floor.
    saveLocalClientVersion(installRoot, next.Version);
    ready(next.Version);
    return InstalledClient{next.Version, {}};
}

// The refusal is added only when the announcement names a version other than the installed one.
// With 1.2 installed, 1.3 announced and an error recorded, the text is "Ready · v1.2 · update to
// v1.3 refused".
std::string clientReadyText(const InstalledClient& client, const LauncherPayloadFull* announcement) {
    std::string text = "Ready · v" + client.version;
    const std::string announced = announcement ? announcement->Client.Version : std::string();
    if (!client.updateRefused.empty() && !announced.empty() && announced != client.version)
        text += fmt::format(" · update to v{} refused", announced);
    return text;
}

// ---- clean-up ----

int cleanupInstallDir(const fs::path& dir, const ProgressSink& sink) {
    report(sink, "cleanup", "Scanning install directory", 0);
    // Taken before the listing: the runtime installer's work since then is
    // never stale.
    const RuntimeInstallMark mark = runtimeInstallMark();
    struct Stale {
        std::string name;
        std::string label;
        bool tree = false;
        bool runtime = false;  // belongs to the Java runtime installer
    };
    // Entries are collected first and removed later, because deleting during a directory walk
    // leaves it open what the iterator still reports.
    std::vector<Stale> stale;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // symlink_status does not follow links, so a link to a folder counts as a file and only
        // the link itself can be removed. An entry whose type cannot be read is neither file nor
        // folder and is left alone.
        const bool isDir = it->symlink_status(typeError).type() == fs::file_type::directory;
        const bool isFile = !typeError && !isDir;
        if (isDir && name.starts_with("jdk-") && name.find("-jre") != std::string::npos)
            stale.push_back({name, name + "/ (orphan JRE)", true, true});
        else if (isFile && name.starts_with("jre-") && name.ends_with(".zip"))
            stale.push_back({name, name + " (JRE install zip)", false, true});
        else if (isFile && (name.ends_with(".bak") || name.ends_with(".tmp") || name.ends_with(".download")))
            stale.push_back({name, name, false, false});
        else if (isFile && (name.starts_with("Halvo-v") || name.starts_with("Pembrastol-v") || name == "Pembrastol.jar") &&
                 name.ends_with(".jar"))
            stale.push_back({name, name + " (old versioned JAR)", false, false});
    }
    // Directory order is unspecified; sorting by name gives the same removal and progress order
    // for the same content.
    std::sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) { return a.name < b.name; });

    const int n = static_cast<int>(stale.size());
    for (int k = 0; k < n; ++k) {
        const Stale& entry = stale[static_cast<std::size_t>(k)];
        // Reports the share done before this entry: three entries show 0, 33 and 66. With no
        // entries the loop does not run, so there is no division by zero.
        report(sink, "cleanup", "Removing " + entry.label, k * 100 / n);
        const fs::path path = dir / entry.name;
        if (!entry.runtime) {
            std::error_code ignored;
            fs::remove(path, ignored);
            continue;
        }
        // The runtime installer runs at the same time on the same folder.
        // While it holds its lock, or when it downloaded or extracted since
        // the listing, the archive and the extracted folder are its work;
        // they are left for the clean-up of a later start.
        std::unique_lock runtime(runtimeInstallLock(), std::try_to_lock);
        // The lock must be taken before the quiet check; the other way round, the installer could
        // start between the two. It is held to the end of this round, so the removal is covered as
        // well.
        if (!runtime.owns_lock() || !runtimeInstallQuietSince(mark)) continue;
        std::error_code ignored;
        if (entry.tree)
            fs::remove_all(path, ignored);
        else
            fs::remove(path, ignored);
    }
    // Counts the stale entries found, including those skipped for the runtime installer and those
    // whose removal failed.
    return n;
}

}  // namespace halvo
