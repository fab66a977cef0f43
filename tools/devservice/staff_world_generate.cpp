// The generator: expands seed/staff/world.json into the world's records
// (models, animations, items, objects, NPCs, interfaces, textures, media,
// the reference world, CFG definitions), the seeded version history and the
// drafts present at start.
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "crypto.hpp"
#include "images.hpp"
#include "staff_text.hpp"
#include "staff_world_generate.hpp"

namespace halvo::devservice::worldgen {

namespace {

// The index wraps, so a counter can run past the end: with a list of 5, i = 12 gives element 2.
// The list must not be empty, since its size is the divisor, and i must not be negative. The
// result is a reference into the list, so a caller that passes a temporary list has to use or copy
// the element within the same expression.
template <class T>
const T& cycle(const std::vector<T>& list, std::int64_t i) {
    return list[static_cast<std::size_t>(i % static_cast<std::int64_t>(list.size()))];
}

// Ids 0 to count - 5 are generated and the last four are kept for fixtures; count - 1 is filled
// later by generateReference, once the reference models exist. Shape follows id % 5 and layout id
// % 4, so the pairing repeats every 20 ids: id 7 gets shape 2 in the type3 layout.
void generateModels(StaffWorld& w, WorldSeed& seed) {
    const int count = seed.count("models");
    const ModelLayout layouts[4] = {ModelLayout::old, ModelLayout::type1, ModelLayout::type2, ModelLayout::type3};
    // Models past `eager_models` (the large world) are made from their id
    // when read; the first ones draw from the seeded stream as always.
    const int eager = seed.doc.value("eager_models", count - 4);
    for (int id = 0; id < count - 4; ++id) {
        // A late model gets a name, no bytes and its own id as third field. It takes nothing from
        // seed.rng, so changing `eager_models` also changes the numbers left for the reference
        // models.
        if (id >= eager) {
            w.models[id] = GameModel{generatedModelName(id), {}, id};
            continue;
        }
        // Shape 0 falls on the multiples of 5. humanoidModel and sceneryModels both count on this,
        // so a change to the modulus has to be made in all three places.
        const auto shape = static_cast<Shape>(id % 5);
        ModelGeometry g = shapeGeometry(shape, seed.rng);
        const ModelLayout layout = layouts[id % 4];
        // An encode that yields no value leaves the model with empty bytes; generation goes on.
        auto bytes = encodeModel(layout, g, modelFlags(id, shape, layout));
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

// One step of a frame. jointIdx selects an entry of kFrameMaps, and the meaning of dx, dy and dz
// depends on the type. As the poses below use them, 0 sets a pivot, 1 shifts, 2 turns and 3 scales
// around 128.
Json transform(int type, int joint, int dx, int dy, int dz) {
    return Json{{"type", type}, {"jointIdx", joint}, {"dx", dx}, {"dy", dy}, {"dz", dz}};
}

// Builds one archive whose motion is chosen by number % 4. The frames sample one full sine cycle
// at equal steps, so the last leads back into the first: 6 frames give swings of 0, 78, 78, 0,
// -78, -78. A sparse archive doubles the file numbers (0, 2, 4, ...), which makes a frame's
// position differ from its file number.
Json archiveDoc(std::int64_t number, int frameCount, bool sparse) {
    Json frames = Json::object();
    for (int f = 0; f < frameCount; ++f) {
        const double phase = 2 * kPi * f / frameCount;
        const int swing = static_cast<int>(std::lround(90 * std::sin(phase)));
        Json list = Json::array({transform(0, 0, 0, 0, 0)});
        switch (number % 4) {
            case 0:  // walk: legs and arms swing from hips and shoulders, the body bobs
                // A pivot step comes before the turn that uses it, so the order of these pushes
                // matters. The two legs get opposite signs, which keeps them in opposite phase.
                list.push_back(transform(0, 3, 0, -45, 0));
                list.push_back(transform(2, 3, swing, 0, 0));
                list.push_back(transform(0, 4, 0, -45, 0));
                list.push_back(transform(2, 4, -swing, 0, 0));
                list.push_back(transform(0, 1, 0, -35, 0));
                list.push_back(transform(2, 1, -swing / 2, 0, 0));
                // The absolute value gives the same bob for both halves of the stride: swings of
                // 78 and -78 both yield -3.
                list.push_back(transform(1, 0, 0, -std::abs(swing) / 20, 0));
                break;
            case 1:  // wave: the right arm turns in the x-y plane
                list.push_back(transform(0, 2, 0, -35, 0));
                // The offset keeps the arm raised for the whole cycle: with swing between -90 and
                // 90 the angle stays between 120 and 480.
                list.push_back(transform(2, 2, 0, 0, 300 + swing * 2));
                list.push_back(transform(5, 2, 9, 9, 9));    // unknown type: ignored
                list.push_back(transform(1, 9, 50, 50, 50));  // no such joint: skipped
                break;
            case 2:  // idle: the head breathes, the whole body sways
                list.push_back(transform(0, 5, 0, 0, 0));
                // Integer division keeps the breathing small: a swing of 78 adds 6, giving 134
                // against the neutral 128. The third axis stays at 128 and does not change.
                list.push_back(transform(3, 5, 128 + swing / 12, 128 + swing / 12, 128));
                list.push_back(transform(2, 0, 0, swing / 3, 0));
                break;
            default:  // attack: the upper body turns, the right arm strikes
                list.push_back(transform(0, 6, 0, 0, 0));
                list.push_back(transform(2, 6, 0, swing, 0));
                list.push_back(transform(0, 2, 0, -35, 0));
                // The strike goes to one side only: the angle runs from 0 down to -270 and back,
                // twice per cycle.
                list.push_back(transform(2, 2, -std::abs(swing) * 3, 0, 0));
                break;
        }
        frames[std::to_string(sparse ? f * 2 : f)] = std::move(list);
    }
    return Json{{"baseId", number}, {"base", {{"id", number}, {"frameMaps", kFrameMaps}}}, {"frames", frames}};
}

// The keys are text, and text order would put "10" before "2". Sorting them as numbers lets
// callers step through the frames in playing order, gaps included.
std::vector<int> frameFiles(const Json& archive) {
    std::vector<int> files;
    for (const auto& [key, value] : archive["frames"].items()) files.push_back(std::stoi(key));
    std::ranges::sort(files);
    return files;
}

// Archives come first because the sequences read their file lists. Archive a holds 6 + a % 7
// frames, archive 3 is the sparse one, and one more sits at the high number given by the seed.
// There must be at least one ordinary archive, as the count is used as a divisor.
void generateAnimations(StaffWorld& w, WorldSeed& seed) {
    const int archives = seed.count("anim_archives");
    for (int a = 0; a < archives; ++a) w.animArchives[a] = archiveDoc(a, 6 + a % 7, a == 3);
    const std::int64_t high = seed.doc.at("high_anim_archive").get<std::int64_t>();
    w.animArchives[high] = archiveDoc(high, 8, false);

    const auto kinds = seed.list("seq_kinds");
    const int count = seed.count("seqs");
    for (int id = 0; id < count; ++id) {
        std::int64_t archive = id % archives;
        // One even and one odd id use the high archive, so it is reached through both the packed
        // and the separate form of frame reference below.
        if (id == 14 || id == 15) archive = high;
        const auto files = frameFiles(w.animArchives[archive]);
        const int frames = 3 + id % 6;
        std::vector<int> picked, delays;
        for (int f = 0; f < frames; ++f) {
            // Starts at position id in the file list and wraps. With more than three archives,
            // sequence 3 takes positions 3 to 8 of sparse archive 3, which are files 6, 8, 10, 12,
            // 14 and 16.
            picked.push_back(cycle(files, id + f));
            // Sequence 10 opens with a zero delay; the other delays cycle through 2 to 5.
            delays.push_back(id == 10 && f == 0 ? 0 : 2 + f % 4);
        }
        // For loopCount and the hand items, -1 stands for none. Sequences with id % 4 == 0 get
        // that loop value, the rest 0, 1 or 2.
        Json fields{{"name", cycle(kinds, id) + "_" + std::to_string(id)},
                    {"loopCount", id % 4 == 0 ? -1 : id % 3},
                    {"priority", 5 + id % 5},
                    {"leftHandItem", -1},
                    {"rightHandItem", id % 12 == 3 ? 1 + id % 40 : -1}};
        // Even ids store archive and frame packed into one number with durations beside them; odd
        // ids keep frames, bases and delays in separate lists. The two has... flags must agree
        // with the form that was filled in.
        if (id % 2 == 0) {
            Json ids = Json::array();
            for (int f = 0; f < frames; ++f) {
                std::int64_t arch = archive;
                // The frame number still comes from the sequence's own archive. With seven or more
                // archives, sequence 6 picks file 7 for its middle frame, which archive 2 also
                // has, as its 8 frames are files 0 to 7.
                if (id == 6 && f % 2 == 1) arch = 2;  // one sequence spans two archives
                // The archive goes in the upper 16 bits and the file in the lower 16: archive 2,
                // file 5 becomes 0x00020005, or 131077. Building it unsigned and then casting
                // means that archives from 0x8000 up come out as negative numbers.
                const auto packed = static_cast<std::uint32_t>((arch & 0xFFFF) << 16 | (picked[static_cast<std::size_t>(f)] & 0xFFFF));
                ids.push_back(static_cast<std::int32_t>(packed));
            }
            // The same 32 bits as -1, but as a positive number, so a reader has to accept both
            // spellings. Sequence 2 has 5 frames, so index 1 exists.
            if (id == 2) ids[1] = 4294967295u;  // an empty slot, written unsigned
            Json durations(delays);
            // Drops the last two durations: sequence 4 has 7 frames but only 5 durations, a case
            // where the two lists differ in length.
            if (id == 4) durations.erase(durations.size() - 1), durations.erase(durations.size() - 1);
            fields["kortFrameIds"] = ids;
            fields["kortFrameDurations"] = durations;
            fields["hasKortFrames"] = true;
            fields["hasFrames"] = false;
        } else {
            Json primary(picked);
            if (id == 9) primary[1] = 65535;  // a frame the player drops
            fields["primaryFrameIds"] = primary;
            // Where id % 3 is 1, a single base stands for the whole sequence; otherwise there is
            // one entry per frame. Sequence 7 has the short form, sequence 5 the long one.
            fields["frameBases"] = id % 3 == 1 ? Json::array({archive}) : Json(std::vector<std::int64_t>(frames, archive));
            fields["frameDelays"] = delays;
            fields["hasFrames"] = true;
            fields["hasKortFrames"] = false;
        }
        w.seqs.live[id] = std::move(fields);
    }
}

// Gives the id of a model with shape 0, from 0 to 150 in steps of 5: k = 7 gives 35, k = 31 is
// back at 0. Callers add 4 to reach the shape used for chat heads. The ids are valid only if the
// generated models reach 154.
std::int64_t humanoidModel(std::int64_t k) { return 5 * (k % 31); }

// Needs the earlier records in place, because each definition is checked against the world before
// it is stored. Most variety comes from remainders of the id, so a given NPC has the same odd
// fields on each run with the same seed.
void generateNpcs(StaffWorld& w, WorldSeed& seed) {
    const auto kinds = seed.list("npc_kinds");
    const auto peacefulList = seed.list("peaceful_npcs");
    const int count = seed.count("npcs");
    for (int id = 0; id < count; ++id) {
        const std::string& kind = cycle(kinds, id);
        // Decides both the menu and the combat level: a peaceful kind offers Talk-to and has a
        // null level, the others offer Attack and have a level from 2 to 91.
        const bool peaceful = std::ranges::find(peacefulList, kind) != peacefulList.end();
        Json body = Json::array({humanoidModel(id)});
        if (id % 3 == 0) body.push_back(humanoidModel(id + 7));
        // The position in the array is the menu slot, so the nulls have to stay: Talk-to is slot
        // 0, Attack slot 1 and Examine slot 4.
        Json actions = peaceful ? Json::array({"Talk-to", nullptr, nullptr, nullptr, "Examine"})
                                : Json::array({nullptr, "Attack", nullptr, nullptr, "Examine"});
        Json recolors = Json::array();
        if (id % 5 == 0) recolors.push_back({{"from", 6798}, {"to", hsl(id % 64, 5, 50)}});
        Json morph = nullptr;
        // NPC 12 switches on a varbit and has an empty slot among its children. Ids 24, 49, 74 and
        // so on switch on a varp and point to the two NPCs before them: 24 uses varp 424 with
        // children 23 and 22.
        if (id == 12) morph = {{"varbit", 1012}, {"varp", nullptr}, {"children", Json::array({3, nullptr, 5})}};
        else if (id % 25 == 24) morph = {{"varbit", nullptr}, {"varp", 400 + id}, {"children", Json::array({id - 1, id - 2})}};
        // Null marks an optional value as not set, which is different from 0. The animation values
        // are sequence ids: NPC 5 stands with 60 and walks with 61. The highest is 181, so at
        // least 182 sequences are needed for them to exist.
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
        // The stored record is the definition that the check returns, not the one built above.
        w.npcs[id].live = checkNpcDefinition(def, w).definition;
    }
}

// The generated models that are not bodies (the last four are fixtures).
std::vector<std::int64_t> sceneryModels(const WorldSeed& seed) {
    // Bodies are the multiples of 5, so they are left out: with 20 models, ids 0 to 15 give 12
    // scenery models. The result must not be empty, because callers pass it to cycle.
    std::vector<std::int64_t> out;
    for (std::int64_t id = 0; id < seed.count("models") - 4; ++id) {
        if (id % 5 != 0) out.push_back(id);
    }
    return out;
}

// The remainder id % 4 runs through four forms of modelTypes: with a centrepiece, without one,
// with a wrong length, and missing altogether. Objects therefore cover the ways in which a viewer
// has to choose the models to show.
void generateLocs(StaffWorld& w, WorldSeed& seed) {
    const auto kinds = seed.list("loc_kinds");
    const Json& actionTable = seed.doc.at("loc_actions");
    const auto scenery = sceneryModels(seed);
    const int count = seed.count("locs");
    for (int id = 0; id < count; ++id) {
        const std::string& kind = cycle(kinds, id);
        const int models = 1 + id % 3;
        Json modelIds = Json::array();
        // Each object starts three places after the previous one and uses at most three models, so
        // neighbours share none until the list wraps: object 5 takes positions 15, 16 and 17.
        for (int m = 0; m < models; ++m) modelIds.push_back(cycle(scenery, id * 3 + m));
        Json fields{{"name", kind}, {"modelIds", modelIds}};
        switch (id % 4) {
            case 0: {  // one centrepiece among others
                Json types = Json::array();
                // The last model gets type 10 and the ones before it type 22, so the centrepiece
                // is not first when there are several.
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
            // An object here has one to three models, so a list of four types can't match.
            case 2: fields["modelTypes"] = Json::array({10, 10, 10, 10}); break;  // wrong length: all models
            default: break;
        }
        Json actions = Json::array();
        // A kind missing from the table keeps five empty actions, and the same lookup below marks
        // it as not interactable. A shorter list is padded to five slots; a longer one is kept
        // whole.
        if (auto it = actionTable.find(kind); it != actionTable.end()) actions = *it;
        while (actions.size() < 5) actions.push_back("");
        fields["actions"] = actions;
        fields["sizeX"] = 1 + id % 3;
        fields["sizeY"] = 1 + (id / 3) % 3;
        fields["solid"] = id % 5 != 4;
        fields["interactable"] = actionTable.contains(kind);
        // A sequence id on the same steps of 12 that the NPCs use, or -1 for an object that stands
        // still.
        fields["animationId"] = id % 9 == 0 ? 12 * (id % 16) : -1;
        fields["mapSceneId"] = id % 7 == 0 ? id % 70 : -1;
        // The two recolor lists are read as pairs by position, so they must have equal length.
        if (id % 6 == 0) {
            fields["recolorFrom"] = Json::array({hsl(10, 2, 40)});
            fields["recolorTo"] = Json::array({hsl(id % 64, 4, 50)});
        }
        w.locs.live[id] = std::move(fields);
    }
}

// Ids 3, 7, 11 and so on are food; the others join a material and a kind. The material changes
// with each id but the kind only every 16, so item 18 has material 18 and kind 1 before wrapping.
// generateCfg repeats the food rule and must stay in step with it.
void generateItems(StaffWorld& w, WorldSeed& seed) {
    const auto materials = seed.list("materials");
    const auto itemKinds = seed.list("item_kinds");
    const auto food = seed.list("food");
    const auto scenery = sceneryModels(seed);
    const int count = seed.count("items");
    for (int id = 0; id < count; ++id) {
        const bool isFood = id % 4 == 3;
        // Food has an empty kind, which also makes the stackable test below false for it.
        const std::string kind = isFood ? std::string() : cycle(itemKinds, id / 16);
        const std::string name = isFood ? cycle(food, id / 4) : cycle(materials, id) + " " + kind;
        const bool stackable = kind == "arrows" || kind == "ore" || kind == "bar";
        // The multipliers spread the values without touching the random stream: item 200 is worth
        // 1 + 7400 % 5000 = 2401. Values stay between 1 and 5000, and both angles below 2048.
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

// The fields shared by all components; callers add what their type needs. As used below, type 0 is
// a container, 2 item slots, 3 a rectangle, 4 text, 5 a sprite and 6 a model. A parent of -1 marks
// a root.
Json interfaceDef(std::int64_t id, std::int64_t parent, int type, const std::string& label, int x, int y, int width,
                  int height) {
    return Json{{"id", id},     {"parent", parent}, {"type", type},     {"label", label},   {"x", x},
                {"y", y},       {"width", width},   {"height", height}, {"children", Json::array()},
                {"hidden", false}};
}

// Root r owns the ids from r * 100. The first four children come in a fixed order: background +1,
// title +2, close +3, content +4. generateHistory finds the title at root + 2, so nothing may be
// put before it. The largest layout ends at +13, well inside the block of 100.
void generateInterfaces(StaffWorld& w, WorldSeed& seed) {
    const auto roots = seed.list("interface_roots");
    for (std::size_t r = 0; r < roots.size(); ++r) {
        const std::int64_t rootId = static_cast<std::int64_t>(r) * 100;
        const std::string& name = roots[r];
        // Components are collected here first, because adding a child also changes the parent's
        // record; they move into the world once the tree is complete.
        std::vector<Json> defs;
        defs.push_back(interfaceDef(rootId, -1, 0, name, 0, 0, 512, 334));
        // Records the link from both sides: the child already names its parent, and here its id
        // joins the parent's children. The parent must have been added before, otherwise no list
        // receives the child. The id is read before the definition is moved.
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
        // The id is taken before the container is made, since the components below need it as
        // their parent.
        const std::int64_t content = next++;
        add(rootId, interfaceDef(content, rootId, 0, name + " · content", 12, 36, 488, 286));
        // Between 3 and 7 entries: root 7 gets 3 + 2 = 5.
        const int items = 3 + static_cast<int>(r % 5);
        for (int k = 0; k < items; ++k) {
            Json child;
            // Adding r shifts the starting kind, so interfaces differ: root 2 begins with slots,
            // then a model, a text line, an icon and slots again.
            switch ((k + static_cast<int>(r)) % 4) {
                case 0:
                    child = interfaceDef(next++, content, 4, name + " · line " + std::to_string(k), 8, 8 + k * 18, 300, 16);
                    child["text"] = name + " entry " + std::to_string(k);
                    child["textColor"] = 0xFFFFFF;
                    child["font"] = 1;
                    break;
                case 1:
                    child = interfaceDef(next++, content, 5, name + " · icon " + std::to_string(k), 320, 8 + k * 18, 32, 32);
                    // The list is a temporary, so the name has to be copied into the JSON within
                    // this statement.
                    child["spriteName"] = cycle(seed.list("media_sprites"), static_cast<std::int64_t>(r) + k);
                    break;
                case 2:
                    child = interfaceDef(next++, content, 2, name + " · slots " + std::to_string(k), 8, 60, 488, 160);
                    child["slotsX"] = 8;
                    child["slotsY"] = 4;
                    // The grid has 8 x 4 places but only three are given, the last one explicitly
                    // empty: root 4 holds items 12, 13 and -1.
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
            // No modelId is set for this type, unlike the plain "model" type above.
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
            // The id has to be read before the move, which leaves the record without usable
            // content.
            const std::int64_t id = d["id"].get<std::int64_t>();
            w.interfaces[id] = std::move(d);
        }
    }
}

// Textures: procedural pictures, one look per kind.
std::string texturePng(const std::string& kind, int size, int variant) {
    // Four bytes per pixel, row by row. The noise depends on the variant alone, so equal arguments
    // give equal pictures, and a new variant is what makes a repaint differ. The size must be at
    // least 8, because the patterns divide by size / 8.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size * size * 4));
    std::uint32_t noise = 0x9E3779B9u ^ static_cast<std::uint32_t>(variant * 7919);
    auto rnd = [&] {
        // A linear congruential generator that relies on unsigned wraparound. The top byte is used
        // because the low bits of such a generator repeat after short periods.
        noise = noise * 1664525u + 1013904223u;
        return static_cast<int>(noise >> 24);
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int r = 0, g = 0, b = 0, a = 255;
            const double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            // From 0 to 31. It is drawn for each pixel, even for kinds that ignore it.
            const int n = rnd() / 8;
            if (kind == "brick") {
                // At size 64 a row is 8 pixels high and a brick 16 wide including its joint; odd
                // rows shift by 8, half a brick.
                const int row = y / (size / 8), offset = row % 2 ? size / 8 : 0;
                const bool mortar = y % (size / 8) == 0 || (x + offset) % (size / 4) == 0;
                r = mortar ? 170 : 150 + n, g = mortar ? 165 : 60 + n / 2, b = mortar ? 150 : 45;
            } else if (kind == "wood") {
                const int grain = static_cast<int>(30 * std::sin(u * 40 + std::sin(v * 6) * 3));
                r = 120 + grain + n, g = 80 + grain / 2, b = 40;
            } else if (kind == "water") {
                // The variant moves the phase of the wave. The alpha of 200 goes together with the
                // `opaque` value of 0 that textureFields gives to water.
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
                // The vein adds 0 to 30 and the noise takes off 0 to 31, so the grey stays between
                // 164 and 225.
                r = g = b = 195 + vein / 2 - n;
            } else if (kind == "roof") {
                const bool edge = y % (size / 8) < 2;
                r = edge ? 90 : 140 + n, g = edge ? 30 : 50, b = edge ? 25 : 40;
            } else if (kind == "sand") {
                r = 210 + n, g = 190 + n, b = 130;
            } else {  // moss, with holes
                r = 50 + n, g = 100 + n, b = 40;
                // 7 and 11 have no common factor, so each run of 11 pixels in a row has exactly
                // one hole: with variant 0, row 0 has them at x = 0, 11, 22 and so on.
                a = (x * 7 + y * 13 + variant) % 11 == 0 ? 0 : 255;
            }
            auto* p = &px[static_cast<std::size_t>((y * size + x) * 4)];
            // The present formulas stay inside 0 to 255; the clamp keeps a changed one from
            // wrapping when narrowed to a byte. Alpha is 0, 200 or 255 and needs no clamp.
            p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return rgbaPng(size, size, px);
}

// Begins with each field of the schema at its default, so a field added there shows up without a
// change here. The assignments after it then override the ones that vary by kind or slot.
Json textureFields(const StaffWorld& w, const std::string& kind, int slot) {
    Json fields = Json::object();
    for (const auto& field : w.textureSchema) fields[field["key"].get<std::string>()] = field.value("default", 0);
    // The product is taken before the remainder: slot 20 gives 100 % 64 = 36 for the first
    // argument and 60 for the third.
    fields["averageColor"] = hsl(slot * 5 % 64, 3, 40 + slot % 40);
    fields["opaque"] = kind == "water" || kind == "moss" ? 0 : 1;
    fields["animationDirection"] = kind == "water" ? 1 : kind == "lava" ? 3 : 0;
    fields["animationSpeed"] = kind == "water" || kind == "lava" ? 1 + slot % 4 : 0;
    // Runs from -4 to 4: slot 11 gets 2 - 4 = -2.
    fields["brightness"] = (slot % 9) - 4;
    return fields;
}

void generateTextures(StaffWorld& w, WorldSeed& seed) {
    const auto kinds = seed.list("texture_kinds");
    std::vector<int> slots;
    for (int s = 0; s < seed.count("textures"); ++s) slots.push_back(s);
    // Adds the highest 16-bit slot number, far beyond a small range. If the count already reaches
    // it, the slot is made twice and the second, equal result replaces the first.
    slots.push_back(65535);
    // The large world's slots past the small world's have an image only
    // every so often: 65 536 pictures would take most of a minute to draw.
    const int pictured = seed.doc.contains("small_counts") ? seed.doc["small_counts"].value("textures", 0) : 65536;
    // The default of 1 gives each slot past the limit a picture as well. The value is a divisor,
    // so it must not be 0.
    const int every = seed.doc.value("texture_image_every", 1);
    for (int slot : slots) {
        const std::string& kind = cycle(kinds, slot);
        Texture t;
        t.name = kind + "_" + std::to_string(slot);
        t.fields = textureFields(w, kind, slot);
        const bool picture = slot < pictured || slot == 65535 || slot % every == 0;
        // Slots 12, 25, 38 and so on keep a definition without a picture, so users of `png` must
        // test it first, as the repaint step of the history does. Slots ending in 7 are 128 pixels
        // wide, the others 64.
        if (slot % 13 != 12 && picture) t.png = texturePng(kind, slot % 10 == 7 ? 128 : 64, slot);
        // The reverse case: slot 11 has a picture but no definition. Its fields are filled with
        // the values for slot 0, keeping its own kind.
        if (slot == 11) {
            t.hasDefinition = false;
            t.fields = textureFields(w, kind, 0);
        }
        w.textures[slot] = std::move(t);
    }
}

std::string spritePng(const std::string& name) {
    const int size = 32;
    // The name picks the colour, so a sprite looks the same throughout a run; std::hash may give
    // other values with another standard library. The OR sets one bit in each channel, which keeps
    // all three at 64 or more.
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string>{}(name) & 0xFFFFFFFFu) | 0x404040u;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size * size * 4));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // 15.5 is the exact middle of pixels 0 to 31, so the disc is symmetric. Up to 11 it is
            // slightly see-through, from there to 14 a solid ring, and beyond that fully clear.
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

// The part of a sprite name before the comma is its group: "miscgraphics,3" belongs to
// "miscgraphics", and a name without a comma is its own group. Groups are numbered in sorted
// order, not in seed order, so a new name can shift the ids of those after it.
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
    // Picks count different ids, sorted, with both ends 0 and 131069 included even when count is
    // below 2. The others step by 887: k = 1 gives 904 and k = 2 gives 1791. The step shares no
    // factor with 131000, so all remainders are reached in time; count must not exceed 131001, or
    // the loop finds no further id.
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
        // Starts at 1, so no reference model is a body.
        const auto shape = static_cast<Shape>(1 + k % 4);
        ReferenceModel m;
        m.geometry = shapeGeometry(shape, seed.rng);
        // Leaves out optional lists in different combinations, so readers meet models without
        // them: model k = 4 lacks only priorities, while k = 7 lacks all three.
        if (k % 3 == 1) m.geometry.priorities.clear();
        if (k % 2 == 1) m.geometry.triangleSkins.clear();
        if (k % 4 == 3) m.geometry.vertexSkins.clear();
        // Keeps one texture entry per triangle, with -1 for none. For k = 2, 7, 12 and so on, each
        // fourth triangle from the first is textured with slot k % 60.
        for (std::size_t t = 0; t < m.geometry.triangles.size(); ++t)
            m.textureIds.push_back(k % 5 == 2 && t % 4 == 0 ? static_cast<int>(k % 60) : -1);
        w.referenceModels[id] = std::move(m);
    }
    const auto objectIds = spread(seed.count("reference_objects"));
    for (std::size_t k = 0; k < objectIds.size(); ++k) {
        const std::int64_t id = objectIds[k];
        Json models = Json::array({modelIds[k % modelIds.size()]});
        // Each third object has a second model, seven places further on, so k = 2 uses positions 2
        // and 9 as long as the list is long enough.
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
    // The hash covers all objects as one document, so a change to any field of any of them gives a
    // different value.
    for (const auto& [id, fields] : w.referenceObjects) all[std::to_string(id)] = fields;
    w.referenceConfigSha = sha256Hex(all.dump());
    // Game model "kort_import_0" already holds reference model 0 as an
    // import would write it.
    const std::int64_t slot = static_cast<std::int64_t>(seed.count("models")) - 1;
    // Id 0 is certain to exist because spread puts it in first; `at` would throw without it.
    w.models[slot] = GameModel{"kort_import_0", importedModelBytes(w.referenceModels.at(0))};
}

// Derives the CFG entries from the cache items and NPCs, so both must exist already and the cfg
// counts must not exceed theirs, or `at` throws. It runs before the history, so the entries keep
// the original names and levels while later edits change the cache records.
void generateCfg(StaffWorld& w, WorldSeed& seed) {
    const Json& slots = seed.doc.at("equipment_slots");
    const auto peacefulList = seed.list("peaceful_npcs");
    for (int id = 0; id < seed.count("cfg_items"); ++id) {
        const Json& cache = w.items.live.at(id);
        const std::string name = cache["name"];
        const bool food = id % 4 == 3;
        Json slot = nullptr;
        if (!food) {
            // Item names end in their kind, so the slot is found by suffix. The search does not
            // stop at a match: if several suffixes fit, the last one wins. Without a match the
            // slot stays null and the item counts as miscellaneous.
            for (const auto& [k, v] : slots.items()) {
                if (name.ends_with(k)) slot = v;
            }
        }
        const bool weapon = slot == "weapon";
        // Attack and strength values go to weapons only, defence to the other equipment. If item
        // 21 is a weapon, it gets stab 21, slash 63 % 60 = 3, crush 147 % 60 = 27 and speed 4.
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
        // Peaceful NPCs have a null level, which counts as 1 here so that the values below can be
        // derived from it. Level 30 gives 35 hitpoints, 16 attack, 11 defence and a maximum hit of
        // 4.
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
    // There must be at least one author, since their number is the divisor when the turns are
    // shared out.
    std::vector<Author> authors;
    for (const auto& a : seed.doc.at("authors")) authors.push_back({a["name"].get<std::string>(), a["email"].get<std::string>()});
    const std::string buildName = seed.doc.at("build_author").at("name").get<std::string>();
    const std::string buildEmail = seed.doc.at("build_author").at("email").get<std::string>();
    const TimePoint start = now - std::chrono::days(60);
    std::vector<std::string> all = {"config/obj.dat", "config/loc.dat", "config/seq.dat", "config/npc.dat"};
    // Many components belong to one root; the set lists each interface file once.
    std::set<std::int64_t> roots;
    for (const auto& [id, def] : w.interfaces) roots.insert(w.interfaceRoot(id));
    for (auto root : roots) all.push_back("interfaces/" + std::to_string(root) + ".dat");
    for (const auto& [id, m] : w.models) all.push_back("models/" + std::to_string(id) + ".dat");
    for (const auto& [slot, t] : w.textures) {
        all.push_back("textures/" + std::to_string(slot) + ".def");
        all.push_back("textures/" + std::to_string(slot) + ".png");
    }
    // Made before any edit, so it lists the files in their generated state. It has nothing earlier
    // to go back to, hence the flag below.
    w.commit(all, buildName, buildEmail, "initial: import of the live cache", start);
    w.commits.back().revertable = false;

    const int count = seed.count("history_commits");
    // Past `small_counts.history_commits` (the large world sets 0), edits of
    // the four whole-table files would each keep another copy of a table of
    // tens of thousands of records: those turns edit a texture definition
    // instead.
    const int wholeTableCommits =
        seed.doc.contains("small_counts") ? seed.doc["small_counts"].value("history_commits", count) : count;
    const int textureSlots = seed.count("textures");
    // Whole seconds between edits. With 57 edits this is 5097600 / 60 = 84960 s, or 23.6 hours.
    // The last edit falls more than a day before now, so the commits that generateDrafts dates 20
    // and 19 hours back stay in time order.
    const auto step = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::days(59)) / (count + 3);
    for (int k = 1; k <= count; ++k) {
        const Author& who = authors[static_cast<std::size_t>(k) % authors.size()];
        const TimePoint when = start + step * k;
        // Each turn changes the live record first and commits afterwards: commit is given file
        // names, not contents, so the new state must already be in the world.
        if (k == 20 && k <= wholeTableCommits) {
            Json& item = w.items.live.at(k);
            item["name"] = "Festive " + item["name"].get<std::string>();
            w.commit({"config/obj.dat"}, who.name, who.email, "merge: branch 'winter-event' into live", when);
            w.commits.back().revertable = false;
            continue;
        }
        if (k == 27 && k <= wholeTableCommits) {
            w.seqs.live.at(k)["loopCount"] = 2;
            w.commit({"config/seq.dat"}, who.name, who.email, "seq: loop " + w.seqs.live.at(k)["name"].get<std::string>() + " twice", when);
            continue;
        }
        // Past the limit, turns 0 and 1 (objects and NPCs) become texture turns, as do 20 and 27,
        // which would otherwise have edited items and sequences. With a limit of 0, k = 7 becomes
        // turn 6 while k = 8 stays turn 2.
        const int turn = k > wholeTableCommits && (k % 6 < 2 || k == 20 || k == 27) ? 6 : k % 6;
        // The fixed ranges below need at least 300 objects, 250 NPCs, 60 textures, 10 interface
        // roots and 150 models if the history is long enough to reach them; `at` throws on a
        // missing id.
        switch (turn) {
            case 6: {
                Texture& t = w.textures.at((k * 7) % textureSlots);
                // Brightness is held between -64 and 63 however often a slot comes up.
                t.fields["brightness"] = std::clamp(t.fields["brightness"].get<int>() + 1, -64, 63);
                w.commit({"textures/" + std::to_string((k * 7) % textureSlots) + ".def"}, who.name, who.email,
                         "texture: adjust brightness of " + t.name, when);
                break;
            }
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
                // A null level starts at 1 instead of being raised.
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
                // The title is the second child of its root: k = 3 edits component 302. The label
                // stays the same, so the commit message does not pick up the added numbers.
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
                // A slot without a picture ends the turn with no commit: k = 4 lands on slot 12,
                // which has none. The history can thus be shorter than `history_commits`.
                if (!t.png) break;
                // Kind and size follow the same rules as in generateTextures; only the variant
                // changes. For k = 10 that is slot 30 with variant 10030, which gives different
                // noise.
                t.png = texturePng(cycle(seed.list("texture_kinds"), slot), slot % 10 == 7 ? 128 : 64, slot + 1000 * k);
                // The remainder keeps the colour within 16 bits: 65000 becomes 66024 - 65536 =
                // 488.
                t.fields["averageColor"] = (t.fields["averageColor"].get<int>() + 1024) % 65536;
                w.commit({"textures/" + std::to_string(slot) + ".def", "textures/" + std::to_string(slot) + ".png"},
                         who.name, who.email, "texture: repaint " + t.name, when);
                break;
            }
            default: {
                const std::int64_t id = (k * 11) % 150;
                auto decoded = decodeModel(w.models.at(id).bytes);
                // A model that does not decode, or has no vertices, cannot be lowered, so the turn
                // passes without a commit.
                if (!decoded || decoded->geometry.vertices.empty()) break;
                ModelGeometry g = decoded->geometry;
                // Shrinks the height to nine tenths. Integer division rounds toward zero, so -45
                // becomes -40.
                for (auto& v : g.vertices) v[1] = v[1] * 9 / 10;
                // Keeps the encoder from being handed priorities that the stored model did not
                // have.
                if (!decoded->hasPriorities) g.priorities.clear();
                ModelFlags flags = decoded->flags;
                // 255 goes with a priority for each triangle. If that list does not match the
                // triangles, one shared priority of 0 is used instead.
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
        // Fingerprints the live record as it is when the draft is made. A later change to the
        // record gives another hash, and this difference is what makes a draft stale. The draft's
        // own revision mixes this base with its edited content.
        const std::string base = sha256Hex(encodeNpcRecord(npc.live));
        npc.draft = NpcDraftRecord{def, base, shortSha(base + "|" + writeToml(npcToTomlObject(def)), 24), 1007, actor, before};
    };
    npcDraft(3, [](Json& d) { d["identity"]["combatLevel"] = 42; });
    // The draft has to be taken before the live level changes on the next line; in the other order
    // its base would match and it would not be stale.
    npcDraft(7, [](Json& d) { d["identity"]["name"] = "Guard captain"; });
    w.npcs.at(7).live["identity"]["combatLevel"] = 33;  // live moved on under the draft
    w.commit({"config/npc.dat"}, actor, actorEmail, "npc: rebalance Man (7)", now - std::chrono::hours(20));

    auto textureDraft = [&](int slot, std::int64_t brightness) {
        Texture& t = w.textures.at(slot);
        TextureDraft d;
        d.fields = t.fields;
        d.fields["brightness"] = brightness;
        // Like the NPC base hash, this is taken from the live texture before the draft is
        // attached.
        d.baseLiveRevision = textureLiveRevision(t);
        d.revision = shortSha(d.baseLiveRevision + "|" + d.fields.dump() + "|");
        d.savedAt = before;
        t.draft = std::move(d);
    };
    textureDraft(5, 20);
    textureDraft(9, -20);
    // Changing the live fields after the draft was made is what leaves texture 9 stale, while
    // texture 5 still matches its base.
    w.textures.at(9).fields["animationSpeed"] = 3;
    w.commit({"textures/9.def"}, actor, actorEmail, "texture: speed up " + w.textures.at(9).name,
             now - std::chrono::hours(19));

    auto cfgDraft = [&](const std::string& kind, std::int64_t id, const std::function<void(Json&)>& edit) {
        CfgEntry& e = w.cfg.at(kind).entries.at(id);
        Json def = e.live;
        edit(def);
        // The revision is left empty at first because it is computed from the base revision stored
        // in the same record.
        CfgDraft d{def, cfgRecordRevision(e.live), "", 1007, actor, before};
        d.revision = shortSha(d.baseRecordRevision + "|" + def.dump());
        e.draft = std::move(d);
    };
    // Item 4 and NPC 2 keep their live entries, so their bases still match. For item 4 the value
    // goes from 149 to 159 in the draft only.
    cfgDraft("item", 4, [](Json& d) { d["value"] = d["value"].get<int>() + 10; });
    cfgDraft("npc", 2, [](Json& d) { d["hitpoints"] = d["hitpoints"].get<int>() + 5; });
    cfgDraft("item", 8, [](Json& d) { d["examine"] = "An old examine text."; });
    w.cfg.at("item").entries.at(8).live["value"] = 99;  // published since: the draft is stale
}

}  // namespace

// The order matters. Models and reference models both draw shapes from seed.rng, so swapping them
// changes the geometry. Items and NPCs must precede the CFG entries copied from them, and the
// history needs all files it lists. Drafts come last, because an edit made after them would turn
// the staged ones stale.
void generateWorld(StaffWorld& w, WorldSeed& seed, TimePoint now) {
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
    // The parts are models 5, 10 and 15, all bodies, and the chat head is model 9, four above the
    // first one.
    w.avatarParts = {{"head", humanoidModel(1)}, {"body", humanoidModel(2)}, {"legs", humanoidModel(3)},
                     {"chatHead", humanoidModel(1) + 4}};
}

}  // namespace halvo::devservice::worldgen
