// Sprite groups: the indexed groups with their PNG frames, and the draft
// workflow of one group (save pinned to a revision, import, export,
// preview, publish, discard). A draft whose source changed since it was
// saved is in conflict until it is discarded or saved again.
#include "staff_sprites.hpp"

#include <algorithm>

#include "images.hpp"
#include "staff_api.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

namespace {

// Serves the staff routes for sprite groups and fills the world with generated groups to serve. A
// handler finds its group by the key in the path and works on it in place. Most reads go through
// workingDocument, which prefers the draft over the live document; saves and imports go through
// saveDraft, which ties the draft to the current source revision. Publishing turns the draft into
// the live document and gives the group a new source revision. The PNG frames are set when a group
// is built, and no route here changes them. The handlers take no lock themselves, so the world's
// lock must be held while they run.
const std::string kGroups = std::string(kAdminCache) + "/sprite-groups";
// Captures one path segment without a slash as matches[1], where findGroup reads it. A further
// capture in a route, such as the frame number, is therefore matches[2].
const std::string kKey = R"(([^/]+))";

// A frame: a small picture of its own colour and size.
std::string framePng(int width, int height, std::uint32_t seed) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* px = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
            // Opaque inside a filled disc around the centre, transparent outside it. At 24x24 the
            // limit is 576 / 5 = 115, so a pixel 10 above the centre (100) is opaque and one 11
            // above (121) is not.
            const bool ring = (x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2) <
                              (width * width) / 5;
            // The casts keep the low eight bits, so large seeds wrap around instead of saturating.
            px[0] = static_cast<std::uint8_t>(seed * 53 + x * 7);
            px[1] = static_cast<std::uint8_t>(seed * 97 + y * 5);
            px[2] = static_cast<std::uint8_t>(seed * 31 + 80);
            px[3] = ring ? 255 : 0;
        }
    }
    return rgbaPng(width, height, rgba);
}

// Lists the frame indices, [0,1,2] for three frames. They are counted from the stored PNGs, so a
// draft that lists other frames does not change them.
Json frameInfo(const SpriteGroup& g) {
    Json frames = Json::array();
    for (std::size_t i = 0; i < g.frames.size(); ++i) frames.push_back(static_cast<std::int64_t>(i));
    return frames;
}

// Hashes the document together with the source revision, so a change to either one yields a new
// revision.
std::string liveRevision(const SpriteGroup& g) { return shortSha("sprite|" + g.document.dump() + "|" + g.sourceRevision); }

// The revision a client must send back to save. With a draft it is the draft's own, so each save
// that alters the draft makes the revision handed out before it stale.
std::string revisionOf(const SpriteGroup& g) { return g.draft ? g.draftRevision : liveRevision(g); }

std::string statusOf(const SpriteGroup& g) {
    if (!g.draft) return "";
    return g.draftBase == g.sourceRevision ? "draft" : "conflict";
}

// The reference points into the group and dies when the draft is replaced or reset; copy the
// document before calling saveDraft.
const Json& workingDocument(const SpriteGroup& g) { return g.draft ? *g.draft : g.document; }

std::string tomlOf(const SpriteGroup& g) {
    const Json& doc = workingDocument(g);
    // Dumping the name as JSON adds its quotes and escapes; a missing name becomes "". The first
    // built-in group gives key = "5_0_0", name = "compass" and frames = 3.
    std::string toml = "[group]\nkey = \"" + g.key() + "\"\nname = " + doc.value("name", Json("")).dump() +
                       "\nframes = " + std::to_string(g.frames.size()) + "\n";
    return toml;
}

Json detailJson(const SpriteGroup& g) {
    return Json{{"document", workingDocument(g)}, {"revision", revisionOf(g)}, {"status", statusOf(g)},
                {"key", g.key()},                 {"toml", tomlOf(g)},          {"frames", frameInfo(g)}};
}

