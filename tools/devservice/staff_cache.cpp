// The cache editors' requests: items, objects ("locs") and sequences as
// TOML, animation frame archives, models (detail and raw file), interfaces
// as JSON, the reference world and model imports from it, sprite group
// counts and player avatars.
//
// Saves go to the staging area; a get shows the staged record when there is
// one. Saving a record back to its live form drops it from staging.
#include <algorithm>

#include "crypto.hpp"
#include "staff_api.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;

const std::string kBase = kAdminCache;

// Lets one set of handlers serve several record kinds: the member pointer picks the kind's table
// in whichever world the call carries, and the noun fits the messages to it.
struct KindInfo {
    RecordKind StaffWorld::*kind;
    const char* noun;  // in messages
};

// Lists live and staged records together, each id once and in ascending order, because the ids are
// merged through a set first. Name and search use the working fields, so a staged rename is found
// under its new name.
Json listOf(const StaffWorld& w, const RecordKind& kind, const std::string& search) {
    std::vector<Json> out;
    std::set<std::int64_t> ids;
    for (const auto& [id, f] : kind.live) ids.insert(id);
    for (const auto& [id, f] : kind.staged) ids.insert(id);
    (void)w;
    Json entries = Json::array();
    for (auto id : ids) {
        // Each id came from one of the two maps, which is why the pointer is used without a null
        // check.
        const Json* fields = kind.working(id);
        const std::string name = fields->value("name", "");
        if (searchMatches(search, id, name)) entries.push_back(Json{{"id", id}, {"name", name}});
    }
    return entries;
}

std::vector<Json> asVector(const Json& array) { return {array.begin(), array.end()}; }

}  // namespace

// Returns the first problem found, or an empty string when the fields may be stored. The noun only
// words the message; no check depends on the kind. Apart from the name, a field is checked only
// when present, so the same function serves items, objects and sequences.
std::string recordProblem(const StaffWorld& w, const std::string& noun, const Json& fields) {
    if (!fields.contains("name") || !fields["name"].is_string() || fields["name"].get_ref<const std::string&>().empty())
        return "The " + noun + " needs a non-empty name.";
    if (auto it = fields.find("modelIds"); it != fields.end()) {
        if (!it->is_array()) return "modelIds must be a list of model ids.";
        for (const auto& m : *it) {
            if (!m.is_number_integer()) return "modelIds must be a list of model ids.";
            // Looks the id up in the live model table, so a record cannot be staged with a model
            // that has yet to be published.
            if (!w.models.contains(m.get<std::int64_t>())) return "Model " + m.dump() + " does not exist.";
        }
    }
    if (auto it = fields.find("kortFrameIds"); it != fields.end() && it->is_array()) {
        for (const auto& f : *it) {
            if (!f.is_number_integer()) return "kortFrameIds must be a list of whole numbers.";
            // A frame id packs the archive number in its upper 16 bits: 327683 is 0x00050003, so
            // archive 5 must exist. The lower 16 bits are not checked here.
            const auto packed = static_cast<std::uint32_t>(f.get<std::int64_t>());
            // An entry of -1 turns into this value in the cast. It is let through, since shifting
            // it would demand an archive 65535.
            if (packed == 0xFFFFFFFFu) continue;
            if (!w.animArchives.contains(packed >> 16))
                return "Frame " + f.dump() + " names animation archive " + std::to_string(packed >> 16) +
                       ", which does not exist.";
        }
    }
    if (auto it = fields.find("frameBases"); it != fields.end() && it->is_array()) {
        for (const auto& b : *it) {
            // These entries are whole archive numbers, not packed ones, so they are looked up
            // without a shift.
            if (!b.is_number_integer() || !w.animArchives.contains(b.get<std::int64_t>()))
                return "frameBases names animation archive " + b.dump() + ", which does not exist.";
        }
    }
    return {};
}

