// Throwing away local client files when something is broken: the game
// cache folder and the client jar. Neither purge fails with an error; each
// returns a PurgeResult the page shows beside its button. Both refuse while
// the game runs, because the running client holds these files open. A game
// started during a purge is not noticed, and no install lock is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "session/game_session.hpp"

namespace halvo {

namespace fs = std::filesystem;

struct PurgeResult {
    bool OK = false;
    bool NotFound = false;  // "notFound", left out when false
    std::string Path;       // empty when refused before the target was known
    std::int64_t BytesFreed = 0;
    int FilesRemoved = 0;
    std::string Error;  // "error", left out when empty
};

[[nodiscard]] Json toJson(const PurgeResult& result);

// Empties the cache folder (removing and re-creating it) and counts what it
// removed. Refuses while the game runs.
[[nodiscard]] PurgeResult PurgeClientCache(const GameSession& session);
// Deletes the client jar ("Halvo.jar"); its signature and manifest stay, so
// the next client check finds the bundle broken and repairs it.
[[nodiscard]] PurgeResult PurgeClientJar(const GameSession& session);

// The steps, for any folder or file; `displayName` names the file in the
// refusal text.
[[nodiscard]] PurgeResult purgeCacheAt(const GameSession& session, const fs::path& dir);
[[nodiscard]] PurgeResult purgeJarAt(const GameSession& session, const fs::path& path, std::string_view displayName);

}  // namespace halvo
