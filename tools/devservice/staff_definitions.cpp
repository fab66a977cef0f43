// The game server's CFG definitions of items and NPCs: drafts pinned to the
// revision they started from, the publication plan with its gates (exact
// source digests, a parser round trip, the publisher's permission, no
// players online) and the publish that switches the server over.
//
// The definitions live in TOML source files under data/cfg/; a definition's
// file is fixed. The source revision names the state of all files of a kind.
#include <algorithm>

#include "crypto.hpp"
#include "staff_api.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

namespace {

// Prefix of the routes registered below. The patterns appended to it capture the kind as
// matches[1] and, where there is one, the id as matches[2]; entryOf reads them by these positions,
// so a new group in a pattern must not shift them.
const std::string kDefinitions = "/api/launcher/admin/halvo-definitions";

// What one definition field may hold, as definitionProblem applies it. The bounds lo and hi are
// inclusive and count only for the integer kinds, choices only for optChoice. The opt kinds also
// accept null, but the key itself must still be present: an item without an attack speed sends
// "attackSpeed": null.
struct FieldRule {
    const char* key;
    enum Kind { text, nonEmptyText, integer, boolean, optInteger, optChoice } kind;
    std::int64_t lo = 0, hi = 0;
    std::vector<std::string> choices = {};
};

// The field tables are built once and handed out by reference. Whatever is not "item" gets the npc
// table, so callers must have settled the kind first; the save route does so with (item|npc).
const std::vector<FieldRule>& rulesOf(const std::string& kind) {
    static const std::vector<FieldRule> item{
        {"name", FieldRule::nonEmptyText},
        {"examine", FieldRule::text},
        {"value", FieldRule::integer, 0, 2147483647},
        {"weight", FieldRule::integer, 0, 100000},
        {"stackable", FieldRule::boolean},
        {"tradeable", FieldRule::boolean},
        {"members", FieldRule::boolean},
        {"equipmentSlot", FieldRule::optChoice, 0, 0,
         {"weapon", "shield", "head", "body", "legs", "feet", "hands", "ammo", "ring", "neck", "cape"}},
        {"attackSpeed", FieldRule::optInteger, 1, 10},
        {"stabAttack", FieldRule::integer, -500, 500},
        {"slashAttack", FieldRule::integer, -500, 500},
        {"crushAttack", FieldRule::integer, -500, 500},
        {"strengthBonus", FieldRule::integer, -500, 500},
        {"defenceBonus", FieldRule::integer, -500, 500}};
    // An npc's attackSpeed is a plain integer, so null is refused here while the item table allows
    // it. The one npc field that may be null is weakness.
    static const std::vector<FieldRule> npc{
        {"name", FieldRule::nonEmptyText},
        {"examine", FieldRule::text},
        {"combatLevel", FieldRule::integer, 1, 1000},
        {"hitpoints", FieldRule::integer, 1, 10000},
        {"attack", FieldRule::integer, 1, 500},
        {"strength", FieldRule::integer, 1, 500},
        {"defence", FieldRule::integer, 1, 500},
        {"magic", FieldRule::integer, 1, 500},
        {"ranged", FieldRule::integer, 1, 500},
        {"maxHit", FieldRule::integer, 0, 1000},
        {"attackSpeed", FieldRule::integer, 1, 10},
        {"aggressive", FieldRule::boolean},
        {"respawnTicks", FieldRule::integer, 1, 6000},
        {"weakness", FieldRule::optChoice, 0, 0, {"stab", "slash", "crush", "magic", "ranged"}}};
    return kind == "item" ? item : npc;
}

// Why a definition cannot be saved, or "".
std::string definitionProblem(const std::string& kind, const Json& def) {
    // Also catches a request without a definition, which the PUT handler passes on as null.
    if (!def.is_object()) return "definition must be an object.";
    const auto& rules = rulesOf(kind);
    // Unknown keys are refused first, and the loop below then demands each known one, so a
    // definition that passes has exactly the keys of its table. That matters to changedFields,
    // which does not see a key that was dropped.
    for (const auto& [key, value] : def.items()) {
        if (std::ranges::none_of(rules, [&](const FieldRule& r) { return key == r.key; }))
            return "Unknown field " + key + " for an " + kind + " definition.";
    }
    for (const auto& rule : rules) {
        const std::string key = rule.key;
        if (!def.contains(key)) return "Field " + key + " is missing.";
        const Json& v = def[key];
        const std::string range = std::to_string(rule.lo) + " to " + std::to_string(rule.hi);
        switch (rule.kind) {
            case FieldRule::nonEmptyText:
                if (!v.is_string() || v.get_ref<const std::string&>().empty()) return key + " must not be empty.";
                break;
            case FieldRule::text:
                if (!v.is_string()) return key + " must be text.";
                break;
            case FieldRule::boolean:
                if (!v.is_boolean()) return key + " must be true or false.";
                break;
            case FieldRule::optInteger:
                // Null means the value is not set; anything else falls through to the range check
                // of a required integer. For an item's attackSpeed, null and 10 pass, 0 and 11 do
                // not.
                if (v.is_null()) break;
                [[fallthrough]];
            case FieldRule::integer:
                // The type test comes first, so the range is compared only for whole numbers; 4.0
                // parses as a floating-point value and is refused.
                if (!v.is_number_integer() || v.get<std::int64_t>() < rule.lo || v.get<std::int64_t>() > rule.hi)
                    return key + " must be a whole number from " + range + ".";
                break;
            case FieldRule::optChoice:
                if (v.is_null()) break;
                // The string test guards the get, which throws for a value of another type.
                if (!v.is_string() || std::ranges::find(rule.choices, v.get<std::string>()) == rule.choices.end())
                    return key + " is not one of the known values.";
                break;
        }
    }
    return {};
}

std::string pathOf(const std::string& file) { return "data/cfg/" + file + ".toml"; }

// Rebuilds the full text of one source file from the entries that name it, under a table called
// after the kind. An id found in overrides takes that definition, the others their live one: with
// entries 4 and 7 in a file and an override for 7, the text holds the live 4 and the overriding 7.
// Overrides for ids in other files have no effect, so preview can pass the same map for each file.
std::string fileText(const CfgKind& kind, const std::string& kindName, const std::string& file,
                     const std::map<std::int64_t, Json>& overrides = {}) {
    Json records = Json::object();
    for (const auto& [id, e] : kind.entries) {
        if (e.file != file) continue;
        auto o = overrides.find(id);
        records[std::to_string(id)] = o != overrides.end() ? o->second : e.live;
    }
    return writeToml(Json{{kindName, records}});
}

// Works on the text it is given and not on the entries, so it describes live and candidate files
// alike.
Json fileJson(const std::string& file, const std::string& text) {
    return Json{{"path", pathOf(file)}, {"sha256", sha256Hex(text)}, {"bytes", text.size()}};
}

// fileJson of a source file as it is live, remembered until a live
// definition changes (see CfgKind).
const Json& liveFileJson(const CfgKind& kind, const std::string& kindName, const std::string& file) {
    // try_emplace inserts an empty value only when the file is not remembered yet, and fresh tells
    // whether it did; only then is the text built and hashed. The returned reference points into
    // the memo, so it must not be kept across a change of the live definitions.
    auto [it, fresh] = kind.sourceFileMemo.try_emplace(file);
    if (fresh) it->second = fileJson(file, fileText(kind, kindName, file));
    return it->second;
}

// Being a set, this names a file shared by many entries once and keeps a fixed order.
// sourceRevision joins the files in this order, so equal files give an equal revision.
std::set<std::string> filesOf(const CfgKind& kind) {
    std::set<std::string> files;
    for (const auto& [id, e] : kind.entries) files.insert(e.file);
    return files;
}

// Hashes one line per file, made of its path and digest, so a change to the live text of any file
// of the kind gives a new revision. Drafts do not enter into it. An empty memo means the revision
// has not been computed yet.
std::string sourceRevision(const CfgKind& kind, const std::string& kindName) {
    if (!kind.sourceRevisionMemo.empty()) return kind.sourceRevisionMemo;
    std::string all;
    for (const auto& file : filesOf(kind))
        all += pathOf(file) + "=" + liveFileJson(kind, kindName, file)["sha256"].get<std::string>() + "\n";
    kind.sourceRevisionMemo = shortSha(all, 12);
    return kind.sourceRevisionMemo;
}

// The value an editor must send back as expectedRevision: the draft's revision if there is one,
// else that of the live record. Saving different content or discarding a draft changes it, which
// is how a second editor working from the old state is noticed.
std::string revisionOf(const CfgEntry& e) { return e.draft ? e.draft->revision : cfgRecordRevision(e.live); }

// A draft is staged while the live record is still the one it was started from, and stale once
// that record has changed. The comparison is per record, so publishing another id of the same file
// leaves the draft staged.
std::string statusOf(const CfgEntry& e) {
    if (!e.draft) return "live";
    return e.draft->baseRecordRevision == cfgRecordRevision(e.live) ? "staged" : "stale";
}

// Lists the keys of after whose value is new or different: value 10 and weight 5 against value 12
// and weight 5 gives just "value". Keys found only in before are not reported.
Json changedFields(const Json& before, const Json& after) {
    Json out = Json::array();
    for (const auto& [key, value] : after.items()) {
        if (!before.contains(key) || before[key] != value) out.push_back(key);
    }
    return out;
}

// Gives JSON null when there is no draft, so the detail reply has its draft key either way.
Json draftJson(const std::string& kind, std::int64_t id, const CfgEntry& e) {
    if (!e.draft) return nullptr;
    const CfgDraft& d = *e.draft;
    return Json{{"kind", kind},
                {"id", id},
                {"revision", d.revision},
                {"baseRecordRevision", d.baseRecordRevision},
                {"changedFields", changedFields(e.live, d.definition)},
                {"actorId", d.actorId},
                {"actorName", d.actorName},
                {"savedAt", rfc3339(d.savedAt)}};
}

std::string effectSentence(const std::string& kind, std::size_t files) {
    return "Publishing rewrites " + std::to_string(files) + " source file" + (files == 1 ? "" : "s") +
           " and restarts the game server's " + kind + " definitions; players must be offline.";
}

// The working definition is the draft if there is one, else the live record, in which case
// changedFields comes out empty. The source revision and source file describe the live state even
// when a draft exists.
Json detailJson(const CfgKind& cfg, const std::string& kind, std::int64_t id, const CfgEntry& e) {
    const Json& working = e.draft ? e.draft->definition : e.live;
    return Json{{"schema", "halvo.definitions.detail/v1"},
                {"scope", "cfg"},
                {"kind", kind},
                {"id", id},
                {"status", statusOf(e)},
                {"revision", revisionOf(e)},
                {"liveRecordRevision", cfgRecordRevision(e.live)},
                {"sourceRevision", sourceRevision(cfg, kind)},
                {"definition", working},
                {"liveDefinition", e.live},
                {"changedFields", changedFields(e.live, working)},
                {"draft", draftJson(kind, id, e)},
                {"sourceFiles", Json::array({liveFileJson(cfg, kind, e.file)})},
                {"publicationEffect", effectSentence(kind, 1)}};
}

// Optimistic locking for saving and discarding a draft: the caller must name the revision it
// loaded. A missing or non-string value gives 422, a revision other than the current one 409. Both
// handlers call this before they touch the entry; nullopt means go ahead.
std::optional<Reply> revisionRefusal(const Json& body, const CfgEntry& e, const std::string& kind, std::int64_t id) {
    auto it = body.find("expectedRevision");
    if (it == body.end() || !it->is_string()) return Reply::error(422, "expectedRevision is required.");
    const std::string current = revisionOf(e);
    if (it->get<std::string>() != current)
        return Reply::error(409, "The " + kind + " definition " + std::to_string(id) + " changed since revision \"" +
                                     it->get<std::string>() + "\" was loaded (now \"" + current + "\"); reload it.");
    return std::nullopt;
}

// The entry of a path's kind and id; the reply when there is none.
std::expected<CfgEntry*, Reply> entryOf(StaffCall& c) {
    // The route patterns let only item and npc through, so no other name reaches the lookup by
    // kind. The returned pointer goes into the world's own entries, and the handlers change the
    // stored entry through it.
    const std::string kind = c.req.matches[1];
    const std::int64_t id = pathNumber(c.req, 2);
    auto& entries = c.world.cfg[kind].entries;
    auto it = entries.find(id);
    if (it == entries.end())
        return std::unexpected(Reply::error(404, "The " + kind + " definition " + std::to_string(id) + " does not exist."));
    return &it->second;
}

Json onlineJson(const OnlineGate& online) {
    // The count is null when it is unavailable, so a reader cannot take a leftover 0 for an empty
    // server.
    Json out{{"available", online.available}, {"count", online.available ? Json(online.count) : Json(nullptr)}};
    if (!online.error.empty()) out["error"] = online.error;
    return out;
}

// Works out a publication without changing a definition. Malformed lists, unknown ids and ids
// without a draft end it with an error reply; a stale draft, a failed round trip, a missing
// permission or players online become failed gates in a normal reply. Only when every gate passes
// does the reply carry the planToken that publish asks for.
StaffReply preview(StaffCall& c) {
    const std::string kind = field(c.body, "kind");
    if (kind != "item" && kind != "npc") return Reply::error(422, "definition kind must be item or npc");
    auto idsIt = c.body.find("ids");
    if (idsIt == c.body.end() || !idsIt->is_array() || idsIt->empty() || idsIt->size() > 100 ||
        !std::ranges::all_of(*idsIt, [](const Json& v) { return v.is_number_integer(); }))
        return Reply::error(422, "ids must list 1 to 100 definition ids.");
    // Drops duplicates and sorts: [7, 4, 7] counts as three against the limit above but yields 4
    // and 7, once each, in the changes and in the plan.
    std::set<std::int64_t> ids;
    for (const auto& v : *idsIt) ids.insert(v.get<std::int64_t>());
    CfgKind& cfg = c.world.cfg[kind];
    Json changes = Json::array();
    std::map<std::int64_t, Json> overrides;
    std::set<std::string> files;
    std::vector<std::string> stale;
    // The draft revision of each id as previewed. It goes into the plan so that publish can tell
    // whether a draft was replaced or discarded in between; the source revision would not show
    // that, as it covers live records only.
    Json revisions = Json::object();
    for (auto id : ids) {
        auto it = cfg.entries.find(id);
        if (it == cfg.entries.end()) return Reply::error(404, "The " + kind + " definition " + std::to_string(id) + " does not exist.");
        const CfgEntry& e = it->second;
        if (!e.draft) return Reply::error(422, "The " + kind + " definition " + std::to_string(id) + " has no staged draft.");
        // A stale draft does not end the loop. They are collected so that the gate's detail can
        // name them together.
        if (statusOf(e) == "stale") stale.push_back(std::to_string(id));
        overrides[id] = e.draft->definition;
        files.insert(e.file);
        revisions[std::to_string(id)] = e.draft->revision;
        changes.push_back(Json{{"id", id},
                               {"name", e.draft->definition["name"]},
                               {"changedFields", changedFields(e.live, e.draft->definition)},
                               {"before", e.live},
                               {"after", e.draft->definition}});
    }
    Json sourceFiles = Json::object(), candidateFiles = Json::object();
    bool roundTrip = true;
    for (const auto& file : files) {
        // The second text is the file as it would be after publishing. Records that were not
        // selected go in with their live definition, even if they have a draft of their own.
        const std::string now = fileText(cfg, kind, file), next = fileText(cfg, kind, file, overrides);
        sourceFiles[file] = fileJson(file, now);
        candidateFiles[file] = fileJson(file, next);
        // Parsing alone is not enough: writing the parsed result again must give the same text,
        // byte for byte. One file that fails this fails the gate for the whole publication.
        auto parsed = parseToml(next);
        if (!parsed || writeToml(*parsed) != next) roundTrip = false;
    }
    const OnlineGate& online = c.world.online;
    Json gates = Json::array();
    // Records one gate and hands back its outcome, so each call below both reports the gate and
    // feeds safe.
    auto gate = [&](const char* name, bool passed, const std::string& detail) {
        gates.push_back(Json{{"name", name}, {"passed", passed}, {"detail", detail}});
        return passed;
    };
    std::string staleList;
    for (const auto& s : stale) staleList += (staleList.empty() ? "" : ", ") + s;
    bool safe = gate("source_digests", stale.empty(),
                     stale.empty() ? std::to_string(files.size()) + " source file(s) match the digests the drafts were made from"
                                   : "changed since the draft was saved: " + kind + " " + staleList);
    // The &= always evaluates its right side. With && the calls after the first failure would be
    // skipped and their gates would be absent from the reply.
    safe &= gate("parser_round_trip", roundTrip,
                 roundTrip ? "every candidate file parses back to the same definitions"
                           : "a candidate file does not parse back to the same definitions");
    safe &= gate("publisher", c.mayDeploy(),
                 c.mayDeploy() ? c.account.name + " may publish definitions"
                               : "this account may not publish definitions (it needs game.cache-deploy)");
    // An unavailable count is not an empty server, whatever number count holds.
    const bool empty = online.available && online.count == 0;
    safe &= gate("online_players", empty,
                 !online.available ? "the player count is unavailable" + (online.error.empty() ? std::string() : ": " + online.error)
                 : empty           ? "no players are online"
                                   : std::to_string(online.count) + " players are online; publishing needs an empty server");
    const std::string revision = sourceRevision(cfg, kind);
    Json out{{"schema", "halvo.definitions.preview/v1"},
             {"scope", "cfg"},
             {"kind", kind},
             {"ids", Json(std::vector<std::int64_t>(ids.begin(), ids.end()))},
             {"safeToPublish", safe},
             {"sourceRevision", revision},
             {"sourceFiles", sourceFiles},
             {"candidateFiles", candidateFiles},
             {"changes", changes},
             {"onlinePlayers", onlineJson(online)},
             {"gates", gates},
             {"publicationEffect", effectSentence(kind, files.size())}};
    // The plan pins the kind, the ids, the source revision and the draft revisions, but not the
    // definitions themselves; publish takes those from the drafts once it has compared the
    // revisions.
    if (safe) {
        const TimePoint expires = c.now + kStaffPlanLifetime;
        out["planToken"] = c.world.newPlan(
            "definitions", Json{{"kind", kind}, {"ids", out["ids"]}, {"sourceRevision", revision}, {"revisions", revisions}},
            c.now);
        out["expiresAt"] = rfc3339(expires);
    }
    return Reply::ok(std::move(out));
}

// Carries out a previewed plan. The ids come from the plan and not from the request, and all
// checks run before the first entry is touched, so a refusal leaves the definitions as they were.
StaffReply publish(StaffCall& c) {
    if (c.body.value("confirm", false) != true) return Reply::error(422, "confirm must be true.");
    const std::string token = field(c.body, "planToken");
    if (token.empty()) return Reply::error(422, "planToken is required.");
    auto plan = c.world.takePlan(token, "definitions", c.now);
    if (!plan) return Reply::error(plan.error().first, plan.error().second);
    const Json& p = plan->payload;
    const std::string kind = p["kind"];
    CfgKind& cfg = c.world.cfg[kind];
    // The source revision covers all files of the kind, so publishing an unrelated definition of
    // the same kind after the preview also calls for a new preview.
    bool current = sourceRevision(cfg, kind) == p["sourceRevision"];
    // Catches drafts that were replaced or discarded since the preview. It also establishes that
    // each planned id still has a draft, which the publishing loop below relies on.
    for (const auto& [key, revision] : p["revisions"].items()) {
        const CfgEntry& e = cfg.entries.at(std::stoll(key));
        if (!e.draft || e.draft->revision != revision) current = false;
    }
    if (!current) return Reply::error(409, "The definition sources changed since the preview; preview again.");
    // The player count is not part of the plan and may have changed, so it is looked at again. An
    // unknown count refuses just like a positive one, with 503 instead of 409.
    if (!c.world.online.available) return Reply::error(503, "The player count is unavailable; the definitions were not published.");
    if (c.world.online.count > 0)
        return Reply::error(409, std::to_string(c.world.online.count) +
                                     " players came online since the preview; publishing needs an empty server.");
    std::set<std::string> files;
    for (const auto& id : p["ids"]) {
        CfgEntry& e = cfg.entries.at(id.get<std::int64_t>());
        // The definition must be copied out before the reset below destroys the draft.
        e.live = e.draft->definition;
        // Drops the remembered digests. The revision check above has just filled the memo, so
        // without this the reply would report the old source revision as the new one.
        cfg.liveChanged();
        e.draft.reset();
        files.insert(e.file);
    }
    Json written = Json::array();
    // Runs after the whole loop, so a file with several published ids is described once and in its
    // final state.
    for (const auto& file : files) written.push_back(fileJson(file, fileText(cfg, kind, file)));
    const std::int64_t receipt = c.world.nextAuditReceipt++;
    return Reply::ok({{"schema", "halvo.definitions.publication/v1"},
                      {"published", true},
                      {"scope", "cfg"},
                      {"kind", kind},
                      {"ids", p["ids"]},
                      {"sourceRevision", sourceRevision(cfg, kind)},
                      {"auditReceiptId", receipt},
                      {"receipt",
                       {{"id", receipt},
                        {"actor", {{"id", c.account.id}, {"name", c.account.name}}},
                        {"publishedAt", rfc3339(c.now)},
                        {"previousSourceRevision", p["sourceRevision"]},
                        {"files", written},
                        {"serverRestart", {{"ok", true}, {"elapsedMs", 4200 + 100 * static_cast<int>(files.size())}}}}}});
}

}  // namespace

