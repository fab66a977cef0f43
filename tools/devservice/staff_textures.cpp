// Texture slots: browsing, the revision-pinned draft (settings and image),
// publication plans and their single-use tokens, and the media sprites the
// interface preview draws.
#include <algorithm>

#include "crypto.hpp"
#include "staff_api.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

namespace {

const std::string kTextures = std::string(kAdminCache) + "/textures";
constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

// This is the token a client must send back before it may change the slot. While a draft exists, a
// change to the live texture does not move it; statusOf detects that case instead.
std::string revisionOf(const Texture& t) { return t.draft ? t.draft->revision : textureLiveRevision(t); }

// A draft goes stale when the live texture changes under it, for instance when restore() puts an
// older file back: the draft stays, but its baseLiveRevision no longer equals the recomputed live
// revision.
std::string statusOf(const Texture& t) {
    if (!t.draft) return "live";
    return t.draft->baseLiveRevision == textureLiveRevision(t) ? "draft" : "stale";
}

// Returns a reference into `t` without copying the image, so `t` must outlive the result. A draft
// without an image of its own falls back to the live one, which may itself be absent.
const std::optional<std::string>& workingPng(const Texture& t) {
    return t.draft && t.draft->png ? t.draft->png : t.png;
}

struct PngHeader {
    int width = 0, height = 0, depth = 0, colourType = 0;
};

// The 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4
// checksum. Width therefore starts at byte 16, height at 20, bit depth at 24 and colour type at
// 25. Nothing past this header is examined.
std::optional<PngHeader> pngHeader(std::string_view png) {
    if (png.size() < 33 || png.substr(0, 8) != "\x89PNG\r\n\x1A\n" || png.substr(12, 4) != "IHDR") return std::nullopt;
    // Reads a big-endian number. The casts keep bytes above 0x7F from turning negative where char
    // is signed: 00 00 00 80 must give 128.
    auto u32 = [&](std::size_t o) {
        return static_cast<int>(static_cast<unsigned char>(png[o]) << 24 | static_cast<unsigned char>(png[o + 1]) << 16 |
                                static_cast<unsigned char>(png[o + 2]) << 8 | static_cast<unsigned char>(png[o + 3]));
    };
    return PngHeader{u32(16), u32(20), static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25])};
}

// Yields null both for an absent image and for bytes whose header can't be read, so a client sees
// one "no image" form.
Json imageJson(const std::optional<std::string>& png) {
    if (!png) return nullptr;
    auto header = pngHeader(*png);
    if (!header) return nullptr;
    // Colour types 0 and 4 both end up as "gray8"; `has_alpha` is what tells them apart, being
    // true for 4 and 6.
    const char* format = header->colourType == 6 ? "rgba8" : header->colourType == 2 ? "rgb8" : header->colourType == 3 ? "indexed8" : "gray8";
    return Json{{"width", header->width},
                {"height", header->height},
                {"source_type", header->colourType},
                {"format", format},
                {"bytes", png->size()},
                {"sha256", sha256Hex(*png)},
                {"has_alpha", header->colourType == 6 || header->colourType == 4}};
}

// Compares whole images byte for byte, so a draft that touches only settings gives false, and a
// first image for a slot without one gives true.
bool imageChanged(const Texture& t) {
    return t.draft && t.draft->png && (!t.png || *t.png != *t.draft->png);
}

// `fields`, `image` and `revision` describe the draft when there is one, while `live_fields` and
// `live_revision` stay on the published state. Save, discard and publish answer with this too, so
// the client receives the revision its next request must carry.
Json detailJson(const StaffWorld& w, std::int64_t slot, const Texture& t) {
    return Json{{"id", slot},
                {"name", t.name},
                {"fields", t.draft ? t.draft->fields : t.fields},
                {"live_fields", t.fields},
                {"schema", w.textureSchema},
                {"image", imageJson(workingPng(t))},
                {"revision", revisionOf(t)},
                {"live_revision", textureLiveRevision(t)},
                {"draft_status", statusOf(t)},
                {"image_changed", imageChanged(t)},
                {"cache_path", "textures/" + std::to_string(slot)},
                {"has_definition", t.hasDefinition}};
}

