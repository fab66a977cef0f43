// The game-data world behind the staff tools: cache records (items, objects,
// sequences, NPCs, interfaces, textures, models), animation frame archives,
// the read-only reference world models are imported from, the server's own
// CFG definitions, staged edits, publication plans, and the version history
// of the live cache.
//
// One `StaffWorld` lives behind its own mutex (see StaffService), always
// taken inside the service state lock, never the other way round. It is
// built at start-up from seed/staff/ (a compact description the generator
// expands deterministically, so digests and revisions are the same on every
// start) and rebuilt by POST /_dev/staff/reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model_encoder.hpp"
#include "staff_live_world.hpp"
#include "staff_sprites.hpp"
#include "state.hpp"

namespace halvo::devservice {

// How long a publication plan token may be used after its preview.
inline constexpr std::chrono::minutes kStaffPlanLifetime{10};

// Items, objects ("locs") and sequences: definitions edited as TOML. The
// stored record is the TOML text of the fields.
struct RecordKind {
    std::map<std::int64_t, Json> live;    // id -> fields
    std::map<std::int64_t, Json> staged;  // saved, not yet deployed
    [[nodiscard]] const Json* working(std::int64_t id) const;  // staged, else live, else null
};

struct GameModel {
    GameModel() = default;
    GameModel(std::string name, std::string bytes, std::optional<std::int64_t> generated = std::nullopt)
        : name(std::move(name)), bytes(std::move(bytes)), generated(generated) {}

    std::string name;
    std::string bytes;  // the model file, unless it is generated
    // The large world holds tens of thousands of models, some of 20 000
    // triangles: their files are made from the id whenever they are read
    // (the same bytes every time) instead of being kept. Any write stores
    // real bytes and clears this.
    std::optional<std::int64_t> generated;
    // The model file: `bytes`, or the generated file.
    [[nodiscard]] std::string file() const;
};

// Which world the service starts with: the small one the tests use, or one
// the size of a live game for benchmarks (seed/staff/world-large.json on
// top of world.json).
enum class WorldSize { small, large };

struct ReferenceModel {
    ModelGeometry geometry;
    std::vector<int> textureIds;  // per triangle, -1 untextured
};

struct NpcDraftRecord {
    Json definition;  // normalised NpcDefinition
    std::string baseLiveSha;
    std::string revision;
    std::int64_t actorId = 0;
    std::string actorName;
    TimePoint savedAt;
};

struct NpcEntry {
    Json live;  // normalised NpcDefinition
    std::optional<NpcDraftRecord> draft;
};

struct TextureDraft {
    Json fields;                    // setting key -> integer
    std::optional<std::string> png;  // a new image; nullopt keeps the live one
    std::string baseLiveRevision;
    std::string revision;
    TimePoint savedAt;
};

struct Texture {
    std::string name;
    bool hasDefinition = true;
    Json fields = Json::object();
    std::optional<std::string> png;
    std::optional<TextureDraft> draft;
};

struct CfgDraft {
    Json definition;
    std::string baseRecordRevision;
    std::string revision;
    std::int64_t actorId = 0;
    std::string actorName;
    TimePoint savedAt;
};

struct CfgEntry {
    Json live;
    std::string file;  // source file key, e.g. "items/equipment"
    std::optional<CfgDraft> draft;
};

struct CfgKind {
    std::map<std::int64_t, CfgEntry> entries;
};

// A verified publication plan, handed out by a preview as a token.
struct Plan {
    std::string area;  // "texture", "definitions", "deploy", "model-import"
    TimePoint expiresAt;
    bool expired = false;  // forced by /_dev/staff/plans/expire
    Json payload;          // what the preview verified
};

struct Blob {
    std::size_t bytes = 0;
    // What the file holds, in the form the world restores, as JSON text:
    // a parsed tree takes several times the memory, and a large world's
    // history holds hundreds of thousands of blobs.
    std::string text;
    [[nodiscard]] Json snapshot() const { return Json::parse(text); }
};

struct Commit {
    std::string sha;
    std::string parent;
    std::string authorName;
    std::string authorEmail;
    TimePoint when;
    std::string subject;
    std::vector<std::string> files;                // changed paths
    std::map<std::string, std::string> before;     // path -> blob sha before ("" when added)
    bool revertable = true;
};

struct OnlineGate {
    bool available = true;
    std::int64_t count = 0;
    std::string error;
};

struct StaffWorld {
    RecordKind items, locs, seqs;
    std::map<std::int64_t, GameModel> models;
    std::map<std::int64_t, Json> interfaces;        // live definitions
    std::map<std::int64_t, Json> stagedInterfaces;  // saved, not yet deployed
    std::map<std::int64_t, Json> animArchives;      // archive number -> {base, baseId, frames}
    std::map<std::int64_t, NpcEntry> npcs;
    std::map<std::int64_t, Texture> textures;
    std::map<std::string, std::string> mediaSprites;  // name -> PNG
    std::map<std::int64_t, std::string> spriteGroups;  // id -> name
    Json textureSchema = Json::array();
    Json npcSchema = Json::object();

