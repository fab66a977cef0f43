// What each staff operation puts on the wire, and which argument checks stop
// it before anything is sent: one table of cases per area.
#include <gtest/gtest.h>

#include <chrono>

#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

// One row of a table, filled by position. A row that expects an error can stop after the third
// value, since the rest have defaults; a row that expects a request goes on with verb and target,
// and must spell out each field before the last flag to set it. Braces around args make a JSON
// list, so {"", 0, 0} is three arguments, while a call without arguments needs Json::array(),
// because empty braces would give null.
struct Case {
    std::string method;
    Json args;
    std::string error;          // non-empty: fails with this text and sends nothing
    std::string verb = {};      // HTTP method
    std::string target = {};    // path and query below the service base
    Json body = nullptr;        // null: no body expected
    std::chrono::seconds timeout = 0s;  // 0: not looked at
    std::int64_t limit = 0;             // 0: not looked at
    bool signedOut = false;
};

// Limits are compared in bytes, so 16 * MiB in a row stands for 16777216.
constexpr std::int64_t MiB = 1048576;

// Takes the row by value, so a braced row can be written straight into the call and handed back
// changed. Short error rows are thus spared the defaults that stand between error and signedOut.
Case signedOut(Case c) {
    c.signedOut = true;
    return c;
}

class RequestRowsTest : public StaffFixture {
protected:
    // Plays the rows in order against one fixture. A failed ASSERT returns from run() and drops
    // the remaining rows of the table, while a failed EXPECT is reported and the loop goes on.
    // Checks that later lines depend on are therefore ASSERTs.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Puts the row into the failure message; the failing line alone would be the same for
            // the whole table.
            SCOPED_TRACE(c.method + " " + c.args.dump());
            // Set anew for each row, because the row before may have left the other state.
            if (c.signedOut) signOut(); else signIn();
            // A request that does go out is answered with success, so no row can fail because of
            // an HTTP error status.
            answer(200, "{}");
            // The wire's record grows from row to row, so requests are counted from this point.
            // Counting after the sign-in step keeps whatever that step may send out of the
            // comparison.
            const std::size_t before = wire.count();
            auto result = call(c.method, c.args);
            // The exact text also shows which check came first when several would fail:
            // CacheGetLoc with id -1 while signed out must say "not signed in", not "invalid id
            // -1".
            if (!c.error.empty()) {
                ASSERT_FALSE(result) << result->dump();
                EXPECT_EQ(result.error().message, c.error);
                EXPECT_EQ(wire.count(), before) << "nothing may be sent";
                continue;
            }
            ASSERT_TRUE(result) << result.error().message;
            // Exactly one new request; with none, wire.last() below could belong to an earlier
            // row.
            ASSERT_EQ(wire.count(), before + 1);
            const HttpRequest r = wire.last();
            EXPECT_EQ(r.method, c.verb);
            // Compared as text, so escaping and the order of the query keys count. The expected
            // targets list their keys alphabetically, as in page, parent, per, search, top_level,
            // type.
            EXPECT_EQ(target(r), c.target);
            // A null body demands that nothing is sent, which differs from Json::object(): that
            // one demands a request whose body is an empty JSON object, as for
            // CacheRefreshReferenceObjects.
            if (c.body.is_null()) {
                EXPECT_TRUE(r.body.empty()) << r.body;
            } else {
                // Compared as parsed JSON, so key order and spacing are free. A key holding null
                // still differs from a key that is absent, which the "fields" and "definition"
                // rows rely on.
                EXPECT_EQ(Json::parse(r.body), c.body);
                EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
            }
            if (c.timeout != 0s) {
                EXPECT_EQ(r.timeout, c.timeout);
            }
            if (c.limit != 0) {
                EXPECT_EQ(r.bodyLimit, c.limit);
            }
            // Checked both ways: a signed-in request must carry the header, and one that is
            // allowed out while signed out must not.
            EXPECT_EQ(r.headers.has("Authorization"), !c.signedOut);
        }
    }
};