// Optimistic locking for save, preview and discard: nullopt means go ahead. If two people load
// revision A and the first saves a different draft, the second still sends A and gets 409 instead
// of overwriting that work. Publishing checks the revision stored in its plan instead.
std::optional<Reply> revisionRefusal(const Json& body, const Texture& t, std::int64_t slot) {
    auto it = body.find("revision");
    if (it == body.end() || !it->is_string()) return Reply::error(422, "revision is required.");
    const std::string current = revisionOf(t);
    if (it->get<std::string>() != current)
        return Reply::error(409, "Texture " + std::to_string(slot) + " changed since revision \"" + it->get<std::string>() +
                                     "\" was loaded (now \"" + current + "\"); reload it.");
    return std::nullopt;
}

// The blob digest a cache file would have with `texture` as its content,
// the same way the version history names blobs.
std::string fileDigest(StaffWorld& w, std::int64_t slot, const Texture& texture, const std::string& path) {
    // snapshotOf can only read the world, so the candidate is put into the slot, hashed and
    // swapped out again. The path, newline and 40-digit length must match the blob digest in
    // StaffWorld::commit, or a preview would announce digests that publishing doesn't produce.
    std::optional<Texture> saved;
    if (auto it = w.textures.find(slot); it != w.textures.end()) saved = it->second;
    w.textures[slot] = texture;
    const std::string digest = shortSha(path + "\n" + w.snapshotOf(path).dump(), 40);
    // Only a slot that existed beforehand is put back, so call this for occupied slots;
    // previewTexture has already looked its slot up.
    if (saved) w.textures[slot] = *saved;
    return digest;
}

// Validates everything on local copies and touches the stored texture only at the end, so a
// refused request leaves the old draft as it was.
StaffReply saveTexture(StaffCall& c) {
    const std::int64_t slot = pathNumber(c.req);
    auto it = c.world.textures.find(slot);
    if (it == c.world.textures.end()) return Reply::error(404, "Texture slot " + std::to_string(slot) + " is empty.");
    Texture& t = it->second;
    if (auto refusal = revisionRefusal(c.body, t, slot)) return *refusal;
    // Starts from the drafted settings where they exist, so a request naming one key changes that
    // key and keeps earlier unsaved-to-live edits.
    Json fields = t.draft ? t.draft->fields : t.fields;
    if (auto given = c.body.find("fields"); given != c.body.end() && !given->is_null()) {
        if (!given->is_object()) return Reply::error(422, "fields must map setting keys to whole numbers.");
        for (const auto& [key, value] : given->items()) {
            auto schema = std::ranges::find_if(c.world.textureSchema, [&](const Json& f) { return f["key"] == key; });
            if (schema == c.world.textureSchema.end()) return Reply::error(422, "Unknown texture setting " + key + ".");
            const auto lo = (*schema)["min"].get<std::int64_t>(), hi = (*schema)["max"].get<std::int64_t>();
            // The type test comes first so that the range test reads only whole numbers. Both
            // bounds are inclusive: with min 0 and max 255, 0 and 255 pass while 256 and 1.5 are
            // refused.
            if (!value.is_number_integer() || value.get<std::int64_t>() < lo || value.get<std::int64_t>() > hi)
                return Reply::error(422, "Setting " + key + " must be a whole number from " + std::to_string(lo) + " to " +
                                             std::to_string(hi) + ".");
            fields[key] = value;
        }
    }
    // A request without a new image keeps the one already drafted.
    std::optional<std::string> png = t.draft ? t.draft->png : std::nullopt;
    const std::string dataUrl = field(c.body, "png");
    if (!dataUrl.empty()) {
        if (!dataUrl.starts_with(kPngDataUrl)) return Reply::error(422, "png must be a PNG data URL (data:image/png;base64,...).");
        auto bytes = base64Decode(std::string_view(dataUrl).substr(kPngDataUrl.size()));
        if (!bytes) return Reply::error(422, "The PNG data URL is not valid Base64.");
        auto header = pngHeader(*bytes);
        if (!header) return Reply::error(422, "The image is not a PNG file.");
        // The image must be square as well as of a listed size: 64×128 fails the first test, 32×32
        // the second.
        if (header->width != header->height || (header->width != 64 && header->width != 128))
            return Reply::error(422, "A texture image must be 64×64 or 128×128 pixels, not " + std::to_string(header->width) +
                                         "×" + std::to_string(header->height) + ".");
        png = std::move(*bytes);
    }
    // An image equal to the live one is stored as "no new image". Uploading the live picture is
    // thus a way to undo a drafted image while keeping drafted settings.
    if (png && t.png && *png == *t.png) png.reset();
    // When nothing differs from the live texture the draft is dropped, and the slot reports "live"
    // again rather than an empty draft.
    if (fields == t.fields && !png) {
        t.draft.reset();
    } else {
        // The draft is rebuilt on the current live revision on each save, which is how saving
        // again makes a stale draft publishable.
        TextureDraft d;
        d.fields = fields;
        d.png = png;
        d.baseLiveRevision = textureLiveRevision(t);
        // Derived from content alone, without the save time: saving the same settings and image
        // over the same live texture gives the same revision, so plans made from it remain valid.
        d.revision = shortSha(d.baseLiveRevision + "|" + fields.dump() + "|" + (png ? sha256Hex(*png) : std::string()));
        d.savedAt = c.now;
        t.draft = std::move(d);
    }
    return Reply::ok(detailJson(c.world, slot, t));
}

