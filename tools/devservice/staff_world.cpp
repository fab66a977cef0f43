// The game-data world: shared helpers (version history, plans, file
// snapshots) and the generator that expands seed/staff/world.json.
#include "staff_world.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>

#include "crypto.hpp"
#include "images.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

const Json* RecordKind::working(std::int64_t id) const {
    if (auto it = staged.find(id); it != staged.end()) return &it->second;
    if (auto it = live.find(id); it != live.end()) return &it->second;
    return nullptr;
}

std::string shortSha(std::string_view data, std::size_t length) { return sha256Hex(data).substr(0, length); }

std::string textureLiveRevision(const Texture& t) {
    return shortSha("texture|" + t.fields.dump() + "|" + (t.png ? sha256Hex(*t.png) : std::string("none")) + "|" +
                    (t.hasDefinition ? "def" : "nodef"));
}

std::string cfgRecordRevision(const Json& definition) { return shortSha("cfg|" + definition.dump()); }

namespace {

std::optional<std::int64_t> numberAfter(std::string_view path, std::string_view prefix, std::string_view suffix) {
    if (!path.starts_with(prefix) || !path.ends_with(suffix)) return std::nullopt;
    std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Json recordsJson(const std::map<std::int64_t, Json>& records) {
    Json out = Json::object();
    for (const auto& [id, fields] : records) out[std::to_string(id)] = fields;
    return out;
}

std::map<std::int64_t, Json> recordsFrom(const Json& snapshot) {
    std::map<std::int64_t, Json> out;
    if (!snapshot.is_object()) return out;
    for (const auto& [key, value] : snapshot.items()) out[std::stoll(key)] = value;
    return out;
}

RecordKind* recordKindOf(StaffWorld& world, std::string_view path) {
    if (path == "config/obj.dat") return &world.items;
    if (path == "config/loc.dat") return &world.locs;
    if (path == "config/seq.dat") return &world.seqs;
    return nullptr;
}

}  // namespace

std::int64_t StaffWorld::interfaceRoot(std::int64_t id) const {
    for (int step = 0; step < 64; ++step) {
        auto it = interfaces.find(id);
        if (it == interfaces.end()) {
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
        for (const auto& [id, def] : interfaces) {
            if (interfaceRoot(id) == *root) out[std::to_string(id)] = def;
        }
        return out.empty() ? Json(nullptr) : out;
    }
    if (auto id = numberAfter(path, "models/", ".dat")) {
        auto it = models.find(*id);
        if (it == models.end()) return nullptr;
        return Json{{"name", it->second.name}, {"base64", base64Encode(it->second.bytes)}};
    }
    if (auto slot = numberAfter(path, "textures/", ".def")) {
        auto it = textures.find(*slot);
        if (it == textures.end()) return nullptr;
        return Json{{"name", it->second.name}, {"has_definition", it->second.hasDefinition}, {"fields", it->second.fields}};
    }
    if (auto slot = numberAfter(path, "textures/", ".png")) {
        auto it = textures.find(*slot);
        if (it == textures.end() || !it->second.png) return nullptr;
        return Json{{"base64", base64Encode(*it->second.png)}};
    }
    return nullptr;
}

void StaffWorld::restore(const std::string& path, const Json& snapshot) {
    if (RecordKind* kind = recordKindOf(*this, path)) {
        kind->live = recordsFrom(snapshot);
        return;
    }
    if (path == "config/npc.dat") {
        auto records = recordsFrom(snapshot);
        for (auto& [id, npc] : npcs) {
            if (auto it = records.find(id); it != records.end()) npc.live = it->second;
        }
        for (auto& [id, def] : records) {
            if (!npcs.contains(id)) npcs[id].live = def;
        }
        return;
    }
    if (auto root = numberAfter(path, "interfaces/", ".dat")) {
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
        } else {
            models[*id] = GameModel{snapshot.value("name", ""), base64Decode(snapshot.value("base64", "")).value_or("")};
        }
        return;
    }
    if (auto slot = numberAfter(path, "textures/", ".def")) {
        if (snapshot.is_null()) return;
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

std::string StaffWorld::commit(const std::vector<std::string>& paths, const std::string& authorName,
                               const std::string& authorEmail, const std::string& subject, TimePoint when) {
    Commit c;
    std::string blobList;
    for (const auto& path : paths) {
        Json snapshot = snapshotOf(path);
        std::string text = snapshot.dump();
        std::string blobSha = shortSha(path + "\n" + text, 40);
        const std::string old = tree.contains(path) ? tree[path] : std::string();
        if (snapshot.is_null() && old.empty()) continue;
        if (blobSha == old) continue;
        std::size_t bytes = text.size();
        if (snapshot.is_object() && snapshot.contains("base64") && snapshot.size() <= 2)
            bytes = base64Decode(snapshot["base64"].get<std::string>()).value_or("").size();
        blobs.try_emplace(blobSha, Blob{bytes, std::move(snapshot)});
        c.before[path] = old;
        if (blobs[blobSha].snapshot.is_null()) tree.erase(path);
        else tree[path] = blobSha;
        c.files.push_back(path);
        blobList += path + "=" + blobSha + "\n";
    }
    if (c.files.empty()) return {};
    c.parent = head();
    c.authorName = authorName;
    c.authorEmail = authorEmail;
    c.when = when;
    c.subject = subject;
    c.sha = shortSha(c.parent + "\n" + subject + "\n" + rfc3339(when) + "\n" + blobList + std::to_string(commits.size()), 40);
    commits.push_back(std::move(c));
    return commits.back().sha;
}

std::string StaffWorld::lastCommitOf(const std::string& path) const {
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
    if (it->second.area != area)
        return std::unexpected(std::pair{409, std::string("The plan token belongs to another kind of publication.")});
    Plan plan = std::move(it->second);
    plans.erase(it);
    if (plan.expired || now >= plan.expiresAt)
        return std::unexpected(std::pair{410, std::string("The publication plan has expired; preview again.")});
    return plan;
}

std::string importedModelBytes(const ReferenceModel& model) {
    const ModelGeometry& g = model.geometry;
    ModelFlags flags;
    flags.priority = g.priorities.empty() ? 0 : 255;
    flags.useTriangleSkins = !g.triangleSkins.empty();
    flags.useVertexSkins = !g.vertexSkins.empty();
    flags.useTextures = std::ranges::any_of(model.textureIds, [](int t) { return t >= 0; });
    return encodeModel(ModelLayout::type3, g, flags).value_or(std::string());
}

// ---------------------------------------------------------------------------
// The generator.

namespace {

constexpr double kPi = std::numbers::pi;

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

std::uint16_t hsl(int hue, int saturation, int lightness) {
    return static_cast<std::uint16_t>((hue & 63) << 10 | (saturation & 7) << 7 | (lightness & 127));
}

void addBox(ModelGeometry& g, std::array<int, 3> lo, std::array<int, 3> hi, std::uint16_t colour, std::uint8_t label) {
    const int base = static_cast<int>(g.vertices.size());
    for (int i = 0; i < 8; ++i)
        g.vertices.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
    g.vertexSkins.insert(g.vertexSkins.end(), 8, label);
    // Two triangles per face, the second sharing the first's a and c, so
    // the strip codes come into play.
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    int face = 0;
    for (const auto& q : faces) {
        const auto shade = static_cast<std::uint16_t>(std::min(127, (colour & 127) + face * 6));
        const auto c = static_cast<std::uint16_t>((colour & ~127) | shade);
        g.triangles.push_back({base + q[0], base + q[1], base + q[2]});
        g.triangles.push_back({base + q[0], base + q[2], base + q[3]});
        for (int k = 0; k < 2; ++k) {
            g.colors.push_back(c);
            g.triangleSkins.push_back(label);
            g.priorities.push_back(static_cast<std::uint8_t>((label + face) % 12));
        }
        ++face;
    }
}

void addCylinder(ModelGeometry& g, int sides, int radius, int top, int bottom, std::uint16_t colour, std::uint8_t label,
                 bool cone) {
    const int base = static_cast<int>(g.vertices.size());
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * kPi * i / sides;
        const int x = static_cast<int>(std::lround(radius * std::cos(a))), z = static_cast<int>(std::lround(radius * std::sin(a)));
        g.vertices.push_back({cone ? 0 : x, top, cone ? 0 : z});
        g.vertices.push_back({x, bottom, z});
    }
    const int topCentre = base + 2 * sides, bottomCentre = topCentre + 1;
    g.vertices.push_back({0, top, 0});
    g.vertices.push_back({0, bottom, 0});
    g.vertexSkins.insert(g.vertexSkins.end(), static_cast<std::size_t>(2 * sides + 2), label);
    auto tri = [&](int a, int b, int c, int shade) {
        g.triangles.push_back({a, b, c});
        g.colors.push_back(static_cast<std::uint16_t>((colour & ~127) | std::clamp((colour & 127) + shade, 0, 127)));
        g.triangleSkins.push_back(label);
        g.priorities.push_back(static_cast<std::uint8_t>(shade & 7));
    };
    for (int i = 0; i < sides; ++i) {
        const int j = (i + 1) % sides;
        tri(base + 2 * i, base + 2 * i + 1, base + 2 * j + 1, i % 5);
        tri(base + 2 * i, base + 2 * j + 1, base + 2 * j, i % 5);
    }
    for (int i = 0; i < sides; ++i) tri(bottomCentre, base + 2 * ((i + 1) % sides) + 1, base + 2 * i + 1, -10);
    if (!cone) {
        for (int i = 0; i < sides; ++i) tri(topCentre, base + 2 * i, base + 2 * ((i + 1) % sides), 12);
    }
}

void addSphere(ModelGeometry& g, int rings, int segments, int radius, int centreY, std::uint16_t colour, std::uint8_t label) {
    const int base = static_cast<int>(g.vertices.size());
    for (int r = 0; r <= rings; ++r) {
        const double phi = kPi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double theta = 2 * kPi * s / segments;
            g.vertices.push_back({static_cast<int>(std::lround(radius * std::sin(phi) * std::cos(theta))),
                                  centreY + static_cast<int>(std::lround(-radius * std::cos(phi))),
                                  static_cast<int>(std::lround(radius * std::sin(phi) * std::sin(theta)))});
        }
    }
    g.vertexSkins.insert(g.vertexSkins.end(), static_cast<std::size_t>((rings + 1) * segments), label);
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const int a = base + r * segments + s, b = base + r * segments + (s + 1) % segments;
            const int c = a + segments, d = b + segments;
            for (auto t : {std::array<int, 3>{a, c, d}, std::array<int, 3>{a, d, b}}) {
                g.triangles.push_back(t);
                g.colors.push_back(static_cast<std::uint16_t>((colour & ~127) | std::clamp((colour & 127) + r * 4 - 12, 0, 127)));
                g.triangleSkins.push_back(label);
                g.priorities.push_back(static_cast<std::uint8_t>(r % 10));
            }
        }
    }
}