// Lists start at page 1 and take 1 to 500 entries per page. Values outside fall back instead of
// being clamped: page -5 becomes 1, and a count of 501 becomes 200, not 500. Reference ids run
// from 0 to 131069. For interfaces, empty filters are left out and top_level appears as 1 when
// true. A model import's mode is matched by exact case; "new" drops the target id from the body,
// while "replace" refuses -1.
TEST_F(RequestRowsTest, GameDataEditors) {
    const std::string cache = "/api/launcher/admin/cache";
    run({
        // Paging rule, and "search" only when not empty.
        {"CacheListItems", {"", 0, 0}, "", "GET", cache + "/items?page=1&per=200", nullptr, 10s, MiB},
        {"CacheListItems", {"red gem", -5, 501}, "", "GET", cache + "/items?page=1&per=200&search=red+gem"},
        {"CacheListItems", {"a&b=c", 3, 500}, "", "GET", cache + "/items?page=3&per=500&search=a%26b%3Dc"},
        {"CacheListLocs", {"", 2, -1}, "", "GET", cache + "/locs?page=2&per=200"},
        {"CacheListSeqs", {"", 1, 1}, "", "GET", cache + "/seqs?page=1&per=1"},
        {"CacheListModels", {"x", 1, 0}, "", "GET", cache + "/models?page=1&per=200&search=x"},
        signedOut({"CacheListItems", {"", 1, 1}, "not signed in"}),

        {"CacheGetItem", {7}, "", "GET", cache + "/items/7"},
        {"CacheGetItem", {-3}, "invalid id -3"},
        signedOut({"CacheGetLoc", {-1}, "not signed in"}),
        {"CacheSaveItem", {5, "name = \"x\""}, "", "PUT", cache + "/items/5", {{"toml", "name = \"x\""}}, 15s, MiB},
        {"CacheSaveLoc", {4, ""}, "empty TOML"},
        {"CacheSaveSeq", {-1, ""}, "invalid id -1"},  // the id is checked first

        {"CacheFetchAnimArchive", {12}, "", "GET", cache + "/anim-frames/12", nullptr, 15s, 16 * MiB},
        {"CacheFetchAnimArchive", {-2}, "invalid archive -2"},
        {"CacheSeqUsedBy", {-4}, "invalid seq -4"},
        {"CacheSeqUsedBy", {808}, "", "GET", cache + "/seq-usedby/808"},
        {"CacheGetModel", {-1}, "", "GET", cache + "/models/-1"},  // no id check
        {"CacheFetchModelRawBase64", {12}, "", "GET", cache + "/models/12.dat"},
        {"CacheFetchModelRawBase64", {-1}, "invalid id -1"},

        {"CacheListInterfaces", {"", "", "", false, 1, 200}, "", "GET", cache + "/interfaces?page=1&per=200"},
        {"CacheListInterfaces", {"a b", "3", "9", true, 2, 50}, "", "GET",
         cache + "/interfaces?page=2&parent=3&per=50&search=a+b&top_level=1&type=9"},
        {"CacheGetInterface", {-9}, "", "GET", cache + "/interfaces/-9"},
        {"CacheSaveInterface", {3, ""}, "empty json"},
        {"CacheSaveInterface", {-3, "{}"}, "", "PUT", cache + "/interfaces/-3", {{"json", "{}"}}},

        // The reference world: "search" always, 120 s and 16 MiB.
        {"CacheListReferenceObjects", {"", 0, 0}, "", "GET", cache + "/reference/objects?page=1&per=200&search=",
         nullptr, 120s, 16 * MiB},
        {"CacheGetReferenceObject", {131069}, "", "GET", cache + "/reference/objects/131069", nullptr, 120s, 16 * MiB},
        {"CacheGetReferenceObject", {131070}, "invalid object id"},
        {"CacheGetReferenceObject", {-1}, "invalid object id"},
        {"CacheGetReferenceModel", {131070}, "invalid model id"},
        {"CacheGetReferenceModel", {0}, "", "GET", cache + "/reference/models/0"},
        {"CacheRefreshReferenceObjects", Json::array(), "", "POST", cache + "/reference/refresh", Json::object(), 120s,
         MiB},

        // Model imports.
        {"CachePreviewModelImport", {1, 2, "new", -1}, "", "POST", cache + "/model-imports/preview",
         {{"source_object_id", 1}, {"source_model_id", 2}, {"mode", "new"}}, 120s, 16 * MiB},
        {"CachePreviewModelImport", {1, 2, "replace", 131069}, "", "POST", cache + "/model-imports/preview",
         {{"source_object_id", 1}, {"source_model_id", 2}, {"mode", "replace"}, {"target_model_id", 131069}}},
        {"CachePreviewModelImport", {1, 2, "Replace", 5}, "invalid model import selection"},
        {"CachePreviewModelImport", {131070, 2, "new", -1}, "invalid model import selection"},
        {"CachePreviewModelImport", {1, -1, "new", -1}, "invalid model import selection"},
        {"CachePreviewModelImport", {1, 2, "replace", -1}, "invalid replacement model id"},
        signedOut({"CachePreviewModelImport", {1, 2, "new", -1}, "not signed in"}),
        {"CachePublishModelImport", {""}, "preview the model import first"},
        {"CachePublishModelImport", {"plan-1"}, "", "POST", cache + "/model-imports/publish",
         {{"plan_token", "plan-1"}, {"confirm", true}}, 120s, MiB},
    });
}