// Works out what publishing would change and stores it under a token, leaving the texture and its
// draft as they were.
StaffReply previewTexture(StaffCall& c) {
    const std::int64_t slot = pathNumber(c.req);
    auto it = c.world.textures.find(slot);
    if (it == c.world.textures.end()) return Reply::error(404, "Texture slot " + std::to_string(slot) + " is empty.");
    // A copy, because fileDigest overwrites the slot in the world while it hashes.
    const Texture t = it->second;
    if (auto refusal = revisionRefusal(c.body, t, slot)) return *refusal;
    if (!t.draft) return Reply::error(409, "Texture " + std::to_string(slot) + " has no draft to publish.");
    if (statusOf(t) == "stale")
        return Reply::error(409, "The draft of texture " + std::to_string(slot) +
                                     " was made against an older live texture; discard it or save it again.");
    // Must end in the same state as the assignments in publishTexture, since the digests shown to
    // the user are computed from it.
    Texture after = t;
    after.fields = t.draft->fields;
    if (t.draft->png) after.png = t.draft->png;
    after.draft.reset();
    Json operations = Json::array(), changes = Json::array();
    // A key the live texture lacks counts as 0, so drafting 0 for such a key is not listed as a
    // change, while drafting 5 is listed as 0 to 5.
    for (const auto& [key, value] : after.fields.items()) {
        const Json before = t.fields.contains(key) ? t.fields[key] : Json(0);
        if (before != value) changes.push_back(Json{{"field", key}, {"before", before}, {"after", value}});
    }
    // Settings and image are separate files in the history, so a draft that changes only the image
    // yields one operation, for the .png path.
    for (const std::string suffix : {".def", ".png"}) {
        const std::string path = "textures/" + std::to_string(slot) + suffix;
        // The digest the history holds now, or "" when the path isn't in the tree yet.
        const std::string before = c.world.tree.contains(path) ? c.world.tree.at(path) : "";
        const std::string digest = fileDigest(c.world, slot, after, path);
        if (digest == fileDigest(c.world, slot, t, path)) continue;
        const std::size_t bytes = suffix == ".png" ? (after.png ? after.png->size() : 0) : c.world.snapshotOf(path).dump().size();
        operations.push_back(Json{{"path", path}, {"before", before}, {"after", digest}, {"bytes", bytes}});
    }
    const std::string revision = revisionOf(t);
    // The token is left out of this hash, so two previews of an unchanged draft give the same plan
    // hash but separate tokens.
    const std::string planSha = sha256Hex(Json{{"slot", slot}, {"revision", revision}, {"operations", operations}, {"field_changes", changes}}.dump());
    // The plan holds the draft's revision, not its settings or image; publishTexture relies on
    // that revision to know the draft is still the one previewed.
    const std::string token = c.world.newPlan("texture", Json{{"slot", slot}, {"revision", revision}, {"plan_sha256", planSha}, {"operations", operations}}, c.now);
    return Reply::ok({{"id", slot},
                      {"revision", revision},
                      {"plan_token", token},
                      {"plan_sha256", planSha},
                      {"operations", operations},
                      {"field_changes", changes},
                      {"image_changed", imageChanged(t)}});
}