namespace {

// Adds the list, get and put routes of one record kind under its path segment. The info is
// captured by value because the handlers outlive this call. There is no create route: a put on an
// id that is neither live nor staged answers 404.
void registerRecordKind(StaffRoutes& routes, const std::string& segment, KindInfo info) {
    routes.get(kBase + "/" + segment, StaffNeed::dataTools, [info](StaffCall& c) -> StaffReply {
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        // The search runs over the whole list before paging, so total counts the matches and not
        // the table.
        return Reply::ok(pageJson(asVector(listOf(c.world, c.world.*info.kind, c.req.get_param_value("search"))), *p));
    });
    routes.get(kBase + "/" + segment + R"(/(\d+))", StaffNeed::dataTools, [info](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        const RecordKind& kind = c.world.*info.kind;
        const Json* fields = kind.working(id);
        if (!fields) return Reply::error(404, std::string("The ") + info.noun + " " + std::to_string(id) + " does not exist.");
        // The TOML is written from the stored fields on each request, so comments and layout of
        // the text once submitted do not come back.
        return Reply::ok({{"id", id}, {"toml", writeToml(*fields)}, {"fields", *fields}, {"staged", kind.staged.contains(id)}});
    });
    routes.put(kBase + "/" + segment + R"(/(\d+))", StaffNeed::dataTools, [info](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        RecordKind& kind = c.world.*info.kind;
        if (!kind.working(id)) return Reply::error(404, std::string("The ") + info.noun + " " + std::to_string(id) + " does not exist.");
        const std::string toml = field(c.body, "toml");
        if (toml.empty()) return Reply::error(422, "The definition text (toml) is required.");
        auto fields = parseToml(toml);
        if (!fields) return Reply::error(422, "Invalid TOML: " + fields.error());
        // All checks run before staging is touched, so a refused save leaves the earlier staged
        // record as it was.
        if (std::string why = recordProblem(c.world, info.noun, *fields); !why.empty()) return Reply::error(422, why);
        // The comparison is on parsed fields, not text, so a save that differs from the live
        // record only in spacing or TOML comments also clears the staged entry.
        if (auto live = kind.live.find(id); live != kind.live.end() && live->second == *fields) kind.staged.erase(id);
        else kind.staged[id] = *fields;
        // Size and digest describe the TOML rewritten from the fields, the form a later get
        // produces, and not the text the client sent.
        const std::string stored = writeToml(*fields);
        return Reply::ok({{"id", id}, {"size", stored.size()}, {"sha256", sha256Hex(stored)}, {"fields", *fields}});
    });
}

// The short form used in interface lists. Absent members get defaults, and a definition without a
// parent is listed with -1, as top-level. An empty children list counts as having no children.
Json interfaceEntry(const Json& def) {
    return Json{{"id", def.value("id", std::int64_t{0})},
                {"parent", def.value("parent", std::int64_t{-1})},
                {"type", def.value("type", 0)},
                {"label", def.value("label", "")},
                {"width", def.value("width", 0)},
                {"height", def.value("height", 0)},
                {"has_children", def.contains("children") && def["children"].is_array() && !def["children"].empty()}};
}

}  // namespace

// Staged definitions hide live ones of the same id. The pointer refers to the entry inside the
// world, so use it only while the world is locked and before that entry is changed or erased.
const Json* workingInterface(const StaffWorld& w, std::int64_t id) {
    if (auto it = w.stagedInterfaces.find(id); it != w.stagedInterfaces.end()) return &it->second;
    if (auto it = w.interfaces.find(id); it != w.interfaces.end()) return &it->second;
    return nullptr;
}

