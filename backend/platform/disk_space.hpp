// Free space on the disk a big file is about to be written to. A download
// that fills the disk halfway fails late and, worse, leaves everything else
// the launcher writes (the configuration, the sign-in, the log) without
// room; asking first lets it fail at once with a sentence the player can act
// on.
//
// Safe from any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace halvo {

namespace fs = std::filesystem;

// True for the errno values that mean "the disk (or the user's quota) is
// full": ENOSPC and EDQUOT.
[[nodiscard]] bool isOutOfSpace(int err) noexcept;

// Bytes an unprivileged writer may still put on the file system that holds
// `folder` (statvfs: available blocks × fragment size). Fails with the
// system's text ("statvfs <folder>: no such file or directory").
[[nodiscard]] Result<std::int64_t> freeBytes(const fs::path& folder);

// What a big write leaves free beyond its own size: room for everything
// else the launcher writes meanwhile (the configuration, the sign-in, the
// log) and for the file system's own bookkeeping.
inline constexpr std::int64_t kFreeSpaceMargin = std::int64_t{8} << 20;

// Succeeds when `bytes` plus kFreeSpaceMargin fit in `folder`, counting as
// free the blocks of `replaced` (a file the write truncates first; may be
// empty or missing). Otherwise fails with "not enough free space in
// <folder>: 56.1 MB needed, 12.0 MB free" (mebibytes with one decimal; the
// margin counts as needed). A folder whose space cannot be read passes: the
// write that follows reports its own error.
[[nodiscard]] Result<void> requireFreeSpace(const fs::path& folder, std::int64_t bytes,
                                            const fs::path& replaced = {});

}  // namespace halvo
