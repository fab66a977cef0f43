// The staff tools' registration and their test control under /_dev/staff/:
// the record of received requests, the online player count the CFG gate
// reads, plan expiry, a world reset, a summary of the world's fixtures, and
// model files written by the encoder with the geometry a decoder must read
// back from them.
#include <charconv>
#include <map>

#include "staff_api.hpp"
#include "staff_text.hpp"

#ifndef HALVO_DEVSERVICE_SEED_DIR
// This fallback is a relative path, so it resolves against the process's working directory. A
// build that defines the macro itself takes precedence.
#define HALVO_DEVSERVICE_SEED_DIR "seed"
#endif

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

// Reads the whole text as a decimal int or gives nothing. std::from_chars skips no blanks and
// takes a minus but no plus, so "-3" gives -3 while "", " 3", "+3" and 99999999999 (too large for
// an int) give nullopt.
std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "12a" parses as 12 without an error code, but
    // stops at the "a".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One model to encode, as parseSample fills it in. The shape and seed defaults stay when the
// caller leaves those texts empty; the layout is overwritten on every successful parse.
struct Sample {
    ModelLayout layout = ModelLayout::old;
    std::string shape = "box";
    std::uint64_t seed = 1;
    ModelFlags flags;
};

// "flags" of a model sample: a comma-separated list of textures, alpha,
// priorities (one per triangle), priority=N, triangle_skins, vertex_skins,
// animaya, face_textures, extra_block, type_one, textured=N, padding=N.
std::optional<Sample> parseSample(const std::string& layout, const std::string& flags, const std::string& shape,
                                  const std::string& seed, std::string& error) {
    auto parsed = parseLayout(layout);
    if (!parsed) {
        error = "layout must be old, type1, type2 or type3";
        return std::nullopt;
    }
    Sample s;
    s.layout = *parsed;
    // The shape name is not checked here; sampleJson answers 400 when sampleGeometry does not know
    // it.
    if (!shape.empty()) s.shape = shape;
    if (!seed.empty()) {
        auto n = number(seed);
        if (!n) {
            error = "seed must be a whole number";
            return std::nullopt;
        }
        // A negative seed is accepted and wraps in the cast: -1 becomes 18446744073709551615,
        // which is also the seed the reply shows.
        s.seed = static_cast<std::uint64_t>(*n);
    }
    std::string_view rest = flags;
    while (!rest.empty()) {
        // Each pass cuts one item off the front. "textures,textured=2" gives "textures", then
        // finds no comma, takes "textured=2" and leaves rest empty, which ends the loop.
        const auto comma = rest.find(',');
        const std::string item(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Doubled, leading and trailing commas are harmless, and an empty flag list leaves the
        // ModelFlags defaults.
        if (item.empty()) continue;
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        int value = 0;
        const bool hasValue = eq != std::string::npos;
        if (hasValue) {
            // The value is read before the key is looked up, so "foo=x" is reported as needing a
            // number, not as unknown. Only the first "=" splits, so "priority=3=4" fails on "3=4".
            auto n = number(item.substr(eq + 1));
            if (!n) {
                error = "flag " + key + " needs a whole number";
                return std::nullopt;
            }
            value = *n;
        }
        // Flags apply from left to right and a later one overwrites an earlier one:
        // "priorities,priority=7" ends with 7, "priority=7,priorities" with 255. A switch such as
        // "textures" ignores a value given to it.
        ModelFlags& f = s.flags;
        if (key == "textures") f.useTextures = true;
        else if (key == "alpha") f.useAlpha = true;
        else if (key == "priorities") f.priority = 255;
        else if (key == "priority" && hasValue) f.priority = value;
        else if (key == "triangle_skins") f.useTriangleSkins = true;
        else if (key == "vertex_skins") f.useVertexSkins = true;
        else if (key == "animaya") f.useAnimaya = true;
        else if (key == "face_textures") f.useFaceTextures = true;
        else if (key == "extra_block") f.extraBlock = true;
        else if (key == "type_one") f.typeOneTriangles = true;
        else if (key == "textured" && hasValue) f.texturedTriangles = value;
        else if (key == "padding" && hasValue) f.vertexSkinPadding = value;
        else {
            // A bare "priority", "textured" or "padding" also ends up here, because those keys
            // match only together with a value.
            error = "unknown flag " + item;
            return std::nullopt;
        }
    }
    return s;
}

// The sample's file and what decoding it must give; the encoder's own
// decoder reads the file back first, so a sample never contradicts itself.
std::expected<Json, Reply> sampleJson(const Sample& s, const std::string& flags) {
    // The reply code tells who has to act: 400 for an unknown shape, 422 for a layout and flag
    // combination the encoder refuses, 500 when encoder and decoder disagree.
    auto geometry = sampleGeometry(s.shape, s.seed);
    if (!geometry) return std::unexpected(Reply::error(400, "shape must be humanoid, box, cylinder, pyramid, sphere or empty"));
    auto bytes = encodeModel(s.layout, *geometry, s.flags);
    if (!bytes) return std::unexpected(Reply::error(422, "The encoder cannot write this sample: " + bytes.error()));
    // The expectation is worked out from the geometry and flags, not from the encoded bytes, which
    // is what makes the comparison below a real check. Both sides are compared as JSON, so only
    // what decodedJson writes out is covered.
    const Json expected = decodedJson(expectedDecode(s.layout, *geometry, s.flags));
    auto decoded = decodeModel(*bytes);
    if (!decoded || decodedJson(*decoded) != expected)
        return std::unexpected(Reply::error(500, "The model encoder's self-check failed for this sample."));
    // The flags are echoed as the caller wrote them, and size counts the raw bytes before base64.
    return Json{{"layout", layoutName(s.layout)},
                {"flags", flags},
                {"shape", s.shape},
                {"seed", s.seed},
                {"size", bytes->size()},
                {"base64", base64Encode(*bytes)},
                {"trailer", modelTrailer(*bytes)},
                {"expected", expected}};
}

// Every layout with the flag sets that change what its decoder must do.
const std::vector<std::pair<std::string, std::string>>& sampleMatrix() {
    // Built once, on the first call, by the lambda invoked in place; the returned reference stays
    // valid for the rest of the program.
    static const std::vector<std::pair<std::string, std::string>> matrix = [] {
        std::vector<std::pair<std::string, std::string>> m;
        const std::vector<std::string> common = {"",
                                                 "priority=7",
                                                 "priorities,triangle_skins,vertex_skins",
                                                 "textures,textured=2,alpha",
                                                 "type_one,priority=3",
                                                 "textures,textured=3,alpha,priorities,triangle_skins,vertex_skins"};
        // Six common flag sets for four layouts make 24 rows; the seven layout-specific rows below
        // bring the matrix to 31.
        for (const char* layout : {"old", "type1", "type2", "type3"}) {
            for (const auto& flags : common) m.emplace_back(layout, flags);
        }
        m.emplace_back("type1", "extra_block,priorities,triangle_skins,vertex_skins,textures,textured=1");
        m.emplace_back("type1", "textures");  // the two-byte block needs textured triangles too
        m.emplace_back("type2", "animaya,vertex_skins,padding=3");
        m.emplace_back("type2", "padding=4");  // a vertex skin block that is not decoded
        m.emplace_back("type3", "face_textures,animaya,textures,textured=3,vertex_skins,padding=2");
        m.emplace_back("type3", "face_textures,priority=200,triangle_skins");
        m.emplace_back("type3", "padding=5");
        return m;
    }();
    return matrix;
}

// Takes no lock itself: the caller must hold the service's mutex while the world is read.
Json worldSummary(const StaffWorld& w) {
    // Covers the kinds that keep live and staged records together; staged interfaces sit in a
    // container of their own and are counted directly.
    auto staged = [](const RecordKind& k) { return k.staged.size(); };
    Json layouts = Json::object();
    for (const auto& [id, model] : w.models) {
        if (model.generated) continue;  // the large world's: reading each would make it
        const Json trailer = modelTrailer(model.bytes);
        // A model without a readable trailer is still listed, under "unreadable", so that damaged
        // fixtures show up in the summary.
        const std::string key = trailer.is_null() ? "unreadable" : trailer["format"].get<std::string>();
        if (!layouts.contains(key)) layouts[key] = Json::array();
        // At most eight ids are kept per layout, as examples. The full number, generated models
        // included, is in counts.models.
        if (layouts[key].size() < 8) layouts[key].push_back(id);
    }
    Json archives = Json::array();
    for (const auto& [n, a] : w.animArchives) archives.push_back(n);
    return Json{{"counts",
                 {{"items", w.items.live.size()},
                  {"locs", w.locs.live.size()},
                  {"seqs", w.seqs.live.size()},
                  {"npcs", w.npcs.size()},
                  {"models", w.models.size()},
                  {"interfaces", w.interfaces.size()},
                  {"textures", w.textures.size()},
                  {"media_sprites", w.mediaSprites.size()},
                  {"sprite_groups", w.spriteGroups.size()},
                  {"reference_objects", w.referenceObjects.size()},
                  {"reference_models", w.referenceModels.size()},
                  {"cfg_items", w.cfg.at("item").entries.size()},
                  {"cfg_npcs", w.cfg.at("npc").entries.size()},
                  {"commits", w.commits.size()},
                  {"plans", w.plans.size()}}},
                {"staged", {{"items", staged(w.items)}, {"locs", staged(w.locs)}, {"seqs", staged(w.seqs)},
                            {"interfaces", w.stagedInterfaces.size()}}},
                {"models_by_layout", layouts},
                {"anim_archives", archives},
                {"online", {{"available", w.online.available}, {"count", w.online.count}, {"error", w.online.error}}},
                {"head", w.head()}};
}

}  // namespace