// Returns the first reason the definition cannot be stored under this id, or an empty string.
// Parents and children are looked up through workingInterface, so a staged definition may refer to
// another one that is itself only staged.
std::string interfaceProblem(const StaffWorld& w, std::int64_t id, const Json& def) {
    if (!def.is_object()) return "The interface definition must be a JSON object.";
    // The id may be left out. When present it must be an integer equal to the path's id; a string
    // such as "5" gives nullopt, which also compares unequal and is refused.
    if (auto own = intField(def, "id"); def.contains("id") && own != id)
        return "The definition's id does not match interface " + std::to_string(id) + ".";
    if (!def.contains("type") || !def["type"].is_number_integer() || def["type"].get<int>() < 0 || def["type"].get<int>() > 12)
        return "type must be a whole number from 0 to 12.";
    auto parent = intField(def, "parent");
    if (!parent) return "parent must be a whole number (-1 for a top-level interface).";
    if (*parent == id) return "An interface cannot be its own parent.";
    // Only parents from 0 up are looked up, as -1 marks a top-level interface and has no entry to
    // find.
    if (*parent >= 0 && !workingInterface(w, *parent)) return "The parent interface " + std::to_string(*parent) + " does not exist.";
    if (auto it = def.find("children"); it != def.end()) {
        if (!it->is_array()) return "children must be a list of interface ids.";
        for (const auto& child : *it) {
            if (!child.is_number_integer() || !workingInterface(w, child.get<std::int64_t>()))
                return "The child interface " + child.dump() + " does not exist.";
        }
    }
    // A modelId that is not an integer, null for example, is passed over here, and so is a
    // spriteName that is not a string below.
    if (auto it = def.find("modelId"); it != def.end() && it->is_number_integer() && !w.models.contains(it->get<std::int64_t>()))
        return "Model " + it->dump() + " does not exist.";
    if (auto it = def.find("spriteName"); it != def.end() && it->is_string() && !w.mediaSprites.contains(it->get<std::string>()))
        return "There is no media sprite named " + it->get<std::string>() + ".";
    return {};
}

