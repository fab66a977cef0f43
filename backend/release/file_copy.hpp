// Exclusive, flushed file copies for installing bundles and runtimes.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace halvo {

namespace fs = std::filesystem;

// Copies one regular file to a new `target` (created exclusively) with the
// source's permission bits, or `fallback` when they cannot be read; flushes
// and closes it. On failure after creation the target is removed.
[[nodiscard]] Result<void> copyRegularFile(const fs::path& source, const fs::path& target, fs::perms fallback);

// Copies a folder tree into a new `target`: folders recursively, symbolic
// links as links with the same text, regular files with copyRegularFile.
// Errors: "source is not a directory: %s", "unsupported bundled runtime
// entry: %s"; the first error ends the copy.
[[nodiscard]] Result<void> copyTree(const fs::path& source, const fs::path& target);

}  // namespace halvo
