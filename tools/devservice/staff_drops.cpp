// NPC drop tables ("game.drops.manage") and NPC placements (the data tools'
// permissions; publishing also "game.cache-deploy"), both changed through a
// preview that hands out a plan token and a publish that spends it, and the
// terrain underlay the placement map draws: a catalog of regions and one
// PNG tile per region and plane, rendered here.
//
// Drops: every published change is a revision of the whole catalog; a
// table's revision is that of the newest change that touched it. A preview
// must name the revision the edit started from. Seeded history came from a
// migration and carries no audit receipt.
//
// Placements: live placements are keyed "live:N"; drafts hold a create,
// update or delete with the placement's revision they started from, and
// have revisions of their own that a later change must name.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "crypto.hpp"
#include "images.hpp"
#include "staff_api.hpp"

namespace halvo::devservice {

// Walks the history from newest to oldest and stops at the first change that names this table or
// names no owner. A change without an owner, such as the import or a rollback of everything,
// counts as touching each table. With the seeded history, table 2 gets the second revision and
// table 41 the first. A table that doesn't exist yet gets the newest owner-less revision, which an
// edit creating it must name. The result is empty when nothing matches, as with an empty history.
std::string DropWorld::tableRevision(std::int64_t ownerId) const {
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (!it->ownerId || *it->ownerId == ownerId) return it->revision;
    return {};
}

namespace {

const std::string kDrops = "/api/launcher/admin/npc-drops";
const std::string kPlacements = "/api/launcher/admin/npc-placements";
constexpr const char* kDropsPermission = "game.drops.manage";

Reply refuse(int status, std::string text) { return Reply::error(status, text); }

// --- drops ----------------------------------------------------------------

Json rule(std::int64_t item, std::int64_t min, std::int64_t max, std::int64_t weight) {
    return {{"item_id", item}, {"min", min}, {"max", max}, {"weight", weight}};
}

// The 1300 is the ceiling that tableProblem holds each weight to, so a seeded rule with weight
// 1300 sits at the top of the range and one with weight 1 at the bottom.
Json dropTable(std::int64_t owner, std::string name, std::string type, Json rules) {
    return {{"owner_id", owner},
            {"owner_type", std::move(type)},
            {"npc_name_snapshot", std::move(name)},
            {"weighted_roll_max", 1300},
            {"rules", std::move(rules)}};
}

// Hashes the position in the history along with the content. Without seq, a rollback to earlier
// content would get the same revision as the old entry, and a lookup by revision could not tell
// the two apart. The ids become strings because JSON object keys must be strings.
std::string dropRevision(const std::map<std::int64_t, Json>& catalog, std::size_t seq) {
    Json all = Json::object();
    for (const auto& [id, t] : catalog) all[std::to_string(id)] = t;
    return shortSha("drops|" + std::to_string(seq) + "|" + all.dump(), 20);
}

// Fills the history once, on the first request that passes the gate; the flag makes later calls
// return at once, so published changes stay in place.
void seedDrops(DropWorld& w, TimePoint now) {
    if (w.seeded) return;
    w.seeded = true;
    std::map<std::int64_t, Json> catalog = {
        {2, dropTable(2, "Man", "npc", {rule(526, 1, 1, 1300), rule(995, 3, 25, 400), rule(1351, 1, 1, 40)})},
        {41, dropTable(41, "Chicken", "npc", {rule(526, 1, 1, 1300), rule(2138, 1, 1, 1300), rule(314, 5, 15, 600)})},
        {50, dropTable(50, "King Black Dragon", "npc", {rule(536, 1, 1, 1300), rule(1215, 1, 1, 10), rule(385, 4, 4, 90)})},
        {117, dropTable(117, "Hill Giant", "npc", {rule(532, 1, 1, 1300), rule(1349, 1, 1, 60)})},
        {-1, dropTable(-1, "Rare drop table", "system", {rule(1215, 1, 1, 5), rule(995, 3000, 3000, 100)})},
        {-2, dropTable(-2, "Gem drop table", "system", {rule(1623, 1, 1, 32), rule(1621, 1, 1, 16)})},
    };
    // The large world: tables for NPCs 300 and up, two to six rules each
    // over the whole item range, so the catalog has about as many tables
    // as a live game.
    for (std::int64_t k = 0; k < w.generatedTables; ++k) {
        // Owners start at 300, clear of the hand-written ids above. For k = 7 the owner is 307
        // with 1 + 7 % 5 = 3 extra rules; the first has item 307 * 37 = 11359, amount 1 to 1 and
        // weight 10 + 91 = 101. Weights run from 10 to 909, so they stay under the table's 1300.
        const std::int64_t owner = 300 + k;
        Json rules = Json::array({rule(526, 1, 1, 1300)});
        for (std::int64_t r = 0; r < 1 + k % 5; ++r)
            rules.push_back(rule((owner * 37 + r * 4001) % 30000, 1, 1 + r * 3, 10 + (k * 13 + r * 7) % 900));
        catalog[owner] = dropTable(owner, fmt::format("Npc {}", owner), "npc", std::move(rules));
    }
    // The sequence numbers 0 and 1 equal the entries' positions in the history, as they do in
    // publish, which passes history.size(). This entry has no owner, so tableRevision finds a
    // match for any table. It also stores its own copy of the catalog, so the rule added next does
    // not leak back into it.
    w.history.push_back(DropRevision{dropRevision(catalog, 0), "Imported from the old drop files", "migration",
                                     now - std::chrono::hours(24 * 30), std::nullopt, std::nullopt, catalog});
    // Gives table 2 a fourth rule, so the two seeded revisions differ in content and a rollback of
    // that table to the import has something to undo.
    catalog[2]["rules"].push_back(rule(1205, 1, 1, 20));
    w.history.push_back(DropRevision{dropRevision(catalog, 1), "Man: bronze dagger added", "Sam Staff",
                                     now - std::chrono::hours(24 * 2), 8001, 2, catalog});
}

// Why a table cannot be published, or "".
std::string tableProblem(const Json& t) {
    // The order inside each condition matters: operator[] on a const JSON object must not be given
    // a missing key, so contains comes first, and the type is checked before a value is read as a
    // number.
    if (!t.is_object() || !t.contains("owner_id") || !t["owner_id"].is_number_integer())
        return "table.owner_id must be a whole number.";
    // Checked before the rules because each rule's weight is compared with it further down.
    if (!t.contains("weighted_roll_max") || !t["weighted_roll_max"].is_number_integer() ||
        t["weighted_roll_max"].get<std::int64_t>() < 1)
        return "table.weighted_roll_max must be a whole number of 1 or more.";
    // An empty list passes, so a table may be published with no rules at all.
    if (!t.contains("rules") || !t["rules"].is_array()) return "table.rules must be a list.";
    for (std::size_t i = 0; i < t["rules"].size(); ++i) {
        const Json& r = t["rules"][i];
        const std::string at = fmt::format("rules[{}]", i);
        if (!r.is_object()) return at + " must be an object.";
        // The upsert stores the table as it was sent, so keys meant only for display would end up
        // in the catalog and in its hash if they were let through here.
        for (const char* shown : {"item_name", "effective_chance"})
            if (r.contains(shown)) return fmt::format("{} carries the display-only key {}.", at, shown);
        for (const char* key : {"item_id", "min", "max", "weight"})
            if (!r.contains(key) || !r[key].is_number_integer()) return fmt::format("{}.{} must be a whole number.", at, key);
        // Both values are known to be integers by now, so they can be compared as JSON. An amount
        // of 5 to 15 passes, 4 to 4 passes, 0 to 3 and 6 to 5 are refused.
        if (r["min"].get<std::int64_t>() < 1 || r["min"] > r["max"]) return at + ": min must be 1 or more and at most max.";
        if (r["weight"].get<std::int64_t>() < 1 || r["weight"] > t["weighted_roll_max"])
            return at + ": weight must be 1 to weighted_roll_max.";
    }
    return {};
}

// A null owner_id marks a change to the whole catalog, and a null audit_receipt_id an entry that
// has no receipt.
Json historyJson(const DropRevision& r) {
    return {{"new_revision", r.revision},
            {"summary", r.summary},
            {"actor_name", r.actorName},
            {"published_at", rfc3339(r.publishedAt)},
            {"audit_receipt_id", r.auditReceipt ? Json(*r.auditReceipt) : Json(nullptr)},
            {"owner_id", r.ownerId ? Json(*r.ownerId) : Json(nullptr)}};
}

// The result points into w.history, or is null for an unknown revision. The callers use it within
// one request and do not append to the history while they hold it.
const DropRevision* findRevision(const DropWorld& w, const std::string& revision) {
    for (const auto& r : w.history)
        if (r.revision == revision) return &r;
    return nullptr;
}

// The change a plan publishes: the whole catalog after it.
Json planJson(const std::map<std::int64_t, Json>& catalog, const std::string& expected, const std::string& summary,
              std::optional<std::int64_t> owner) {
    // The catalog is written with string keys, which publish turns back into numbers.
    // expected_live records the revision the plan was built on, and publish refuses the plan once
    // that is no longer the live one.
    Json all = Json::object();
    for (const auto& [id, t] : catalog) all[std::to_string(id)] = t;
    return {{"catalog", all}, {"expected_live", expected}, {"summary", summary}, {"owner_id", owner ? Json(*owner) : Json(nullptr)}};
}

// Shared end of the edit and rollback previews: stores the plan and hands out its token. The live
// catalog is left as it is.
StaffReply previewReply(StaffCall& c, Json plan, const Json& before, const Json& after) {
    DropWorld& w = c.world.live.drops;
    // Copied out first because the plan is moved into newPlan on the next line and can't be read
    // afterwards.
    const std::string summary = plan["summary"];
    const std::string token = c.world.newPlan("drops", std::move(plan), c.now);
    // Both gates are fixed values, not worked out here. The two preview routes answer a stale
    // expected_revision with a 409 before they call this.
    return Reply::ok({{"ok", true},
                      {"plan_token", token},
                      {"summary", summary},
                      {"live_revision", w.liveRevision()},
                      {"before", before},
                      {"after", after},
                      {"gates", {{"revision_current", true}, {"rules_valid", true}}}});
}

void registerDropRoutes(StaffRoutes& routes) {
    // Each drop handler starts with this. The routes are registered with StaffNeed::none, so the
    // permission check happens here. Seeding comes after it and before the handler reads anything,
    // which is why handlers may rely on a history with at least one entry.
    auto gate = [](StaffCall& c, Reply& refusal) {
        const Account* who = liveCaller(c, {kDropsPermission}, refusal);
        if (who) seedDrops(c.world.live.drops, c.now);
        return who;
    };
    routes.get(kDrops, StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        auto p = paging(c.req, refusal, 100, 250);
        if (!p) return refusal;
        std::string type = c.req.get_param_value("type");
        // Without a type only NPC tables are listed; the system tables, seeded under negative ids,
        // need type=system or type=all.
        if (type.empty()) type = "npc";
        if (type != "npc" && type != "system" && type != "all") return refuse(422, "type must be npc, system or all.");
        const DropWorld& w = c.world.live.drops;
        std::vector<Json> all;
        // Filters run over the whole live catalog before paging, so a page is cut from the
        // matches. Each entry carries its own table's revision, the value an edit has to send back
        // as expected_revision.
        for (const auto& [id, t] : w.live()) {
            if (type != "all" && t["owner_type"] != type) continue;
            if (!searchMatches(c.req.get_param_value("search"), id, t["npc_name_snapshot"])) continue;
            all.push_back({{"owner_id", id},
                           {"owner_type", t["owner_type"]},
                           {"npc_name_snapshot", t["npc_name_snapshot"]},
                           {"rule_count", t["rules"].size()},
                           {"revision", w.tableRevision(id)}});
        }
        Json out = pageJson(all, *p);
        out["type"] = type;
        out["live_revision"] = w.liveRevision();
        return Reply::ok(std::move(out));
    });
    routes.get(kDrops + "/history", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        auto limit = intParam(c.req, "limit", 50, refusal);
        auto owner = intParam(c.req, "owner_id", 0, refusal);
        if (!limit || !owner) return refusal;
        // owner_id falls back to 0, so the number alone can't show whether the caller asked for
        // one table; the presence of the parameter decides.
        const bool one = c.req.has_param("owner_id");
        const DropWorld& w = c.world.live.drops;
        Json entries = Json::array();
        // Newest first, until the limit is reached. std::cmp_less compares the unsigned size with
        // the signed limit by value, so a negative limit gives an empty list; a plain comparison
        // would turn it into a huge unsigned number.
        for (auto it = w.history.rbegin(); it != w.history.rend() && std::cmp_less(entries.size(), *limit); ++it) {
            // Changes without an owner stay in a single table's history, in line with
            // tableRevision. On the seeded history, owner_id=41 shows only the import, and
            // owner_id=2 shows both entries.
            if (one && it->ownerId && *it->ownerId != *owner) continue;
            entries.push_back(historyJson(*it));
        }
        return Reply::ok({{"entries", entries}, {"live_revision", w.liveRevision()}});
    });
    // The pattern allows a minus sign because system tables have negative ids, such as -1.
    routes.get(kDrops + R"(/(-?\d+))", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const DropWorld& w = c.world.live.drops;
        const std::int64_t owner = pathNumber(c.req);
        const std::string revision = c.req.get_param_value("revision");
        // With no revision named, the newest entry is read. back() needs a history that isn't
        // empty, which the gate's seeding provides.
        const DropRevision* at = revision.empty() ? &w.history.back() : findRevision(w, revision);
        if (!at) return refuse(404, "There is no drop revision " + revision + ".");
        auto it = at->catalog.find(owner);
        if (it == at->catalog.end()) return refuse(404, fmt::format("NPC {} has no drop table at that revision.", owner));
        // For the current table the answer names the revision that last touched it, which can be
        // older than live_revision. "historical" only says that a revision was asked for by name;
        // it is true even if that is the live one.
        return Reply::ok({{"table", it->second},
                          {"revision", revision.empty() ? w.tableRevision(owner) : revision},
                          {"live_revision", w.liveRevision()},
                          {"historical", !revision.empty()}});
    });
    routes.post(kDrops + "/preview", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const DropWorld& w = c.world.live.drops;
        const std::string operation = field(c.body, "operation");
        // A missing table becomes JSON null, which the is_object check below turns into a 422.
        const Json table = c.body.value("table", Json());
        if (operation != "upsert" && operation != "delete") return refuse(422, "operation must be upsert or delete.");
        if (!table.is_object() || !table.contains("owner_id") || !table["owner_id"].is_number_integer())
            return refuse(422, "table.owner_id must be a whole number.");
        const std::int64_t owner = table["owner_id"];
        // Compares the revision of this one table, not of the catalog, so someone else's change to
        // another table does not block the preview. For a new table the caller must send the
        // newest revision that has no owner.
        if (field(c.body, "expected_revision") != w.tableRevision(owner))
            return Reply::error(409,
                                "The drop table changed since you opened it; reload it and make your change again.");
        // The edit is made on a copy of the catalog, and the old table is taken from it first. The
        // contains check is needed because operator[] on a map would insert an empty entry for an
        // unknown owner.
        auto catalog = w.live();
        const Json before = catalog.contains(owner) ? catalog[owner] : Json(nullptr);
        if (operation == "delete") {
            // erase returns the number of entries removed, so 0 means there was no table to
            // delete.
            if (!catalog.erase(owner)) return refuse(404, fmt::format("NPC {} has no drop table.", owner));
        } else {
            if (auto problem = tableProblem(table); !problem.empty()) return refuse(422, problem);
            Json t = table;
            // The type is derived from the sign of the id only if the caller left it out: -3 gives
            // system, 300 gives npc. A type that was sent is kept.
            if (!t.contains("owner_type")) t["owner_type"] = owner < 0 ? "system" : "npc";
            catalog[owner] = t;
        }
        // The summary uses the name from before the edit, so a rename is logged under the old
        // name. A new table uses the name sent with it, and with no name the text falls back to
        // the id, as in "NPC 300: drop table changed".
        const std::string name = before.is_object() ? before.value("npc_name_snapshot", "") : table.value("npc_name_snapshot", "");
        Json plan = planJson(catalog, w.liveRevision(),
                             fmt::format("{}: {}", name.empty() ? fmt::format("NPC {}", owner) : name,
                                         operation == "delete" ? "drop table removed" : "drop table changed"),
                             owner);
        return previewReply(c, std::move(plan), before, operation == "delete" ? Json(nullptr) : catalog[owner]);
    });
    // Builds a plan that goes through the same publish as an edit. A rollback therefore adds a new
    // revision at the end of the history and leaves the entries after the source in place.
    routes.post(kDrops + "/rollback/preview", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const DropWorld& w = c.world.live.drops;
        const DropRevision* source = findRevision(w, field(c.body, "source_revision"));
        if (!source) return refuse(404, "There is no drop revision " + field(c.body, "source_revision") + ".");
        auto owner = intField(c.body, "owner_id");
        // What expected_revision must name depends on the scope: the table's own revision when
        // owner_id is given, else the live revision of the catalog.
        const std::string current = owner ? w.tableRevision(*owner) : w.liveRevision();
        if (field(c.body, "expected_revision") != current)
            return Reply::error(409, "The drops changed since you looked; reload and preview again.");
        auto catalog = w.live();
        Json before, after;
        if (owner) {
            before = catalog.contains(*owner) ? catalog[*owner] : Json(nullptr);
            // A table that did not exist at the source revision is removed, since that was its
            // state then. For table 2 rolled back to the import, the old three rules replace the
            // current four.
            if (auto it = source->catalog.find(*owner); it != source->catalog.end()) catalog[*owner] = it->second;
            else catalog.erase(*owner);
            after = catalog.contains(*owner) ? catalog[*owner] : Json(nullptr);
        } else {
            // A full rollback shows only the number of tables before and after, not their
            // contents. Its plan has no owner, so once published it becomes the newest change for
            // every table.
            catalog = source->catalog;
            before = Json{{"tables", w.live().size()}};
            after = Json{{"tables", catalog.size()}};
        }
        Json plan = planJson(catalog, w.liveRevision(),
                             fmt::format("Rolled back {} to {}", owner ? fmt::format("NPC {}", *owner) : "all drop tables",
                                         source->revision),
                             owner);
        return previewReply(c, std::move(plan), before, after);
    });
    routes.post(kDrops + "/publish", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        const Account* who = gate(c, refusal);
        if (!who) return refusal;
        // Only the JSON value true is accepted; 1 or "true" is refused. The check comes before
        // takePlan, so a request without confirmation does not use up the token.
        if (c.body.value("confirm", Json()) != Json(true)) return refuse(422, "confirm must be true to publish.");
        auto plan = c.world.takePlan(field(c.body, "plan_token"), "drops", c.now);
        if (!plan) return refuse(plan.error().first, plan.error().second);
        DropWorld& w = c.world.live.drops;
        const Json& p = plan->payload;
        // The plan holds the whole catalog, so publishing it over a newer one would undo whatever
        // was published in between. That is why this compares the live revision even for one
        // table: if table 41 is published after a preview of table 2, the preview must be made
        // again.
        if (p["expected_live"] != w.liveRevision())
            return Reply::error(409, "The drops changed since the preview; preview again.");
        std::map<std::int64_t, Json> catalog;
        for (const auto& [key, t] : p["catalog"].items()) catalog[std::stoll(key)] = t;
        // The members of a braced initialiser are evaluated from left to right, so the revision is
        // hashed from the catalog before the last member moves it away. history.size() is the
        // position the new entry is about to take.
        DropRevision r{dropRevision(catalog, w.history.size()), p["summary"], who->name, c.now,
                       c.world.nextAuditReceipt++,
                       p["owner_id"].is_null() ? std::nullopt : std::optional<std::int64_t>(p["owner_id"].get<std::int64_t>()),
                       std::move(catalog)};
        w.history.push_back(std::move(r));
        // Read after the push, so liveRevision is that of the entry just added. Its receipt was
        // set above, so the dereference has a value.
        return Reply::ok({{"ok", true}, {"published", true}, {"new_revision", w.liveRevision()},
                          {"audit_receipt_id", *w.history.back().auditReceipt}});
    });
}

