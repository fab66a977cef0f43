// NPC definitions: the definition record, its TOML form and encoded cache
// record, validation, and the revision-pinned draft workflow.
//
// A revision names the state an edit starts from: the live record's digest
// and, when there is one, the draft's content. A change that names another
// revision is refused (409). A draft whose base is no longer the live
// record is "stale".
#include <algorithm>

#include "crypto.hpp"
#include "staff_api.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

namespace {

// Serves the NPC side of the staff data tools: it lists NPCs, shows one in detail, checks a
// proposed definition, and stores or drops a draft beside the live record. A proposal arrives as
// JSON or TOML through candidateOf, and checkNpcDefinition normalises it into a record with every
// member present, which is then compared, written as TOML or encoded. The encoded bytes of the
// live record give the digest that revisions and draft status rest on. The shared state is the NPC
// map in StaffWorld; only a save or a staging delete changes it here, and both touch just the
// draft.
const std::string kNpcs = std::string(kAdminCache) + "/npcs";

// Null means "not set", while the flags start with real defaults. checkNpcDefinition fills this
// object in and also uses its keys as the list of known fields, so a member added here is
// recognised at once but must be read there too, or its value is lost. The encoder and npcFields
// index members directly and count on this full shape.
Json skeleton() {
    return Json{{"identity", {{"name", nullptr}, {"description", nullptr}, {"size", nullptr}, {"combatLevel", nullptr}}},
                {"models", {{"body", Json::array()}, {"chatHead", Json::array()}}},
                {"animations", {{"standing", nullptr}, {"walking", nullptr}, {"turns", nullptr}}},
                {"actions", Json::array()},
                {"appearance",
                 {{"recolors", Json::array()},
                  {"widthScale", nullptr},
                  {"heightScale", nullptr},
                  {"renderPriority", false},
                  {"lightModifier", nullptr},
                  {"shadowModifierRaw", nullptr},
                  {"headIcon", nullptr}}},
                {"behavior", {{"drawMapDot", true}, {"interactable", true}, {"rotation", nullptr}}},
                {"morph", nullptr}};
}

// Gathers issues while one definition is converted. A bad value does not stop the work: the
// helpers record an issue and hand back something the later steps can use, so one pass can report
// several problems. It keeps a reference to the world, which must outlive it.
class Checker {
public:
    explicit Checker(const StaffWorld& world) : world_(world) {}

    Json issues = Json::array();

    // The severity is compared as text: NpcCheck::ok and saveNpc look for exactly "error", so any
    // other word lets the definition through.
    void issue(const std::string& path, const char* code, const char* severity, const std::string& message) {
        issues.push_back(Json{{"path", path}, {"code", code}, {"severity", severity}, {"message", message}});
    }