StaffReply publishTexture(StaffCall& c) {
    const std::int64_t slot = pathNumber(c.req);
    auto it = c.world.textures.find(slot);
    if (it == c.world.textures.end()) return Reply::error(404, "Texture slot " + std::to_string(slot) + " is empty.");
    // Confirmation and token presence are checked before takePlan, so a request refused here
    // doesn't use up the plan.
    if (c.body.value("confirm", false) != true) return Reply::error(422, "confirm must be true.");
    const std::string token = field(c.body, "plan_token");
    if (token.empty()) return Reply::error(422, "plan_token is required.");
    // From here on the token is spent: a refusal below means a new preview is needed.
    auto plan = c.world.takePlan(token, "texture", c.now);
    if (!plan) return Reply::error(plan.error().first, plan.error().second);
    const Json& p = plan->payload;
    if (p["slot"] != slot) return Reply::error(409, "The plan belongs to texture " + p["slot"].dump() + ".");
    Texture& t = it->second;
    // Each test catches a different change since the preview: the draft was discarded, it was
    // saved with other content, or the live texture moved. The last needs statusOf because a
    // draft's revision doesn't follow the live texture.
    if (!t.draft || revisionOf(t) != p["revision"] || statusOf(t) != "draft")
        return Reply::error(409, "Texture " + std::to_string(slot) + " changed since the preview; preview again.");
    t.fields = t.draft->fields;
    // A draft without an image means "keep the live one", so an unconditional assignment would
    // delete it.
    if (t.draft->png) t.png = t.draft->png;
    t.draft.reset();
    std::vector<std::string> paths;
    // commit takes its snapshots from the world, so the new fields and image must already be in
    // place.
    for (const auto& op : p["operations"]) paths.push_back(op["path"]);
    c.world.commit(paths, c.account.name, c.account.email, "texture: publish " + t.name, c.now);
    std::string stamp = rfc3339(c.now);
    // Removes the separators from the time, so 03:04:05 becomes 030405 in the backup name.
    std::erase_if(stamp, [](char ch) { return ch == ':' || ch == '-'; });
    return Reply::ok({{"published", true},
                      {"backup", "backups/textures/" + std::to_string(slot) + "-" + stamp + ".tar"},
                      {"plan_sha256", p["plan_sha256"]},
                      {"files", p["operations"]},
                      {"detail", detailJson(c.world, slot, t)}});
}

// The texture list filters the browser offers.
bool filterMatches(const std::string& filter, const Texture& t) {
    if (filter.empty() || filter == "all") return true;
    // Includes stale drafts; "stale" below selects just that subset.
    if (filter == "drafts") return t.draft.has_value();
    if (filter == "stale") return statusOf(t) == "stale";
    if (filter == "images") return t.png.has_value();
    if (filter == "no_image") return !t.png;
    if (filter == "definitions") return t.hasDefinition;
    if (filter == "no_definition") return !t.hasDefinition;
    // The list route refuses unknown names before calling this. A new filter has to be added both
    // here and to the route's `known` set, or it is rejected or matches nothing.
    return false;
}

}  // namespace

