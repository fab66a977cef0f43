// The Java runtime under the install root ("jre"), taken from what is
// there, from the payload folder shipped beside the launcher, or from the
// published runtime archive; the client seed from that payload; and the
// probe of the game cache the client fills on its first launch.
//
// Thread safety: ensureJRE and ensureCache each hold a process-wide lock for
// their whole run; the seeds run under their caller's lock (the runtime lock
// for seedBundledJRE, the client-install lock for seedBundledClient). The
// probes only read and may run on any thread at any time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "release/manifest.hpp"
#include "release/progress.hpp"

namespace halvo {

namespace fs = std::filesystem;

inline constexpr std::string_view kRuntimeDir = "jre";
inline constexpr std::string_view kRuntimeStagedDir = "jre.bundle-staged";
inline constexpr std::string_view kRuntimeRollbackDir = "jre.bundle-rollback";

struct RuntimeArchive {
    std::string fileName;   // "jre-linux-x64.zip"
    std::string url;        // service host + "/runtimes/" + fileName
    std::int64_t size = 0;  // pinned; 0 for rows this build does not download
    std::string sha256;     // pinned; empty for rows this build does not download
};

// The archive row for a system ("windows", "linux", "darwin") and a
// processor architecture ("amd64", "arm64"). The pins of the build settings
// belong to this build's own row. Error: "no bundled runtime for %s/%s".
[[nodiscard]] Result<RuntimeArchive> jreArchive(const ServiceEndpoints& endpoints, std::string_view system,
                                                std::string_view architecture);

// Both marker files: the java executable in "bin" and "lib/jvm.cfg".
[[nodiscard]] bool jreLooksValid(const fs::path& dir);

// "Temurin 21 (bundled)" when the runtime's java executable exists, else
// "not installed".
[[nodiscard]] std::string detectJRE();

// The payload folder beside `executable` ("payload"; on "darwin" first
// "../Resources/payload"), or an empty path. bundledPayloadRoot applies it
// to the running executable (/proc/self/exe).
[[nodiscard]] fs::path bundledPayloadRootFor(const fs::path& executable, std::string_view system);
[[nodiscard]] fs::path bundledPayloadRoot();

// Leaves a valid runtime in installRoot/"jre" or returns an error: keeps a
// valid one, else seeds env.payloadRoot's runtime, else downloads and
// extracts the pinned archive of this build's own row. Takes the runtime
// lock; reports through `sink` (may be empty).
[[nodiscard]] Result<void> ensureJRE(const ReleaseEnvironment& env, const fs::path& installRoot,
                                     const fs::path& javaPath, const ProgressSink& sink);
// The same with the archive row to download given (tests serve their own);
// an error row is returned as it is when a download is needed.
[[nodiscard]] Result<void> ensureJRE(const ReleaseEnvironment& env, const fs::path& installRoot,
                                     const fs::path& javaPath, const Result<RuntimeArchive>& archive,
                                     const ProgressSink& sink);

// (installed, error) for the payload runtime and the payload client bundle.
// `payloadRoot` empty: nothing to seed.
[[nodiscard]] Result<bool> seedBundledJRE(const fs::path& payloadRoot, const fs::path& installRoot);
[[nodiscard]] Result<bool> seedBundledClient(const ReleaseEnvironment& env, const fs::path& payloadRoot,
                                             const fs::path& jarPath);

// Takes the cache lock; creates the cache folder and reports which case
// applies.
[[nodiscard]] Result<void> ensureCache(const fs::path& cacheDir, const ProgressSink& sink);
[[nodiscard]] bool cacheLooksPopulated(const fs::path& cacheDir);
[[nodiscard]] bool cacheEntryHeaderOK(const fs::path& cacheDir, int index, int archive);

// ---- the runtime installer and the clean-up of its leftovers ----
//
// The post-login flow starts cleanupInstallDir and ensureJRE together on the
// same folder. The clean-up removes runtime archives ("jre-*.zip") and
// extracted runtime folders ("jdk-*-jre") left by earlier failed installs,
// and must never remove one that the installer made after the clean-up
// began. ensureJRE holds the runtime lock for its whole run and counts each
// run of the section that creates those entries (wiping a broken runtime,
// download, extraction, rename). A clean-up takes a mark before it lists the
// folder, and removes a runtime entry only while holding the runtime lock
// and only when that section neither ran nor was running since the mark:
//
//     const RuntimeInstallMark mark = runtimeInstallMark();   // before listing
//     ...
//     std::unique_lock lock(runtimeInstallLock(), std::try_to_lock);
//     if (lock.owns_lock() && runtimeInstallQuietSince(mark)) remove(entry);
//
// Whatever it skips is removed by the clean-up of a later start.

// The runtime lock.
[[nodiscard]] std::mutex& runtimeInstallLock();

struct RuntimeInstallMark {
    std::uint64_t generation = 0;
};
[[nodiscard]] RuntimeInstallMark runtimeInstallMark();
// True when no runtime download-and-extract section ran or was running at
// any time since `mark`. Call with runtimeInstallLock() held.
[[nodiscard]] bool runtimeInstallQuietSince(RuntimeInstallMark mark);

// A test hook: called by seedBundledJRE just before the staged runtime is
// renamed to "jre" (the broken one is in "jre.bundle-rollback" then). Never
// set in the launcher.
void setRuntimeSeedInstallHookForTesting(std::function<void()> hook);

}  // namespace halvo
