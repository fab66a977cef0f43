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
#include "release/install_locks.hpp"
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

// (installed, error) for the payload runtime. `payloadRoot` empty: nothing
// to seed.
[[nodiscard]] Result<bool> seedBundledJRE(const fs::path& payloadRoot, const fs::path& installRoot);

// Takes the cache lock; creates the cache folder and reports which case
// applies.
[[nodiscard]] Result<void> ensureCache(const fs::path& cacheDir, const ProgressSink& sink);
[[nodiscard]] bool cacheLooksPopulated(const fs::path& cacheDir);
[[nodiscard]] bool cacheEntryHeaderOK(const fs::path& cacheDir, int index, int archive);

// A test hook: called by seedBundledJRE just before the staged runtime is
// renamed to "jre" (the broken one is in "jre.bundle-rollback" then). Never
// set in the launcher.
void setRuntimeSeedInstallHookForTesting(std::function<void()> hook);

}  // namespace halvo