// The list sends "search" even when it is empty, unlike the item list, and a count of 900 falls
// back to 200. CacheSaveNpcToml sends expected_revision even as an empty string, whereas
// CacheSaveNpc has no such key. Negative ids are refused by CacheGetNpc but go into the path
// unchanged for CacheValidateNpcToml, as /-2/validate.
TEST_F(RequestRowsTest, NpcDefinitions) {
    const std::string npcs = "/api/launcher/admin/cache/npcs";
    // Rows ending in true run signed out and still expect a request. The two save rows leave the
    // flag off, so they run signed in and expect the bearer.
    run({
        {"CacheListNpcs", {"", 0, 900}, "", "GET", npcs + "?page=1&per=200&search=", nullptr, 10s, MiB},
        signedOut({"CacheListNpcs", {"", 1, 1}, "not signed in"}),
        {"CacheGetNpc", {3}, "", "GET", npcs + "/3"},
        {"CacheGetNpc", {-1}, "invalid id -1"},
        // The rest go out signed out too, without a bearer.
        {"CacheGetNpcSchema", Json::array(), "", "GET", npcs + "/schema", nullptr, 10s, MiB, true},
        {"CacheGetNpcStaging", Json::array(), "", "GET", npcs + "/staging", nullptr, 10s, MiB, true},
        {"CacheValidateNpcToml", {-2, "x"}, "", "POST", npcs + "/-2/validate", {{"toml", "x"}}, 15s, MiB, true},
        {"CacheSaveNpcToml", {2, "x", ""}, "", "PUT", npcs + "/2", {{"toml", "x"}, {"expected_revision", ""}}},
        {"CacheResetNpc", {2, "rev-9"}, "", "DELETE", npcs + "/2/staging", {{"expected_revision", "rev-9"}}, 15s,
         MiB, true},
        {"CacheSaveNpc", {2, "x"}, "", "PUT", npcs + "/2", {{"toml", "x"}}},
    });
}

