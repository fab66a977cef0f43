// Cache deploys (staged records into the live cache, behind a gated
// preview and an optional verified plan) and the live cache's version
// history with single-file reverts.
//
// Each deploy type has one archive file: "config/obj.dat" (items),
// "config/loc.dat", "config/seq.dat", "config/npc.dat", and one file per
// top-level interface ("interfaces/ROOT.dat"). Archive digests are SHA-256
// of the archive's bytes; the manifest lists them all.
#include <algorithm>

#include "crypto.hpp"
#include "staff_api.hpp"

namespace halvo::devservice {

namespace {

const std::string kDeploy = std::string(kAdminCache) + "/deploy";
const std::string kVcs = std::string(kAdminCache) + "/vcs";

// What planDeploy worked out; resultJson reports it and apply carries it out. Building a plan
// changes nothing in the world, so a preview can drop it afterwards.
struct DeployPlan {
    std::string type;
    std::string path;                 // the archive
    std::vector<std::int64_t> ids;    // what was asked for
    std::vector<std::int64_t> changed;  // ids with staged edits
    Json planned;                     // the archive's records after the deploy
    // The archive's records as they are before the deploy.
    Json live;
    Json gates = Json::object();
    // The first reason found why the plan cannot be published; empty when there is none.
    std::string blocker;
};

// Items, locs and seqs share one layout of live and staged records. The result is null for npc,
// interface and unknown types alike, so planDeploy still has to tell those apart.
RecordKind* recordKind(StaffWorld& w, const std::string& type) {
    if (type == "item") return &w.items;
    if (type == "loc") return &w.locs;
    if (type == "seq") return &w.seqs;
    return nullptr;
}

const char* nounOf(const std::string& type) {
    return type == "item" ? "item" : type == "loc" ? "object" : type == "seq" ? "sequence" : type == "npc" ? "NPC" : "interface";
}

// Hashes the JSON text of the archive. resultJson hashes the same text, so the archive digests it
// reports can be compared with those in the manifest.
std::string digest(const Json& archive) { return sha256Hex(archive.dump()); }

// Without a replacement the manifest describes the live cache. With one, the archive at path gets
// the replacement's digest and the version is one higher, as after one more commit: with 7
// commits, 7 live and 8 planned. The other archives keep their live digests.
Json manifestOf(const StaffWorld& w, const std::string& path, const std::optional<Json>& replacement) {
    Json archives = Json::object();
    for (const auto& [file, blob] : w.tree) {
        if (!file.starts_with("config/") && !file.starts_with("interfaces/")) continue;
        archives[file] = file == path && replacement ? digest(*replacement) : digest(w.snapshotOf(file));
    }
    return Json{{"version", w.commits.size() + (replacement ? 1 : 0)}, {"archives", archives}};
}

// Works out what a deploy of `ids` (all staged records of the type when
// empty) would write. The error is the reply for a request that cannot be
// planned at all.
std::expected<DeployPlan, Reply> planDeploy(StaffCall& c, std::string type, const Json& idsJson) {
    StaffWorld& w = c.world;
    // An empty type means npc.
    if (type.empty()) type = "npc";
    DeployPlan plan;
    plan.type = type;
    if (!idsJson.is_null()) {
        if (!idsJson.is_array() || !std::ranges::all_of(idsJson, [](const Json& v) { return v.is_number_integer(); }))
            return std::unexpected(Reply::error(422, "ids must be a list of record ids."));
        for (const auto& v : idsJson) plan.ids.push_back(v.get<std::int64_t>());
    }
    std::vector<std::int64_t> staged;
    RecordKind* kind = recordKind(w, type);
    if (kind) {
        for (const auto& [id, f] : kind->staged) staged.push_back(id);
        plan.path = type == "item" ? "config/obj.dat" : "config/" + type + ".dat";
    } else if (type == "npc") {
        for (const auto& [id, npc] : w.npcs) {
            if (npc.draft) staged.push_back(id);
        }
        plan.path = "config/npc.dat";
    } else if (type == "interface") {
        for (const auto& [id, def] : w.stagedInterfaces) staged.push_back(id);
    } else {
        return std::unexpected(Reply::error(422, "Unknown deploy type \"" + type + "\" (use item, loc, seq, npc or interface)."));
    }
    const std::vector<std::int64_t> wanted = plan.ids.empty() ? staged : plan.ids;
    for (auto id : wanted) {
        const bool exists = kind                ? kind->working(id) != nullptr
                            : type == "npc"     ? w.npcs.contains(id)
                                                : workingInterface(w, id) != nullptr;
        if (!exists)
            return std::unexpected(Reply::error(404, std::string("The ") + nounOf(type) + " " + std::to_string(id) + " does not exist."));
        // An existing id without a staged edit is no error; it is just left out of changed. With
        // ids 1, 2 and 3 and only 2 staged, changed is 2. If nothing remains, the blocker further
        // down says so.
        if (std::ranges::find(staged, id) != staged.end()) plan.changed.push_back(id);
    }
    // An interface's archive depends on its top-level root, so the path is settled only here. Ids
    // under two roots would need two archives and are refused, also when no ids were named and the
    // staged interfaces belong to several groups. When nothing is wanted, roots is empty and has
    // no first element to read, hence the fixed path.
    if (type == "interface") {
        std::set<std::int64_t> roots;
        for (auto id : wanted) roots.insert(w.interfaceRoot(id));
        if (roots.size() > 1) return std::unexpected(Reply::error(422, "An interface deploy takes one interface group at a time."));
        plan.path = roots.empty() ? "interfaces/none.dat" : w.interfaceFile(*roots.begin());
    }

    plan.live = w.snapshotOf(plan.path);
    // A null snapshot counts as an archive without records, so planned and the digests start from
    // an empty object.
    if (plan.live.is_null()) plan.live = Json::object();
    plan.planned = plan.live;
    bool semantic = true;
    bool current = true;
    // Lays the staged records over the copy of the live archive and checks each one. A failed
    // check only marks its gate, so the plan can still be shown in full.
    for (auto id : plan.changed) {
        const std::string key = std::to_string(id);
        if (kind) {
            plan.planned[key] = kind->staged.at(id);
            if (!recordProblem(w, nounOf(type), kind->staged.at(id)).empty()) semantic = false;
        } else if (type == "npc") {
            const NpcEntry& npc = w.npcs.at(id);
            plan.planned[key] = npc.draft->definition;
            if (!checkNpcDefinition(npc.draft->definition, w).ok()) semantic = false;
            // An NPC draft carries the digest of the live record it was started from. If that
            // record has changed since, publishing would overwrite the change, so drafts_current
            // fails.
            if (npc.draft->baseLiveSha != sha256Hex(encodeNpcRecord(npc.live))) current = false;
        } else {
            plan.planned[key] = w.stagedInterfaces.at(id);
            if (!interfaceProblem(w, id, w.stagedInterfaces.at(id)).empty()) semantic = false;
        }
    }
    // With false as the third argument, a parse error yields a discarded value instead of an
    // exception. That value does not equal the archive, so the gate fails.
    const bool decodes = Json::parse(plan.planned.dump(), nullptr, false) == plan.planned;
    const bool faithful = Json::parse(plan.live.dump(), nullptr, false) == plan.live;
    const bool manifest = manifestOf(w, plan.path, std::nullopt)["archives"].value(plan.path, digest(plan.live)) == digest(plan.live);
    if (type == "interface") {
        // Interfaces have no semantic gate of their own; a problem found by interfaceProblem shows
        // up as a failed candidate_round_trip.
        plan.gates = Json{{"base_round_trip", faithful},
                          {"current_text_only", true},
                          {"candidate_text_only", true},
                          {"candidate_round_trip", decodes && semantic},
                          {"manifest_matches_live", manifest}};
    } else {
        plan.gates = Json{{"rebuild_faithful", faithful},
                          {"archive_decodes", decodes},
                          {"semantic_ok", semantic},
                          {"manifest_matches_live", manifest}};
        if (type == "npc") plan.gates["drafts_current"] = current;
    }
    for (const auto& [name, passed] : plan.gates.items()) {
        if (!passed.get<bool>() && plan.blocker.empty()) plan.blocker = "The gate " + name + " failed.";
    }
    // A reason is set only if there is none yet. A failed gate thus goes before having nothing
    // staged, and the missing permission is named only when the plan is otherwise fit to publish.
    if (plan.blocker.empty() && plan.changed.empty()) plan.blocker = "Nothing is staged for these records; they are already live.";
    if (plan.blocker.empty() && !c.mayDeploy())
        plan.blocker = "This account may not publish to the live game (it needs game.cache-deploy).";
    return plan;
}

// Describes the plan against the world as it stands, so it must run before apply and the commit;
// otherwise the live manifest and cache_version would be those after the deploy. The callers fill
// in published, refused and plan_token afterwards.
Json resultJson(const StaffWorld& w, const DeployPlan& plan) {
    const std::string liveDump = plan.live.dump(), plannedDump = plan.planned.dump();
    Json out{{"ok", true},
             {"destructive", false},
             {"published", false},
             {"refused", false},
             {"safe_to_publish", plan.blocker.empty()},
             {"pending_edits", plan.changed.size()},
             {"changed_ids", plan.changed},
             {"gates", plan.gates},
             {"live_archive_sha256", sha256Hex(liveDump)},
             {"planned_archive_sha256", sha256Hex(plannedDump)},
             {"live_archive_size", liveDump.size()},
             {"planned_archive_size", plannedDump.size()},
             {"live_manifest_sha256", sha256Hex(manifestOf(w, plan.path, std::nullopt).dump())},
             {"planned_manifest_sha256", sha256Hex(manifestOf(w, plan.path, plan.planned).dump())},
             {"manifest", manifestOf(w, plan.path, plan.planned)},
             {"plan_token", ""},
             {"runtime", {{"game_server", "running"}, {"cache_version", w.commits.size()}, {"archive", plan.path}}},
             {"exit_code", 0},
             {"elapsed_ms", 40 + 3 * static_cast<int>(plan.changed.size())},
             {"diagnostic", "rebuilt " + plan.path + ": " + std::to_string(plan.changed.size()) + " of " +
                                std::to_string(plan.planned.size()) + " records changed"}};
    if (!plan.blocker.empty()) out["publish_blocker"] = plan.blocker;
    return out;
}

// Turns the staged records into live ones. The plan must have been built from the current state,
// because at() throws for an id that is no longer staged. Each record is copied to live before its
// staged copy is removed.
void apply(StaffWorld& w, const DeployPlan& plan) {
    for (auto id : plan.changed) {
        if (RecordKind* kind = recordKind(w, plan.type)) {
            kind->live[id] = kind->staged.at(id);
            kind->staged.erase(id);
        } else if (plan.type == "npc") {
            NpcEntry& npc = w.npcs.at(id);
            npc.live = npc.draft->definition;
            npc.draft.reset();
        } else {
            w.interfaces[id] = w.stagedInterfaces.at(id);
            w.stagedInterfaces.erase(id);
        }
    }
}

// Shows the plan whether it is blocked or not, but issues a token only when nothing blocks it. The
// token's plan holds the changed ids and both archive digests, which deployPublish compares with
// what it is about to write.
StaffReply deployPreview(StaffCall& c) {
    auto plan = planDeploy(c, field(c.body, "type"), c.body.contains("ids") ? c.body["ids"] : Json(nullptr));
    if (!plan) return plan.error();
    Json out = resultJson(c.world, *plan);
    if (plan->blocker.empty()) {
        out["plan_token"] = c.world.newPlan("deploy",
                                            Json{{"type", plan->type},
                                                 {"ids", plan->changed},
                                                 {"live_archive_sha256", out["live_archive_sha256"]},
                                                 {"planned_archive_sha256", out["planned_archive_sha256"]}},
                                            c.now);
    }
    return Reply::ok(std::move(out));
}

// Works out the plan anew from the current state; the optional token only ties it to an earlier
// preview. Unlike in the preview, ids must be named, so a request without them cannot publish
// everything that is staged.
StaffReply deployPublish(StaffCall& c) {
    if (c.body.value("confirm", false) != true) return Reply::error(422, "confirm must be true.");
    const Json ids = c.body.contains("ids") ? c.body["ids"] : Json(nullptr);
    if (!ids.is_array() || ids.empty()) return Reply::error(422, "ids must list the records to publish.");
    auto plan = planDeploy(c, field(c.body, "type"), ids);
    if (!plan) return plan.error();
    Json out = resultJson(c.world, *plan);
    // A null token counts as none, but an empty string is refused. A blocked preview returns an
    // empty plan_token, and sending that back is therefore not taken for a publish without a
    // token.
    if (auto token = c.body.find("plan_token"); token != c.body.end() && !token->is_null()) {
        if (!token->is_string() || token->get_ref<const std::string&>().empty()) return Reply::error(422, "plan_token must not be empty.");
        auto verified = c.world.takePlan(token->get<std::string>(), "deploy", c.now);
        if (!verified) return Reply::error(verified.error().first, verified.error().second);
        const Json& p = verified->payload;
        // Compares the changed ids, including their order, and not the ids as requested. A preview
        // of staged records 5, 8 does not fit a publish of 8, 5, while an extra id without staged
        // edits makes no difference.
        if (p["type"] != plan->type || p["ids"] != Json(plan->changed))
            return Reply::error(409, "The plan was verified for other records; preview again.");
        // The same ids can stand for other content by now: a changed live record alters the live
        // digest, a staged record edited again the planned one.
        if (p["live_archive_sha256"] != out["live_archive_sha256"] || p["planned_archive_sha256"] != out["planned_archive_sha256"])
            return Reply::error(409, "The archive changed since the preview; preview again.");
    }
    // A blocked publish is a normal reply with refused and error set, not an HTTP error, so the
    // caller still gets the gates and digests.
    if (!plan->blocker.empty()) {
        out["refused"] = true;
        out["error"] = plan->blocker;
        return Reply::ok(std::move(out));
    }
    // The live records must change before the commit, which is given only the path and not the
    // content.
    apply(c.world, *plan);
    std::string list;
    for (auto id : plan->changed) list += (list.empty() ? "" : ", ") + std::to_string(id);
    c.world.commit({plan->path}, c.account.name, c.account.email,
                   "deploy(" + plan->type + "): " + std::to_string(plan->changed.size()) + " record(s) [" + list + "]", c.now);
    out["published"] = true;
    out["pending_edits"] = 0;
    // Read again, because resultJson counted the commits before this deploy's own.
    out["runtime"]["cache_version"] = c.world.commits.size();
    return Reply::ok(std::move(out));
}

// Lists at most 20 files and gives the full number beside them: a commit of 25 shows 20, with
// file_count 25 and files_truncated true. Exactly 20 files are not marked as truncated.
Json entryJson(const Commit& commit) {
    constexpr std::size_t kListed = 20;
    Json files = Json::array();
    for (std::size_t i = 0; i < commit.files.size() && i < kListed; ++i) files.push_back(commit.files[i]);
    return Json{{"sha", commit.sha},
                {"short_sha", commit.sha.substr(0, 7)},
                {"author_name", commit.authorName},
                {"author_email", commit.authorEmail},
                {"when", rfc3339(commit.when)},
                {"subject", commit.subject},
                {"files", files},
                {"file_count", commit.files.size()},
                {"files_truncated", commit.files.size() > kListed},
                {"revertable", commit.revertable}};
}

// An empty path takes all commits, a path ending in a slash works as a folder prefix, and other
// paths must equal a file name: "config/" finds "config/npc.dat", "config" does not.
bool touches(const Commit& commit, const std::string& path) {
    if (path.empty()) return true;
    return std::ranges::any_of(commit.files, [&](const std::string& file) {
        return file == path || (path.ends_with("/") && file.starts_with(path));
    });
}

StaffReply vcsLog(StaffCall& c) {
    Reply error;
    auto limit = intParam(c.req, "limit", 30, error);
    if (!limit) return error;
    // A limit out of range falls back to 30 and not to the nearest bound: 80 gives 30, while 50
    // stays 50.
    if (*limit < 1 || *limit > 50) *limit = 30;
    const std::string path = c.req.get_param_value("path");
    const std::string cursor = c.req.get_param_value("cursor");
    std::vector<const Commit*> matching;
    for (auto it = c.world.commits.rbegin(); it != c.world.commits.rend(); ++it) {
        if (touches(*it, path)) matching.push_back(&*it);
    }
    std::size_t start = 0;
    if (!cursor.empty()) {
        // The cursor is the sha of the first commit on the wanted page. It is looked up among the
        // matching commits only, so it has to be sent with a path filter that includes that
        // commit. Being a sha and not an offset, it keeps its place when new commits are added.
        auto at = std::ranges::find_if(matching, [&](const Commit* commit) { return commit->sha == cursor; });
        if (at == matching.end()) return Reply::error(422, "Unknown cursor \"" + cursor + "\".");
        start = static_cast<std::size_t>(at - matching.begin());
    }
    Json entries = Json::array();
    // With 70 matching commits and a limit of 30, the first page holds indexes 0 to 29 and
    // next_cursor is the sha at index 30; the third page ends at 70 with has_more false.
    const std::size_t end = std::min(matching.size(), start + static_cast<std::size_t>(*limit));
    for (std::size_t i = start; i < end; ++i) entries.push_back(entryJson(*matching[i]));
    const bool more = end < matching.size();
    return Reply::ok({{"head", c.world.head()},
                      {"entries", entries},
                      {"has_more", more},
                      {"next_cursor", more ? matching[end]->sha : std::string()}});
}

// Puts one file back to its content from before a commit and records that as a new commit. Missing
// parameters are an HTTP error; refusals that come from the history are normal replies with ok
// false and the current head.
StaffReply vcsRevert(StaffCall& c) {
    const std::string sha = field(c.body, "sha"), path = field(c.body, "path");
    if (sha.empty() || path.empty()) return Reply::error(422, "sha and path are required.");
    StaffWorld& w = c.world;
    auto refuse = [&](const std::string& why) { return Reply::ok({{"ok", false}, {"head", w.head()}, {"error", why}}); };
    auto it = std::ranges::find_if(w.commits, [&](const Commit& commit) { return commit.sha == sha; });
    if (it == w.commits.end()) return refuse("Unknown commit " + sha + ".");
    // A copy, because w.commit below may add to commits and move its elements, while the sha is
    // still needed for the last refusal.
    const Commit commit = *it;
    if (!commit.revertable) return refuse("Commit " + commit.sha.substr(0, 7) + " cannot be reverted.");
    auto before = commit.before.find(path);
    if (before == commit.before.end()) return refuse("Commit " + commit.sha.substr(0, 7) + " did not change " + path + ".");
    // An empty entry records that the file did not exist before the commit, so there is no blob to
    // look up.
    if (before->second.empty())
        return refuse(path + " did not exist before commit " + commit.sha.substr(0, 7) + "; there is nothing to go back to.");
    // Brings back the whole earlier content and does not just undo this one commit: if commits 1,
    // 2 and 3 changed the file, reverting 2 restores the state after 1 and also drops the change
    // made by 3.
    w.restore(path, w.blobs.at(before->second).snapshot());
    const std::string head = w.commit({path}, c.account.name, c.account.email,
                                      "revert: " + commit.sha.substr(0, 7) + " " + path + " (" + commit.subject + ")", c.now);
    // An empty result means there was nothing to commit, since the file already held the restored
    // content.
    if (head.empty()) return refuse(path + " already holds its content from before commit " + commit.sha.substr(0, 7) + ".");
    return Reply::ok({{"ok", true}, {"head", head}});
}

}  // namespace

// Preview and log need the dataTools right; publish and revert, which change the live cache, need
// deploy.
void registerStaffDeploy(StaffRoutes& routes) {
    routes.post(kDeploy + "/preview", StaffNeed::dataTools, deployPreview);
    routes.post(kDeploy + "/publish", StaffNeed::deploy, deployPublish);
    routes.get(kVcs + "/log", StaffNeed::dataTools, vcsLog);
    routes.post(kVcs + "/revert", StaffNeed::deploy, vcsRevert);
}

}  // namespace halvo::devservice
