// The game-data world: shared helpers (version history, plans, file
// snapshots) and building the world from seed/staff/. The generator that
// expands world.json is in staff_world_generate.cpp and
// staff_world_shapes.cpp.
#include "staff_world.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "crypto.hpp"
#include "staff_text.hpp"
#include "staff_world_generate.hpp"

namespace halvo::devservice {

// The pointer refers into the maps, so it is valid only until that record is erased or replaced;
// restore() replaces the whole `live` map.
const Json* RecordKind::working(std::int64_t id) const {
    if (auto it = staged.find(id); it != staged.end()) return &it->second;
    if (auto it = live.find(id); it != live.end()) return &it->second;
    return nullptr;
}

// Each hex digit carries 4 bits, so the default 16 digits keep 64 bits of the digest. SHA-256 has
// 64 digits, and a longer length returns just those.
std::string shortSha(std::string_view data, std::size_t length) { return sha256Hex(data).substr(0, length); }

// Covers the settings, the image and the definition flag but not the name, so renaming a texture
// doesn't make its draft stale.
std::string textureLiveRevision(const Texture& t) {
    return shortSha("texture|" + t.fields.dump() + "|" + (t.png ? sha256Hex(*t.png) : std::string("none")) + "|" +
                    (t.hasDefinition ? "def" : "nodef"));
}

std::string cfgRecordRevision(const Json& definition) { return shortSha("cfg|" + definition.dump()); }

namespace {

// "textures/12.def" with prefix "textures/" and suffix ".def" gives 12. "textures/12a.def" gives
// nothing because parsing stops before the end, and so does an empty number. The prefix and suffix
// must be unable to overlap, or the length subtraction would wrap around.
std::optional<std::int64_t> numberAfter(std::string_view path, std::string_view prefix, std::string_view suffix) {
    if (!path.starts_with(prefix) || !path.ends_with(suffix)) return std::nullopt;
    std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Ids become decimal string keys, inserted in map order, so equal records give equal text and
// hence equal digests.
Json recordsJson(const std::map<std::int64_t, Json>& records) {
    Json out = Json::object();
    for (const auto& [id, fields] : records) out[std::to_string(id)] = fields;
    return out;
}

// The inverse of recordsJson. Null gives an empty map, which is how restoring a missing file
// clears its records. A key that doesn't start with a number makes stoll throw.
std::map<std::int64_t, Json> recordsFrom(const Json& snapshot) {
    std::map<std::int64_t, Json> out;
    if (!snapshot.is_object()) return out;
    for (const auto& [key, value] : snapshot.items()) out[std::stoll(key)] = value;
    return out;
}

// These paths must agree with those in snapshotOf, or a restore would miss the records a snapshot
// was taken from. NPCs are absent because their entries also hold drafts.
RecordKind* recordKindOf(StaffWorld& world, std::string_view path) {
    if (path == "config/obj.dat") return &world.items;
    if (path == "config/loc.dat") return &world.locs;
    if (path == "config/seq.dat") return &world.seqs;
    return nullptr;
}

}  // namespace

// Climbs the parent links: if 7 has parent 5 and 5 has parent 3, which has none, the result is 3.
// An id found in neither map counts as a root. The limit of 64 steps ends the walk if parents form
// a loop.
std::int64_t StaffWorld::interfaceRoot(std::int64_t id) const {
    for (int step = 0; step < 64; ++step) {
        auto it = interfaces.find(id);
        if (it == interfaces.end()) {
            // Staged definitions are consulted only when no live one exists, so a new unpublished
            // interface still finds its file, while a staged change of parent doesn't move a live
            // one.
            auto staged = stagedInterfaces.find(id);
            if (staged == stagedInterfaces.end()) return id;
            it = staged;
        }
        const std::int64_t parent = it->second.value("parent", std::int64_t{-1});
        if (parent < 0) return id;
        id = parent;
    }
    return id;
}

std::string StaffWorld::interfaceFile(std::int64_t id) const {
    return "interfaces/" + std::to_string(interfaceRoot(id)) + ".dat";
}

// Null stands for "no such file", and commit turns it into a removal. Only live data goes in:
// drafts and staged records stay invisible to the history until they are published.
Json StaffWorld::snapshotOf(const std::string& path) const {
    if (path == "config/obj.dat") return recordsJson(items.live);
    if (path == "config/loc.dat") return recordsJson(locs.live);
    if (path == "config/seq.dat") return recordsJson(seqs.live);
    if (path == "config/npc.dat") {
        Json out = Json::object();
        for (const auto& [id, npc] : npcs) out[std::to_string(id)] = npc.live;
        return out;
    }
    if (auto root = numberAfter(path, "interfaces/", ".dat")) {
        Json out = Json::object();
        // Membership follows from the parent chain and isn't stored, so every live interface is
        // checked.
        for (const auto& [id, def] : interfaces) {
            if (interfaceRoot(id) == *root) out[std::to_string(id)] = def;
        }
        // An interface file without members counts as missing, not as an empty file.
        return out.empty() ? Json(nullptr) : out;
    }
    if (auto id = numberAfter(path, "models/", ".dat")) {
        auto it = models.find(*id);
        if (it == models.end()) return nullptr;
        // A generated model's file is named by its id, so the history can
        // hold sixty thousand of them without holding their bytes.
        if (it->second.generated) return Json{{"name", it->second.name}, {"generated", *it->second.generated}};
        return Json{{"name", it->second.name}, {"base64", base64Encode(it->second.bytes)}};
    }
    if (auto slot = numberAfter(path, "textures/", ".def")) {
        auto it = textures.find(*slot);
        if (it == textures.end()) return nullptr;
        // A slot without a definition still has this file; the flag inside records the fact.
        return Json{{"name", it->second.name}, {"has_definition", it->second.hasDefinition}, {"fields", it->second.fields}};
    }
    if (auto slot = numberAfter(path, "textures/", ".png")) {
        auto it = textures.find(*slot);
        if (it == textures.end() || !it->second.png) return nullptr;
        return Json{{"base64", base64Encode(*it->second.png)}};
    }
    return nullptr;
}

// Undoes snapshotOf for one path, writing live data only. Drafts and staged records remain, and
// the tree is not updated, so the history learns of the change through a later commit of the same
// path.
void StaffWorld::restore(const std::string& path, const Json& snapshot) {
    if (RecordKind* kind = recordKindOf(*this, path)) {
        kind->live = recordsFrom(snapshot);
        return;
    }
    if (path == "config/npc.dat") {
        auto records = recordsFrom(snapshot);
        // Entries are updated in place, since replacing them whole would lose the NPC drafts
        // stored beside the live definitions.
        for (auto& [id, npc] : npcs) {
            if (auto it = records.find(id); it != records.end()) npc.live = it->second;
        }
        for (auto& [id, def] : records) {
            if (!npcs.contains(id)) npcs[id].live = def;
        }
        return;
    }
    if (auto root = numberAfter(path, "interfaces/", ".dat")) {
        // The ids are gathered before anything is erased. With 7 under 5 under 3, erasing 5 first
        // would make 5 the root of 7, and 7 would be left behind.
        std::vector<std::int64_t> members;
        for (const auto& [id, def] : interfaces) {
            if (interfaceRoot(id) == *root) members.push_back(id);
        }
        for (auto id : members) interfaces.erase(id);
        for (auto& [id, def] : recordsFrom(snapshot)) interfaces[id] = def;
        return;
    }
    if (auto id = numberAfter(path, "models/", ".dat")) {
        if (snapshot.is_null()) {
            models.erase(*id);
        } else if (snapshot.contains("generated")) {
            // Only the id is stored and the bytes stay empty, matching how snapshotOf wrote it.
            models[*id] = GameModel{snapshot.value("name", ""), {}, snapshot["generated"].get<std::int64_t>()};
        } else {
            // The constructor's default leaves `generated` unset, so the model is read from these
            // bytes. Text that isn't valid Base64 leaves them empty.
            models[*id] = GameModel{snapshot.value("name", ""), base64Decode(snapshot.value("base64", "")).value_or("")};
        }
        return;
    }
    if (auto slot = numberAfter(path, "textures/", ".def")) {
        if (snapshot.is_null()) return;
        // Creates the slot if it is missing. The .def and .png branches set different members, so
        // the two files can be restored in either order.
        Texture& t = textures[*slot];
        t.name = snapshot.value("name", t.name);
        t.hasDefinition = snapshot.value("has_definition", true);
        t.fields = snapshot.value("fields", Json::object());
        return;
    }
    if (auto slot = numberAfter(path, "textures/", ".png")) {
        Texture& t = textures[*slot];
        if (snapshot.is_null()) t.png.reset();
        else t.png = base64Decode(snapshot.value("base64", ""));
    }
}

// The world must already hold the new content: each path is snapshotted, hashed and compared with
// the tree, and unchanged ones are left out. Callers may therefore pass more paths than really
// changed.
std::string StaffWorld::commit(const std::vector<std::string>& paths, const std::string& authorName,
                               const std::string& authorEmail, const std::string& subject, TimePoint when) {
    Commit c;
    std::string blobList;
    for (const auto& path : paths) {
        Json snapshot = snapshotOf(path);
        std::string text = snapshot.dump();
        // The path is part of the hash, so identical content in two files gives two blobs.
        // fileDigest in the texture tools repeats this formula.
        std::string blobSha = shortSha(path + "\n" + text, 40);
        const std::string old = tree.contains(path) ? tree[path] : std::string();
        // A file that is absent now and was absent before is no change. Without this test the
        // digest of "null" would differ from "" and be recorded as a removal.
        if (snapshot.is_null() && old.empty()) continue;
        if (blobSha == old) continue;
        std::size_t bytes = text.size();
        // For files kept as Base64 the real size is recorded: a 3000-byte image takes 4000
        // characters of text but counts as 3000. The limit of two keys fits images (base64) and
        // models (name, base64).
        if (snapshot.is_object() && snapshot.contains("base64") && snapshot.size() <= 2)
            bytes = base64Decode(snapshot["base64"].get<std::string>()).value_or("").size();
        const bool removed = snapshot.is_null();
        // Content that returns to an earlier state finds its blob already stored and keeps it. The
        // size was taken above because `text` is moved away here.
        blobs.try_emplace(blobSha, Blob{bytes, std::move(text)});
        c.before[path] = old;
        if (removed) tree.erase(path);
        else tree[path] = blobSha;
        c.files.push_back(path);
        blobList += path + "=" + blobSha + "\n";
    }
    if (c.files.empty()) return {};
    // Read before the push below, while the newest commit is still the parent; the first commit
    // gets "".
    c.parent = head();
    c.authorName = authorName;
    c.authorEmail = authorEmail;
    c.when = when;
    c.subject = subject;
    // Built from the parent, subject, time, changed blobs and position, with nothing random, so
    // the same seed and clock give the same shas.
    c.sha = shortSha(c.parent + "\n" + subject + "\n" + rfc3339(when) + "\n" + blobList + std::to_string(commits.size()), 40);
    commits.push_back(std::move(c));
    return commits.back().sha;
}

std::string StaffWorld::lastCommitOf(const std::string& path) const {
    // Walks back from the newest commit, so the first hit is the answer.
    for (auto it = commits.rbegin(); it != commits.rend(); ++it) {
        if (std::ranges::find(it->files, path) != it->files.end()) return it->sha;
    }
    return {};
}

std::string StaffWorld::newPlan(const std::string& area, Json payload, TimePoint now) {
    std::string token = randomHex(24);
    plans[token] = Plan{area, now + kStaffPlanLifetime, false, std::move(payload)};
    return token;
}

std::expected<Plan, std::pair<int, std::string>> StaffWorld::takePlan(const std::string& token, const std::string& area,
                                                                     TimePoint now) {
    auto it = plans.find(token);
    if (it == plans.end())
        return std::unexpected(std::pair{409, std::string("The publication plan is unknown or was already used; preview again.")});
    // Tested before the plan is removed, so a token sent to the wrong kind of publication can
    // still be used at the right one.
    if (it->second.area != area)
        return std::unexpected(std::pair{409, std::string("The plan token belongs to another kind of publication.")});
    Plan plan = std::move(it->second);
    // Removed before the expiry test, so an expired token answers 410 once and 409 as unknown
    // after that.
    plans.erase(it);
    // The end is exclusive: a plan made at 12:00:00 with a ten-minute life works at 12:09:59 and
    // is refused at 12:10:00.
    if (plan.expired || now >= plan.expiresAt)
        return std::unexpected(std::pair{410, std::string("The publication plan has expired; preview again.")});
    return plan;
}

// The flags follow from which lists the mesh fills: 255 marks priorities given per triangle, 0 a
// mesh without them. A failed encoding comes back as an empty string, so callers must test for
// that.
std::string importedModelBytes(const ReferenceModel& model) {
    const ModelGeometry& g = model.geometry;
    ModelFlags flags;
    flags.priority = g.priorities.empty() ? 0 : 255;
    flags.useTriangleSkins = !g.triangleSkins.empty();
    flags.useVertexSkins = !g.vertexSkins.empty();
    // Untextured triangles hold -1, so a list of only -1 leaves the texture flag off.
    flags.useTextures = std::ranges::any_of(model.textureIds, [](int t) { return t >= 0; });
    return encodeModel(ModelLayout::type3, g, flags).value_or(std::string());
}

// ---------------------------------------------------------------------------
// Building the world: the seed files are read here and expanded by the
// generator.

namespace {

std::expected<Json, std::string> readJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    // Parsing with exceptions off gives a discarded value on bad input, which becomes an error
    // naming the file.
    Json doc = Json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) return std::unexpected(path.string() + " is not valid JSON");
    return doc;
}

}  // namespace