namespace {

// Builds the mesh JSON of a stored model. It works on a copy of the geometry so that the arrays
// whose flag is false can be emptied without changing the decoded model. Each triangle gets
// texture id -1, whereas reference models pass their own textureIds.
Json geometryMesh(std::int64_t id, const DecodedModel& m) {
    ModelGeometry g = m.geometry;
    if (!m.hasPriorities) g.priorities.clear();
    if (!m.hasTriangleSkins) g.triangleSkins.clear();
    if (!m.hasVertexSkins) g.vertexSkins.clear();
    return meshJson(id, g, std::vector<int>(g.triangles.size(), -1));
}

// Shared by the list and refresh routes so that both answer in the same shape: the usual page
// members plus the fetch time and config digest of the whole reference set.
Json referenceList(const StaffWorld& w, const std::string& search, const Paging& p) {
    std::vector<Json> entries;
    for (const auto& [id, fields] : w.referenceObjects) {
        const std::string name = fields.value("name", "");
        if (searchMatches(search, id, name)) entries.push_back(Json{{"id", id}, {"name", name}});
    }
    Json out = pageJson(entries, p);
    out["fetched_at"] = rfc3339(w.referenceFetchedAt);
    out["config_sha256"] = w.referenceConfigSha;
    return out;
}

// Works out what an import would do without changing any model. It checks that the source model
// belongs to the named reference object, settles the target id, and returns the new mesh, with the
// present one beside it in replace mode. A caller with deploy permission also gets a plan token,
// which modelImportPublish needs to carry the import out.
StaffReply modelImportPreview(StaffCall& c) {
    auto object = intField(c.body, "source_object_id");
    auto model = intField(c.body, "source_model_id");
    const std::string mode = field(c.body, "mode");
    if (!object || !model) return Reply::error(422, "source_object_id and source_model_id must be whole numbers.");
    if (mode != "new" && mode != "replace") return Reply::error(422, "mode must be new or replace.");
    auto objectIt = c.world.referenceObjects.find(*object);
    if (objectIt == c.world.referenceObjects.end())
        return Reply::error(404, "Reference object " + std::to_string(*object) + " does not exist.");
    const Json& modelIds = objectIt->second["modelIds"];
    if (std::ranges::find(modelIds, Json(*model)) == modelIds.end())
        return Reply::error(422, "Reference model " + std::to_string(*model) + " is not part of reference object " +
                                     std::to_string(*object) + ".");
    // at() throws on an unknown id, so each model id a reference object lists must have an entry
    // in referenceModels.
    const ReferenceModel& source = c.world.referenceModels.at(*model);
    std::int64_t target = 0;
    Json existing = nullptr;
    std::string before;
    if (mode == "replace") {
        auto t = intField(c.body, "target_model_id");
        if (!t) return Reply::error(422, "target_model_id must be a whole number in mode replace.");
        auto it = c.world.models.find(*t);
        if (it == c.world.models.end()) return Reply::error(404, "Model " + std::to_string(*t) + " does not exist.");
        target = *t;
        // The digest of the present file goes into the plan, so that publishing can tell whether
        // the model changed in between. In mode new it stays empty, which stands for no model at
        // the target.
        before = sha256Hex(it->second.file());
        // A file that cannot be decoded does not stop the preview; existing_mesh then stays null.
        if (auto decoded = decodeModel(it->second.file())) existing = geometryMesh(target, *decoded);
    } else {
        // A new model goes one above the highest id, and gaps are not filled: with models 0, 5 and
        // 9 the target is 10. An empty table starts at 0. The id is not reserved, so publishing
        // checks again that it is free.
        target = c.world.models.empty() ? 0 : c.world.models.rbegin()->first + 1;
    }
    const std::string bytes = importedModelBytes(source);
    if (bytes.empty()) return Reply::error(422, "Reference model " + std::to_string(*model) + " cannot be written as a game model.");
    const std::string sha = sha256Hex(bytes);
    // In mode new the target has no entry yet and at() would throw; the mode test in front
    // prevents that.
    const bool identical = mode == "replace" && c.world.models.at(target).file() == bytes;
    const std::string sourceName = objectIt->second.value("name", "");
    // The route itself asks only for a data tool permission. An account that cannot deploy still
    // sees the full preview, but with an empty plan_token and the reason in publish_blocker.
    const bool safe = c.mayDeploy();
    Json reply{{"safe_to_publish", safe},
               {"plan_token", ""},
               {"source_object_id", *object},
               {"source_model_id", *model},
               {"target_model_id", target},
               {"mode", mode},
               {"source_name", sourceName},
               {"sha256", sha},
               {"identical", identical},
               {"mesh", meshJson(target, source.geometry, source.textureIds)},
               {"existing_mesh", existing}};
    if (!safe) reply["publish_blocker"] = "This account may not publish to the live game (it needs game.cache-deploy).";
    if (safe) {
        // The payload fixes source, target and earlier digest at preview time; publishing reads
        // them from here and takes only the token and confirm from the request.
        reply["plan_token"] = c.world.newPlan("model-import",
                                              Json{{"source_object_id", *object}, {"source_model_id", *model},
                                                   {"target_model_id", target}, {"mode", mode}, {"sha256", sha},
                                                   {"before", before}, {"source_name", sourceName}},
                                              c.now);
    }
    return Reply::ok(std::move(reply));
}

// Carries out a previewed import. Unlike the editors' saves it writes straight to the live models
// and skips staging. Every check comes before the write, so a refusal leaves the model table
// unchanged.
StaffReply modelImportPublish(StaffCall& c) {
    if (c.body.value("confirm", false) != true) return Reply::error(422, "confirm must be true.");
    const std::string token = field(c.body, "plan_token");
    if (token.empty()) return Reply::error(422, "plan_token is required.");
    // The plan is asked for by kind as well as token; on failure the error pair holds the HTTP
    // status and the message.
    auto plan = c.world.takePlan(token, "model-import", c.now);
    if (!plan) return Reply::error(plan.error().first, plan.error().second);
    const Json& p = plan->payload;
    const std::int64_t target = p["target_model_id"];
    const std::int64_t model = p["source_model_id"];
    auto it = c.world.models.find(target);
    const std::string now = it == c.world.models.end() ? std::string() : sha256Hex(it->second.file());
    // Catches both directions of change. For a new model, before is empty, so a model that has
    // since taken the id gives a digest and a mismatch. For a replacement, a changed file gives
    // another digest and a removed one gives an empty string.
    if (now != p["before"].get<std::string>())
        return Reply::error(409, "Model " + std::to_string(target) + " changed since the preview; preview again.");
    // The bytes are built again from the reference model, since the plan carries only their
    // digest.
    const std::string bytes = importedModelBytes(c.world.referenceModels.at(model));
    // Reached only when the target exists, so in practice this refuses a replacement that would
    // change nothing and would otherwise add an empty commit.
    if (it != c.world.models.end() && it->second.file() == bytes)
        return Reply::error(409, "Model " + std::to_string(target) + " already holds these geometry bytes; nothing to publish.");
    const std::string name = "kort_" + std::to_string(model);
    // A replaced model keeps its name; a new one is named after its source, so reference model 12
    // becomes "kort_12". The right side is evaluated before the subscript inserts an entry, so the
    // test on `it` still describes the old table.
    c.world.models[target] = GameModel{it == c.world.models.end() ? name : it->second.name, bytes};
    c.world.commit({"models/" + std::to_string(target) + ".dat"}, c.account.name, c.account.email,
                   "model-import: " + p["source_name"].get<std::string>() + " model " + std::to_string(model) + " into " +
                       std::to_string(target),
                   c.now);
    return Reply::ok({{"published", true},
                      {"target_model_id", target},
                      {"source_model_id", model},
                      {"sha256", sha256Hex(bytes)},
                      {"files_changed", 1}});
}

// Builds the model list of one avatar view, in the order of the given parts. Each part name must
// exist in avatarParts, because at() throws otherwise. The hue is used as the recolor target of
// every part and again in the appearance recolor.
Json avatarModels(const StaffWorld& w, const std::vector<std::string>& parts, std::int64_t hue) {
    Json ids = Json::array(), list = Json::array();
    int slot = 0;
    for (const auto& part : parts) {
        const std::int64_t id = w.avatarParts.at(part);
        ids.push_back(id);
        list.push_back(Json{{"modelId", id},
                            {"slot", slot++},
                            {"source", "kit"},
                            {"sourceId", 100 + slot},
                            {"recolorOriginal", Json::array({6798})},
                            {"recolorTarget", Json::array({hue})},
                            {"translateX", 0},
                            {"translateY", part == "head" ? 4 : 0},
                            {"translateZ", 0}});
    }
    return Json{{"modelIds", ids}, {"parts", list}, {"recolorOriginal", Json::array()}, {"recolorTarget", Json::array()},
                {"appearanceRecolorOriginal", Json::array({10})}, {"appearanceRecolorTarget", Json::array({hue})}};
}

}  // namespace

