// How replies reach the page: records shaped to their keys, the lenient
// `fields` of the editors' gets and saves, raw bodies as text, Base64 and
// data URLs, the NPC save's conversion, the service's refusals unchanged.
#include <gtest/gtest.h>

#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

// Feeds prepared HTTP replies to the staff methods and checks what the page would get. A test sets
// the reply with answer() or a handler on wire, calls a method by name with call(), and compares
// the value or the error text; where the request matters, it reads it back from wire. The fixture
// starts signed in, so tests of signed-out behaviour call signOut() themselves.
class RepliesTest : public StaffFixture {};

TEST_F(RepliesTest, RecordsKeepExactlyTheirKeys) {
    // A row that should fail has nullptr as want, which is not compared; the default for error
    // lets the succeeding rows leave it out.
    struct Case {
        std::string method;
        Json args;
        std::string reply;
        Json want;
        std::string error = {};  // non-empty: fails with this text
    };
    // Some values are exact. The cut-off reply has 9 bytes, so the error is at byte 10, counted
    // from 1. 9223372036854775808 is one more than a signed 64-bit integer holds and fails in
    // shaping, while 1e999 is too large for a double and fails already in parsing. The saved NPC's
    // size is 13 although its TOML has 12 characters, because the "ë" takes two bytes. The bytes
    // 00 01 02 ff become "AAEC/w==", and need the explicit length 4 because the first is a null
    // byte.
    const Case cases[] = {
        // Unknown keys dropped, missing ones at zero.
        {"CacheListItems", {"", 1, 1}, R"({"total":2,"items":[{"id":1,"name":"Gem","extra":1},{"id":2}],"x":0})",
         {{"total", 2}, {"page", 0}, {"per", 0}, {"items", {{{"id", 1}, {"name", "Gem"}}, {{"id", 2}, {"name", ""}}}}}},
        {"CacheListItems", {"", 1, 1}, R"({"items":[{"id":1},{"id":"2"}]})",
         nullptr, "decode reply: \"items[1].id\" is a string, want an integer"},
        {"CacheListItems", {"", 1, 1}, "", nullptr, "unexpected end of JSON input"},
        {"CacheListItems", {"", 1, 1}, "{\"total\":", nullptr, "invalid JSON reply at byte 10"},
        {"CacheListItems", {"", 1, 1}, R"({"total":9223372036854775808})", nullptr, "decode reply: \"total\" is out of range"},
        {"CacheListItems", {"", 1, 1}, R"({"per":1e999})", nullptr, "invalid JSON reply: number out of range"},
        // Lenient fields: anything but an object becomes {} and the get succeeds.
        {"CacheGetItem", {1}, R"({"id":1,"toml":"a=1","fields":5})", {{"id", 1}, {"toml", "a=1"}, {"fields", Json::object()}}},
        {"CacheGetSeq", {1}, R"({"id":1,"fields":{"frames":[1,2]}})",
         {{"id", 1}, {"toml", ""}, {"fields", {{"frames", {1, 2}}}}}},
        {"CacheSaveLoc", {1, "x"}, R"({"id":1,"size":3,"sha256":"ab","fields":"oops"})",
         {{"id", 1}, {"size", 3}, {"sha256", "ab"}, {"fields", Json::object()}}},
        {"CacheGetInterface", {4}, R"({"id":4,"json":"{}","def":[1]})",
         {{"id", 4}, {"json", "{}"}, {"def", Json::object()}}},
        // ... but read directly where the reply must be whole.
        {"CacheGetReferenceObject", {1}, R"({"id":1,"toml":"","fields":5})",
         nullptr, "decode reply: \"fields\" is a number, want an object"},
        {"CacheSaveInterface", {1, "{}"}, R"({"id":1,"fields":"x"})",
         nullptr, "decode reply: \"fields\" is a string, want an object"},
        // Left out when empty, null where the record says "or null".
        {"CacheGetModel", {5}, R"({"id":5,"size":10,"trailer":null})", {{"id", 5}, {"size", 10}, {"trailer", nullptr}}},
        {"CacheGetVcsLog", {"", 0, ""}, R"({"head":"h","has_more":false})",
         {{"head", "h"}, {"entries", Json::array()}, {"has_more", false}, {"next_cursor", ""}}},
        {"CacheRevertFile", {"s", "p"}, R"({"ok":false,"head":"h","error":"conflict"})",
         {{"ok", false}, {"head", "h"}, {"error", "conflict"}}},
        {"CacheRevertFile", {"s", "p"}, R"({"ok":true,"head":"h","error":""})", {{"ok", true}, {"head", "h"}}},
        // The older TOML save: size in bytes of the TOML, the revision as digest.
        {"CacheSaveNpc", {2, "x"}, R"({"id":2,"toml":"name = \"Zoë\"","revision":"rev-7","fields":{"modelIds":[1]}})",
         {{"id", 2}, {"size", 13}, {"sha256", "rev-7"}, {"fields", {{"modelIds", {1}}}}}},
        // Raw bodies.
        {"CacheFetchAnimArchive", {1}, "{\"base\": 3, not json", "{\"base\": 3, not json"},
        {"CacheFetchModelRawBase64", {1}, std::string("\x00\x01\x02\xff", 4), "AAEC/w=="},
        {"CacheFetchModelRawBase64", {1}, "", ""},
        {"CacheFetchTexturePng", {1, true}, "PNG", "data:image/png;base64,UE5H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.reply);
        answer(200, c.reply);
        auto result = call(c.method, c.args);
        if (!c.error.empty()) {
            // The dump is made only when the assertion fails, that is, when there is a value to
            // print.
            ASSERT_FALSE(result) << result->dump();
            EXPECT_EQ(result.error().message, c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, c.want);
        }
    }
}