// --- placements -----------------------------------------------------------

constexpr std::int64_t kRegionBase = 48;  // regions 48..50 on both axes

// Fills the live placements and the terrain regions once. Some of the fixed entries, such as the
// one at y 9845, lie outside the terrain regions, so they appear on the map without an underlay.
void seedPlacements(PlacementWorld& w) {
    if (w.seeded) return;
    w.seeded = true;
    struct Seed { std::int64_t npc; const char* name; std::int64_t x, y, plane; const char* movement; const char* source; };
    const Seed seeds[] = {
        {2, "Man", 3222, 3218, 0, "wander", "spawn"},     {2, "Man", 3225, 3221, 0, "wander", "spawn"},
        {41, "Chicken", 3233, 3295, 0, "wander", "cfg"},  {41, "Chicken", 3235, 3297, 0, "wander", "cfg"},
        {506, "Shopkeeper", 3212, 3247, 0, "static", "cfg"}, {519, "Bob", 3230, 3203, 0, "static", "cfg"},
        {117, "Hill Giant", 3117, 9845, 0, "wander", "spawn"}, {3, "Guard", 3208, 3220, 1, "patrol", "spawn"},
        {3, "Guard", 3210, 3222, 2, "patrol", "spawn"},  {50, "King Black Dragon", 2271, 4698, 0, "static", "cfg"},
    };
    for (const Seed& s : seeds) {
        const std::string key = "live:" + std::to_string(w.nextKey++);
        w.live[key] = {{"key", key}, {"npc_id", s.npc}, {"name", s.name}, {"x", s.x}, {"y", s.y},
                       {"plane", s.plane}, {"movement", s.movement}, {"source", s.source}, {"walk_radius", 3}};
    }
    // The large world: placements spread over the regions with terrain
    // (tiles 3072..3263 on both axes), a few on the upper planes.
    for (std::int64_t k = 0; k < w.generatedPlacements; ++k) {
        const std::string key = "live:" + std::to_string(w.nextKey++);
        const std::int64_t npc = 300 + k % 15000;
        // x repeats every 192 entries, and k / 192 moves y on by one each round, so later rounds
        // do not stack on the same tiles. k = 0 lands on 3072, 3072 and k = 192 on 3072, 3073.
        // Every 17th entry goes to plane 1.
        w.live[key] = {{"key", key}, {"npc_id", npc}, {"name", fmt::format("Npc {}", npc)},
                       {"x", kRegionBase * 64 + (k * 37) % 192}, {"y", kRegionBase * 64 + (k * 91 + k / 192) % 192},
                       {"plane", k % 17 == 0 ? 1 : 0}, {"movement", k % 3 == 0 ? "static" : "wander"},
                       {"source", k % 2 == 0 ? "spawn" : "cfg"}, {"walk_radius", k % 3 == 0 ? 0 : 3}};
    }
    // A region's number packs its column and row as x * 256 + y, so 48, 48 is 12336 and 50, 50 is
    // 12850. renderTile takes it apart the same way.
    for (std::int64_t x = kRegionBase; x <= kRegionBase + 2; ++x)
        for (std::int64_t y = kRegionBase; y <= kRegionBase + 2; ++y) w.regions.insert(x * 256 + y);
    Json list = Json::array();
    for (auto r : w.regions) list.push_back(r);
    // Derived from the list of regions alone, so it stays the same as long as that set does. Tile
    // requests must quote it.
    w.terrainRevision = sha256Hex("underlay|" + list.dump());
}

