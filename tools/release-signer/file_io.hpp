// Whole-file reads and writes and SHA-256 digests for the release signer.
// Errors read like the system's own ("open PATH: no such file or directory").
// Every function is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvo::signer {

namespace fs = std::filesystem;

// The whole file; one larger than `limit` bytes fails with "read PATH: file too large".
[[nodiscard]] Result<std::string> readWholeFile(const fs::path& path, std::size_t limit);
// Creates or replaces `path` with `bytes` (permission bits 0644 before the umask).
[[nodiscard]] Result<void> writeWholeFile(const fs::path& path, std::string_view bytes);

// Lower-case hexadecimal SHA-256.
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

// What a manifest says about a file: its size and lower-case hex SHA-256.
struct ArtifactDigest {
    std::int64_t size = 0;
    std::string sha256;

    friend bool operator==(const ArtifactDigest&, const ArtifactDigest&) = default;
};
[[nodiscard]] ArtifactDigest digestOf(std::string_view bytes);
// Reads the file in blocks, so a launcher build or a runtime archive is
// never held in memory.
[[nodiscard]] Result<ArtifactDigest> digestFile(const fs::path& path);

}  // namespace halvo::signer
