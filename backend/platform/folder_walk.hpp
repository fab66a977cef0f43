// Walking a folder tree without following symbolic links, and looking at
// one path the same way. Used where the launcher uploads what a user chose,
// so a link can never lead it outside the chosen folder.
//
// Safe from any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace halvo {

namespace fs = std::filesystem;

enum class EntryKind { File, Directory, Symlink, Other };

// What lstat says about a path: a link is reported as a link.
struct EntryStat {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
};

// Errors: "lstat <path>: <system message>".
[[nodiscard]] Result<EntryStat> statNoFollow(const fs::path& path);

struct WalkEntry {
    std::string relative;  // from the root, "/" between names
    std::string name;      // the last name
    fs::path full;         // the root joined with `relative`
    EntryStat stat;
};

// Whether to go on.
enum class WalkStep { Continue, Stop };

// Visits every entry below `root` depth first, the entries of each folder in
// byte order of their names; a folder is visited before its contents and is
// entered when the visitor continues. Links are visited as links and never
// followed. A visitor failure, or a folder or entry that cannot be read
// ("opendir <path>: ...", "lstat <path>: ..."), ends the walk with it.
using WalkVisitor = std::function<Result<WalkStep>(const WalkEntry& entry)>;
[[nodiscard]] Result<void> walkFolderNoFollow(const fs::path& root, const WalkVisitor& visit);

}  // namespace halvo