// Each handler that needs the service captures the shared_ptr by value, so the service lives as
// long as the handlers do. Handlers touch service->world only while holding service->mu; the
// request record is used without that mutex.
void registerStaffControl(httplib::Server& server, std::shared_ptr<StaffService> service) {
    server.Get("/_dev/staff/requests", [service](const Request& req, Response& res) {
        // An absent or non-numeric since or limit quietly falls back to 0 or 100 instead of being
        // refused.
        const std::uint64_t since = number(req.get_param_value("since")).value_or(0);
        const std::size_t limit = static_cast<std::size_t>(number(req.get_param_value("limit")).value_or(100));
        send(res, Reply::ok(service->requests.list(since, limit, req.get_param_value("path"))));
    });
    server.Delete("/_dev/staff/requests", [service](const Request&, Response& res) {
        service->requests.clear();
        send(res, Reply::ok({{"ok", true}}));
    });

    server.Get("/_dev/staff/online", [service](const Request&, Response& res) {
        // The lock is held until the handler returns, because o refers into the world while the
        // reply is built.
        std::lock_guard lock(service->mu);
        const OnlineGate& o = service->world.online;
        send(res, Reply::ok({{"available", o.available}, {"count", o.count}, {"error", o.error}}));
    });
    server.Post("/_dev/staff/online", [service](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        // Starts from a fresh gate, not the current one, so a post replaces everything: sending
        // {"count": 5} and then {"available": false} puts the count back to its default.
        OnlineGate o;
        if (body->contains("count")) {
            // The type test must come first, since get would convert or throw on other types. 3.0,
            // "5" and true are all refused.
            if (!(*body)["count"].is_number_integer() || (*body)["count"].get<std::int64_t>() < 0)
                return send(res, Reply::error(400, "count must be a whole number of 0 or more"));
            o.count = (*body)["count"].get<std::int64_t>();
        }
        if (body->contains("available")) {
            if (!(*body)["available"].is_boolean()) return send(res, Reply::error(400, "available must be true or false"));
            o.available = (*body)["available"].get<bool>();
        }
        o.error = field(*body, "error");
        if (!o.available && o.error.empty()) o.error = "the game server did not answer the player count";
        // Locked only after the whole body has been checked, so a refused post leaves the gate
        // unchanged.
        std::lock_guard lock(service->mu);
        service->world.online = o;
        send(res, Reply::ok({{"available", o.available}, {"count", o.count}, {"error", o.error}}));
    });

    server.Get("/_dev/staff/plans", [service](const Request&, Response& res) {
        std::lock_guard lock(service->mu);
        Json plans = Json::array();
        // The expired value is the stored flag, not a comparison of expires_at with the clock. The
        // token is left out of the reply.
        for (const auto& [token, plan] : service->world.plans)
            plans.push_back(Json{{"area", plan.area}, {"expires_at", rfc3339(plan.expiresAt)}, {"expired", plan.expired}});
        send(res, Reply::ok({{"plans", plans}}));
    });
    server.Post("/_dev/staff/plans/expire", [service](const Request&, Response& res) {
        std::lock_guard lock(service->mu);
        // Plans are flagged and kept, so they still appear in the list with their expiry time
        // unchanged. The number returned includes plans that were already expired.
        for (auto& [token, plan] : service->world.plans) plan.expired = true;
        send(res, Reply::ok({{"expired", service->world.plans.size()}}));
    });

    server.Post("/_dev/staff/reset", [service](const Request&, Response& res) {
        const TimePoint now = service->state.with([](ServiceData& data) { return data.now(); });
        // The new world is built before the mutex is taken, so other requests go on using the old
        // one meanwhile, and a failed build leaves it in place.
        auto world = buildStaffWorld(service->seedDir, now, service->size);
        if (!world) return send(res, Reply::error(500, world.error()));
        {
            std::lock_guard lock(service->mu);
            service->world = std::move(*world);
        }
        service->requests.clear();
        send(res, Reply::ok({{"ok", true}}));
    });

    server.Get("/_dev/staff/world", [service](const Request&, Response& res) {
        std::lock_guard lock(service->mu);
        send(res, Reply::ok(worldSummary(service->world)));
    });

    server.Get("/_dev/staff/model-sample", [](const Request& req, Response& res) {
        // Read from the raw query: flag values hold "=", which httplib's
        // parameter split cuts off.
        std::map<std::string, std::string> q;
        // When a key is repeated, the last value wins. Keys that are absent read as empty strings
        // below, which parseSample takes as "use the default" for shape, seed and flags.
        for (auto& [key, value] : queryPairs(queryOf(req.target))) q[key] = value;
        std::string error;
        auto sample = parseSample(q["layout"], q["flags"], q["shape"], q["seed"], error);
        if (!sample) return send(res, Reply::error(400, error));
        auto out = sampleJson(*sample, q["flags"]);
        send(res, out ? Reply::ok(*out) : out.error());
    });
    server.Get("/_dev/staff/model-samples", [](const Request& req, Response& res) {
        // Leaving shape out gives humanoid, while an empty "shape=" reaches parseSample as an
        // empty text and gives box.
        const std::string shape = req.has_param("shape") ? req.get_param_value("shape") : "humanoid";
        Json samples = Json::array();
        for (const auto& [layout, flags] : sampleMatrix()) {
            std::string error;
            auto sample = parseSample(layout, flags, shape, "7", error);
            // Layout, flags and seed come from this file, so a refusal here is a server error. A
            // bad shape from the caller passes this point and comes back from sampleJson as a 400
            // on the first row.
            if (!sample) return send(res, Reply::error(500, error));
            auto out = sampleJson(*sample, flags);
            if (!out) return send(res, out.error());
            samples.push_back(std::move(*out));
        }
        // The empty shape is added once per layout without flags, so a full reply holds 31 + 4 =
        // 35 samples.
        for (const char* layout : {"old", "type1", "type2", "type3"}) {
            std::string error;
            // The result is dereferenced unchecked, so these four names must remain ones that
            // parseLayout accepts.
            auto out = sampleJson(*parseSample(layout, "", "empty", "1", error), "");
            if (!out) return send(res, out.error());
            samples.push_back(std::move(*out));
        }
        send(res, Reply::ok({{"samples", samples}}));
    });
}