// Sizes come from the working document, so a saved draft's sizes show in the list before it is
// published. For compass the widths 24, 26, 28 and heights 24, 25, 26 give 28 and 26.
Json listItem(const SpriteGroup& g) {
    int maxWidth = 0, maxHeight = 0;
    for (const auto& f : workingDocument(g)["frames"]) {
        maxWidth = std::max(maxWidth, f.value("width", 0));
        maxHeight = std::max(maxHeight, f.value("height", 0));
    }
    Json item{{"key", g.key()},       {"idx", g.idx},   {"archive", g.archive}, {"file", g.file},
              {"frames", g.frames.size()}, {"maxWidth", maxWidth}, {"maxHeight", maxHeight}};
    // Without a draft the status key is left out altogether, whereas detailJson sends it as an
    // empty string.
    if (std::string status = statusOf(g); !status.empty()) item["status"] = status;
    return item;
}

// Returns a pointer to the group inside the world's map, so edits through it persist. On nullptr
// the 404 is already in error and the caller must return it.
SpriteGroup* findGroup(StaffCall& c, Reply& error) {
    const std::string key = c.req.matches[1];
    auto it = c.world.sprites.groups.find(key);
    if (it == c.world.sprites.groups.end()) {
        error = Reply::error(404, "Sprite group " + key + " does not exist.");
        return nullptr;
    }
    return &it->second;
}

// Setting the base to the current source revision is what ends a conflict when a draft is saved
// again. The hash reads g.draft because document has been moved from, and it needs draftBase set
// first.
void saveDraft(SpriteGroup& g, Json document) {
    g.draft = std::move(document);
    g.draftBase = g.sourceRevision;
    g.draftRevision = shortSha("draft|" + g.draft->dump() + "|" + g.draftBase);
}

}  // namespace

// Joins the three numbers with underscores, as in "5_12_3", which keeps the key within one path
// segment.
std::string SpriteGroup::key() const { return std::to_string(idx) + "_" + std::to_string(archive) + "_" + std::to_string(file); }

SpriteWorld::SpriteWorld() {
    struct Seed {
        int idx;
        std::int64_t archive, file;
        const char* name;
        int frames, width, height;
    };
    static constexpr Seed kSeeds[] = {
        {5, 0, 0, "compass", 3, 24, 24},     {5, 1, 0, "mapscene", 1, 16, 16},   {5, 12, 3, "headicons", 4, 20, 20},
        {4, 10, 2, "hitmarks", 2, 18, 14},   {5, 100, 1, "mapfunction", 2, 15, 15}, {4, 7, 0, "cross", 4, 16, 16},
        {5, 33, 12, "scrollbar", 2, 16, 16}, {4, 2, 9, "runes", 3, 22, 22},
    };
    std::uint32_t seed = 1;
    for (const Seed& s : kSeeds) {
        SpriteGroup g;
        g.idx = s.idx;
        g.archive = s.archive;
        g.file = s.file;
        Json frames = Json::array();
        for (int i = 0; i < s.frames; ++i) {
            // Each further frame is two wider and one taller than the one before, so a group holds
            // frames of different sizes: compass has 24x24, 26x25 and 28x26.
            const int w = s.width + i * 2, h = s.height + i;
            // The seed runs on across groups, so inserting a group in kSeeds recolours the frames
            // of those after it.
            g.frames.push_back(framePng(w, h, seed++));
            frames.push_back(Json{{"index", i}, {"width", w}, {"height", h}, {"offsetX", 0}, {"offsetY", 0}});
        }
        g.document = Json{{"name", s.name}, {"frames", std::move(frames)}};
        g.sourceRevision = "src-" + g.key() + "-1";
        // std::move only casts here, so key() still reads an intact group before emplace moves it
        // into the map.
        groups.emplace(g.key(), std::move(g));
    }
}