TEST_F(RepliesTest, NpcDetailKeepsNullsAndAbsentDefinitionValues) {
    // This reply has no combatLevel and no liveDefinition, and holds a null inside a list and an
    // empty vcs_sha, one case for each check below.
    answer(200, R"({"ok":false,"id":3,"definition":{"identity":{"name":"Guard","size":0},
                    "morph":{"children":[3,null,5]}},"issues":[{"path":"identity.size","code":"range"}],
                    "draft":null,"vcs_sha":""})");
    auto detail = call("CacheGetNpc", {3});
    ASSERT_TRUE(detail) << detail.error().message;
    const Json& d = *detail;
    EXPECT_EQ(d["ok"], false) << "a reply whose ok is false is still a result";
    EXPECT_EQ(d["definition"]["identity"]["size"], 0);
    // An absent definition value becomes null and not 0, unlike the plain records above, so the
    // page can tell it from the size of 0 that was really sent.
    EXPECT_TRUE(d["definition"]["identity"]["combatLevel"].is_null());
    EXPECT_EQ(d["definition"]["morph"]["children"], Json({3, nullptr, 5}));
    EXPECT_TRUE(d["liveDefinition"]["morph"].is_null());
    EXPECT_TRUE(d["draft"].is_null());
    // Two sorts of empty: draft was sent as null and stays as a null member, while an empty
    // vcs_sha is left out altogether.
    EXPECT_FALSE(d.contains("vcs_sha"));
    EXPECT_EQ(d["issues"][0], Json({{"path", "identity.size"}, {"code", "range"}, {"severity", ""}, {"message", ""}}));
}

TEST_F(RepliesTest, ServiceFailuresPassUnchanged) {
    // These replies go down the order in which a text is chosen: "error" wins over "message",
    // "message" is used when it stands alone, and a body that is not JSON leaves only the status,
    // "HTTP 502". A connection failure keeps its own text.
    answer(403, R"({"error":"forbidden","message":"You need game.cache-deploy."})");
    EXPECT_EQ(call("CacheDeployPublish", {"loc", {1}}).error().message, "forbidden");
    answer(409, R"({"message":"The draft changed since you opened it."})");
    EXPECT_EQ(call("CacheSaveNpcToml", {1, "x", "old"}).error().message, "The draft changed since you opened it.");
    answer(502, "<html>");
    EXPECT_EQ(call("CacheFetchModelRawBase64", {1}).error().message, "HTTP 502");
    wire.answer([](const HttpRequest&) -> Result<HttpResponse> { return fail("connect: connection refused"); });
    EXPECT_EQ(call("CacheGetLoc", {1}).error().message, "connect: connection refused");
}

// A reply of exactly the limit is read; one byte more fails.
TEST_F(RepliesTest, BodyLimitIsExact) {
    std::string exact = R"({"total":1})";
    // The JSON is 11 bytes long, so 1048565 spaces bring it to 1048576. Spaces after a JSON value
    // are legal, so the size alone decides between the two calls.
    exact.append(1048576 - exact.size(), ' ');
    answer(200, exact);
    EXPECT_TRUE(call("CacheListSeqs", {"", 1, 1}));
    answer(200, exact + " ");
    EXPECT_EQ(call("CacheListSeqs", {"", 1, 1}).error().message, "response body exceeds 1048576 bytes");
}