ModelGeometry humanoid(Rng& rng) {
    ModelGeometry g;
    const int hue = rng.range(0, 63), skin = hsl(8, 3, 70);
    addBox(g, {-30, -90, -12}, {-6, 0, 12}, hsl(hue, 4, 30), 5);
    addBox(g, {6, -90, -12}, {30, 0, 12}, hsl(hue, 4, 30), 6);
    addBox(g, {-34, -170, -18}, {34, -90, 18}, hsl(hue, 6, 50), 1);
    addBox(g, {-52, -170, -10}, {-36, -95, 10}, hsl(hue, 6, 45), 3);
    addBox(g, {36, -170, -10}, {52, -95, 10}, hsl(hue, 6, 45), 4);
    addBox(g, {-18, -215, -18}, {18, -172, 18}, static_cast<std::uint16_t>(skin), 2);
    return g;
}

enum class Shape { humanoid, box, cylinder, pyramid, sphere };

ModelGeometry shapeGeometry(Shape shape, Rng& rng) {
    ModelGeometry g;
    const auto colour = hsl(rng.range(0, 63), rng.range(1, 7), rng.range(30, 90));
    switch (shape) {
        case Shape::humanoid: return humanoid(rng);
        case Shape::box: {
            const int w = rng.range(20, 120), h = rng.range(20, 200), d = rng.range(20, 120);
            addBox(g, {-w, -h, -d}, {w, 0, d}, colour, 1);
            if (rng.chance(50)) addBox(g, {-w / 2, -h - 40, -d / 2}, {w / 2, -h, d / 2}, hsl(5, 2, 40), 2);
            break;
        }
        case Shape::cylinder:
            addCylinder(g, rng.range(5, 12), rng.range(20, 90), -rng.range(60, 300), 0, colour, 1, false);
            break;
        case Shape::pyramid: addCylinder(g, 4, rng.range(40, 120), -rng.range(60, 200), 0, colour, 1, true); break;
        case Shape::sphere: addSphere(g, rng.range(3, 6), rng.range(6, 10), rng.range(20, 80), -80, colour, 1); break;
    }
    return g;
}

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::humanoid: return "body";
        case Shape::box: return "crate";
        case Shape::cylinder: return "pillar";
        case Shape::pyramid: return "spire";
        case Shape::sphere: return "orb";
    }
    return "model";
}

}  // namespace