std::expected<std::shared_ptr<StaffService>, std::string> registerStaff(Routes& serviceRoutes, httplib::Server& controlServer,
                                                                        DevState& state, const std::filesystem::path& dataDir,
                                                                        WorldSize size) {
    std::filesystem::path seedDir = dataDir / "staff";
    // A staff directory in the data directory wins over the built-in seed. The choice is stored in
    // the service, and a later reset rebuilds from the same place.
    if (!std::filesystem::is_directory(seedDir)) seedDir = std::filesystem::path(HALVO_DEVSERVICE_SEED_DIR) / "staff";
    const TimePoint now = state.with([](ServiceData& data) { return data.now(); });
    auto world = buildStaffWorld(seedDir, now, size);
    // Returns before any route is registered, so a failed build leaves both servers as they were.
    if (!world) return std::unexpected("the game-data world is not served: " + world.error());
    auto service = std::make_shared<StaffService>(state, seedDir, std::move(*world), size);
    // This object ends with the function, so a handler registered through it must not keep a
    // reference to it; the shared service is what outlives the call.
    StaffRoutes routes(serviceRoutes, service);
    registerStaffRepack(routes, serviceRoutes, service);
    registerStaffSprites(routes);
    registerStaffCache(routes);
    registerStaffNpcs(routes);
    registerStaffTextures(routes);
    registerStaffDefinitions(routes);
    registerStaffDeploy(routes);
    registerStaffStores(routes);
    registerStaffDrops(routes);
    registerStaffServer(routes, controlServer, service);
    // Any other staff path: recorded, then 404 like the rest of the API.
    auto notFound = [](StaffCall&) -> StaffReply { return Reply::error(404, "Not found."); };
    // These patterns cover every path under the prefix, so they stay behind the specific routes:
    // where the first match wins, registering them earlier would answer 404 for real calls.
    routes.get("/api/launcher/admin/.*", StaffNeed::none, notFound);
    routes.post("/api/launcher/admin/.*", StaffNeed::none, notFound);
    routes.put("/api/launcher/admin/.*", StaffNeed::none, notFound);
    routes.del("/api/launcher/admin/.*", StaffNeed::none, notFound);
    registerStaffControl(controlServer, service);
    registerStaffRepackControl(controlServer, service);
    return service;
}

}  // namespace halvo::devservice