std::expected<StaffWorld, std::string> buildStaffWorld(const std::filesystem::path& seedDir, TimePoint now,
                                                      WorldSize size) {
    auto doc = readJsonFile(seedDir / "world.json");
    if (!doc) return std::unexpected(doc.error());
    // Stays empty for the small world, so each large.value() below falls back to 0 and nothing
    // extra is seeded.
    Json large = Json::object();
    if (size == WorldSize::large) {
        auto read = readJsonFile(seedDir / "world-large.json");
        if (!read) return std::unexpected(read.error());
        large = std::move(*read);
    }
    auto textureSchema = readJsonFile(seedDir / "texture-schema.json");
    if (!textureSchema) return std::unexpected(textureSchema.error());
    auto npcSchema = readJsonFile(seedDir / "npc-schema.json");
    if (!npcSchema) return std::unexpected(npcSchema.error());
    // A missing key or a value of the wrong type in the seed throws; the catch turns that into the
    // returned error.
    try {
        // Lays the large world over the base before the generator sees it. Counts merge key by
        // key, so {a: 5, b: 2} with {b: 900} becomes {a: 5, b: 900}; other keys replace the base
        // value whole, and "about" is ignored.
        for (const auto& [key, value] : large.items()) {
            if (key == "counts") (*doc)["counts"].update(value);
            else if (key != "about") (*doc)[key] = value;
        }
        // The generator's random numbers start from the seed in the file, not from the clock, so
        // each start repeats the same sequence.
        worldgen::WorldSeed seed{*doc, worldgen::Rng{doc->at("random_seed").get<std::uint64_t>()}};
        StaffWorld w;
        w.textureSchema = *textureSchema;
        w.npcSchema = *npcSchema;
        worldgen::generateWorld(w, seed, now);
        // The live-game parts are seeded on first use; the large world
        // tells them how much more to seed.
        w.live.drops.generatedTables = large.value("drop_tables", std::int64_t{0});
        w.live.placements.generatedPlacements = large.value("npc_placements", std::int64_t{0});
        w.live.server.generatedLogLines = large.value("server_log_lines", std::int64_t{0});
        addGeneratedSpriteGroups(w.sprites, large.value("sprites", std::int64_t{0}));
        return w;
    } catch (const std::exception& e) {
        return std::unexpected((seedDir / "world.json").string() + ": " + e.what());
    }
}

}  // namespace halvo::devservice