void addGeneratedSpriteGroups(SpriteWorld& world, std::int64_t sprites) {
    constexpr std::int64_t kFramesPerGroup = 5;
    // Rounds the number of groups up and lets the last one run short: 12 sprites make groups of 5,
    // 5 and 2. Zero or less adds nothing.
    for (std::int64_t n = 0; n * kFramesPerGroup < sprites; ++n) {
        SpriteGroup g;
        g.idx = 5;
        // Sixteen files per archive, so n = 20 becomes 5_1001_4. Starting at 1000 keeps clear of
        // the built-in groups, whose archives end at 100; emplace would drop a group whose key is
        // taken.
        g.archive = 1000 + n / 16;
        g.file = n % 16;
        Json frames = Json::array();
        const std::int64_t count = std::min(kFramesPerGroup, sprites - n * kFramesPerGroup);
        for (std::int64_t i = 0; i < count; ++i) {
            // Both sides stay within 8 to 15 pixels: n = 2, i = 1 gives 11 by 15.
            const int w = 8 + static_cast<int>((n + i) % 8), h = 8 + static_cast<int>((n * 3 + i) % 8);
            g.frames.push_back(framePng(w, h, static_cast<std::uint32_t>(1000 + n * kFramesPerGroup + i)));
            frames.push_back(Json{{"index", i}, {"width", w}, {"height", h}, {"offsetX", 0}, {"offsetY", 0}});
        }
        g.document = Json{{"name", "icons_" + std::to_string(n)}, {"frames", std::move(frames)}};
        g.sourceRevision = "src-" + g.key() + "-1";
        world.groups.emplace(g.key(), std::move(g));
    }
}