std::optional<ModelGeometry> sampleGeometry(const std::string& shape, std::uint64_t seed) {
    Rng rng{seed};
    if (shape == "empty") return ModelGeometry{};
    const std::pair<const char*, Shape> shapes[] = {{"humanoid", Shape::humanoid}, {"box", Shape::box},
                                                    {"cylinder", Shape::cylinder}, {"pyramid", Shape::pyramid},
                                                    {"sphere", Shape::sphere}};
    for (const auto& [name, value] : shapes) {
        if (shape == name) return shapeGeometry(value, rng);
    }
    return std::nullopt;
}

namespace {

struct WorldSeed {
    Json doc;
    Rng rng{0};
    std::vector<std::string> list(const char* key) const {
        std::vector<std::string> out;
        for (const auto& v : doc.at(key)) out.push_back(v.get<std::string>());
        return out;
    }
    int count(const char* key) const { return doc.at("counts").at(key).get<int>(); }
};

template <class T>
const T& cycle(const std::vector<T>& list, std::int64_t i) {
    return list[static_cast<std::size_t>(i % static_cast<std::int64_t>(list.size()))];
}

std::expected<Json, std::string> readJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    Json doc = Json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) return std::unexpected(path.string() + " is not valid JSON");
    return doc;
}

void generateModels(StaffWorld& w, WorldSeed& seed) {
    const int count = seed.count("models");
    const ModelLayout layouts[4] = {ModelLayout::old, ModelLayout::type1, ModelLayout::type2, ModelLayout::type3};
    for (int id = 0; id < count - 4; ++id) {
        const auto shape = static_cast<Shape>(id % 5);
        ModelGeometry g = shapeGeometry(shape, seed.rng);
        const ModelLayout layout = layouts[id % 4];
        const bool two = layout == ModelLayout::type2, three = layout == ModelLayout::type3;
        ModelFlags f;
        f.priority = id % 3 == 0 ? 255 : id % 10;
        f.useTriangleSkins = id % 2 == 0;
        f.useVertexSkins = shape == Shape::humanoid || id % 3 == 1;
        f.useTextures = id % 7 == 0;
        f.texturedTriangles = f.useTextures ? 1 + id % 3 : (id % 11 == 5 ? 1 : 0);
        f.useAlpha = id % 6 == 0;
        f.useAnimaya = (two || three) && id % 5 == 2;
        f.useFaceTextures = three && id % 9 == 3;
        f.extraBlock = layout == ModelLayout::type1 && id % 8 == 1;
        f.vertexSkinPadding = (two || three) && id % 11 == 4 ? 3 : 0;
        f.typeOneTriangles = id % 13 == 6;
        auto bytes = encodeModel(layout, g, f);
        w.models[id] = GameModel{std::string(shapeName(shape)) + "_" + std::to_string(id), bytes.value_or("")};
    }
    // Fixtures at the end of the range: an empty type 2 model, a file too
    // short for any footer, and (set with the reference world) a model that
    // already holds an imported reference model.
    w.models[count - 4] = GameModel{"empty_type2", encodeModel(ModelLayout::type2, {}, {}).value_or("")};
    w.models[count - 3] = GameModel{"truncated", std::string(1, '\x01')};
    ModelGeometry big;
    addSphere(big, 12, 16, 300, -300, hsl(40, 5, 60), 1);
    ModelFlags bigFlags;
    bigFlags.priority = 255;
    w.models[count - 2] = GameModel{"big_orb_old", encodeModel(ModelLayout::old, big, bigFlags).value_or("")};
}

// Joints of every base: 0 the whole body, 1-4 the limbs, 5 the head, 6 the
// upper body. Labels are the humanoid models' vertex skins.
const Json kFrameMaps = Json::parse("[[1,2,3,4,5,6],[3],[4],[5],[6],[2],[1,2,3,4]]");

Json transform(int type, int joint, int dx, int dy, int dz) {
    return Json{{"type", type}, {"jointIdx", joint}, {"dx", dx}, {"dy", dy}, {"dz", dz}};
}

Json archiveDoc(std::int64_t number, int frameCount, bool sparse) {
    Json frames = Json::object();
    for (int f = 0; f < frameCount; ++f) {
        const double phase = 2 * kPi * f / frameCount;
        const int swing = static_cast<int>(std::lround(90 * std::sin(phase)));
        Json list = Json::array({transform(0, 0, 0, 0, 0)});
        switch (number % 4) {
            case 0:  // walk: legs and arms swing from hips and shoulders, the body bobs
                list.push_back(transform(0, 3, 0, -45, 0));
                list.push_back(transform(2, 3, swing, 0, 0));
                list.push_back(transform(0, 4, 0, -45, 0));
                list.push_back(transform(2, 4, -swing, 0, 0));
                list.push_back(transform(0, 1, 0, -35, 0));
                list.push_back(transform(2, 1, -swing / 2, 0, 0));
                list.push_back(transform(1, 0, 0, -std::abs(swing) / 20, 0));
                break;
            case 1:  // wave: the right arm turns in the x-y plane
                list.push_back(transform(0, 2, 0, -35, 0));
                list.push_back(transform(2, 2, 0, 0, 300 + swing * 2));
                list.push_back(transform(5, 2, 9, 9, 9));    // unknown type: ignored
                list.push_back(transform(1, 9, 50, 50, 50));  // no such joint: skipped
                break;
            case 2:  // idle: the head breathes, the whole body sways
                list.push_back(transform(0, 5, 0, 0, 0));
                list.push_back(transform(3, 5, 128 + swing / 12, 128 + swing / 12, 128));
                list.push_back(transform(2, 0, 0, swing / 3, 0));
                break;
            default:  // attack: the upper body turns, the right arm strikes
                list.push_back(transform(0, 6, 0, 0, 0));
                list.push_back(transform(2, 6, 0, swing, 0));
                list.push_back(transform(0, 2, 0, -35, 0));
                list.push_back(transform(2, 2, -std::abs(swing) * 3, 0, 0));
                break;
        }
        frames[std::to_string(sparse ? f * 2 : f)] = std::move(list);
    }
    return Json{{"baseId", number}, {"base", {{"id", number}, {"frameMaps", kFrameMaps}}}, {"frames", frames}};
}

std::vector<int> frameFiles(const Json& archive) {
    std::vector<int> files;
    for (const auto& [key, value] : archive["frames"].items()) files.push_back(std::stoi(key));
    std::ranges::sort(files);
    return files;
}

