// The Java runtime under the install root ("jre"), taken from what is
// there, from the payload folder shipped beside the launcher, or from the
// published runtime archive; the client seed from that payload; and the
// probe of the game cache the client fills on its first launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "release/manifest.hpp"
#include "release/progress.hpp"

namespace halvo {

namespace fs = std::filesystem;

struct RuntimeArchive {
    std::string fileName;     // "jre-linux-x64.zip"
    std::string url;          // service host + "/runtimes/" + fileName
    std::int64_t size = 0;    // pinned
    std::string sha256;       // pinned
};

// The archive row for a system ("windows", "linux", "darwin") and a
// processor architecture ("amd64", "arm64"). Error: "no bundled runtime for
// %s/%s".
[[nodiscard]] Result<RuntimeArchive> jreArchive(const ServiceEndpoints& endpoints, std::string_view system,
                                                std::string_view architecture);

// Both marker files: the java executable in "bin" and "lib/jvm.cfg".
[[nodiscard]] bool jreLooksValid(const fs::path& dir);

// "Temurin 21 (bundled)" when the runtime's java executable exists, else
// "not installed".
[[nodiscard]] std::string detectJRE();

// The payload folder beside `executable` ("payload"; on "darwin" first
// "../Resources/payload"), or an empty path.
[[nodiscard]] fs::path bundledPayloadRootFor(const fs::path& executable, std::string_view system);
[[nodiscard]] fs::path bundledPayloadRoot();

// Takes the runtime lock. Leaves a valid runtime or returns an error.
[[nodiscard]] Result<void> ensureJRE(const ReleaseEnvironment& env, const fs::path& installRoot,
                                     const fs::path& javaPath, const ProgressSink& sink);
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

}  // namespace halvo