TEST_F(RepliesTest, StatsCountEachKindInTurn) {
    // Two kinds fail in different ways: npcs by its status, seqs by a total that is not a number.
    // Both must count as -1 while the other four still get 42, so one failure may not end the
    // round.
    wire.answer([](const HttpRequest& r) -> Result<HttpResponse> {
        if (r.url.find("/npcs?") != std::string::npos) return reply(500, R"({"error":"npc index offline"})");
        if (r.url.find("/seqs?") != std::string::npos) return reply(200, R"({"total":"many"})");
        return reply(200, R"({"total":42,"items":[]})");
    });
    Json stats = call("CacheGetStats").value();
    std::vector<std::string> asked;
    for (const auto& r : wire.requests()) asked.push_back(target(r));
    // Fixes the order and shows that the kinds after a failed one are still asked. One item per
    // page is enough, as only the total is used.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "/api/launcher/admin/cache/items?per=1", "/api/launcher/admin/cache/npcs?per=1",
                         "/api/launcher/admin/cache/locs?per=1", "/api/launcher/admin/cache/seqs?per=1",
                         "/api/launcher/admin/cache/sprite-groups?per=1", "/api/launcher/admin/cache/interfaces?per=1"}));
    EXPECT_EQ(stats, Json({{"source",
                            {{"id", "kort-live"},
                             {"name", "KORT/Halvo live cache"},
                             {"url", "https://service.test/data/cache"},
                             {"is_default", true}}},
                           {"item_count", 42},
                           {"npc_count", -1},
                           {"loc_count", 42},
                           {"seq_count", -1},
                           {"sprite_count", 42},
                           {"interface_count", 42}}));

    signOut();
    // The six requests from above are already recorded, so the signed-out call is measured against
    // this count and not against zero.
    const std::size_t sent = wire.count();
    stats = call("CacheGetStats").value();
    EXPECT_EQ(wire.count(), sent);
    // Signed out, the call still succeeds, with the reason in an "error" member. The counts are
    // then 0, not the -1 that marks a kind that could not be read.
    EXPECT_EQ(stats["error"], "not signed in");
    EXPECT_EQ(stats["item_count"], 0);
    EXPECT_EQ(stats["interface_count"], 0);
}

TEST_F(RepliesTest, PlayerAvatar) {
    answer(200, R"({"username":"Zed","gender":"male","full":{"modelIds":[1,2],"parts":[],"recolorOriginal":[]},
                    "head":null})");
    signOut();
    Json avatar = call("GetPlayerAvatar", {"a/b c", ""}).value();
    // The slash in the name becomes %2F, since a bare one would split the name into two path
    // segments. An empty type is sent as "both".
    EXPECT_EQ(target(wire.last()), "/api/player/a%2Fb%20c/avatar?type=both");
    EXPECT_FALSE(wire.last().headers.has("Authorization")) << "no sign-in needed, no bearer without a token";
    // The null head and the empty parts are left out, while the two recolor lists are present even
    // when empty or, like recolorTarget, not sent at all.
    EXPECT_EQ(avatar, Json({{"username", "Zed"},
                            {"gender", "male"},
                            {"full", {{"modelIds", {1, 2}}, {"recolorOriginal", Json::array()}, {"recolorTarget", Json::array()}}}}));

    signIn();
    (void)call("GetPlayerAvatar", {"zed", "head&x"});
    // The "&" is escaped as %26, so a type cannot add a query parameter of its own.
    EXPECT_EQ(target(wire.last()), "/api/player/zed/avatar?type=head%26x");
    EXPECT_TRUE(wire.last().headers.has("Authorization"));

    answer(200, "<html>");
    // Both a reply that is not JSON and one of the wrong shape get the avatar's own prefix here,
    // where the record methods above say "decode reply" or nothing.
    EXPECT_EQ(call("GetPlayerAvatar", {"zed", ""}).error().message, "avatar parse error: invalid JSON reply at byte 1");
    answer(200, R"({"username":7})");
    EXPECT_EQ(call("GetPlayerAvatar", {"zed", ""}).error().message,
              "avatar parse error: \"username\" is a number, want a string");
}

TEST_F(RepliesTest, IconURLAndActiveSourceNeedNoSignIn) {
    signOut();
    // The address is put together from the id alone, and the active source is known without
    // asking, so the count of requests stays at 0.
    EXPECT_EQ(call("CacheItemIconURL", {4151}).value(), "/_halvo/item-icons/4151.png");
    EXPECT_EQ(call("CacheGetActiveSource").value()["id"], "kort-live");
    EXPECT_EQ(wire.count(), 0u);
}

}  // namespace
}  // namespace halvo::test