void generateAnimations(StaffWorld& w, WorldSeed& seed) {
    const int archives = seed.count("anim_archives");
    for (int a = 0; a < archives; ++a) w.animArchives[a] = archiveDoc(a, 6 + a % 7, a == 3);
    const std::int64_t high = seed.doc.at("high_anim_archive").get<std::int64_t>();
    w.animArchives[high] = archiveDoc(high, 8, false);

    const auto kinds = seed.list("seq_kinds");
    const int count = seed.count("seqs");
    for (int id = 0; id < count; ++id) {
        std::int64_t archive = id % archives;
        if (id == 14 || id == 15) archive = high;
        const auto files = frameFiles(w.animArchives[archive]);
        const int frames = 3 + id % 6;
        std::vector<int> picked, delays;
        for (int f = 0; f < frames; ++f) {
            picked.push_back(cycle(files, id + f));
            delays.push_back(id == 10 && f == 0 ? 0 : 2 + f % 4);
        }
        Json fields{{"name", cycle(kinds, id) + "_" + std::to_string(id)},
                    {"loopCount", id % 4 == 0 ? -1 : id % 3},
                    {"priority", 5 + id % 5},
                    {"leftHandItem", -1},
                    {"rightHandItem", id % 12 == 3 ? 1 + id % 40 : -1}};
        if (id % 2 == 0) {
            Json ids = Json::array();
            for (int f = 0; f < frames; ++f) {
                std::int64_t arch = archive;
                if (id == 6 && f % 2 == 1) arch = 2;  // one sequence spans two archives
                const auto packed = static_cast<std::uint32_t>((arch & 0xFFFF) << 16 | (picked[static_cast<std::size_t>(f)] & 0xFFFF));
                ids.push_back(static_cast<std::int32_t>(packed));
            }
            if (id == 2) ids[1] = 4294967295u;  // an empty slot, written unsigned
            Json durations(delays);
            if (id == 4) durations.erase(durations.size() - 1), durations.erase(durations.size() - 1);
            fields["kortFrameIds"] = ids;
            fields["kortFrameDurations"] = durations;
            fields["hasKortFrames"] = true;
            fields["hasFrames"] = false;
        } else {
            Json primary(picked);
            if (id == 9) primary[1] = 65535;  // a frame the player drops
            fields["primaryFrameIds"] = primary;
            fields["frameBases"] = id % 3 == 1 ? Json::array({archive}) : Json(std::vector<std::int64_t>(frames, archive));
            fields["frameDelays"] = delays;
            fields["hasFrames"] = true;
            fields["hasKortFrames"] = false;
        }
        w.seqs.live[id] = std::move(fields);
    }
}

std::int64_t humanoidModel(std::int64_t k) { return 5 * (k % 31); }

void generateNpcs(StaffWorld& w, WorldSeed& seed) {
    const auto kinds = seed.list("npc_kinds");
    const auto peacefulList = seed.list("peaceful_npcs");
    const int count = seed.count("npcs");
    for (int id = 0; id < count; ++id) {
        const std::string& kind = cycle(kinds, id);
        const bool peaceful = std::ranges::find(peacefulList, kind) != peacefulList.end();
        Json body = Json::array({humanoidModel(id)});
        if (id % 3 == 0) body.push_back(humanoidModel(id + 7));
        Json actions = peaceful ? Json::array({"Talk-to", nullptr, nullptr, nullptr, "Examine"})
                                : Json::array({nullptr, "Attack", nullptr, nullptr, "Examine"});
        Json recolors = Json::array();
        if (id % 5 == 0) recolors.push_back({{"from", 6798}, {"to", hsl(id % 64, 5, 50)}});
        Json morph = nullptr;
        if (id == 12) morph = {{"varbit", 1012}, {"varp", nullptr}, {"children", Json::array({3, nullptr, 5})}};
        else if (id % 25 == 24) morph = {{"varbit", nullptr}, {"varp", 400 + id}, {"children", Json::array({id - 1, id - 2})}};
        Json def{
            {"identity",
             {{"name", kind},
              {"description", id % 9 == 0 ? Json(nullptr) : Json("A " + kind + ", number " + std::to_string(id) + ".")},
              {"size", 1 + (id % 7 == 0 ? 1 : 0)},
              {"combatLevel", peaceful ? Json(nullptr) : Json(2 + id % 90)}}},
            {"models", {{"body", body}, {"chatHead", Json::array({humanoidModel(id) + 4})}}},
            {"animations",
             {{"standing", 12 * (id % 16)},
              {"walking", 12 * (id % 16) + 1},
              {"turns", id % 4 == 0 ? Json{{"half", 12 * (id % 16) + 1}, {"clockwise", nullptr}, {"anticlockwise", 13}}
                                    : Json(nullptr)}}},
            {"actions", actions},
            {"appearance",
             {{"recolors", recolors},
              {"widthScale", id % 8 == 0 ? Json(160) : Json(nullptr)},
              {"heightScale", id % 8 == 0 ? Json(144) : Json(nullptr)},
              {"renderPriority", id % 23 == 0},
              {"lightModifier", id % 6 == 0 ? Json(id % 30) : Json(nullptr)},
              {"shadowModifierRaw", nullptr},
              {"headIcon", id % 17 == 0 ? Json(1) : Json(nullptr)}}},
            {"behavior", {{"drawMapDot", true}, {"interactable", true}, {"rotation", id % 10 == 0 ? Json(512) : Json(nullptr)}}},
            {"morph", morph}};
        w.npcs[id].live = checkNpcDefinition(def, w).definition;
    }
}

// The generated models that are not bodies (the last four are fixtures).
std::vector<std::int64_t> sceneryModels(const WorldSeed& seed) {
    std::vector<std::int64_t> out;
    for (std::int64_t id = 0; id < seed.count("models") - 4; ++id) {
        if (id % 5 != 0) out.push_back(id);
    }
    return out;
}

void generateLocs(StaffWorld& w, WorldSeed& seed) {
    const auto kinds = seed.list("loc_kinds");
    const Json& actionTable = seed.doc.at("loc_actions");
    const auto scenery = sceneryModels(seed);
    const int count = seed.count("locs");
    for (int id = 0; id < count; ++id) {
        const std::string& kind = cycle(kinds, id);
        const int models = 1 + id % 3;
        Json modelIds = Json::array();
        for (int m = 0; m < models; ++m) modelIds.push_back(cycle(scenery, id * 3 + m));
        Json fields{{"name", kind}, {"modelIds", modelIds}};
        switch (id % 4) {
            case 0: {  // one centrepiece among others
                Json types = Json::array();
                for (int m = 0; m < models; ++m) types.push_back(m == models - 1 ? 10 : 22);
                fields["modelTypes"] = types;
                break;
            }
            case 1: {  // no centrepiece: the first type's models are shown
                Json types = Json::array();
                for (int m = 0; m < models; ++m) types.push_back(m % 2 ? 22 : 0);
                fields["modelTypes"] = types;
                break;
            }
            case 2: fields["modelTypes"] = Json::array({10, 10, 10, 10}); break;  // wrong length: all models
            default: break;
        }
        Json actions = Json::array();
        if (auto it = actionTable.find(kind); it != actionTable.end()) actions = *it;
        while (actions.size() < 5) actions.push_back("");
        fields["actions"] = actions;
        fields["sizeX"] = 1 + id % 3;
        fields["sizeY"] = 1 + (id / 3) % 3;
        fields["solid"] = id % 5 != 4;
        fields["interactable"] = actionTable.contains(kind);
        fields["animationId"] = id % 9 == 0 ? 12 * (id % 16) : -1;
        fields["mapSceneId"] = id % 7 == 0 ? id % 70 : -1;
        if (id % 6 == 0) {
            fields["recolorFrom"] = Json::array({hsl(10, 2, 40)});
            fields["recolorTo"] = Json::array({hsl(id % 64, 4, 50)});
        }
        w.locs.live[id] = std::move(fields);
    }
}

