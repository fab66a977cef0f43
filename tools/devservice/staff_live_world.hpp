// The live-game side of the staff tools' world: NPC shops, drop tables with
// their published history, NPC placements with drafts and the terrain
// underlay, and the running game server (players online, bans, two growing
// logs). Each part is seeded on first use, so a world reset (which makes a
// fresh StaffWorld) also starts these over.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "state.hpp"

namespace halvo::devservice {

struct StoreSlot {
    std::int64_t itemId = 0;
    std::int64_t amount = 0;
    std::int64_t currentAmount = 0;
    std::int64_t buyPrice = 0;
    std::int64_t sellPrice = 0;
    std::int64_t sellFloor = 0;
};

struct Store {
    std::int64_t id = 0;
    std::string name;
    std::int64_t npcId = 0;
    std::string currency;
    bool canBuyFromPlayer = true;
    bool canSellToPlayer = true;
    std::int64_t restockSeconds = 60;
    std::vector<StoreSlot> slots;
};

struct StoreWorld {
    bool seeded = false;
    std::map<std::int64_t, Store> stores;
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> items;  // id -> name, base price
    std::int64_t nextChangeId = 0;
};

struct DropRevision {
    std::string revision;
    std::string summary;
    std::string actorName;
    TimePoint publishedAt;
    std::optional<std::int64_t> auditReceipt;  // none for migrated history
    std::optional<std::int64_t> ownerId;       // none for a whole-catalog change
    std::map<std::int64_t, Json> catalog;      // every table after the change
};

struct DropWorld {
    bool seeded = false;
    std::int64_t generatedTables = 0;  // tables seeded besides the fixed ones (large world)
    std::vector<DropRevision> history;  // oldest first; the last is live
    [[nodiscard]] const std::map<std::int64_t, Json>& live() const { return history.back().catalog; }
    [[nodiscard]] std::string liveRevision() const { return history.back().revision; }
    // The revision of the newest change that touched `ownerId` ("" if none).
    [[nodiscard]] std::string tableRevision(std::int64_t ownerId) const;
};

struct PlacementDraft {
    std::string id;
    std::string revision;
    std::string operation;  // "create", "update", "delete"
    std::string sourceKey;
    Json placement;  // null for a deletion
    std::string expectedRevision;
    std::string actorName;
    TimePoint savedAt;
};

struct PlacementWorld {
    bool seeded = false;
    std::int64_t generatedPlacements = 0;  // placements seeded besides the fixed ones (large world)
    std::map<std::string, Json> live;  // key -> placement
    std::map<std::string, PlacementDraft> drafts;
    std::int64_t nextKey = 1;
    std::int64_t nextDraft = 1;
    std::set<std::int64_t> regions;  // regions with terrain
    std::string terrainRevision;
    std::optional<std::int64_t> corruptRegion;  // its tile is served as text (for tests)
};

// A server log is `generatedLines` lines of equal width, made from their
// number when read (so a log of a million lines costs no memory), followed
// by `content`, the lines written since.
struct ServerLog {
    std::string label;
    std::int64_t generation = 1;
    std::string content;
    TimePoint modifiedAt;
    bool available = true;
    std::int64_t generatedLines = 0;
    TimePoint generatedUntil{};  // the time of the last generated line

    [[nodiscard]] std::int64_t size() const;
    // Bytes [from, to) of the whole log.
    [[nodiscard]] std::string slice(std::int64_t from, std::int64_t to) const;
};

struct GameServer {
    bool seeded = false;
    std::int64_t generatedLogLines = 0;  // lines each log starts with (large world)
    bool up = true;
    bool cdnUp = true;
    TimePoint startedAt;
    Json players = Json::array();  // LivePlayer records
    std::int64_t activeBans = 0;
    Json bans = Json::array();
    std::map<std::string, ServerLog> logs;  // "game", "login"
};

struct LiveWorld {
    StoreWorld stores;
    DropWorld drops;
    PlacementWorld placements;
    GameServer server;
};

}  // namespace halvo::devservice