// Slots run from 0 to 65535, so 65536 is the first one refused at the upper end. A browse count of
// 121 goes back to 60 rather than down to 120. Escaping depends on the place: a space in a path
// segment becomes %20, while in the query of other lists it becomes a plus sign.
TEST_F(RequestRowsTest, Textures) {
    const std::string tex = "/api/launcher/admin/cache/textures";
    run({
        {"CacheGetTexture", {65535}, "", "GET", tex + "/65535", nullptr, 10s, MiB},
        {"CacheGetTexture", {65536}, "invalid texture slot"},
        {"CacheGetTexture", {-1}, "invalid texture slot"},
        signedOut({"CacheGetTexture", {-1}, "not signed in"}),  // sign-in first
        // Browsing: 60 per page, at most 120; both keys always.
        {"CacheBrowseTextures", {"", "", 0, 0}, "", "GET", tex + "?filter=&page=1&per=60&search="},
        {"CacheBrowseTextures", {"w", "draft", 2, 121}, "", "GET", tex + "?filter=draft&page=2&per=60&search=w"},
        {"CacheBrowseTextures", {"", "", 1, 120}, "", "GET", tex + "?filter=&page=1&per=120&search="},
        // The plain list sends page and count unchanged.
        {"CacheListTextures", {"", 0, 0}, "", "GET", tex + "?page=0&per=0&search="},
        {"CacheFetchTexturePng", {3, false}, "", "GET", tex + "/3/image.png?live=false", nullptr, 15s, 16 * MiB},
        {"CacheFetchTexturePng", {3, true}, "", "GET", tex + "/3/image.png?live=true"},
        {"CacheSaveTexture", {3, "r1", {{"scale", 2}, {"speed", -1}}, ""}, "", "PUT", tex + "/3",
         {{"revision", "r1"}, {"fields", {{"scale", 2}, {"speed", -1}}}, {"png", ""}}, 15s, MiB},
        // Settings the page left out go as null, not as an empty object.
        {"CacheSaveTexture", {3, "r1", nullptr, ""}, "", "PUT", tex + "/3",
         {{"revision", "r1"}, {"fields", nullptr}, {"png", ""}}},
        {"CacheDiscardTexture", {3, "r1"}, "", "DELETE", tex + "/3/draft", {{"revision", "r1"}}},
        {"CachePreviewTexture", {3, "r2"}, "", "POST", tex + "/3/preview", {{"revision", "r2"}}, 15s, MiB},
        {"CachePublishTexture", {3, "p"}, "", "POST", tex + "/3/publish", {{"confirm", true}, {"plan_token", "p"}}},
        {"CachePublishTexture", {70000, "p"}, "invalid texture slot"},
        // Names stay one path segment.
        {"CacheFetchMediaSpritePng", {""}, "empty sprite name"},
        {"CacheFetchMediaSpritePng", {"a/b?c d"}, "", "GET", "/api/launcher/admin/cache/media-sprites/a%2Fb%3Fc%20d"},
        {"CacheFetchMediaSpritePng", {".."}, "", "GET", "/api/launcher/admin/cache/media-sprites/%2E%2E"},
    });
}

// Get refuses id -1, but Save accepts it and puts it in the path. The body keys here are camel
// case, expectedRevision and planToken, where the NPC, texture and deploy calls use
// expected_revision or plan_token; mixing them up fails the body comparison. A list count of 600
// falls back to 200, as for the cache lists.
TEST_F(RequestRowsTest, DefinitionStaging) {
    const std::string defs = "/api/launcher/admin/halvo-definitions";
    // The ids 0 to 99 make exactly 100 entries, the largest selection that passes.
    Json hundred = Json::array();
    for (int i = 0; i < 100; ++i) hundred.push_back(i);
    // A copy, so that adding the entry 100 gives 101 ids here and leaves the valid list at its
    // limit.
    Json tooMany = hundred;
    tooMany.push_back(100);
    run({
        // The kind is checked before the sign-in.
        signedOut({"HalvoDefinitionList", {"NPC", "", 1, 1}, "definition kind must be item or npc"}),
        signedOut({"HalvoDefinitionList", {"npc", "", 1, 1}, "not signed in"}),
        {"HalvoDefinitionList", {"item", "x y", 0, 600}, "", "GET", defs + "/item?page=1&per=200&search=x+y"},
        {"HalvoDefinitionGet", {"npc", -1}, "definition id must be non-negative"},
        {"HalvoDefinitionGet", {"npc", 4}, "", "GET", defs + "/npc/4", nullptr, 10s, MiB},
        {"HalvoDefinitionSave", {"npc", -1, {{"name", "Guard"}}, ""}, "", "PUT", defs + "/npc/-1",
         {{"definition", {{"name", "Guard"}}}, {"expectedRevision", ""}}},
        // The definition goes as the page built it, null included.
        {"HalvoDefinitionSave", {"npc", 2, nullptr, "r"}, "", "PUT", defs + "/npc/2",
         {{"definition", nullptr}, {"expectedRevision", "r"}}},
        {"HalvoDefinitionSave", {"items", 1, Json::object(), ""}, "definition kind must be item or npc"},
        {"HalvoDefinitionDiscard", {"item", 4, "r"}, "", "DELETE", defs + "/item/4/draft", {{"expectedRevision", "r"}}},
        {"HalvoDefinitionStaging", {"item"}, "", "GET", defs + "/item/staging"},
        {"HalvoDefinitionPreview", {"npc", Json::array()}, "select between 1 and 100 definition ids"},
        {"HalvoDefinitionPreview", {"npc", nullptr}, "select between 1 and 100 definition ids"},
        {"HalvoDefinitionPreview", {"npc", tooMany}, "select between 1 and 100 definition ids"},
        {"HalvoDefinitionPreview", {"npc", hundred}, "", "POST", defs + "/preview", {{"kind", "npc"}, {"ids", hundred}},
         30s, MiB},
        {"HalvoDefinitionPublish", {""}, "a reviewed authoritative definition plan is required"},
        {"HalvoDefinitionPublish", {"t"}, "", "POST", defs + "/publish", {{"planToken", "t"}, {"confirm", true}}, 290s,
         MiB},
    });
}