// Hashes the complete placement, so a change to any field gives a new revision. Unlike a drop
// revision it has no sequence number: a placement put back to its old content has its old revision
// again.
std::string placementRevision(const Json& p) { return shortSha("placement|" + p.dump()); }

Json draftJson(const PlacementDraft& d) {
    return {{"draft_id", d.id},           {"draft_revision", d.revision},
            {"operation", d.operation},   {"source_key", d.sourceKey},
            {"placement", d.placement},   {"expected_revision", d.expectedRevision},
            {"actor_name", d.actorName},  {"saved_at", rfc3339(d.savedAt)}};
}

// The issues of a placement: a list of {path, message}.
Json placementIssues(const Json& p) {
    Json issues = Json::array();
    auto issue = [&](std::string path, std::string message) { issues.push_back({{"path", path}, {"message", message}}); };
    if (!p.is_object()) {
        issue("placement", "must be an object");
        return issues;
    }
    for (const char* key : {"npc_id", "x", "y", "plane"})
        if (!p.contains(key) || !p[key].is_number_integer()) issue(key, "must be a whole number");
    // The ranges are read as numbers, so they are checked only when all four fields are known to
    // be integers. The limit of 16384 is 256 regions of 64 squares, which keeps a region's row
    // within the 256 steps of its packed number.
    if (issues.empty()) {
        if (p["npc_id"].get<std::int64_t>() < 0) issue("npc_id", "must not be negative");
        if (p["plane"].get<std::int64_t>() < 0 || p["plane"].get<std::int64_t>() > 3) issue("plane", "must be 0 to 3");
        if (p["x"].get<std::int64_t>() < 0 || p["x"].get<std::int64_t>() >= 16384) issue("x", "is outside the map");
        if (p["y"].get<std::int64_t>() < 0 || p["y"].get<std::int64_t>() >= 16384) issue("y", "is outside the map");
    }
    const std::string movement = p.value("movement", "static");
    if (movement != "static" && movement != "wander" && movement != "patrol")
        issue("movement", "must be static, wander or patrol");
    return issues;
}