void generateItems(StaffWorld& w, WorldSeed& seed) {
    const auto materials = seed.list("materials");
    const auto itemKinds = seed.list("item_kinds");
    const auto food = seed.list("food");
    const auto scenery = sceneryModels(seed);
    const int count = seed.count("items");
    for (int id = 0; id < count; ++id) {
        const bool isFood = id % 4 == 3;
        const std::string kind = isFood ? std::string() : cycle(itemKinds, id / 16);
        const std::string name = isFood ? cycle(food, id / 4) : cycle(materials, id) + " " + kind;
        const bool stackable = kind == "arrows" || kind == "ore" || kind == "bar";
        Json fields{{"name", name},
                    {"examine", isFood ? "Looks tasty." : "A " + kind + " made of " + cycle(materials, id) + "."},
                    {"value", 1 + (id * 37) % 5000},
                    {"members", id % 5 == 0},
                    {"stackable", stackable},
                    {"modelId", cycle(scenery, id)},
                    {"maleModels", isFood ? Json::array() : Json::array({humanoidModel(id)})},
                    {"femaleModels", isFood ? Json::array() : Json::array({humanoidModel(id + 1)})},
                    {"zoom2d", 800 + id % 1200},
                    {"xan2d", (id * 13) % 2048},
                    {"yan2d", (id * 7) % 2048},
                    {"options", Json::array({"", "", "Take", "", ""})},
                    {"interfaceOptions", Json::array({isFood ? "Eat" : "Wield", "", "", "", "Drop"})}};
        if (id % 8 == 1) {
            fields["recolorFrom"] = Json::array({hsl(10, 2, 40), hsl(20, 3, 50)});
            fields["recolorTo"] = Json::array({hsl(id % 64, 4, 50), hsl((id + 9) % 64, 4, 60)});
        }
        w.items.live[id] = std::move(fields);
    }
}

Json interfaceDef(std::int64_t id, std::int64_t parent, int type, const std::string& label, int x, int y, int width,
                  int height) {
    return Json{{"id", id},     {"parent", parent}, {"type", type},     {"label", label},   {"x", x},
                {"y", y},       {"width", width},   {"height", height}, {"children", Json::array()},
                {"hidden", false}};
}

void generateInterfaces(StaffWorld& w, WorldSeed& seed) {
    const auto roots = seed.list("interface_roots");
    for (std::size_t r = 0; r < roots.size(); ++r) {
        const std::int64_t rootId = static_cast<std::int64_t>(r) * 100;
        const std::string& name = roots[r];
        std::vector<Json> defs;
        defs.push_back(interfaceDef(rootId, -1, 0, name, 0, 0, 512, 334));
        auto add = [&](std::int64_t parent, Json def) {
            for (auto& d : defs) {
                if (d["id"] == parent) d["children"].push_back(def["id"]);
            }
            defs.push_back(std::move(def));
        };
        std::int64_t next = rootId + 1;
        Json bg = interfaceDef(next++, rootId, 3, name + " · background", 0, 0, 512, 334);
        bg["color"] = 0x3E3529;
        bg["filled"] = true;
        bg["alpha"] = 0;
        add(rootId, bg);
        Json title = interfaceDef(next++, rootId, 4, name + " · title", 156, 8, 200, 20);
        title["text"] = name;
        title["textColor"] = 0xFF981F;
        title["font"] = 2;
        title["textShadow"] = true;
        add(rootId, title);
        Json close = interfaceDef(next++, rootId, 5, name + " · close", 484, 6, 21, 21);
        close["spriteName"] = "miscgraphics,3";
        close["actions"] = Json::array({"Close"});
        add(rootId, close);
        const std::int64_t content = next++;
        add(rootId, interfaceDef(content, rootId, 0, name + " · content", 12, 36, 488, 286));
        const int items = 3 + static_cast<int>(r % 5);
        for (int k = 0; k < items; ++k) {
            Json child;
            switch ((k + static_cast<int>(r)) % 4) {
                case 0:
                    child = interfaceDef(next++, content, 4, name + " · line " + std::to_string(k), 8, 8 + k * 18, 300, 16);
                    child["text"] = name + " entry " + std::to_string(k);
                    child["textColor"] = 0xFFFFFF;
                    child["font"] = 1;
                    break;
                case 1:
                    child = interfaceDef(next++, content, 5, name + " · icon " + std::to_string(k), 320, 8 + k * 18, 32, 32);
                    child["spriteName"] = cycle(seed.list("media_sprites"), static_cast<std::int64_t>(r) + k);
                    break;
                case 2:
                    child = interfaceDef(next++, content, 2, name + " · slots " + std::to_string(k), 8, 60, 488, 160);
                    child["slotsX"] = 8;
                    child["slotsY"] = 4;
                    child["itemIds"] = Json::array({static_cast<int>(r) * 3, static_cast<int>(r) * 3 + 1, -1});
                    child["actions"] = Json::array({"Withdraw-1", "Withdraw-5", "Withdraw-All"});
                    break;
                default:
                    child = interfaceDef(next++, content, 6, name + " · model " + std::to_string(k), 380, 60, 100, 140);
                    child["modelType"] = "model";
                    child["modelId"] = humanoidModel(static_cast<std::int64_t>(r) + k);
                    child["zoom"] = 700;
                    child["rotationX"] = 150;
                    child["rotationY"] = 0;
                    child["animationId"] = 12 * static_cast<int>(r);
                    break;
            }
            add(content, std::move(child));
        }
        if (name == "Equipment" || name == "Character creator") {
            Json player = interfaceDef(next++, content, 6, name + " · player", 300, 40, 160, 220);
            player["modelType"] = "player_full";
            player["zoom"] = 560;
            player["rotationX"] = 120;
            player["rotationY"] = 1900;
            player["animationId"] = 0;
            add(content, std::move(player));
        }
        if (name == "Chat box") {
            Json head = interfaceDef(next++, content, 6, name + " · player head", 20, 40, 64, 64);
            head["modelType"] = "player_head";
            head["zoom"] = 1800;
            add(content, head);
            Json npc = interfaceDef(next++, content, 6, name + " · npc head", 420, 40, 64, 64);
            npc["modelType"] = "npc_chat_head";
            npc["modelId"] = humanoidModel(3) + 4;
            add(content, std::move(npc));
        }
        for (auto& d : defs) {
            const std::int64_t id = d["id"].get<std::int64_t>();
            w.interfaces[id] = std::move(d);
        }
    }
}