void registerStaffSprites(StaffRoutes& routes) {
    routes.get(kGroups, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        auto p = paging(c.req, error);
        if (!p) return error;
        const std::string search = c.req.get_param_value("search");
        std::vector<Json> entries;
        std::int64_t n = 0;
        for (const auto& [key, g] : c.world.sprites.groups) {
            // Matches part of the key or the live name, so a name changed only in a draft is not
            // found yet. Results keep the map's text order, which puts 5_100_1 before 5_12_3.
            if (search.empty() || key.find(search) != std::string::npos ||
                searchMatches(search, -1, g.document.value("name", "")))
                entries.push_back(listItem(g));
            ++n;
        }
        return Reply::ok(pageJson(entries, *p));
    });
    routes.get(kGroups + "/" + kKey, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        return g ? Reply::ok(detailJson(*g)) : StaffReply(error);
    });
    routes.get(kGroups + "/" + kKey + R"(/frame/(\d+)\.png)", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        const std::int64_t frame = pathNumber(c.req, 2);
        // Frames count from 0, so a group of three serves 0 to 2. The range check must precede the
        // cast to an unsigned index.
        if (frame < 0 || frame >= static_cast<std::int64_t>(g->frames.size()))
            return Reply::error(404, "Frame " + std::to_string(frame) + " of " + g->key() + " does not exist.");
        return StaffReply::bytes("image/png", g->frames[static_cast<std::size_t>(frame)]);
    });
    routes.get(kGroups + "/" + kKey + "/targets", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        Json targets = Json::array();
        // Offers at most two targets, numbered from archive * 10: hitmarks in archive 10 gives 100
        // and 101.
        for (std::size_t i = 0; i < g->frames.size() && i < 2; ++i)
            targets.push_back(Json{{"id", g->archive * 10 + static_cast<std::int64_t>(i)},
                                   {"name", g->document.value("name", "") + " #" + std::to_string(i)}});
        return Reply::ok(Json{{"key", g->key()}, {"targets", std::move(targets)}});
    });
    routes.put(kGroups + "/" + kKey, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        if (!c.body.contains("document") || !c.body["document"].is_object())
            return Reply::error(422, "The group document is missing.");
        // Two editors who opened the same revision cannot both save different documents: the first
        // save changes the revision and the second gets the 409.
        if (field(c.body, "revision") != revisionOf(*g))
            return Reply::error(409, "The sprite group changed since it was opened (revision " + revisionOf(*g) + ").");
        saveDraft(*g, c.body["document"]);
        return Reply::ok(Json{{"revision", g->draftRevision}, {"status", statusOf(*g)}});
    });
    routes.post(kGroups + "/" + kKey + "/import", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        Json document;
        // A project object wins over archive, and archive over binary. A project that is not an
        // object falls through to the other two.
        if (c.body.contains("project") && c.body["project"].is_object()) {
            document = c.body["project"];
        } else {
            const char* kind = c.body.contains("archive") ? "archive" : c.body.contains("binary") ? "binary" : nullptr;
            if (!kind) return Reply::error(422, "Nothing to import: send project, archive or binary.");
            auto bytes = base64Decode(field(c.body, kind));
            if (!bytes) return Reply::error(422, std::string("The ") + kind + " is not valid Base64.");
            // These four bytes open a ZIP's first local file header, so an archive without
            // entries, which starts differently, is refused too.
            if (std::string(kind) == "archive" && !bytes->starts_with("PK\x03\x04"))
                return Reply::error(422, "The archive is not a ZIP file.");
            // The bytes are not unpacked. The draft is a copy of the working document plus a note
            // of the kind and decoded size, and a later import of this sort overwrites that note.
            document = workingDocument(*g);
            document["imported"] = Json{{"kind", kind}, {"bytes", bytes->size()}};
        }
        // Passed as a copy because the reply below still sends the document.
        saveDraft(*g, document);
        return Reply::ok(Json{{"document", document}, {"revision", g->draftRevision}, {"status", statusOf(*g)}});
    });
    routes.post(kGroups + "/" + kKey + "/export", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        const std::string format = field(c.body, "format").empty() ? "json" : field(c.body, "format");
        // Sends only the first stored frame, whatever the draft says; the JSON export sends the
        // draft if there is one.
        if (format == "png") {
            return Reply::ok(Json{{"fileName", "group_" + g->key() + "_frame0.png"}, {"data", base64Encode(g->frames[0])}});
        }
        if (format != "json") return Reply::error(422, "format must be json or png.");
        return Reply::ok(Json{{"fileName", "group_" + g->key() + ".json"},
                              {"data", base64Encode(workingDocument(*g).dump(2))}});
    });
    routes.post(kGroups + "/" + kKey + "/preview", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        if (!g->draft) return Reply::error(409, "Sprite group " + g->key() + " has no draft.");
        // The change count is 0 or 1 for the whole document. Json keeps object keys sorted, so a
        // draft that differs only in key order counts as unchanged.
        return Reply::ok(Json{{"key", g->key()},
                              {"status", statusOf(*g)},
                              {"changes", g->draft->dump() != g->document.dump() ? 1 : 0},
                              {"path", "sprites/" + g->key() + ".toml"}});
    });
    // The one route here that needs the deploy right, since it replaces the live document.
    routes.post(kGroups + "/" + kKey + "/publish", StaffNeed::deploy, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        if (!g->draft) return Reply::error(409, "Sprite group " + g->key() + " has no draft.");
        if (statusOf(*g) == "conflict")
            return Reply::error(409, "The source of " + g->key() + " changed since the draft was saved.");
        // The order matters: the draft is moved out before it is reset, and the new source
        // revision is hashed from the document just put in place.
        g->document = std::move(*g->draft);
        g->draft.reset();
        g->sourceRevision = "pub-" + shortSha(g->document.dump());
        return Reply::ok(Json{{"path", "sprites/" + g->key() + ".toml"},
                              {"backup", "backups/sprites/" + g->key() + "-" + g->sourceRevision + ".toml"},
                              {"reload", true}});
    });
    // Succeeds without a draft as well. The revision returned is the live one again, ready for the
    // next save.
    routes.del(kGroups + "/" + kKey + "/draft", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        Reply error;
        SpriteGroup* g = findGroup(c, error);
        if (!g) return error;
        g->draft.reset();
        return Reply::ok(Json{{"status", ""}, {"revision", revisionOf(*g)}});
    });
}

}  // namespace halvo::devservice
