// Sprite groups and the full cache repack of the game-data world: indexed
// groups with real PNG frames and a draft each, repack builds that move from
// queued through running to complete, the raw sprite imports that feed them,
// and the ZIP builds they produce.
//
// Everything here lives in the world (StaffWorld::sprites) and is guarded
// by its lock; a build's bytes are shared so that its download streams
// after the lock is let go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::devservice {

using Json = nlohmann::json;

struct SpriteGroup {
    int idx = 5;
    std::int64_t archive = 0, file = 0;
    std::vector<std::string> frames;  // PNG files
    Json document;                    // the live group document
    std::string sourceRevision;       // changes when the live source changes
    // The saved draft, if any, and the source revision it was made from.
    std::optional<Json> draft;
    std::string draftRevision;
    std::string draftBase;

    [[nodiscard]] std::string key() const;
};

// What arrived for one raw import.
struct RawImport {
    std::string id;
    std::string state = "open";  // "open", "finished", "aborted"
    std::vector<Json> batches;   // {files, bytes}
    std::vector<Json> files;     // {path, bytes}
    std::int64_t bytes = 0;
};

// A download that goes wrong on purpose.
enum class BuildFault { none, wrongHeader, oneShort, oneLong, wrongBytes, unverified };

struct RepackBuild {
    std::string id;
    std::string status = "queued";  // "queued", "running", "complete"
    int polls = 0;
    BuildFault fault = BuildFault::none;
    std::int64_t generatedBytes = 0;  // > 0: the bytes are made on demand
    std::shared_ptr<const std::string> zip;
    std::string sha256;
    std::int64_t bytes = 0;
    std::int64_t rawFiles = 0;
};

struct SpriteWorld {
    SpriteWorld();

    std::map<std::string, SpriteGroup> groups;  // by key
    std::vector<RepackBuild> builds;            // newest first
    std::map<std::string, RawImport> imports;   // by id, every one ever begun
    std::optional<std::string> lastFinished;     // the import the next build uses
    // What the next build gets (set through /_dev/staff/repack).
    BuildFault nextFault = BuildFault::none;
    std::int64_t nextGeneratedBytes = 0;
    std::uint64_t counter = 0;
};

// Adds groups of five small frames until the world holds `sprites` more
// sprites (the large world); names and pictures follow from the group's
// number, so every start makes the same groups.
void addGeneratedSpriteGroups(SpriteWorld& world, std::int64_t sprites);

// Deterministic build bytes for a generated build: `size` bytes from
// `offset` of the build with this id.
void fillGeneratedBuild(const std::string& id, std::uint64_t offset, char* out, std::size_t size);

}  // namespace halvo::devservice