// Reading, saving drafts and previewing need the dataTools right, and only publish needs deploy.
// An account that may not publish can therefore still preview and see the publisher gate fail.
void registerStaffDefinitions(StaffRoutes& routes) {
    routes.get(kDefinitions + "/(item|npc)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::string kind = c.req.matches[1];
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        const std::string search = c.req.get_param_value("search");
        const CfgKind& cfg = c.world.cfg[kind];
        // Points at the stored records instead of copying their definitions. The const on the key
        // is part of the map's element type; without it, &record would not convert to this
        // pointer.
        std::vector<const std::pair<const std::int64_t, CfgEntry>*> matching;
        for (const auto& record : cfg.entries) {
            const CfgEntry& e = record.second;
            const Json& working = e.draft ? e.draft->definition : e.live;
            // Searches the draft's name where there is one, so a renamed definition is found by
            // its new name before it is published.
            if (searchMatches(search, record.first, working.value("name", ""))) matching.push_back(&record);
        }
        Json out = pageOf(matching, *p, [](const auto* record) {
            const CfgEntry& e = record->second;
            const Json& working = e.draft ? e.draft->definition : e.live;
            Json entry{{"id", record->first}, {"name", working.value("name", "")}, {"status", statusOf(e)}};
            if (e.draft) entry["draftRevision"] = e.draft->revision;
            return entry;
        });
        out["schema"] = "halvo.definitions.list/v1";
        out["scope"] = "cfg";
        out["kind"] = kind;
        out["sourceRevision"] = sourceRevision(cfg, kind);
        return Reply::ok(std::move(out));
    });
    routes.get(kDefinitions + "/(item|npc)/staging", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::string kind = c.req.matches[1];
        const CfgKind& cfg = c.world.cfg[kind];
        Json items = Json::array();
        for (const auto& [id, e] : cfg.entries) {
            if (!e.draft) continue;
            items.push_back(Json{{"kind", kind},
                                 {"id", id},
                                 {"name", e.draft->definition.value("name", "")},
                                 {"revision", e.draft->revision},
                                 {"baseRecordRevision", e.draft->baseRecordRevision},
                                 {"changedFields", changedFields(e.live, e.draft->definition)},
                                 {"actorId", e.draft->actorId},
                                 {"actorName", e.draft->actorName},
                                 {"savedAt", rfc3339(e.draft->savedAt)},
                                 {"status", statusOf(e)},
                                 {"liveRecordRevision", cfgRecordRevision(e.live)}});
        }
        return Reply::ok({{"schema", "halvo.definitions.staging/v1"},
                          {"scope", "cfg"},
                          {"kind", kind},
                          {"count", items.size()},
                          {"items", items},
                          {"sourceRevision", sourceRevision(cfg, kind)}});
    });
    routes.get(kDefinitions + R"(/(item|npc)/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        auto e = entryOf(c);
        if (!e) return e.error();
        const std::string kind = c.req.matches[1];
        return Reply::ok(detailJson(c.world.cfg[kind], kind, pathNumber(c.req, 2), **e));
    });
    routes.put(kDefinitions + R"(/(item|npc)/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        auto found = entryOf(c);
        if (!found) return found.error();
        CfgEntry& e = **found;
        const std::string kind = c.req.matches[1];
        const std::int64_t id = pathNumber(c.req, 2);
        // The revision is checked before the content, so an editor with an outdated state gets the
        // 409 even if its definition is invalid too.
        if (auto refusal = revisionRefusal(c.body, e, kind, id)) return *refusal;
        const Json def = c.body.contains("definition") ? c.body["definition"] : Json(nullptr);
        if (std::string why = definitionProblem(kind, def); !why.empty()) return Reply::error(422, why);
        // Saving the live content again removes the draft instead of keeping one without changes.
        if (def == e.live) {
            e.draft.reset();
        } else {
            // The base is taken from the live record as it is now, not from an earlier draft, so
            // saving a stale draft again makes it staged. The draft's revision hashes base and
            // content: the same content on the same base gives the same revision, whoever saves
            // it.
            const std::string base = cfgRecordRevision(e.live);
            e.draft = CfgDraft{def, base, shortSha(base + "|" + def.dump()), c.account.id, c.account.name, c.now};
        }
        return Reply::ok(detailJson(c.world.cfg[kind], kind, id, e));
    });
    routes.del(kDefinitions + R"(/(item|npc)/(\d+)/draft)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        auto found = entryOf(c);
        if (!found) return found.error();
        const std::string kind = c.req.matches[1];
        const std::int64_t id = pathNumber(c.req, 2);
        // Without a draft the expected revision is that of the live record. If it matches, the
        // reset below does nothing and the reply shows the live state.
        if (auto refusal = revisionRefusal(c.body, **found, kind, id)) return *refusal;
        (*found)->draft.reset();
        return Reply::ok(detailJson(c.world.cfg[kind], kind, id, **found));
    });
    routes.post(kDefinitions + "/preview", StaffNeed::dataTools, preview);
    routes.post(kDefinitions + "/publish", StaffNeed::deploy, publish);
}

}  // namespace halvo::devservice