// Fills in the optional fields, because the list and map routes read them from const objects,
// where the key has to exist. The key is always overwritten, so a caller can't choose it through
// the body; for a staged creation it stays empty until publish.
Json normalised(Json p, const std::string& key) {
    if (!p.contains("movement")) p["movement"] = "static";
    if (!p.contains("source")) p["source"] = "spawn";
    if (!p.contains("walk_radius")) p["walk_radius"] = 0;
    if (!p.contains("name")) p["name"] = "";
    p["key"] = key;
    return p;
}

// A tile of terrain: 64 by 64 map squares at 2 pixels each, coloured like
// the ground (water, sand, grass, rock) by a height made of a few waves;
// upper planes show only the built-up parts, on a transparent ground.
std::string renderTile(std::int64_t region, std::int64_t plane) {
    constexpr int kSize = 128;
    // Splits the packed region number into the world position of its south-west corner: 12850
    // gives column 50 and row 50, so both start at 3200.
    const double ox = static_cast<double>(region / 256) * 64, oy = static_cast<double>(region % 256) * 64;
    std::vector<std::uint8_t> rgba(kSize * kSize * 4);
    for (int py = 0; py < kSize; ++py)
        for (int px = 0; px < kSize; ++px) {
            // World y grows upwards while image rows grow downwards, so the row is flipped: the
            // bottom row, py = 127, is the region's lowest y. Using world positions rather than
            // positions within the tile makes the waves run on across the edges of neighbouring
            // tiles.
            const double x = ox + px / 2.0, y = oy + (kSize - 1 - py) / 2.0;
            const double h = std::sin(x / 23.0) + std::cos(y / 17.0) + 0.5 * std::sin((x + y) / 9.0) +
                             0.25 * std::cos((x - 2 * y) / 5.0);
            std::uint8_t r, g, b, a = 255;
            // The limits cut the height into four bands. In the grass band h lies between -0.8 and
            // 1.2, so red stays within 44 to 84 and green within 100 to 150, and both casts fit a
            // byte.
            if (h < -1.1) std::tie(r, g, b) = std::tuple{40, 80, 160};
            else if (h < -0.8) std::tie(r, g, b) = std::tuple{200, 185, 130};
            else if (h < 1.2) std::tie(r, g, b) = std::tuple{static_cast<std::uint8_t>(60 + 20 * h), static_cast<std::uint8_t>(120 + 25 * h), 50};
            else std::tie(r, g, b) = std::tuple{120, 115, 105};
            if (plane > 0) {
                // Works in blocks of 8 by 8 squares and keeps those whose column and row sum
                // divides by plane + 2: each third diagonal of blocks on plane 1, each fourth on
                // plane 2, each fifth on plane 3. The others get alpha 0.
                const bool built = (static_cast<int>(x) / 8 + static_cast<int>(y) / 8) % (plane + 2) == 0;
                if (!built) a = 0;
                std::tie(r, g, b) = std::tuple{150, 130, 110};
            }
            const std::size_t at = (static_cast<std::size_t>(py) * kSize + static_cast<std::size_t>(px)) * 4;
            rgba[at] = r, rgba[at + 1] = g, rgba[at + 2] = b, rgba[at + 3] = a;
        }
    return rgbaPng(kSize, kSize, rgba);
}