void registerStaffTextures(StaffRoutes& routes) {
    routes.get(kTextures, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        auto p = paging(c.req, error, 60, 500);
        if (!p) return error;
        const std::string filter = c.req.get_param_value("filter");
        static const std::set<std::string> known{"", "all", "drafts", "stale", "images", "no_image", "definitions", "no_definition"};
        if (!known.contains(filter))
            return Reply::error(422, "Unknown texture filter \"" + filter +
                                         "\" (use all, drafts, stale, images, no_image, definitions or no_definition).");
        const std::string search = c.req.get_param_value("search");
        std::vector<Json> entries;
        // The map is walked in ascending slot order, so the entries keep a fixed order from one
        // page request to the next.
        for (const auto& [slot, t] : c.world.textures) {
            if (!searchMatches(search, slot, t.name) || !filterMatches(filter, t)) continue;
            entries.push_back(Json{{"id", slot},
                                   {"name", t.name},
                                   {"has_image", t.png.has_value()},
                                   {"has_definition", t.hasDefinition},
                                   {"draft_status", statusOf(t)}});
        }
        return Reply::ok(pageJson(entries, *p));
    });
    routes.get(kTextures + R"(/(\d+))", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t slot = pathNumber(c.req);
        auto it = c.world.textures.find(slot);
        if (it == c.world.textures.end()) return Reply::error(404, "Texture slot " + std::to_string(slot) + " is empty.");
        return Reply::ok(detailJson(c.world, slot, it->second));
    });
    routes.get(kTextures + R"(/(\d+)/image\.png)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t slot = pathNumber(c.req);
        auto it = c.world.textures.find(slot);
        if (it == c.world.textures.end()) return Reply::error(404, "Texture slot " + std::to_string(slot) + " is empty.");
        const std::string live = c.req.get_param_value("live");
        // There is no default: the caller has to say which picture it wants, and an empty value is
        // refused as well.
        if (live != "true" && live != "false") return Reply::error(400, "live must be true or false.");
        // "false" gives the drafted image but falls back to the live one when the draft has none,
        // so both values can return the same picture.
        const auto& png = live == "true" ? it->second.png : workingPng(it->second);
        if (!png) return Reply::error(404, "Texture " + std::to_string(slot) + " has no image.");
        return StaffReply::bytes("image/png", *png);
    });
    routes.put(kTextures + R"(/(\d+))", StaffNeed::dataTools, saveTexture);
    routes.del(kTextures + R"(/(\d+)/draft)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        const std::int64_t slot = pathNumber(c.req);
        auto it = c.world.textures.find(slot);
        if (it == c.world.textures.end()) return Reply::error(404, "Texture slot " + std::to_string(slot) + " is empty.");
        // Discarding needs the current revision too, so nobody throws away a draft that was saved
        // after they loaded the page. With no draft, the reset does nothing and the live detail is
        // returned.
        if (auto refusal = revisionRefusal(c.body, it->second, slot)) return *refusal;
        it->second.draft.reset();
        return Reply::ok(detailJson(c.world, slot, it->second));
    });
    routes.post(kTextures + R"(/(\d+)/preview)", StaffNeed::dataTools, previewTexture);
    // Publishing alone asks for the deploy permission; drafting and previewing need only
    // dataTools.
    routes.post(kTextures + R"(/(\d+)/publish)", StaffNeed::deploy, publishTexture);

    routes.get(std::string(kAdminCache) + "/media-sprites/(.+)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        // The pattern also accepts names containing slashes. The name is used purely as a map key,
        // so it has to equal a stored name exactly.
        const std::string name = c.req.matches[1];
        auto it = c.world.mediaSprites.find(name);
        if (it == c.world.mediaSprites.end()) return Reply::error(404, "There is no media sprite named " + name + ".");
        return StaffReply::bytes("image/png", it->second);
    });
}

}  // namespace halvo::devservice