// An empty type is sent as "npc". Preview passes an empty or null id list on, while both publish
// calls stop an empty one before sending. CacheDeployPublishPlan uses the same path as
// CacheDeployPublish and adds plan_token to the body. The log limit allows up to 50: 50 is kept,
// while 0 and 51 both become 30; an empty path or cursor is left out of the query.
TEST_F(RequestRowsTest, DeployAndHistory) {
    const std::string cache = "/api/launcher/admin/cache";
    run({
        {"CacheDeployPreview", {"", {3}}, "", "POST", cache + "/deploy/preview", {{"type", "npc"}, {"ids", {3}}}, 180s,
         MiB},
        {"CacheDeployPreview", {"loc", Json::array()}, "", "POST", cache + "/deploy/preview",
         {{"type", "loc"}, {"ids", Json::array()}}},
        {"CacheDeployPreview", {"loc", nullptr}, "", "POST", cache + "/deploy/preview", {{"type", "loc"}, {"ids", nullptr}}},
        signedOut({"CacheDeployPreview", {"loc", {1}}, "not signed in"}),
        {"CacheDeployPublish", {"loc", Json::array()}, "no ids to publish"},
        {"CacheDeployPublish", {"loc", nullptr}, "no ids to publish"},
        {"CacheDeployPublish", {"loc", {1, 2}}, "", "POST", cache + "/deploy/publish",
         {{"type", "loc"}, {"ids", {1, 2}}, {"confirm", true}}, 180s, MiB},
        {"CacheDeployPublishPlan", {"interface", {1}, ""}, "verified publish plan is required"},
        {"CacheDeployPublishPlan", {"interface", Json::array(), "t"}, "verified publish plan is required"},
        {"CacheDeployPublishPlan", {"", {1}, "t"}, "", "POST", cache + "/deploy/publish",
         {{"type", "npc"}, {"ids", {1}}, {"confirm", true}, {"plan_token", "t"}}},
        {"CacheGetVcsLog", {"", 0, ""}, "", "GET", cache + "/vcs/log?limit=30", nullptr, 10s, MiB},
        {"CacheGetVcsLog", {"a b/c", 51, "c2"}, "", "GET", cache + "/vcs/log?cursor=c2&limit=30&path=a+b%2Fc"},
        {"CacheGetVcsLog", {"", 50, ""}, "", "GET", cache + "/vcs/log?limit=50"},
        {"CacheRevertFile", {"abc", "x/y"}, "", "POST", cache + "/vcs/revert", {{"sha", "abc"}, {"path", "x/y"}}, 15s,
         MiB},
        signedOut({"CacheRevertFile", {"abc", "x/y"}, "not signed in"}),
    });
}