const std::initializer_list<std::string_view> kDataTools = {"game.cachemanager", "game.devtools"};

void registerPlacementRoutes(StaffRoutes& routes) {
    // The counterpart of the drops gate: check the caller, then seed, so handlers find the
    // placements and the terrain revision in place.
    auto gate = [](StaffCall& c, Reply& refusal) {
        const Account* who = liveCaller(c, kDataTools, refusal);
        if (who) seedPlacements(c.world.live.placements);
        return who;
    };
    routes.get(kPlacements + "/underlay", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const PlacementWorld& w = c.world.live.placements;
        // The client takes the revision and region numbers from here to build its tile requests.
        // The four planes are numbered 0 to 3.
        return Reply::ok({{"revision", w.terrainRevision}, {"regions", w.regions}, {"planes", 4}, {"region_size", 64}});
    });
    routes.get(kPlacements + R"(/underlay/(\d+)/(\d+)\.png)", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const PlacementWorld& w = c.world.live.placements;
        // The path has the plane first and the region second. The pattern takes digits only, so
        // neither can be negative and an upper limit on the plane is enough below.
        const std::int64_t plane = pathNumber(c.req, 1), region = pathNumber(c.req, 2);
        // Checked before the region, so a client with an old catalog is told to fetch it again
        // rather than that a tile is missing.
        if (c.req.get_param_value("revision") != w.terrainRevision)
            return Reply::error(409, "The terrain was rebuilt; fetch the underlay catalog again.");
        if (plane > 3 || !w.regions.contains(region)) return refuse(404, "There is no terrain for that region and plane.");
        // For the region set as corruptRegion, a valid request gets plain text in place of a PNG.
        if (w.corruptRegion == region) return StaffReply::bytes("text/plain", "tile renderer busy, try later");
        return StaffReply::bytes("image/png", renderTile(region, plane));
    });
    routes.get(kPlacements + "/map", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        // Plane 0 is a real plane and also the default, so only the presence of the parameter
        // tells "plane 0" from "all planes".
        const bool one = c.req.has_param("plane");
        auto plane = intParam(c.req, "plane", 0, refusal);
        if (!plane) return refusal;
        const PlacementWorld& w = c.world.live.placements;
        Json points = Json::array();
        for (const auto& [key, p] : w.live)
            if (!one || p["plane"] == *plane)
                points.push_back({{"key", key}, {"npc_id", p["npc_id"]}, {"name", p["name"]}, {"x", p["x"]},
                                  {"y", p["y"]}, {"plane", p["plane"]}, {"drafted", false}});
        // Marks live points that some draft refers to; the point keeps its live position even if
        // the draft moves it. Drafts of creations have an empty source key, which no live key
        // equals, so they add no point and mark none.
        for (const auto& [id, d] : w.drafts)
            for (auto& point : points)
                if (point["key"] == d.sourceKey) point["drafted"] = true;
        return Reply::ok({{"plane", one ? Json(*plane) : Json(nullptr)}, {"points", points}});
    });
    routes.get(kPlacements + "/staging", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        Json drafts = Json::array();
        for (const auto& [id, d] : c.world.live.placements.drafts) drafts.push_back(draftJson(d));
        return Reply::ok({{"count", drafts.size()}, {"drafts", drafts}});
    });
    routes.get(kPlacements, StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        auto p = paging(c.req, refusal, 100, 250);
        if (!p) return refusal;
        const bool byPlane = c.req.has_param("plane");
        auto plane = intParam(c.req, "plane", 0, refusal);
        if (!plane) return refusal;
        const std::string movement = c.req.get_param_value("movement"), source = c.req.get_param_value("source"),
                          draft = c.req.get_param_value("draft");
        if (!draft.empty() && draft != "staged" && draft != "clean") return refuse(422, "draft must be staged or clean.");
        const PlacementWorld& w = c.world.live.placements;
        // Collected once so that each placement below needs one lookup instead of a walk through
        // the drafts.
        std::set<std::string> drafted;
        for (const auto& [id, d] : w.drafts) drafted.insert(d.sourceKey);
        std::vector<Json> all;
        for (const auto& [key, pl] : w.live) {
            if (byPlane && pl["plane"] != *plane) continue;
            if (!movement.empty() && pl["movement"] != movement) continue;
            if (!source.empty() && pl["source"] != source) continue;
            // Skips the entry when its drafted state differs from the one asked for: with
            // draft=clean the right side is false, so a placement that has a draft is dropped.
            if (!draft.empty() && drafted.contains(key) != (draft == "staged")) continue;
            if (!searchMatches(c.req.get_param_value("search"), pl["npc_id"], pl["name"])) continue;
            Json entry = pl;
            // The hash is taken from the stored placement, not from the entry being built. With
            // the extra fields included it would never match what stage compares against.
            entry["revision"] = placementRevision(pl);
            entry["drafted"] = drafted.contains(key);
            all.push_back(std::move(entry));
        }
        return Reply::ok(pageJson(all, *p));
    });
    // A dry check that stores nothing. Problems with the placement come back as ok false with a
    // list, whereas stage refuses the same placement with a 422.
    routes.post(kPlacements + "/validate", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const std::string source = field(c.body, "source_key");
        if (!source.empty() && !c.world.live.placements.live.contains(source))
            return refuse(404, "There is no placement " + source + ".");
        Json issues = placementIssues(c.body.value("placement", Json()));
        return Reply::ok({{"ok", issues.empty()}, {"issues", issues}, {"source_key", source}});
    });
    // Saves a draft and leaves the live placements alone. All checks come before the first write,
    // so a refused request neither changes a draft nor uses up a number.
    routes.post(kPlacements + "/stage", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        const Account* who = gate(c, refusal);
        if (!who) return refusal;
        PlacementWorld& w = c.world.live.placements;
        const std::string operation = field(c.body, "operation"), source = field(c.body, "source_key");
        if (operation != "create" && operation != "update" && operation != "delete")
            return refuse(422, "operation must be create, update or delete.");
        if (operation == "create" && !source.empty()) return refuse(422, "A creation has no source_key.");
        if (operation != "create") {
            auto it = w.live.find(source);
            if (it == w.live.end()) return refuse(404, "There is no placement " + source + ".");
            // The caller must name the revision it was looking at. It is kept in the draft, and
            // the preview compares it with the live placement again later.
            if (field(c.body, "expected_revision") != placementRevision(it->second))
                return Reply::error(409, "The placement changed since you opened it; reload it.");
        }
        // Presence is what counts here: a deletion that sends "placement": null is refused too.
        const bool hasPlacement = c.body.contains("placement");
        if (operation == "delete" && hasPlacement) return refuse(422, "A deletion carries no placement.");
        if (operation != "delete") {
            if (!hasPlacement) return refuse(422, "placement is required.");
            if (Json issues = placementIssues(c.body["placement"]); !issues.empty())
                return Reply{422, {{"error", "The placement is not valid."}, {"message", "The placement is not valid."},
                                   {"issues", issues}}};
        }
        PlacementDraft d;
        // With a draft_id the request replaces an existing draft and must name that draft's
        // current revision, so two people editing it can't silently overwrite each other. Without
        // one a new id is handed out.
        if (c.body.contains("draft_id")) {
            auto it = w.drafts.find(field(c.body, "draft_id"));
            if (it == w.drafts.end()) return refuse(404, "There is no draft " + field(c.body, "draft_id") + ".");
            if (field(c.body, "expected_draft_revision") != it->second.revision)
                return Reply::error(409, "The draft changed since you opened it; reload it.");
            d = it->second;
        } else {
            d.id = fmt::format("draft-{}", w.nextDraft++);
        }
        d.operation = operation;
        d.sourceKey = source;
        // For an update the key is the source key. For a creation it is empty, because the live
        // key is given out only at publish.
        d.placement = hasPlacement ? normalised(c.body["placement"], source) : Json(nullptr);
        d.expectedRevision = field(c.body, "expected_revision");
        d.actorName = who->name;
        d.savedAt = c.now;
        // Must come after the fields it hashes are set. The counter makes the revision differ even
        // when the same content is saved twice at the same time. Ids draw on that counter too, so
        // they have gaps: a new draft uses one number for its id and the next for its revision.
        d.revision = shortSha(fmt::format("draft|{}|{}|{}|{}", d.id, d.operation, d.placement.dump(), rfc3339(c.now)) +
                              std::to_string(w.nextDraft++));
        w.drafts[d.id] = d;
        return Reply::ok({{"ok", true}, {"draft", draftJson(d)}});
    });
    routes.del(kPlacements + R"(/staging/([^/]+))", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        PlacementWorld& w = c.world.live.placements;
        const std::string id = c.req.matches[1];
        auto it = w.drafts.find(id);
        if (it == w.drafts.end()) return refuse(404, "There is no draft " + id + ".");
        // The DELETE request carries a body with the draft's revision, so a draft someone has
        // edited in the meantime is not thrown away unseen.
        if (field(c.body, "expected_draft_revision") != it->second.revision)
            return Reply::error(409, "The draft changed since you opened it; reload it.");
        w.drafts.erase(it);
        return Reply::ok({{"ok", true}, {"discarded", id}});
    });
    routes.post(kPlacements + "/preview", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const PlacementWorld& w = c.world.live.placements;
        const Json ids = c.body.value("draft_ids", Json());
        if (!ids.is_array() || ids.empty()) return refuse(422, "draft_ids must name at least one draft.");
        Json changes = Json::array(), conflicts = Json::array();
        for (const auto& idJson : ids) {
            // An entry that isn't a string becomes an empty id and ends in the 404 below instead
            // of an exception.
            const std::string id = idJson.is_string() ? idJson.get<std::string>() : std::string();
            auto it = w.drafts.find(id);
            if (it == w.drafts.end()) return refuse(404, "There is no draft " + id + ".");
            const PlacementDraft& d = it->second;
            // A creation has no live placement to disagree with. An update or deletion conflicts
            // if its placement is gone or no longer has the revision the draft started from.
            if (d.operation != "create") {
                auto live = w.live.find(d.sourceKey);
                if (live == w.live.end() || placementRevision(live->second) != d.expectedRevision)
                    conflicts.push_back({{"draft_id", id}, {"source_key", d.sourceKey}});
            }
            changes.push_back({{"draft_id", id}, {"operation", d.operation}, {"source_key", d.sourceKey}});
        }
        // One conflict holds back the whole set: the answer then lists the conflicts, has ok false
        // and leaves plan_token empty.
        const bool safe = conflicts.empty();
        Json out = {{"ok", safe},
                    {"changes", changes},
                    {"conflicts", conflicts},
                    {"gates", {{"drafts_current", safe}, {"placements_valid", true}}},
                    {"plan_token", ""}};
        if (safe) out["plan_token"] = c.world.newPlan("placements", {{"draft_ids", ids}}, c.now);
        return Reply::ok(std::move(out));
    });
    routes.post(kPlacements + "/publish", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        const Account* who = gate(c, refusal);
        if (!who) return refusal;
        // Publishing needs this permission on top of what the gate asks for. It is checked before
        // takePlan, so a refused caller does not spend the token.
        if (std::ranges::find(who->permissions, "game.cache-deploy") == who->permissions.end())
            return refuse(403, "This account may not publish to the live game (it needs game.cache-deploy).");
        if (c.body.value("confirm", Json()) != Json(true)) return refuse(422, "confirm must be true to publish.");
        auto plan = c.world.takePlan(field(c.body, "plan_token"), "placements", c.now);
        if (!plan) return refuse(plan.error().first, plan.error().second);
        PlacementWorld& w = c.world.live.placements;
        Json published = Json::array();
        for (const auto& idJson : plan->payload["draft_ids"]) {
            auto it = w.drafts.find(idJson.get<std::string>());
            if (it == w.drafts.end()) return refuse(409, "A draft of the plan was discarded; preview again.");
            // A copy, not a reference: the next line erases the draft, and the fields are still
            // needed after that.
            const PlacementDraft d = it->second;
            w.drafts.erase(it);
            std::string key = d.sourceKey;
            if (d.operation == "delete") w.live.erase(key);
            else {
                // A creation gets its live key only now, and normalised writes it over the empty
                // one stored in the draft. An update keeps its key and replaces the placement as a
                // whole, so fields missing from the draft are not carried over.
                if (d.operation == "create") key = "live:" + std::to_string(w.nextKey++);
                w.live[key] = normalised(d.placement, key);
            }
            published.push_back({{"draft_id", d.id}, {"operation", d.operation}, {"key", key}});
        }
        return Reply::ok({{"ok", true}, {"published", published}, {"actor_name", who->name}});
    });
    // The pattern also fits /map, /staging and /underlay, which are registered before it; keep
    // that order wherever the first match wins.
    routes.get(kPlacements + R"(/([^/]+))", StaffNeed::none, [gate](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!gate(c, refusal)) return refusal;
        const PlacementWorld& w = c.world.live.placements;
        const std::string key = c.req.matches[1];
        auto it = w.live.find(key);
        if (it == w.live.end()) return refuse(404, "There is no placement " + key + ".");
        Json draft = nullptr;
        // Nothing stops two drafts from naming the same placement; the loop runs to the end, so
        // the last one it meets is shown.
        for (const auto& [id, d] : w.drafts)
            if (d.sourceKey == key) draft = draftJson(d);
        return Reply::ok({{"placement", it->second}, {"revision", placementRevision(it->second)}, {"draft", draft}});
    });
}

}  // namespace

// Entry point for both route groups; the functions it calls are local to this source file.
void registerStaffDrops(StaffRoutes& routes) {
    registerDropRoutes(routes);
    registerPlacementRoutes(routes);
}

}  // namespace halvo::devservice