// Adds the cache editing routes and the avatar route. Handlers run with the world locked and may
// use it directly. Number patterns must match the whole path, so a model's detail route does not
// also catch its ".dat" path.
void registerStaffCache(StaffRoutes& routes) {
    registerRecordKind(routes, "items", {&StaffWorld::items, "item"});
    registerRecordKind(routes, "locs", {&StaffWorld::locs, "object"});
    registerRecordKind(routes, "seqs", {&StaffWorld::seqs, "sequence"});

    routes.get(kBase + R"(/anim-frames/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t n = pathNumber(c.req);
        auto it = c.world.animArchives.find(n);
        if (it == c.world.animArchives.end()) return Reply::error(404, "Animation archive " + std::to_string(n) + " does not exist.");
        // The archive is sent as its own JSON text through bytes() instead of as a Reply.
        return StaffReply::bytes("application/json; charset=utf-8", it->second.dump());
    });

    routes.get(kBase + R"(/seq-usedby/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        // The sequence may be one that exists only in staging, but its users are sought in live
        // NPCs and objects alone, so staged edits to those do not show up.
        if (!c.world.seqs.working(id)) return Reply::error(404, "The sequence " + std::to_string(id) + " does not exist.");
        Json npcs = Json::array(), locs = Json::array();
        for (const auto& [npcId, npc] : c.world.npcs) {
            // The NPC is const here, and operator[] on a const Json requires the key to exist.
            // Each live NPC must therefore have animations with standing, walking and turns, even
            // if turns is null.
            const Json& a = npc.live["animations"];
            Json uses = Json::array();
            for (const char* key : {"standing", "walking"}) {
                if (a[key] == id) uses.push_back(key);
            }
            if (a["turns"].is_object()) {
                for (const auto& [key, value] : a["turns"].items()) {
                    // Uses under turns are reported with their key behind the prefix "turns.",
                    // which keeps them apart from standing and walking.
                    if (value == id) uses.push_back("turns." + key);
                }
            }
            if (!uses.empty())
                npcs.push_back(Json{{"id", npcId}, {"name", npc.live["identity"]["name"]}, {"uses", uses},
                                    {"modelIds", npc.live["models"]["body"]}});
        }
        for (const auto& [locId, loc] : c.world.locs.live) {
            // Objects without an animationId read as -1, which no path id can equal, since the
            // route matches digits only.
            if (loc.value("animationId", -1) == id) locs.push_back(Json{{"id", locId}, {"name", loc["name"]}});
        }
        return StaffReply::bytes("application/json; charset=utf-8", Json{{"seq", id}, {"npcs", npcs}, {"locs", locs}}.dump());
    });

    routes.get(kBase + "/models", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        const std::string search = c.req.get_param_value("search");
        std::vector<Json> entries;
        for (const auto& [id, m] : c.world.models) {
            if (searchMatches(search, id, m.name)) entries.push_back(Json{{"id", id}, {"name", m.name}});
        }
        return Reply::ok(pageJson(entries, *p));
    });
    routes.get(kBase + R"(/models/(\d+)\.dat)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        auto it = c.world.models.find(id);
        if (it == c.world.models.end()) return Reply::error(404, "Model " + std::to_string(id) + " does not exist.");
        return StaffReply::bytes("application/octet-stream", it->second.file());
    });
    routes.get(kBase + R"(/models/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        auto it = c.world.models.find(id);
        if (it == c.world.models.end()) return Reply::error(404, "Model " + std::to_string(id) + " does not exist.");
        // Size and trailer are taken from one copy of the file bytes, so they describe the same
        // content.
        const std::string file = it->second.file();
        return Reply::ok({{"id", id}, {"size", file.size()}, {"trailer", modelTrailer(file)}});
    });

    routes.get(kBase + "/interfaces", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        // The default -2 means no parent filter, because -1 is a real value that selects top-level
        // interfaces. For type, -1 can serve as the default, as stored types run from 0 to 12.
        auto parent = intParam(c.req, "parent", -2, error);
        auto type = intParam(c.req, "type", -1, error);
        if (!parent || !type) return error;
        const bool topLevel = c.req.get_param_value("top_level") == "1";
        const std::string search = c.req.get_param_value("search");
        std::set<std::int64_t> ids;
        for (const auto& [id, d] : c.world.interfaces) ids.insert(id);
        for (const auto& [id, d] : c.world.stagedInterfaces) ids.insert(id);
        std::vector<Json> entries;
        for (auto id : ids) {
            const Json& def = *workingInterface(c.world, id);
            Json entry = interfaceEntry(def);
            // The filters test the entry and not the raw definition, so absent members count with
            // their defaults. They add up: top_level=1 together with parent=5 finds nothing.
            if (topLevel && entry["parent"] != -1) continue;
            if (*parent != -2 && entry["parent"] != *parent) continue;
            if (*type != -1 && entry["type"] != *type) continue;
            if (!searchMatches(search, id, entry["label"])) continue;
            entries.push_back(std::move(entry));
        }
        return Reply::ok(pageJson(entries, *p));
    });
    routes.get(kBase + R"(/interfaces/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        const Json* def = workingInterface(c.world, id);
        if (!def) return Reply::error(404, "Interface " + std::to_string(id) + " does not exist.");
        return Reply::ok({{"id", id}, {"json", def->dump(2)}, {"def", *def}, {"staged", c.world.stagedInterfaces.contains(id)}});
    });
    routes.put(kBase + R"(/interfaces/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        if (!workingInterface(c.world, id)) return Reply::error(404, "Interface " + std::to_string(id) + " does not exist.");
        const std::string text = field(c.body, "json");
        if (text.empty()) return Reply::error(422, "The interface definition text (json) is required.");
        Json def = Json::parse(text, nullptr, false);
        if (def.is_discarded()) return Reply::error(422, "The interface definition is not valid JSON.");
        if (std::string why = interfaceProblem(c.world, id, def); !why.empty()) return Reply::error(422, why);
        // Fills in an id the client left out, so the stored form has one and can compare equal to
        // the live definition. It must follow interfaceProblem, which has made sure def is an
        // object; a string key on an array would throw.
        def["id"] = id;
        if (auto live = c.world.interfaces.find(id); live != c.world.interfaces.end() && live->second == def)
            c.world.stagedInterfaces.erase(id);
        else
            c.world.stagedInterfaces[id] = def;
        // Size and digest are of the compact dump, not of the indented text that the get route
        // returns in json.
        const std::string stored = def.dump();
        return Reply::ok({{"id", id}, {"size", stored.size()}, {"sha256", sha256Hex(stored)}, {"fields", def}});
    });

    routes.get(kBase + "/reference/objects", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        return Reply::ok(referenceList(c.world, c.req.get_param_value("search"), *p));
    });
    routes.get(kBase + R"(/reference/objects/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        auto it = c.world.referenceObjects.find(id);
        if (it == c.world.referenceObjects.end())
            return Reply::error(404, "Reference object " + std::to_string(id) + " does not exist.");
        return Reply::ok({{"id", id}, {"toml", writeToml(it->second)}, {"fields", it->second}});
    });
    routes.post(kBase + "/reference/refresh", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        // Only the fetch time moves; the reference objects and models stay as they are. The reply
        // is the first page of the unfiltered list.
        c.world.referenceFetchedAt = c.now;
        return Reply::ok(referenceList(c.world, "", Paging{1, 200}));
    });
    routes.get(kBase + R"(/reference/models/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        auto it = c.world.referenceModels.find(id);
        if (it == c.world.referenceModels.end())
            return Reply::error(404, "Reference model " + std::to_string(id) + " does not exist.");
        return Reply::ok(meshJson(id, it->second.geometry, it->second.textureIds));
    });
    routes.post(kBase + "/model-imports/preview", StaffNeed::dataTools, modelImportPreview);
    routes.post(kBase + "/model-imports/publish", StaffNeed::deploy, modelImportPublish);

    routes.get(kBase + "/sprite-groups", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        const std::string search = c.req.get_param_value("search");
        std::vector<Json> entries;
        // Reads the group names straight from the world; there is no staged form to merge, as
        // there is for records and interfaces.
        for (const auto& [id, name] : c.world.spriteGroups) {
            if (searchMatches(search, id, name)) entries.push_back(Json{{"id", id}, {"name", name}});
        }
        return Reply::ok(pageJson(entries, *p));
    });

    // Player avatars: not a staff path and no token needed.
    routes.get(R"(/api/player/(.+)/avatar)", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        const std::string username = c.req.matches[1];
        std::string type = c.req.get_param_value("type");
        if (type.empty()) type = "both";
        if (type != "full" && type != "head" && type != "both") return Reply::error(422, "type must be full, head or both.");
        const Account* player = nullptr;
        for (const auto& account : c.service.accounts) {
            // searchMatches finds substrings ignoring case, and the equal length turns that into a
            // whole-name match: "bob" finds "Bob" but not "Bobby". The id -1 keeps a username made
            // of digits from matching by id.
            if (searchMatches(username, -1, account.gameUsername) && account.gameUsername.size() == username.size())
                player = &account;
        }
        if (!player) return Reply::error(404, "No player named " + username + ".");
        // The shifts bind tighter than the ors, giving three separate bit fields of which only the
        // top one depends on the player. For id 10, 70 % 64 is 6, so the value is 6144 + 640 + 60
        // = 6844. The same player thus gets the same color each time.
        const std::int64_t hue = (player->id * 7) % 64 << 10 | 5 << 7 | 60;
        Json reply{{"username", player->gameUsername}, {"gender", player->id % 2 ? "male" : "female"}};
        // Both tests exclude only the opposite type, so "both" passes each of them and the reply
        // carries full and head.
        if (type != "head") reply["full"] = avatarModels(c.world, {"head", "body", "legs"}, hue);
        if (type != "full") reply["head"] = avatarModels(c.world, {"chatHead"}, hue);
        return Reply::ok(std::move(reply));
    });
}

}  // namespace halvo::devservice