// Textures: procedural pictures, one look per kind.
std::string texturePng(const std::string& kind, int size, int variant) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size * size * 4));
    std::uint32_t noise = 0x9E3779B9u ^ static_cast<std::uint32_t>(variant * 7919);
    auto rnd = [&] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<int>(noise >> 24);
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int r = 0, g = 0, b = 0, a = 255;
            const double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            const int n = rnd() / 8;
            if (kind == "brick") {
                const int row = y / (size / 8), offset = row % 2 ? size / 8 : 0;
                const bool mortar = y % (size / 8) == 0 || (x + offset) % (size / 4) == 0;
                r = mortar ? 170 : 150 + n, g = mortar ? 165 : 60 + n / 2, b = mortar ? 150 : 45;
            } else if (kind == "wood") {
                const int grain = static_cast<int>(30 * std::sin(u * 40 + std::sin(v * 6) * 3));
                r = 120 + grain + n, g = 80 + grain / 2, b = 40;
            } else if (kind == "water") {
                const int wave = static_cast<int>(25 * std::sin((u + v) * 12 + variant));
                r = 20, g = 80 + wave, b = 170 + wave, a = 200;
            } else if (kind == "lava") {
                const int glow = static_cast<int>(60 * std::sin(u * 9) * std::cos(v * 7));
                r = 200 + glow / 2, g = 70 + glow, b = 10;
            } else if (kind == "grass") {
                r = 40 + n, g = 120 + n * 2, b = 30;
            } else if (kind == "stone") {
                r = g = b = 110 + n * 2;
            } else if (kind == "marble") {
                const int vein = static_cast<int>(std::abs(std::sin(u * 10 + v * 4 + std::sin(v * 12))) * 60);
                r = g = b = 195 + vein / 2 - n;
            } else if (kind == "roof") {
                const bool edge = y % (size / 8) < 2;
                r = edge ? 90 : 140 + n, g = edge ? 30 : 50, b = edge ? 25 : 40;
            } else if (kind == "sand") {
                r = 210 + n, g = 190 + n, b = 130;
            } else {  // moss, with holes
                r = 50 + n, g = 100 + n, b = 40;
                a = (x * 7 + y * 13 + variant) % 11 == 0 ? 0 : 255;
            }
            auto* p = &px[static_cast<std::size_t>((y * size + x) * 4)];
            p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return rgbaPng(size, size, px);
}

Json textureFields(const StaffWorld& w, const std::string& kind, int slot) {
    Json fields = Json::object();
    for (const auto& field : w.textureSchema) fields[field["key"].get<std::string>()] = field.value("default", 0);
    fields["averageColor"] = hsl(slot * 5 % 64, 3, 40 + slot % 40);
    fields["opaque"] = kind == "water" || kind == "moss" ? 0 : 1;
    fields["animationDirection"] = kind == "water" ? 1 : kind == "lava" ? 3 : 0;
    fields["animationSpeed"] = kind == "water" || kind == "lava" ? 1 + slot % 4 : 0;
    fields["brightness"] = (slot % 9) - 4;
    return fields;
}

void generateTextures(StaffWorld& w, WorldSeed& seed) {
    const auto kinds = seed.list("texture_kinds");
    std::vector<int> slots;
    for (int s = 0; s < seed.count("textures"); ++s) slots.push_back(s);
    slots.push_back(65535);
    for (int slot : slots) {
        const std::string& kind = cycle(kinds, slot);
        Texture t;
        t.name = kind + "_" + std::to_string(slot);
        t.fields = textureFields(w, kind, slot);
        if (slot % 13 != 12) t.png = texturePng(kind, slot % 10 == 7 ? 128 : 64, slot);
        if (slot == 11) {
            t.hasDefinition = false;
            t.fields = textureFields(w, kind, 0);
        }
        w.textures[slot] = std::move(t);
    }
}

std::string spritePng(const std::string& name) {
    const int size = 32;
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string>{}(name) & 0xFFFFFFFFu) | 0x404040u;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size * size * 4));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x - 15.5, y - 15.5);
            auto* p = &px[static_cast<std::size_t>((y * size + x) * 4)];
            p[0] = static_cast<std::uint8_t>(hash >> 16);
            p[1] = static_cast<std::uint8_t>(hash >> 8);
            p[2] = static_cast<std::uint8_t>(hash);
            p[3] = d < 14 ? (d > 11 ? 255 : 200) : 0;
        }
    }
    return rgbaPng(size, size, px);
}

void generateMedia(StaffWorld& w, WorldSeed& seed) {
    std::set<std::string> groups;
    for (const auto& name : seed.list("media_sprites")) {
        w.mediaSprites[name] = spritePng(name);
        groups.insert(name.substr(0, name.find(',')));
    }
    std::int64_t id = 0;
    for (const auto& group : groups) w.spriteGroups[id++] = group;
}

void generateReference(StaffWorld& w, WorldSeed& seed, TimePoint now) {
    const auto kinds = seed.list("loc_kinds");
    auto spread = [](int count) {
        std::vector<std::int64_t> ids{0, 131069};
        for (int k = 1; ids.size() < static_cast<std::size_t>(count); ++k) {
            const std::int64_t id = (static_cast<std::int64_t>(k) * 887 + 17) % 131000;
            if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
        }
        std::ranges::sort(ids);
        return ids;
    };
    const auto modelIds = spread(seed.count("reference_models"));
    for (std::size_t k = 0; k < modelIds.size(); ++k) {
        const std::int64_t id = modelIds[k];
        const auto shape = static_cast<Shape>(1 + k % 4);
        ReferenceModel m;
        m.geometry = shapeGeometry(shape, seed.rng);
        if (k % 3 == 1) m.geometry.priorities.clear();
        if (k % 2 == 1) m.geometry.triangleSkins.clear();
        if (k % 4 == 3) m.geometry.vertexSkins.clear();
        for (std::size_t t = 0; t < m.geometry.triangles.size(); ++t)
            m.textureIds.push_back(k % 5 == 2 && t % 4 == 0 ? static_cast<int>(k % 60) : -1);
        w.referenceModels[id] = std::move(m);
    }
    const auto objectIds = spread(seed.count("reference_objects"));
    for (std::size_t k = 0; k < objectIds.size(); ++k) {
        const std::int64_t id = objectIds[k];
        Json models = Json::array({modelIds[k % modelIds.size()]});
        if (k % 3 == 2) models.push_back(modelIds[(k + 7) % modelIds.size()]);
        w.referenceObjects[id] = Json{{"name", "Kort " + cycle(kinds, static_cast<std::int64_t>(k))},
                                      {"modelIds", models},
                                      {"modelTypes", k % 2 ? Json::array({10}) : Json::array()},
                                      {"sizeX", 1 + k % 2},
                                      {"sizeY", 1 + k % 3},
                                      {"actions", Json::array({"", "", "", "", ""})}};
    }
    w.referenceFetchedAt = now - std::chrono::hours(72);
    Json all = Json::object();
    for (const auto& [id, fields] : w.referenceObjects) all[std::to_string(id)] = fields;
    w.referenceConfigSha = sha256Hex(all.dump());
    // Game model "kort_import_0" already holds reference model 0 as an
    // import would write it.
    const std::int64_t slot = static_cast<std::int64_t>(seed.count("models")) - 1;
    w.models[slot] = GameModel{"kort_import_0", importedModelBytes(w.referenceModels.at(0))};
}

