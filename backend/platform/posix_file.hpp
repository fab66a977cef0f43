// Small POSIX file helpers shared by the local-state code. Errors read like
// the system's own ("open /home/a/Halvo/config.json: permission denied"):
// the operation, the path and the lower-case system message.
//
// Every function is safe from any thread; none keeps state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/secret_bytes.hpp"

namespace halvo {

namespace fs = std::filesystem;

// "<op> <path>: <system message>" for an errno value.
[[nodiscard]] Error osError(std::string_view op, const fs::path& path, int err);

// Creates `dir` and every missing parent, each new folder with `mode`
// (umask still applies). An existing folder is success; an existing
// non-folder fails with "mkdir <path>: not a directory".
[[nodiscard]] Result<void> makeDirectories(const fs::path& dir, mode_t mode);

// The whole file, or nullopt when it does not exist. A file larger than
// `limit` bytes fails with "read <path>: file too large". Symbolic links are
// followed only when `followLinks` is set.
enum class FollowLinks { Yes, No };
[[nodiscard]] Result<std::optional<SecretBytes>> readFileIfExists(const fs::path& path, std::size_t limit,
                                                                  FollowLinks follow = FollowLinks::Yes);

// Writes every byte to an open descriptor, retrying short writes and EINTR.
// Returns 0 or the errno of the failing write.
[[nodiscard]] int writeAll(int fd, const void* data, std::size_t size);

// Flushes a folder's entry list to disk so a rename inside it survives a
// power loss. Best effort: some file systems refuse fsync on folders.
void syncDirectory(const fs::path& dir);

// rename(2), then the folders of both names flushed (syncDirectory), so the
// move survives a power loss: every rename on the install path goes through
// here. Returns 0 or the rename's errno (nothing is flushed then).
[[nodiscard]] int renameDurably(const fs::path& from, const fs::path& to);

}  // namespace halvo