// Wrong argument counts and types reject with the bridge's texts, before
// any check or request.
TEST_F(RequestRowsTest, ArgumentsAreConvertedStrictly) {
    // Nothing is coerced: the text "7" and the fraction 1.5 are no integers, and 1 is no boolean.
    // Positions in the messages count from 1. A bad list element is reported as an entry of its
    // argument, a bad record member by its key.
    run({
        {"CacheGetItem", Json::array(), "CacheGetItem: expected 1 argument, got 0"},
        {"CacheGetItem", {"7"}, "CacheGetItem: argument 1 must be an integer"},
        {"CacheGetItem", {1.5}, "CacheGetItem: argument 1 must be an integer"},
        {"CacheListInterfaces", {"", "", "", 1, 1, 1}, "CacheListInterfaces: argument 4 must be a boolean"},
        {"CacheDeployPreview", {"", {"a"}}, "CacheDeployPreview: argument 2 entry must be an integer"},
        {"CacheSaveTexture", {1, "r", {{"a", "x"}}, ""},
         "CacheSaveTexture: argument 3: \"a\" is a string, want an integer"},
        {"HalvoDefinitionSave", {"npc", 1, {1}, ""}, "HalvoDefinitionSave: argument 3: the value is an array, want an object"},
    });
}

// A value of the NPC definition that the page left out goes out as null,
// never as 0, and the nulls of a morph's children stay where they are.
TEST_F(RequestRowsTest, NpcDefinitionKeepsAbsentValuesApart) {
    // One canned answer serves both calls of this test, which reads the sent bodies directly
    // instead of going through run().
    answer(200, "{}");
    // The size of 0 is given on purpose while description and combatLevel are missing, so a
    // conversion that confused zero with absent would show. The animations and behavior groups are
    // missing as a whole.
    Json definition = {{"identity", {{"name", "Guard"}, {"size", 0}}},
                       {"models", {{"body", {1, 2}}}},
                       {"actions", {"Talk-to", nullptr, "Attack"}},
                       {"morph", {{"varbit", 5}, {"children", {3, nullptr, 5}}}},
                       {"unknown", true}};
    ASSERT_TRUE(call("CacheSaveNpcDefinition", {9, definition, "rev-1"}));
    Json sent = Json::parse(wire.last().body);
    EXPECT_EQ(sent["expected_revision"], "rev-1");
    const Json& d = sent["definition"];
    EXPECT_EQ(d["identity"], Json({{"name", "Guard"}, {"description", nullptr}, {"size", 0}, {"combatLevel", nullptr}}));
    // An absent list goes out as an empty list, unlike an absent single value, which becomes null.
    EXPECT_EQ(d["models"], Json({{"body", {1, 2}}, {"chatHead", Json::array()}}));
    // A group the page left out is still sent, with its members filled in.
    EXPECT_EQ(d["animations"], Json({{"standing", nullptr}, {"walking", nullptr}, {"turns", nullptr}}));
    // The null holds its place, so "Attack" stays at index 2; dropping it would move the action to
    // index 1.
    EXPECT_EQ(d["actions"], Json({"Talk-to", nullptr, "Attack"}));
    // Absent booleans become false; in this group, null is kept for the rotation.
    EXPECT_EQ(d["behavior"], Json({{"drawMapDot", false}, {"interactable", false}, {"rotation", nullptr}}));
    EXPECT_EQ(d["morph"], Json({{"varbit", 5}, {"varp", nullptr}, {"children", {3, nullptr, 5}}}));
    // Members the definition's shape does not know are dropped rather than passed through.
    EXPECT_FALSE(d.contains("unknown"));

    // Without a morph, "morph" is null.
    definition.erase("morph");
    // The same conversion is reached through a second method, which takes no revision.
    ASSERT_TRUE(call("CacheValidateNpc", {9, definition}));
    EXPECT_TRUE(Json::parse(wire.last().body)["definition"]["morph"].is_null());
}

}  // namespace
}  // namespace halvo::test
