// Saving a finished full cache build: its record must say it is complete
// and verified, with a digest and a length; the user picks where to save
// it; the download streams to a temporary file beside the destination while
// it is hashed, and replaces the destination only when length and SHA-256
// match. A failed download leaves nothing behind and an existing file at
// the destination untouched. Memory use does not grow with the build.
//
// Runs on the calling worker thread for its whole length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "host/host.hpp"
#include "staff/request_table.hpp"

namespace halvo::staff {

inline constexpr std::int64_t kMaxCacheBuildBytes = 8ll * 1024 * 1024 * 1024;

struct VerifiedBuild {
    std::string sha256;  // lower-case hexadecimal
    std::int64_t bytes = 0;
};

// The digest and length of a build's "status" reply: "the full cache build
// has not passed verification", "cache build has no verified digest",
// "invalid cache build length".
[[nodiscard]] Result<VerifiedBuild> verifiedBuildOf(const Json& status);

// Downloads build `id` to `destination` and checks it against `length` and
// `sha256` before it takes the destination's place.
[[nodiscard]] Result<std::string> halvoDownloadCacheRepack(const StaffEnv& env, std::string_view id,
                                                           const std::string& destination, std::int64_t length,
                                                           std::string_view sha256);

// The build's status, the save dialog ("Save full Halvo cache build"), then
// the download. An empty path when the user cancels.
[[nodiscard]] Result<std::string> saveCacheRepack(const StaffEnv& env, Host* host, const std::string& id);

}  // namespace halvo::staff