    std::map<std::int64_t, Json> referenceObjects;  // id -> fields
    std::map<std::int64_t, ReferenceModel> referenceModels;
    TimePoint referenceFetchedAt;
    std::string referenceConfigSha;

    std::map<std::string, CfgKind> cfg;  // "item", "npc"
    std::map<std::string, std::string> cfgSourceRevision;
    std::int64_t nextAuditReceipt = 9001;

    std::map<std::string, Plan> plans;
    OnlineGate online;

    // Version history of the live cache: commits oldest first, the current
    // tree and every blob it ever held.
    std::vector<Commit> commits;
    std::map<std::string, std::string> tree;  // path -> blob sha
    std::map<std::string, Blob> blobs;

    // Player models for avatars: body part -> model id.
    std::map<std::string, std::int64_t> avatarParts;

    // Shops, drops, placements and the game server (staff_live_world.hpp).
    LiveWorld live;

    // Sprite groups, raw imports and repack builds (staff_sprites.hpp).
    SpriteWorld sprites;

    // --- helpers shared by the areas ---

    // The current file content of a cache path, as a snapshot.
    [[nodiscard]] Json snapshotOf(const std::string& path) const;
    // Records every path whose snapshot changed as one commit; returns its
    // sha ("" when nothing changed).
    std::string commit(const std::vector<std::string>& paths, const std::string& authorName,
                       const std::string& authorEmail, const std::string& subject, TimePoint when);
    // Puts a snapshot back into the world (for a revert).
    void restore(const std::string& path, const Json& snapshot);
    // The sha of the newest commit that changed `path` ("" if none).
    [[nodiscard]] std::string lastCommitOf(const std::string& path) const;
    [[nodiscard]] std::string head() const { return commits.empty() ? std::string() : commits.back().sha; }

    // The cache file an interface lives in: one per top-level interface.
    [[nodiscard]] std::string interfaceFile(std::int64_t id) const;
    [[nodiscard]] std::int64_t interfaceRoot(std::int64_t id) const;

    // A new plan token for `area`.
    std::string newPlan(const std::string& area, Json payload, TimePoint now);
    // The plan of `token` for `area`; removes it (plans are single-use).
    // The error is the reply to send: unknown or used, expired, other area.
    [[nodiscard]] std::expected<Plan, std::pair<int, std::string>> takePlan(const std::string& token,
                                                                           const std::string& area, TimePoint now);
};

// Builds the world from `seedDir` (seed/staff); `now` dates the seeded
// history. The error names the file that is wrong.
[[nodiscard]] std::expected<StaffWorld, std::string> buildStaffWorld(const std::filesystem::path& seedDir,
                                                                     TimePoint now, WorldSize size = WorldSize::small);

// The file of a generated model (GameModel::generated): deterministic in
// the id, so it need not be kept.
[[nodiscard]] std::string generatedModelFile(std::int64_t id);
// Its name, known without making the file.
[[nodiscard]] std::string generatedModelName(std::int64_t id);

// The model file an import writes for a reference model: type 3, with
// per-triangle priorities and the skins the mesh has.
[[nodiscard]] std::string importedModelBytes(const ReferenceModel& model);

// Geometry the world's generator makes: "humanoid", "box", "cylinder",
// "pyramid", "sphere" or "empty", with every label list filled; nullopt for
// another shape name.
[[nodiscard]] std::optional<ModelGeometry> sampleGeometry(const std::string& shape, std::uint64_t seed);

// --- NPC definitions (staff_npcs.cpp) ---

struct NpcCheck {
    Json definition;  // normalised: every key present, absent values null
    Json issues = Json::array();
    [[nodiscard]] bool ok() const;
};

// Normalises and validates a definition against the world.
[[nodiscard]] NpcCheck checkNpcDefinition(const Json& definition, const StaffWorld& world);
[[nodiscard]] Json npcToTomlObject(const Json& definition);
// The definition a TOML text describes; the error is the parser's.
[[nodiscard]] std::expected<Json, std::string> npcFromToml(std::string_view text);
// The encoded cache record of a definition.
[[nodiscard]] std::string encodeNpcRecord(const Json& definition);
// The decoded cache fields (modelIds and the rest) of a definition.
[[nodiscard]] Json npcFields(const Json& definition);

// --- small shared helpers ---

[[nodiscard]] std::string shortSha(std::string_view data, std::size_t length = 16);
[[nodiscard]] std::string textureLiveRevision(const Texture& texture);
[[nodiscard]] std::string cfgRecordRevision(const Json& definition);

}  // namespace halvo::devservice