    // An integer or null within [lo, hi].
    Json optInt(const Json& in, const std::string& path, std::int64_t lo, std::int64_t hi) {
        if (in.is_null()) return nullptr;
        // A JSON number with a fraction part, such as 2.0, is a float to the library and is
        // refused here, even when its value is whole.
        if (!in.is_number_integer()) {
            issue(path, "type", "error", path + " must be a whole number or absent.");
            return nullptr;
        }
        const auto v = in.get<std::int64_t>();
        // An out-of-range value is reported but still returned, so the reply shows what was sent:
        // a size of 9 against 1 to 5 gives a range issue and stays 9. The error, not the value, is
        // what stops a save.
        if (v < lo || v > hi)
            issue(path, "range", "error", path + " must lie in " + std::to_string(lo) + " to " + std::to_string(hi) + ".");
        return v;
    }
    Json optString(const Json& in, const std::string& path, std::size_t maxLength) {
        if (in.is_null()) return nullptr;
        if (!in.is_string()) {
            issue(path, "type", "error", path + " must be text or absent.");
            return nullptr;
        }
        // Text that is too long is kept whole for the same reason; nothing is cut.
        if (in.get_ref<const std::string&>().size() > maxLength)
            issue(path, "range", "error", path + " is longer than " + std::to_string(maxLength) + " characters.");
        return in;
    }
    // The result is a boolean whatever comes in. encodeNpcRecord reads the flags with get<bool>(),
    // which throws on null, so absent or mistyped flags must be replaced by the fallback.
    Json boolean(const Json& in, const std::string& path, bool fallback) {
        if (in.is_null()) return fallback;
        if (!in.is_boolean()) {
            issue(path, "type", "error", path + " must be true or false.");
            return fallback;
        }
        return in;
    }
    Json seq(const Json& in, const std::string& path) {
        // The range is that of a 16-bit field plus -1, the value for "no sequence", which is
        // accepted without a lookup.
        Json v = optInt(in, path, -1, 65535);
        // An unknown sequence is only a warning, so a definition may name one that is added later.
        if (v.is_number() && v != -1 && !world_.seqs.working(v.get<std::int64_t>()))
            issue(path, "unknown_seq", "warning", "Sequence " + v.dump() + " does not exist.");
        return v;
    }
    // Null and an empty list both give an empty list, which is an error only when `required` is
    // set.
    Json models(const Json& in, const std::string& path, std::size_t maxItems, bool required) {
        Json out = Json::array();
        if (in.is_null()) {
            if (required) issue(path, "required", "error", path + " needs at least one model.");
            return out;
        }
        if (!in.is_array()) {
            issue(path, "type", "error", path + " must be a list of model ids.");
            return out;
        }
        for (const auto& m : in) {
            if (!m.is_number_integer()) {
                issue(path, "type", "error", path + " must be a list of model ids.");
                // Entries that are not whole numbers are left out, so the list returned holds
                // integers only, as putU16 needs for a real id.
                continue;
            }
            if (!world_.models.contains(m.get<std::int64_t>()))
                issue(path, "unknown_model", "warning", "Model " + m.dump() + " does not exist.");
            out.push_back(m);
        }
        // This counts the entries that survived. A required list holding just "x" therefore gets
        // two errors: one for the type and one for having no model.
        if (required && out.empty()) issue(path, "required", "error", path + " needs at least one model.");
        if (out.size() > maxItems) issue(path, "too_many", "error", path + " holds more than " + std::to_string(maxItems) + " models.");
        return out;
    }
    // Copies the known members of `section` into `out`, reporting the others.
    const Json& section(const Json& in, const char* name, const Json& known) {
        // Stands in for a missing section. It is static because the function returns a reference,
        // and a local object would be gone by the time the caller read it.
        static const Json empty = Json::object();
        auto it = in.find(name);
        if (it == in.end() || it->is_null()) return empty;
        if (!it->is_object()) {
            issue(name, "type", "error", std::string(name) + " must be an object.");
            return empty;
        }
        // Only direct members are compared with `known`; objects nested inside them are not
        // searched.
        for (const auto& [key, value] : it->items()) {
            if (!known.contains(key)) issue(std::string(name) + "." + key, "unknown_field", "warning", "Unknown field " + std::string(name) + "." + key + " is ignored.");
        }
        // The result refers into `in`, unknown members included, so `in` must stay alive and
        // unchanged while it is used. The unknown ones disappear because the caller reads members
        // by name.
        return *it;
    }

private:
    const StaffWorld& world_;
};

// Makes a missing key and an explicit null look the same, so callers test for null alone. The
// result is a copy and does not depend on the object's lifetime.
Json member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// Lists differences as "section.member", or as the bare section name where the whole value is
// compared. With a live size of 1 and a candidate size of 2 the result is ["identity.size"]. It
// walks the candidate's keys, so a member found only in `live` is not listed.
Json changedFields(const Json& live, const Json& candidate) {
    Json out = Json::array();
    for (const auto& [section, value] : candidate.items()) {
        // The conditional yields a temporary, and binding it to a const reference keeps it alive
        // to the end of the loop body.
        const Json& before = live.contains(section) ? live[section] : Json(nullptr);
        // A morph is compared as one value, since its variable and children belong together, and
        // so is the actions list, which is not an object. Both appear under their section name
        // alone.
        if (value.is_object() && before.is_object() && section != "morph") {
            for (const auto& [key, v] : value.items()) {
                if (!before.contains(key) || before[key] != v) out.push_back(section + "." + key);
            }
        } else if (before != value) {
            out.push_back(section);
        }
    }
    return out;
}

// Writes two bytes, high byte first: 300 becomes 01 2C. Null and -1 both come out as FF FF, the
// mark for "none". Only the low 16 bits of a number are kept.
void putU16(std::string& out, const Json& value) {
    const auto v = value.is_number_integer() ? static_cast<std::uint32_t>(value.get<std::int64_t>()) & 0xFFFF : 0xFFFFu;
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// The zero byte ends the text; no length is written.
void putString(std::string& out, const std::string& text) {
    out += text;
    out.push_back('\0');
}

Json orMinus(const Json& value) { return value.is_null() ? Json(-1) : value; }

// The digest covers the encoded record, not the JSON. Two definitions that encode alike, such as a
// standing animation of null and one of -1, share a digest.
std::string liveSha(const NpcEntry& npc) { return sha256Hex(encodeNpcRecord(npc.live)); }

std::string canonicalToml(const Json& definition) { return writeToml(npcToTomlObject(definition)); }

// With no draft, the revision hashes the live digest followed by "|" and nothing more. saveNpc
// hashes the same form with the draft's TOML after the "|", so a draft's revision depends on both
// its base and its content.
std::string revisionOf(const NpcEntry& npc) {
    return npc.draft ? npc.draft->revision : shortSha(liveSha(npc) + "|", 24);
}

// The live digest is computed afresh at each call, so a draft turns stale as soon as the live
// record encodes differently, with no flag to keep up to date.
std::string statusOf(const NpcEntry& npc) {
    if (!npc.draft) return "live";
    return npc.draft->baseLiveSha == liveSha(npc) ? "staged" : "stale";
}

Json draftJson(std::int64_t id, const NpcEntry& npc) {
    if (!npc.draft) return nullptr;
    const NpcDraftRecord& d = *npc.draft;
    // changed_fields compares with the live definition of now, not the one the draft started from.
    // For a stale draft it can therefore include differences that came from the live side.
    return Json{{"schema", "halvo.npc-draft/v1"},
                {"id", id},
                {"base_live_record_sha256", d.baseLiveSha},
                {"revision", d.revision},
                {"actor_id", d.actorId},
                {"actor_name", d.actorName},
                {"saved_at", rfc3339(d.savedAt)},
                {"changed_fields", changedFields(npc.live, d.definition)}};
}

// Shows the values in force where the definition leaves a member unset. It works on a copy, so the
// defaults never reach a stored definition, its revision or its record. Name, turns and morph get
// no default and may stay null.
Json effective(const Json& definition) {
    Json out = definition;
    auto fill = [](Json& v, Json fallback) {
        if (v.is_null()) v = std::move(fallback);
    };
    fill(out["identity"]["description"], "");
    fill(out["identity"]["size"], 1);
    // The default shown here is 0, while npcFields reports an unset combat level as -1.
    fill(out["identity"]["combatLevel"], 0);
    fill(out["animations"]["standing"], -1);
    fill(out["animations"]["walking"], -1);
    fill(out["appearance"]["widthScale"], 128);
    fill(out["appearance"]["heightScale"], 128);
    fill(out["appearance"]["lightModifier"], 0);
    fill(out["appearance"]["shadowModifierRaw"], 0);
    fill(out["appearance"]["headIcon"], -1);
    fill(out["behavior"]["rotation"], 32);
    return out;
}

// The figures are worked out from the id alone, so they stay the same between calls: NPC 10 gives
// 3 spawned (10 % 7) and 35 respawn ticks (25 + 10 % 50).
Json runtimeOf(std::int64_t id) {
    return Json{{"world", 1}, {"spawned", id % 7}, {"respawn_ticks", 25 + id % 50}};
}

// Builds the reply shared by the detail, save and staging delete routes. It describes the draft if
// there is one, else the live definition.
Json detailJson(const StaffWorld& w, std::int64_t id, const NpcEntry& npc) {
    const Json& working = npc.draft ? npc.draft->definition : npc.live;
    // The check runs again on each read, because models, sequences and NPCs may have come or gone
    // since the draft was saved. Only its issues are used; the definition shown is the stored one.
    NpcCheck check = checkNpcDefinition(working, w);
    const std::string toml = canonicalToml(working);
    Json out{{"ok", check.ok()},
             {"id", id},
             {"revision", revisionOf(npc)},
             {"liveRecordSha256", liveSha(npc)},
             {"status", statusOf(npc)},
             {"definition", working},
             {"liveDefinition", npc.live},
             {"effectiveDefinition", effective(working)},
             {"toml", toml},
             {"canonicalToml", toml},
             {"fields", npcFields(working)},
             {"changedFields", changedFields(npc.live, working)},
             {"issues", check.issues},
             {"draft", draftJson(id, npc)},
             {"runtime", runtimeOf(id)}};
    // The key is left out altogether when no commit is known for the archive.
    if (std::string sha = w.lastCommitOf("config/npc.dat"); !sha.empty()) out["vcs_sha"] = sha;
    return out;
}

// The candidate definition of a validate or save body; the reply when the
// body holds neither form or its TOML does not parse.
std::expected<Json, Reply> candidateOf(const Json& body) {
    // A definition wins over TOML when the body holds both. A null definition counts as absent and
    // lets the TOML be used.
    if (auto it = body.find("definition"); it != body.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(Reply::error(422, "definition must be an object."));
        return *it;
    }
    if (auto it = body.find("toml"); it != body.end() && it->is_string()) {
        auto parsed = npcFromToml(it->get<std::string>());
        if (!parsed) return std::unexpected(Reply::error(422, "Invalid TOML: " + parsed.error()));
        return *parsed;
    }
    return std::unexpected(Reply::error(422, "Send the definition or its TOML text."));
}

// An empty result means the request may go on. The caller must run this before it changes the
// draft, since the current revision is read from the entry as it stands.
std::optional<Reply> revisionRefusal(const Json& body, const NpcEntry& npc, std::int64_t id, bool required) {
    auto it = body.find("expected_revision");
    if (it == body.end()) {
        if (required) return Reply::error(422, "expected_revision is required.");
        return std::nullopt;
    }
    // A null expected_revision is present but not text, so it is refused and not treated as
    // missing.
    if (!it->is_string()) return Reply::error(422, "expected_revision must be text.");
    const std::string current = revisionOf(npc);
    if (it->get<std::string>() != current)
        return Reply::error(409, "NPC " + std::to_string(id) + " changed since revision \"" + it->get<std::string>() +
                                     "\" was loaded (now \"" + current + "\"); reload it and edit again.");
    return std::nullopt;
}

// Stores a draft, or drops the existing one if the candidate equals the live definition. All
// refusals come before the entry is touched, so a failed save leaves an earlier draft as it was.
StaffReply saveNpc(StaffCall& c) {
    const std::int64_t id = pathNumber(c.req);
    auto it = c.world.npcs.find(id);
    if (it == c.world.npcs.end()) return Reply::error(404, "NPC " + std::to_string(id) + " does not exist.");
    NpcEntry& npc = it->second;
    // The revision is optional for a save, while the staging delete requires it.
    if (auto refusal = revisionRefusal(c.body, npc, id, false)) return *refusal;
    auto candidate = candidateOf(c.body);
    if (!candidate) return candidate.error();
    NpcCheck check = checkNpcDefinition(*candidate, c.world);
    if (!check.ok()) {
        std::string first;
        int errors = 0;
        // Warnings are skipped. With three errors the message quotes the first and adds "(and 2
        // more)".
        for (const auto& issue : check.issues) {
            if (issue["severity"] != "error") continue;
            if (errors++ == 0) first = issue["message"];
        }
        return Reply::error(422, "The definition does not validate: " + first +
                                     (errors > 1 ? " (and " + std::to_string(errors - 1) + " more)" : std::string()));
    }
    // The normalised form is compared, so unknown fields in the request do not count as changes. A
    // draft without differences would have nothing to publish, and dropping it returns the NPC to
    // "live".
    if (changedFields(npc.live, check.definition).empty()) {
        npc.draft.reset();
    } else {
        // The base is the live record at this moment. Saving over a stale draft therefore moves it
        // to the current record, and its status becomes "staged" again.
        const std::string base = liveSha(npc);
        npc.draft = NpcDraftRecord{check.definition, base, shortSha(base + "|" + canonicalToml(check.definition), 24),
                                   c.account.id, c.account.name, c.now};
    }
    return Reply::ok(detailJson(c.world, id, npc));
}

}  // namespace

bool NpcCheck::ok() const {
    return std::ranges::none_of(issues, [](const Json& issue) { return issue["severity"] == "error"; });
}

// Turns any JSON into a complete definition plus a list of issues. The definition is filled even
// when there are errors, so validate can still encode and compare it; callers must ask ok() before
// storing it.
NpcCheck checkNpcDefinition(const Json& in, const StaffWorld& world) {
    Checker k(world);
    Json out = skeleton();
    if (!in.is_object()) {
        k.issue("", "type", "error", "The definition must be an object.");
        // Anything but an object yields the bare skeleton, which still has the shape the encoder
        // needs.
        return NpcCheck{out, k.issues};
    }
    for (const auto& [key, value] : in.items()) {
        if (!out.contains(key)) k.issue(key, "unknown_field", "warning", "Unknown field " + key + " is ignored.");
    }
    // The skeleton's own section serves as the list of known names. Values are filled in only
    // after this, but the keys stay the same, so the order does no harm.
    const Json& identity = k.section(in, "identity", out["identity"]);
    Json name = k.optString(member(identity, "name"), "identity.name", 40);
    // A name of the wrong type has already become null here, so it gets a "required" error after
    // its "type" error.
    if (!name.is_string() || name.get_ref<const std::string&>().empty())
        k.issue("identity.name", "required", "error", "identity.name is required.");
    out["identity"]["name"] = name;
    out["identity"]["description"] = k.optString(member(identity, "description"), "identity.description", 200);
    out["identity"]["size"] = k.optInt(member(identity, "size"), "identity.size", 1, 5);
    out["identity"]["combatLevel"] = k.optInt(member(identity, "combatLevel"), "identity.combatLevel", 0, 1000);

    const Json& models = k.section(in, "models", out["models"]);
    out["models"]["body"] = k.models(member(models, "body"), "models.body", 12, true);
    out["models"]["chatHead"] = k.models(member(models, "chatHead"), "models.chatHead", 4, false);

    const Json& animations = k.section(in, "animations", out["animations"]);
    out["animations"]["standing"] = k.seq(member(animations, "standing"), "animations.standing");
    out["animations"]["walking"] = k.seq(member(animations, "walking"), "animations.walking");
    // Turns stay null unless an object is given. Once it is an object all three keys are set, even
    // if to null, because the encoder then writes all three.
    const Json turns = member(animations, "turns");
    if (turns.is_object()) {
        Json t = Json::object();
        for (const char* key : {"half", "clockwise", "anticlockwise"})
            t[key] = k.seq(member(turns, key), std::string("animations.turns.") + key);
        out["animations"]["turns"] = t;
    } else if (!turns.is_null()) {
        k.issue("animations.turns", "type", "error", "animations.turns must be an object or absent.");
    }

    const Json actions = member(in, "actions");
    if (actions.is_array()) {
        for (const auto& a : actions) {
            // Null and empty text both become null but keep their place, since an action's
            // position decides its code in the record. Dropping them would shift the later
            // actions.
            if (a.is_null() || (a.is_string() && a.get_ref<const std::string&>().empty())) out["actions"].push_back(nullptr);
            else if (a.is_string()) out["actions"].push_back(a);
            else k.issue("actions", "type", "error", "actions must be a list of texts or nulls.");
        }
        // Five slots keep the action codes within 30 to 34.
        if (out["actions"].size() > 5) k.issue("actions", "too_many", "error", "An NPC has at most 5 actions.");
    } else if (!actions.is_null()) {
        k.issue("actions", "type", "error", "actions must be a list of texts or nulls.");
    }

    const Json& appearance = k.section(in, "appearance", out["appearance"]);
    const Json recolors = member(appearance, "recolors");
    if (recolors.is_array()) {
        for (const auto& r : recolors) {
            // A malformed pair is skipped whole, so what reaches the encoder always has integers
            // at both ends.
            if (!r.is_object() || !member(r, "from").is_number_integer() || !member(r, "to").is_number_integer()) {
                k.issue("appearance.recolors", "type", "error", "Each recolour needs whole numbers from and to.");
                continue;
            }
            for (const char* key : {"from", "to"}) {
                const auto v = r[key].get<std::int64_t>();
                // Both ends are checked separately, so one pair can add two issues; it is kept all
                // the same.
                if (v < 0 || v > 65535) k.issue("appearance.recolors", "range", "error", "Recolour values must lie in 0 to 65535.");
            }
            out["appearance"]["recolors"].push_back(Json{{"from", r["from"]}, {"to", r["to"]}});
        }
        if (out["appearance"]["recolors"].size() > 16) k.issue("appearance.recolors", "too_many", "error", "At most 16 recolours.");
    } else if (!recolors.is_null()) {
        k.issue("appearance.recolors", "type", "error", "appearance.recolors must be a list.");
    }
    out["appearance"]["widthScale"] = k.optInt(member(appearance, "widthScale"), "appearance.widthScale", 1, 512);
    out["appearance"]["heightScale"] = k.optInt(member(appearance, "heightScale"), "appearance.heightScale", 1, 512);
    out["appearance"]["renderPriority"] = k.boolean(member(appearance, "renderPriority"), "appearance.renderPriority", false);
    // This is the range of a signed byte, which is how the encoder stores both modifiers.
    out["appearance"]["lightModifier"] = k.optInt(member(appearance, "lightModifier"), "appearance.lightModifier", -128, 127);
    out["appearance"]["shadowModifierRaw"] =
        k.optInt(member(appearance, "shadowModifierRaw"), "appearance.shadowModifierRaw", -128, 127);
    out["appearance"]["headIcon"] = k.optInt(member(appearance, "headIcon"), "appearance.headIcon", 0, 255);

    const Json& behavior = k.section(in, "behavior", out["behavior"]);
    out["behavior"]["drawMapDot"] = k.boolean(member(behavior, "drawMapDot"), "behavior.drawMapDot", true);
    out["behavior"]["interactable"] = k.boolean(member(behavior, "interactable"), "behavior.interactable", true);
    out["behavior"]["rotation"] = k.optInt(member(behavior, "rotation"), "behavior.rotation", 0, 2047);

    const Json morph = member(in, "morph");
    if (morph.is_object()) {
        // The upper limit is 65534 because 65535 is what putU16 writes for an unset variable.
        Json m{{"varbit", k.optInt(member(morph, "varbit"), "morph.varbit", 0, 65534)},
               {"varp", k.optInt(member(morph, "varp"), "morph.varp", 0, 65534)},
               {"children", Json::array()}};
        // The two tests are equal when both are set or both are null, and either case is an error.
        // A varbit of 12 with no varp passes.
        if (m["varbit"].is_null() == m["varp"].is_null())
            k.issue("morph", "morph_variable", "error", "A morph needs exactly one of varbit and varp.");
        const Json children = member(morph, "children");
        if (children.is_array()) {
            for (const auto& child : children) {
                // A null child is a valid empty place in the list and is kept so that the later
                // children do not move.
                if (child.is_null()) {
                    m["children"].push_back(nullptr);
                } else if (child.is_number_integer()) {
                    if (!world.npcs.contains(child.get<std::int64_t>()))
                        k.issue("morph.children", "unknown_npc", "warning", "NPC " + child.dump() + " does not exist.");
                    m["children"].push_back(child);
                } else {
                    k.issue("morph.children", "type", "error", "morph.children must be NPC ids or nulls.");
                }
            }
        }
        out["morph"] = m;
    } else if (!morph.is_null()) {
        k.issue("morph", "type", "error", "morph must be an object or absent.");
    }
    return NpcCheck{out, k.issues};
}

// Rewrites the parts of a definition that hold nulls inside lists or lists of objects: an empty
// action becomes "", an empty morph child -1, and recolours become two parallel lists. The pairs 1
// to 2 and 3 to 4 give recolorFrom [1, 3] and recolorTo [2, 4]. npcFromToml undoes this, so the
// two must change together.
Json npcToTomlObject(const Json& d) {
    Json actions = Json::array();
    for (const auto& a : d["actions"]) actions.push_back(a.is_null() ? Json("") : a);
    Json recolorFrom = Json::array(), recolorTo = Json::array();
    for (const auto& r : d["appearance"]["recolors"]) {
        recolorFrom.push_back(r["from"]);
        recolorTo.push_back(r["to"]);
    }
    Json appearance = d["appearance"];
    appearance.erase("recolors");
    appearance["recolorFrom"] = recolorFrom;
    appearance["recolorTo"] = recolorTo;
    Json out{{"actions", actions},
             {"identity", d["identity"]},
             {"models", d["models"]},
             {"animations", d["animations"]},
             {"appearance", appearance},
             {"behavior", d["behavior"]}};
    // Without a morph the section is left out, and its absence reads back as null.
    if (d["morph"].is_object()) {
        Json morph = d["morph"];
        Json children = Json::array();
        for (const auto& c : d["morph"]["children"]) children.push_back(c.is_null() ? Json(-1) : c);
        morph["children"] = children;
        out["morph"] = morph;
    }
    return out;
}

// Restores the JSON shape but does not validate: values are copied as they are and missing
// sections stay missing, for checkNpcDefinition to judge. Top-level names not handled below are
// not copied.
std::expected<Json, std::string> npcFromToml(std::string_view text) {
    auto parsed = parseToml(text);
    if (!parsed) return parsed;
    Json in = *parsed;
    Json out = Json::object();
    for (const char* section : {"identity", "models", "animations", "behavior"}) {
        if (in.contains(section)) out[section] = in[section];
    }
    if (in.contains("actions")) {
        Json actions = Json::array();
        if (in["actions"].is_array()) {
            // Empty text stands for an unused action slot and turns back into null.
            for (const auto& a : in["actions"]) actions.push_back(a == "" ? Json(nullptr) : a);
        }
        out["actions"] = actions;
    }
    if (in.contains("appearance") && in["appearance"].is_object()) {
        Json appearance = in["appearance"];
        Json from = member(appearance, "recolorFrom"), to = member(appearance, "recolorTo");
        appearance.erase("recolorFrom");
        appearance.erase("recolorTo");
        Json recolors = Json::array();
        if (from.is_array() && to.is_array()) {
            // The lists are paired by index, so unequal lengths leave some entry without a
            // partner. The text returned here reaches the client through candidateOf as an
            // "Invalid TOML" message.
            if (from.size() != to.size()) return std::unexpected(std::string("recolorFrom and recolorTo differ in length"));
            for (std::size_t i = 0; i < from.size(); ++i) recolors.push_back(Json{{"from", from[i]}, {"to", to[i]}});
        }
        appearance["recolors"] = recolors;
        out["appearance"] = appearance;
    }
    if (in.contains("morph") && in["morph"].is_object()) {
        Json morph = in["morph"];
        Json children = Json::array();
        if (morph.contains("children") && morph["children"].is_array()) {
            // -1 stands for an empty place and turns back into null.
            for (const auto& c : morph["children"]) children.push_back(c == -1 ? Json(nullptr) : c);
        }
        morph["children"] = children;
        for (const char* key : {"varbit", "varp"}) {
            if (!morph.contains(key)) morph[key] = nullptr;
        }
        out["morph"] = morph;
    }
    return out;
}

// Writes the record as a run of codes, each followed by its data, and a final 0. The definition
// must have every member, as checkNpcDefinition produces it. One model, the name "Bob" and nothing
// else set give 4 + 5 + 3 + 3 + 1 = 16 bytes. Any change to the bytes or their order changes the
// live digests, and with them revisions and the status of existing drafts.
std::string encodeNpcRecord(const Json& d) {
    std::string out;
    auto op = [&](int code) { out.push_back(static_cast<char>(code)); };
    const Json& id = d["identity"];
    const Json& body = d["models"]["body"];
    op(1);
    out.push_back(static_cast<char>(body.size()));
    for (const auto& m : body) putU16(out, m);
    // The comma joins the code and its data into one statement, so both fall under the `if`. A
    // semicolon there would write the data without its code.
    if (id["name"].is_string()) op(2), putString(out, id["name"]);
    if (id["description"].is_string()) op(3), putString(out, id["description"]);
    if (id["size"].is_number()) op(12), out.push_back(static_cast<char>(id["size"].get<int>()));
    // Both animations are written even when unset, as FF FF, unlike the members around them, which
    // are left out when null.
    op(13), putU16(out, d["animations"]["standing"]);
    op(14), putU16(out, d["animations"]["walking"]);
    if (d["animations"]["turns"].is_object()) {
        op(17);
        for (const char* key : {"half", "clockwise", "anticlockwise"}) putU16(out, d["animations"]["turns"][key]);
    }
    // The slot advances for null actions too: "Talk", null, "Trade" are written under codes 30 and
    // 32.
    int slot = 0;
    for (const auto& a : d["actions"]) {
        if (a.is_string()) op(30 + slot), putString(out, a);
        ++slot;
    }
    const Json& ap = d["appearance"];
    if (!ap["recolors"].empty()) {
        op(40);
        // The count fits in one byte because a valid definition has at most 16 recolours.
        out.push_back(static_cast<char>(ap["recolors"].size()));
        for (const auto& r : ap["recolors"]) putU16(out, r["from"]), putU16(out, r["to"]);
    }
    if (!d["models"]["chatHead"].empty()) {
        op(60);
        out.push_back(static_cast<char>(d["models"]["chatHead"].size()));
        for (const auto& m : d["models"]["chatHead"]) putU16(out, m);
    }
    // The flags carry no data. The code appears only when the flag differs from its default: 93
    // and 107 for false, 99 for true.
    if (!d["behavior"]["drawMapDot"].get<bool>()) op(93);
    if (id["combatLevel"].is_number()) op(95), putU16(out, id["combatLevel"]);
    if (ap["widthScale"].is_number()) op(97), putU16(out, ap["widthScale"]);
    if (ap["heightScale"].is_number()) op(98), putU16(out, ap["heightScale"]);
    if (ap["renderPriority"].get<bool>()) op(99);
    // A negative modifier is stored in two's complement: -5 becomes the byte FB.
    if (ap["lightModifier"].is_number()) op(100), out.push_back(static_cast<char>(ap["lightModifier"].get<int>()));
    if (ap["shadowModifierRaw"].is_number()) op(101), out.push_back(static_cast<char>(ap["shadowModifierRaw"].get<int>()));
    if (ap["headIcon"].is_number()) op(102), putU16(out, ap["headIcon"]);
    if (d["behavior"]["rotation"].is_number()) op(103), putU16(out, d["behavior"]["rotation"]);
    if (d["morph"].is_object()) {
        op(106);
        // Both variables are always written, and the unset one becomes FF FF: varbit 12 with no
        // varp gives 00 0C FF FF.
        putU16(out, d["morph"]["varbit"]);
        putU16(out, d["morph"]["varp"]);
        out.push_back(static_cast<char>(d["morph"]["children"].size()));
        for (const auto& c : d["morph"]["children"]) putU16(out, c);
    }
    if (!d["behavior"]["interactable"].get<bool>()) op(107);
    op(0);
    return out;
}

// Flattens the definition into one level under other names: lightModifier appears as ambient and
// shadowModifierRaw as contrast. Most unset numbers get a default or -1, while an unset
// description stays null.
Json npcFields(const Json& d) {
    const Json& id = d["identity"];
    const Json& an = d["animations"];
    const Json& ap = d["appearance"];
    Json recolorFrom = Json::array(), recolorTo = Json::array();
    for (const auto& r : ap["recolors"]) {
        recolorFrom.push_back(r["from"]);
        recolorTo.push_back(r["to"]);
    }
    Json actions = Json::array();
    for (const auto& a : d["actions"]) actions.push_back(a);
    // An empty object replaces null turns, so the three lookups below find nothing and give -1.
    const Json turns = an["turns"].is_object() ? an["turns"] : Json::object();
    // A missing name is reported as the text "null", not as a JSON null.
    return Json{{"name", id["name"].is_string() ? id["name"] : Json("null")},
                {"description", id["description"]},
                {"size", id["size"].is_null() ? Json(1) : id["size"]},
                {"combatLevel", orMinus(id["combatLevel"])},
                {"modelIds", d["models"]["body"]},
                {"chatheadModelIds", d["models"]["chatHead"]},
                {"standingAnimation", orMinus(an["standing"])},
                {"walkingAnimation", orMinus(an["walking"])},
                {"rotate180Animation", orMinus(member(turns, "half"))},
                {"rotate90RightAnimation", orMinus(member(turns, "clockwise"))},
                {"rotate90LeftAnimation", orMinus(member(turns, "anticlockwise"))},
                {"actions", actions},
                {"recolorFrom", recolorFrom},
                {"recolorTo", recolorTo},
                {"widthScale", ap["widthScale"].is_null() ? Json(128) : ap["widthScale"]},
                {"heightScale", ap["heightScale"].is_null() ? Json(128) : ap["heightScale"]},
                {"renderPriority", ap["renderPriority"]},
                {"ambient", ap["lightModifier"].is_null() ? Json(0) : ap["lightModifier"]},
                {"contrast", ap["shadowModifierRaw"].is_null() ? Json(0) : ap["shadowModifierRaw"]},
                {"headIcon", orMinus(ap["headIcon"])},
                {"rotation", d["behavior"]["rotation"].is_null() ? Json(32) : d["behavior"]["rotation"]},
                {"drawMapDot", d["behavior"]["drawMapDot"]},
                {"interactable", d["behavior"]["interactable"]},
                {"varbitId", d["morph"].is_object() ? orMinus(d["morph"]["varbit"]) : Json(-1)},
                {"varpId", d["morph"].is_object() ? orMinus(d["morph"]["varp"]) : Json(-1)},
                {"morphChildren", d["morph"].is_object() ? d["morph"]["children"] : Json::array()}};
}

void registerStaffNpcs(StaffRoutes& routes) {
    routes.get(kNpcs, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        // paging fills `error` when it returns nothing, so the reply must be declared before the
        // call.
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        const std::string search = c.req.get_param_value("search");
        std::vector<Json> entries;
        for (const auto& [id, npc] : c.world.npcs) {
            // The search sees the draft's name when there is one, so a renamed NPC is found under
            // its new name before the change is live.
            const Json& working = npc.draft ? npc.draft->definition : npc.live;
            const std::string name = working["identity"]["name"].is_string() ? working["identity"]["name"].get<std::string>() : "";
            if (!searchMatches(search, id, name)) continue;
            Json entry{{"id", id}, {"name", name}, {"draft_status", statusOf(npc)}};
            if (npc.draft) entry["draft_revision"] = npc.draft->revision;
            entries.push_back(std::move(entry));
        }
        // Filtering comes before paging, so the pages are cut from the matches and not from all
        // NPCs.
        return Reply::ok(pageJson(entries, *p));
    });
    routes.get(kNpcs + "/schema", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply { return Reply::ok(c.world.npcSchema); });
    // "schema" and "staging" cannot be taken for an NPC, since the id routes accept digits only.
    routes.get(kNpcs + "/staging", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Json items = Json::array();
        for (const auto& [id, npc] : c.world.npcs) {
            if (!npc.draft) continue;
            NpcCheck check = checkNpcDefinition(npc.draft->definition, c.world);
            items.push_back(Json{{"id", id},
                                 {"name", npc.draft->definition["identity"]["name"]},
                                 {"revision", npc.draft->revision},
                                 {"liveRecordSha256", liveSha(npc)},
                                 {"status", statusOf(npc)},
                                 {"changedFields", changedFields(npc.live, npc.draft->definition)},
                                 {"issues", check.issues},
                                 {"draft", draftJson(id, npc)}});
        }
        const std::string archive = c.world.tree.contains("config/npc.dat") ? c.world.tree.at("config/npc.dat") : "";
        // The archive digest is taken over the JSON text of the snapshot, and the game server
        // state is a fixed text.
        return Reply::ok({{"ok", true},
                          {"liveArchiveSha256", sha256Hex(c.world.snapshotOf("config/npc.dat").dump())},
                          {"count", items.size()},
                          {"items", items},
                          {"runtime", {{"game_server", "running"}, {"npc_archive_blob", archive}}}});
    });
    routes.get(kNpcs + R"(/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        auto it = c.world.npcs.find(id);
        if (it == c.world.npcs.end()) return Reply::error(404, "NPC " + std::to_string(id) + " does not exist.");
        return Reply::ok(detailJson(c.world, id, it->second));
    });
    // Tries a candidate without storing anything; the draft and the live record stay as they are.
    routes.post(kNpcs + R"(/(\d+)/validate)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        auto it = c.world.npcs.find(id);
        if (it == c.world.npcs.end()) return Reply::error(404, "NPC " + std::to_string(id) + " does not exist.");
        const NpcEntry& npc = it->second;
        Json candidate;
        Json syntax = nullptr;
        if (auto parsed = candidateOf(c.body)) {
            candidate = *parsed;
        } else if (c.body.contains("toml") && c.body["toml"].is_string()) {
            syntax = parsed.error().body["error"];  // a TOML text that does not parse is a finding, not a refusal
            // The live definition takes the place of the unreadable text, so the reply still has
            // all its parts.
            candidate = npc.live;
        } else {
            return parsed.error();
        }
        NpcCheck check = checkNpcDefinition(candidate, c.world);
        // This must come before ok() is read below. The live definition may pass the check, and
        // only this added error makes the answer negative.
        if (!syntax.is_null()) check.issues.push_back(Json{{"path", "toml"}, {"code", "syntax"}, {"severity", "error"}, {"message", syntax}});
        const std::string toml = canonicalToml(check.definition);
        const std::string record = encodeNpcRecord(check.definition);
        return Reply::ok({{"ok", check.ok()},
                          {"id", id},
                          {"definition", check.definition},
                          {"liveDefinition", npc.live},
                          {"canonicalToml", toml},
                          {"canonicalSha256", sha256Hex(toml)},
                          {"liveRecordSha256", liveSha(npc)},
                          {"patchedRecordSha256", sha256Hex(record)},
                          {"encodedSize", record.size()},
                          {"changedFields", changedFields(npc.live, check.definition)},
                          {"issues", check.issues}});
    });
    routes.put(kNpcs + R"(/(\d+))", StaffNeed::dataTools, saveNpc);
    routes.del(kNpcs + R"(/(\d+)/staging)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t id = pathNumber(c.req);
        auto it = c.world.npcs.find(id);
        if (it == c.world.npcs.end()) return Reply::error(404, "NPC " + std::to_string(id) + " does not exist.");
        // If there is no draft, the revision to name is that of the live record; the reset then
        // changes nothing and the reply is the usual detail.
        if (auto refusal = revisionRefusal(c.body, it->second, id, true)) return *refusal;
        it->second.draft.reset();
        return Reply::ok(detailJson(c.world, id, it->second));
    });
}

}  // namespace halvo::devservice