void generateCfg(StaffWorld& w, WorldSeed& seed) {
    const Json& slots = seed.doc.at("equipment_slots");
    const auto peacefulList = seed.list("peaceful_npcs");
    for (int id = 0; id < seed.count("cfg_items"); ++id) {
        const Json& cache = w.items.live.at(id);
        const std::string name = cache["name"];
        const bool food = id % 4 == 3;
        Json slot = nullptr;
        if (!food) {
            for (const auto& [k, v] : slots.items()) {
                if (name.ends_with(k)) slot = v;
            }
        }
        const bool weapon = slot == "weapon";
        Json def{{"name", name},
                 {"examine", cache["examine"]},
                 {"value", cache["value"]},
                 {"weight", food ? 200 : 500 + (id * 31) % 4000},
                 {"stackable", cache["stackable"]},
                 {"tradeable", id % 17 != 0},
                 {"members", cache["members"]},
                 {"equipmentSlot", slot},
                 {"attackSpeed", weapon ? Json(4 + id % 3) : Json(nullptr)},
                 {"stabAttack", weapon ? id % 60 : 0},
                 {"slashAttack", weapon ? (id * 3) % 60 : 0},
                 {"crushAttack", weapon ? (id * 7) % 60 : 0},
                 {"strengthBonus", weapon ? id % 50 : 0},
                 {"defenceBonus", slot.is_null() || weapon ? 0 : id % 70}};
        const std::string file = food ? "items/consumables" : slot.is_null() ? "items/misc" : "items/equipment";
        w.cfg["item"].entries[id] = CfgEntry{std::move(def), file, std::nullopt};
    }
    for (int id = 0; id < seed.count("cfg_npcs"); ++id) {
        const Json& identity = w.npcs.at(id).live["identity"];
        const std::string name = identity["name"];
        const bool peaceful = std::ranges::find(peacefulList, name) != peacefulList.end();
        const int level = identity["combatLevel"].is_number() ? identity["combatLevel"].get<int>() : 1;
        Json def{{"name", name},
                 {"examine", identity["description"].is_string() ? identity["description"] : Json("A " + name + ".")},
                 {"combatLevel", level},
                 {"hitpoints", 5 + level},
                 {"attack", 1 + level / 2},
                 {"strength", 1 + level / 2},
                 {"defence", 1 + level / 3},
                 {"magic", 1},
                 {"ranged", 1},
                 {"maxHit", 1 + level / 8},
                 {"attackSpeed", 4 + id % 3},
                 {"aggressive", !peaceful && id % 3 == 0},
                 {"respawnTicks", 25 + id % 50},
                 {"weakness", id % 4 == 0 ? Json("crush") : Json(nullptr)}};
        w.cfg["npc"].entries[id] = CfgEntry{std::move(def), peaceful ? "npcs/townsfolk" : "npcs/monsters", std::nullopt};
    }
}

struct Author {
    std::string name, email;
};

// The seeded history: an initial import, then edits made the way the tools
// make them, so every commit can be reverted to a real earlier state.
void generateHistory(StaffWorld& w, WorldSeed& seed, TimePoint now) {
    std::vector<Author> authors;
    for (const auto& a : seed.doc.at("authors")) authors.push_back({a["name"].get<std::string>(), a["email"].get<std::string>()});
    const std::string buildName = seed.doc.at("build_author").at("name").get<std::string>();
    const std::string buildEmail = seed.doc.at("build_author").at("email").get<std::string>();
    const TimePoint start = now - std::chrono::days(60);
    std::vector<std::string> all = {"config/obj.dat", "config/loc.dat", "config/seq.dat", "config/npc.dat"};
    std::set<std::int64_t> roots;
    for (const auto& [id, def] : w.interfaces) roots.insert(w.interfaceRoot(id));
    for (auto root : roots) all.push_back("interfaces/" + std::to_string(root) + ".dat");
    for (const auto& [id, m] : w.models) all.push_back("models/" + std::to_string(id) + ".dat");
    for (const auto& [slot, t] : w.textures) {
        all.push_back("textures/" + std::to_string(slot) + ".def");
        all.push_back("textures/" + std::to_string(slot) + ".png");
    }
    w.commit(all, buildName, buildEmail, "initial: import of the live cache", start);
    w.commits.back().revertable = false;

    const int count = seed.count("history_commits");
    const auto step = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::days(59)) / (count + 3);
    for (int k = 1; k <= count; ++k) {
        const Author& who = authors[static_cast<std::size_t>(k) % authors.size()];
        const TimePoint when = start + step * k;
        if (k == 20) {
            Json& item = w.items.live.at(k);
            item["name"] = "Festive " + item["name"].get<std::string>();
            w.commit({"config/obj.dat"}, who.name, who.email, "merge: branch 'winter-event' into live", when);
            w.commits.back().revertable = false;
            continue;
        }
        if (k == 27) {
            w.seqs.live.at(k)["loopCount"] = 2;
            w.commit({"config/seq.dat"}, who.name, who.email, "seq: loop " + w.seqs.live.at(k)["name"].get<std::string>() + " twice", when);
            continue;
        }
        switch (k % 6) {
            case 0: {
                const std::int64_t id = (k * 7) % 300;
                Json& loc = w.locs.live.at(id);
                loc["name"] = "Weathered " + loc["name"].get<std::string>();
                w.commit({"config/loc.dat"}, who.name, who.email,
                         "loc: rename " + std::to_string(id) + " to " + loc["name"].get<std::string>(), when);
                break;
            }
            case 1: {
                const std::int64_t id = (k * 5) % 250;
                Json& identity = w.npcs.at(id).live["identity"];
                identity["combatLevel"] = identity["combatLevel"].is_number() ? identity["combatLevel"].get<int>() + 1 : 1;
                w.commit({"config/npc.dat"}, who.name, who.email,
                         "npc: rebalance " + identity["name"].get<std::string>() + " (" + std::to_string(id) + ")", when);
                break;
            }
            case 2: {
                Texture& t = w.textures.at(k % 60);
                t.fields["brightness"] = std::clamp(t.fields["brightness"].get<int>() + 3, -64, 63);
                w.commit({"textures/" + std::to_string(k % 60) + ".def"}, who.name, who.email,
                         "texture: adjust brightness of " + t.name, when);
                break;
            }
            case 3: {
                const std::int64_t root = (k % 10) * 100;
                Json& title = w.interfaces.at(root + 2);
                title["text"] = title["text"].get<std::string>() + " (" + std::to_string(k) + ")";
                w.commit({w.interfaceFile(root)}, who.name, who.email,
                         "interface: reword " + title["label"].get<std::string>(), when);
                break;
            }
            case 4: {
                const int slot = (k * 3) % 60;
                Texture& t = w.textures.at(slot);
                if (!t.png) break;
                t.png = texturePng(cycle(seed.list("texture_kinds"), slot), slot % 10 == 7 ? 128 : 64, slot + 1000 * k);
                t.fields["averageColor"] = (t.fields["averageColor"].get<int>() + 1024) % 65536;
                w.commit({"textures/" + std::to_string(slot) + ".def", "textures/" + std::to_string(slot) + ".png"},
                         who.name, who.email, "texture: repaint " + t.name, when);
                break;
            }
            default: {
                const std::int64_t id = (k * 11) % 150;
                auto decoded = decodeModel(w.models.at(id).bytes);
                if (!decoded || decoded->geometry.vertices.empty()) break;
                ModelGeometry g = decoded->geometry;
                for (auto& v : g.vertices) v[1] = v[1] * 9 / 10;
                if (!decoded->hasPriorities) g.priorities.clear();
                ModelFlags flags = decoded->flags;
                if (flags.priority == 255 && g.priorities.size() != g.triangles.size()) flags.priority = 0;
                if (auto bytes = encodeModel(decoded->layout, g, flags)) w.models.at(id).bytes = *bytes;
                w.commit({"models/" + std::to_string(id) + ".dat"}, who.name, who.email,
                         "model: lower " + w.models.at(id).name, when);
                break;
            }
        }
    }
}

