// The game-data editors' requests against the dev service over TLS: what
// the service receives, what comes back, and what never leaves.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

// Runs the game-data commands through the launcher and checks both ends: the reply or error text
// that comes back, and the request the dev service recorded. A test takes lastSeq() before a call
// and then reads the requests recorded after it, so the mark has to come first. Limits and odd
// replies are produced by setting a fault on a path before the call that hits it. Commands that
// need an account are preceded by a staff sign-in, except where the signed-out answer is what is
// being tested.
class StaffCacheTest : public StaffTest {};

// Paging and query keys as the service received them, in the order sent.
TEST_F(StaffCacheTest, ListsSendTheirQueryKeys) {
    signInStaff();
    struct Case {
        std::string method;
        Json args;
        std::string path;
        // Keys are written in alphabetical order in every row, for example page, parent, per,
        // search, top_level, type. A new row has to follow that order to match what was received.
        Pairs query;  // as received
    };
    const std::string cache = "/api/launcher/admin/cache";
    // Out-of-range paging is replaced, not refused: page 0 or -5 becomes 1, and per 0, -1 or 501
    // becomes 200, while 500 is kept. Browsing textures turns 121 into 60, and the log turns limit
    // 0 into 30. CacheListTextures sends its zeros unchanged. An empty search is left out for
    // items, locs, models and interfaces but sent as an empty value by the other searchable lists.
    const Case cases[] = {
        {"CacheListItems", {"", 0, 0}, cache + "/items", {{"page", "1"}, {"per", "200"}}},
        {"CacheListItems", {"rune sword", -5, 501}, cache + "/items", {{"page", "1"}, {"per", "200"}, {"search", "rune sword"}}},
        {"CacheListLocs", {"", 2, 500}, cache + "/locs", {{"page", "2"}, {"per", "500"}}},
        {"CacheListModels", {"", 1, -1}, cache + "/models", {{"page", "1"}, {"per", "200"}}},
        {"CacheListInterfaces", {"", "", "", false, 1, 50}, cache + "/interfaces", {{"page", "1"}, {"per", "50"}}},
        {"CacheListInterfaces", {"Bank", "-1", "0", true, 1, 50}, cache + "/interfaces",
         {{"page", "1"}, {"parent", "-1"}, {"per", "50"}, {"search", "Bank"}, {"top_level", "1"}, {"type", "0"}}},
        {"CacheListReferenceObjects", {"", 0, 0}, cache + "/reference/objects",
         {{"page", "1"}, {"per", "200"}, {"search", ""}}},
        {"CacheListNpcs", {"", 1, 10}, cache + "/npcs", {{"page", "1"}, {"per", "10"}, {"search", ""}}},
        {"CacheBrowseTextures", {"", "all", 1, 121}, cache + "/textures",
         {{"filter", "all"}, {"page", "1"}, {"per", "60"}, {"search", ""}}},
        {"CacheListTextures", {"", 0, 0}, cache + "/textures", {{"page", "0"}, {"per", "0"}, {"search", ""}}},
        {"CacheGetVcsLog", {"", 0, ""}, cache + "/vcs/log", {{"limit", "30"}}},
        {"HalvoDefinitionList", {"npc", "", 0, 0}, "/api/launcher/admin/halvo-definitions/npc",
         {{"page", "1"}, {"per", "200"}, {"search", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.args.dump());
        const auto since = lastSeq();
        Json reply = ok(c.method, c.args);
        Json got = only(since);
        EXPECT_EQ(got["method"], "GET");
        EXPECT_EQ(got["path"], c.path);
        EXPECT_EQ(queryOf(got), c.query);
        EXPECT_EQ(got["has_bearer"], true);
        EXPECT_TRUE(reply.is_object());
    }
    // The list itself: 400 items, the first page of 200.
    Json items = ok("CacheListItems", {"", 1, 200});
    // The total counts the whole list and not the page, which is how a caller knows that a second
    // page exists.
    EXPECT_EQ(items["total"], 400);
    EXPECT_EQ(items["items"].size(), 200u);
    EXPECT_EQ(items["items"][0].size(), 2u) << "entries carry id and name only";
}

// Every argument check fails with its text before anything is sent.
TEST_F(StaffCacheTest, ArgumentChecksSendNothing) {
    struct Case {
        std::string method;
        Json args;
        std::string error;
    };
    // Holds the ids 0 to 100, which makes 101 entries, one more than a preview accepts.
    Json tooMany = Json::array();
    for (int i = 0; i < 101; ++i) tooMany.push_back(i);
    // Shows which check comes first. The kind "Item" is refused for its spelling even while signed
    // out, so that check runs before the sign-in check; the other rows have usable arguments and
    // reach "not signed in".
    const Case signedOut[] = {
        {"CacheListItems", {"", 1, 1}, "not signed in"},
        {"CacheGetTexture", {1}, "not signed in"},
        {"CacheGetVcsLog", {"", 1, ""}, "not signed in"},
        {"HalvoDefinitionList", {"Item", "", 1, 1}, "definition kind must be item or npc"},
        {"HalvoDefinitionPublish", {"t"}, "not signed in"},
        {"CacheListNpcs", {"", 1, 1}, "not signed in"},
    };
    // Several rows sit on a boundary: 131070 is refused as an object or model id and 65536 as a
    // texture slot. "Replace" fails because of its capital letter, while "replace" gets past that
    // check and fails on the id in the next row.
    const Case signedIn[] = {
        {"CacheGetItem", {-3}, "invalid id -3"},
        {"CacheSaveLoc", {1, ""}, "empty TOML"},
        {"CacheFetchAnimArchive", {-1}, "invalid archive -1"},
        {"CacheSeqUsedBy", {-7}, "invalid seq -7"},
        {"CacheFetchModelRawBase64", {-1}, "invalid id -1"},
        {"CacheSaveInterface", {0, ""}, "empty json"},
        {"CacheGetReferenceObject", {131070}, "invalid object id"},
        {"CacheGetReferenceModel", {-1}, "invalid model id"},
        {"CachePreviewModelImport", {0, 0, "Replace", 1}, "invalid model import selection"},
        {"CachePreviewModelImport", {0, 0, "replace", 131070}, "invalid replacement model id"},
        {"CachePublishModelImport", {""}, "preview the model import first"},
        {"CacheGetNpc", {-1}, "invalid id -1"},
        {"CacheGetTexture", {65536}, "invalid texture slot"},
        {"CachePublishTexture", {-1, "t"}, "invalid texture slot"},
        {"CacheFetchMediaSpritePng", {""}, "empty sprite name"},
        {"HalvoDefinitionGet", {"npc", -1}, "definition id must be non-negative"},
        {"HalvoDefinitionPreview", {"item", tooMany}, "select between 1 and 100 definition ids"},
        {"HalvoDefinitionPreview", {"item", Json::array()}, "select between 1 and 100 definition ids"},
        {"HalvoDefinitionPublish", {""}, "a reviewed authoritative definition plan is required"},
        {"CacheDeployPublish", {"loc", Json::array()}, "no ids to publish"},
        {"CacheDeployPublishPlan", {"interface", {100}, ""}, "verified publish plan is required"},
        {"CacheExportTexture", {1, "png", "data:image/png;base64,AAAA"}, "invalid native texture PNG"},
    };
    const Json before = dev().counters()["requests"];
    const auto since = lastSeq();
    for (const auto& c : signedOut) EXPECT_EQ(failure(c.method, c.args), c.error) << c.method;
    signInStaff();
    // The request counter includes the sign-in, so its baseline is taken afterwards. The list from
    // received() is expected to stay empty across the sign-in, so its mark can be set before both
    // loops.
    const Json afterSignIn = dev().counters()["requests"];
    for (const auto& c : signedIn) EXPECT_EQ(failure(c.method, c.args), c.error) << c.method;
    // The message is built when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(received(since).empty()) << received(since).front().dump();
    EXPECT_EQ(dev().counters()["requests"], afterSignIn) << "only the sign-in reached the service";
    (void)before;
}

TEST_F(StaffCacheTest, RecordsGetAndSave) {
    signInStaff();
    Json item = ok("CacheGetItem", {1});
    EXPECT_EQ(item["id"], 1);
    ASSERT_TRUE(item["fields"].is_object());
    const std::string name = item["fields"]["name"];
    std::string toml = item["toml"];
    // Edits the TOML text itself, as an editor would. If the name is not in it, find gives npos
    // and replace throws, which fails the test.
    toml.replace(toml.find(name), name.size(), name + " (test)");

    Json saved = ok("CacheSaveItem", {1, toml});
    EXPECT_EQ(saved["fields"]["name"], name + " (test)");
    EXPECT_EQ(saved["sha256"].get<std::string>().size(), 64u);
    // Reads the record again, since the reply to the save alone would not show that the change was
    // kept.
    EXPECT_EQ(ok("CacheGetItem", {1})["fields"]["name"], name + " (test)");
    // Saves the same text a second time to look at the request: the body holds the TOML and
    // nothing else, so the id has to travel outside it.
    const auto since = lastSeq();
    ok("CacheSaveItem", {1, toml});
    EXPECT_EQ(only(since)["body"], Json({{"toml", toml}}));

    // The service's refusal reaches the page as it was sent.
    EXPECT_EQ(failure("CacheSaveItem", {1, "name = "}).rfind("Invalid TOML: line 1", 0), 0u);
    EXPECT_EQ(failure("CacheGetItem", {99999}), "The item 99999 does not exist.");
}

TEST_F(StaffCacheTest, RawFetches) {
    signInStaff();
    Json detail = ok("CacheGetModel", {12});
    const std::string base64 = ok("CacheFetchModelRawBase64", {12});
    // Base64 packs 3 bytes into 4 characters. The buffer below is sized from that, so the length
    // must be a multiple of 4.
    ASSERT_EQ(base64.size() % 4, 0u);
    std::string bytes(base64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    // The decoder returns -1 for bad input, which must be caught before the size is worked out
    // from it.
    ASSERT_GE(n, 0);
    // EVP_DecodeBlock counts the padding as decoded bytes, so it has to be taken off. For example,
    // 8 characters ending in "==" decode to 6, and 6 - 2 leaves the 4 real bytes.
    const std::size_t fill = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
    EXPECT_EQ(static_cast<std::int64_t>(n - fill), detail["size"].get<std::int64_t>());

    // The reply is a string that contains JSON, not an object, so it is parsed a second time here.
    Json archive = Json::parse(ok("CacheFetchAnimArchive", {3}).get<std::string>());
    EXPECT_TRUE(archive.contains("frames"));
    Json usage = Json::parse(ok("CacheSeqUsedBy", {1}).get<std::string>());
    EXPECT_TRUE(usage["npcs"].is_array());
    EXPECT_TRUE(ok("CacheGetModel", {157})["trailer"].is_null()) << "a file too short for a trailer";
}

// The same malformed record, with a number where "fields" should be an object, is given to two
// commands. The editable item is repaired to an empty object, while the reference object is
// refused with a decode error.
TEST_F(StaffCacheTest, LenientFieldsAndDirectDecoding) {
    signInStaff();
    const std::string cache = "/api/launcher/admin/cache";
    dev().fault({{"path", cache + "/items/5"}, {"status", 200}, {"envelope", {{"id", 5}, {"toml", "x"}, {"fields", 7}}}});
    EXPECT_EQ(ok("CacheGetItem", {5}), Json({{"id", 5}, {"toml", "x"}, {"fields", Json::object()}}));
    dev().fault({{"path", cache + "/reference/objects/5"}, {"status", 200},
                 {"envelope", {{"id", 5}, {"toml", "x"}, {"fields", 7}}}});
    EXPECT_EQ(failure("CacheGetReferenceObject", {5}), "decode reply: \"fields\" is a number, want an object");
    // Id 0 is a valid reference object, so the range check must not treat zero as missing.
    EXPECT_EQ(ok("CacheGetReferenceObject", {0})["id"], 0);
}

TEST_F(StaffCacheTest, BodyLimitIsExact) {
    signInStaff();
    // The last part of the test cuts 5 characters, the length of "items", off the end to build the
    // reference path. Changing the last segment means changing that number.
    const std::string path = "/api/launcher/admin/cache/items";
    // Exactly at the limit of 1048576 bytes the reply is still read; one byte more, in the next
    // fault, is refused. The pair would catch a comparison that is off by one.
    dev().fault({{"path", path}, {"status", 200}, {"envelope", {{"total", 1}}}, {"oversize_bytes", 1048576}});
    EXPECT_EQ(ok("CacheListItems", {"", 1, 1})["total"], 1);
    dev().fault({{"path", path}, {"status", 200}, {"envelope", {{"total", 1}}}, {"oversize_bytes", 1048577}});
    EXPECT_EQ(failure("CacheListItems", {"", 1, 1}), "response body exceeds 1048576 bytes");
    // The reference world allows 16 MiB.
    dev().fault({{"path", path.substr(0, path.size() - 5) + "reference/objects"},
                 {"status", 200},
                 {"envelope", {{"total", 1}}},
                 {"oversize_bytes", 2 * 1048576}});
    // Twice the size that the item list may have, 2097152 bytes, is still read here, so the limit
    // depends on the command and is not shared.
    EXPECT_EQ(ok("CacheListReferenceObjects", {"", 1, 1})["total"], 1);
}

TEST_F(StaffCacheTest, PermissionRefusalsPassUnchanged) {
    signInAs("helper@halvo.test", "helper-password");
    EXPECT_EQ(failure("CacheListItems", {"", 1, 1}),
              "This account may not use the game-data tools (it needs game.cachemanager or game.devtools).");
    signInAs("data@halvo.test", "data-password");
    // The preview has to succeed for this account, which shows that the refusal below concerns
    // publishing and not the tools as a whole.
    Json preview = ok("CachePreviewModelImport", {0, 0, "new", -1});
    // No plan has this token, yet the answer is about permission, so the service checks the
    // account before it looks up the plan.
    EXPECT_EQ(failure("CachePublishModelImport", {"any-plan"}),
              "This account may not publish to the live game (it needs game.cache-deploy).");
    (void)preview;
}

// Publishing takes a token from an earlier preview instead of the selection itself, so what goes
// live is what was previewed. The test follows a token through being used, being used again and
// expiring.
TEST_F(StaffCacheTest, ModelImportPlans) {
    signInStaff();
    Json preview = ok("CachePreviewModelImport", {0, 0, "replace", 159});
    EXPECT_EQ(preview["identical"], true) << "model 159 already holds reference model 0";
    EXPECT_TRUE(preview["existing_mesh"].is_object());

    preview = ok("CachePreviewModelImport", {0, 0, "new", -1});
    ASSERT_EQ(preview["safe_to_publish"], true) << preview.dump().substr(0, 300);
    EXPECT_TRUE(preview["existing_mesh"].is_null());
    EXPECT_GT(preview["mesh"]["positions"].size(), 0u);
    Json sent = received(lastSeq() - 1).back();
    // With mode "new" the target is passed as -1. That value stands for no target and must be left
    // out of the request, not sent as an id.
    EXPECT_FALSE(sent["body"].contains("target_model_id"));

    const std::string token = preview["plan_token"];
    Json result = ok("CachePublishModelImport", {token});
    EXPECT_EQ(result["published"], true);
    // A new model gets its id from the service, and it must not land on 159, the existing model
    // used in the first preview.
    EXPECT_GE(result["target_model_id"].get<int>(), 160);
    // Used up: the service's refusal, unchanged.
    EXPECT_EQ(failure("CachePublishModelImport", {token}),
              "The publication plan is unknown or was already used; preview again.");
    // Expired.
    const std::string later = ok("CachePreviewModelImport", {0, 0, "new", -1})["plan_token"];
    // Expires a plan that was never published. The token has to be a new one, because the first
    // would be refused as already used.
    dev().control("POST", "/_dev/staff/plans/expire");
    EXPECT_EQ(failure("CachePublishModelImport", {later}), "The publication plan has expired; preview again.");
}

TEST_F(StaffCacheTest, StatsSignedOutDownAndOneCountFailing) {
    // Being signed out is not a failed call here: the reply still has its full shape, with counts
    // of 0 and the reason in "error".
    Json stats = ok("CacheGetStats");
    EXPECT_EQ(stats["error"], "not signed in");
    EXPECT_EQ(stats["item_count"], 0);
    EXPECT_EQ(stats["source"]["url"], dev().serviceBase() + "/data/cache");

    signInStaff();
    dev().fault({{"path", "/api/launcher/admin/cache/npcs"}, {"status", 503}, {"envelope", {{"error", "busy"}}}});
    const auto since = lastSeq();
    stats = ok("CacheGetStats");
    EXPECT_EQ(stats["item_count"], 400);
    // -1 marks a count that could not be fetched, so it cannot be mistaken for an empty list. The
    // other five counts are unaffected by the failure.
    EXPECT_EQ(stats["npc_count"], -1);
    EXPECT_EQ(stats["loc_count"], 300);
    EXPECT_EQ(stats["seq_count"], 200);
    EXPECT_EQ(stats["sprite_count"], 8);
    EXPECT_EQ(stats["interface_count"].get<int>() > 0, true);
    EXPECT_FALSE(stats.contains("error"));
    std::vector<std::string> paths;
    for (const auto& r : received(since)) {
        paths.push_back(r["path"]);
        // Each count asks for a page of one entry, since the total in the reply is all that is
        // needed.
        EXPECT_EQ(r["query_string"], "per=1");
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/launcher/admin/cache/items", "/api/launcher/admin/cache/locs",
                                               "/api/launcher/admin/cache/seqs", "/api/launcher/admin/cache/sprite-groups",
                                               "/api/launcher/admin/cache/interfaces"}))
        << "the faulted count is answered before it is recorded";

    // The service unreachable: every count -1, and no error text.
    ServiceEndpoints nowhere = dev().endpoints();
    nowhere.serviceBase = "https://127.0.0.1:9";
    // Shares the launcher's client, config and slot, so it is signed in like the launcher and
    // differs just in the address. The -1 counts therefore come from the failed connection and not
    // from a missing account.
    StaffTools unreachable(launcher->service->client(), launcher->config, launcher->slot, nowhere);
    stats = unreachable.CacheGetStats();
    for (const char* key : {"item_count", "npc_count", "loc_count", "seq_count", "sprite_count", "interface_count"})
        EXPECT_EQ(stats[key], -1) << key;
    EXPECT_FALSE(stats.contains("error"));
}

TEST_F(StaffCacheTest, PlayerAvatar) {
    auto since = lastSeq();
    Json avatar = ok("GetPlayerAvatar", {"Sam", ""});
    EXPECT_EQ(avatar["username"], "Sam");
    EXPECT_TRUE(avatar["full"]["modelIds"].is_array());
    Json got = only(since);
    // An empty type is sent as "both", which is why the reply above has the "full" part.
    EXPECT_EQ(queryOf(got), (Pairs{{"type", "both"}}));
    // This lookup works without an account: no bearer is sent while signed out, and one is added
    // after the sign-in below.
    EXPECT_EQ(got["has_bearer"], false);

    signInStaff();
    since = lastSeq();
    EXPECT_EQ(failure("GetPlayerAvatar", {"a/b?c", "head"}), "No player named a/b?c.");
    got = only(since);
    // The raw path is checked because the slash and question mark in the name must arrive as %2F
    // and %3F. Left as they are, they would split the path and start a query.
    EXPECT_EQ(got["raw_path"], "/api/player/a%2Fb%3Fc/avatar");
    EXPECT_EQ(got["has_bearer"], true);
    EXPECT_FALSE(ok("GetPlayerAvatar", {"Sam", "head"}).contains("full"));
}

}  // namespace
}  // namespace halvo::test