// Drafts present at start: NPC 3 staged, NPC 7 stale; texture 5 a draft,
// texture 9 stale; CFG item 4 and NPC 2 staged, CFG item 8 stale.
void generateDrafts(StaffWorld& w, WorldSeed& seed, TimePoint now) {
    const std::string actor = seed.doc.at("authors")[0].at("name").get<std::string>();
    const std::string actorEmail = seed.doc.at("authors")[0].at("email").get<std::string>();
    const TimePoint before = now - std::chrono::hours(30);
    auto npcDraft = [&](std::int64_t id, const std::function<void(Json&)>& edit) {
        NpcEntry& npc = w.npcs.at(id);
        Json def = npc.live;
        edit(def);
        const std::string base = sha256Hex(encodeNpcRecord(npc.live));
        npc.draft = NpcDraftRecord{def, base, shortSha(base + "|" + writeToml(npcToTomlObject(def)), 24), 1007, actor, before};
    };
    npcDraft(3, [](Json& d) { d["identity"]["combatLevel"] = 42; });
    npcDraft(7, [](Json& d) { d["identity"]["name"] = "Guard captain"; });
    w.npcs.at(7).live["identity"]["combatLevel"] = 33;  // live moved on under the draft
    w.commit({"config/npc.dat"}, actor, actorEmail, "npc: rebalance Man (7)", now - std::chrono::hours(20));

    auto textureDraft = [&](int slot, std::int64_t brightness) {
        Texture& t = w.textures.at(slot);
        TextureDraft d;
        d.fields = t.fields;
        d.fields["brightness"] = brightness;
        d.baseLiveRevision = textureLiveRevision(t);
        d.revision = shortSha(d.baseLiveRevision + "|" + d.fields.dump() + "|");
        d.savedAt = before;
        t.draft = std::move(d);
    };
    textureDraft(5, 20);
    textureDraft(9, -20);
    w.textures.at(9).fields["animationSpeed"] = 3;
    w.commit({"textures/9.def"}, actor, actorEmail, "texture: speed up " + w.textures.at(9).name,
             now - std::chrono::hours(19));

    auto cfgDraft = [&](const std::string& kind, std::int64_t id, const std::function<void(Json&)>& edit) {
        CfgEntry& e = w.cfg.at(kind).entries.at(id);
        Json def = e.live;
        edit(def);
        CfgDraft d{def, cfgRecordRevision(e.live), "", 1007, actor, before};
        d.revision = shortSha(d.baseRecordRevision + "|" + def.dump());
        e.draft = std::move(d);
    };
    cfgDraft("item", 4, [](Json& d) { d["value"] = d["value"].get<int>() + 10; });
    cfgDraft("npc", 2, [](Json& d) { d["hitpoints"] = d["hitpoints"].get<int>() + 5; });
    cfgDraft("item", 8, [](Json& d) { d["examine"] = "An old examine text."; });
    w.cfg.at("item").entries.at(8).live["value"] = 99;  // published since: the draft is stale
}

}  // namespace

std::expected<StaffWorld, std::string> buildStaffWorld(const std::filesystem::path& seedDir, TimePoint now) {
    auto doc = readJsonFile(seedDir / "world.json");
    if (!doc) return std::unexpected(doc.error());
    auto textureSchema = readJsonFile(seedDir / "texture-schema.json");
    if (!textureSchema) return std::unexpected(textureSchema.error());
    auto npcSchema = readJsonFile(seedDir / "npc-schema.json");
    if (!npcSchema) return std::unexpected(npcSchema.error());
    try {
        WorldSeed seed{*doc, Rng{doc->at("random_seed").get<std::uint64_t>()}};
        StaffWorld w;
        w.textureSchema = *textureSchema;
        w.npcSchema = *npcSchema;
        generateModels(w, seed);
        generateAnimations(w, seed);
        generateItems(w, seed);
        generateLocs(w, seed);
        generateNpcs(w, seed);
        generateInterfaces(w, seed);
        generateTextures(w, seed);
        generateMedia(w, seed);
        generateReference(w, seed, now);
        generateCfg(w, seed);
        generateHistory(w, seed, now);
        generateDrafts(w, seed, now);
        w.avatarParts = {{"head", humanoidModel(1)}, {"body", humanoidModel(2)}, {"legs", humanoidModel(3)},
                         {"chatHead", humanoidModel(1) + 4}};
        return w;
    } catch (const std::exception& e) {
        return std::unexpected((seedDir / "world.json").string() + ": " + e.what());
    }
}

}  // namespace halvo::devservice
