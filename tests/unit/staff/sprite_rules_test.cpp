// Sprite groups and the cache repack over a scripted transport: which keys,
// names, bodies and ids pass, the method and URL each action goes to, what
// goes out (the page's text unchanged, also on GET and DELETE), and which
// build records allow a download.
#include <gtest/gtest.h>

#include "bridge/protocol.hpp"
#include "staff/cache_download.hpp"
#include "staff/sprite_import.hpp"
#include "staff/sprite_requests.hpp"
#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

using staff::isRawSpriteCandidate;
using staff::isSpriteKey;

// The tests compare whole URLs, so this must begin with the serviceBase of kStaffEndpoints. If one
// changes, the other has to follow.
const std::string kApi = "https://service.test/api/launcher/admin/cache/sprite-groups";
// A build id that passes: 32 lower-case hex digits. The refused ids below differ from it in one
// way each: too short, one digit too long, or the same digits with upper-case letters.
const std::string kBuild = "0123456789abcdef0123456789abcdef";

class SpriteRulesTest : public StaffFixture {
protected:
    // Runs after the fixture constructor has signed in. Every request gets this JSON object with
    // status 200 until a test calls answer() again, so a failing call points to the tool's own
    // checks and not to the reply.
    SpriteRulesTest() { answer(200, R"({"ok":true})"); }
};

TEST(SpriteKeyTest, PatternOfIndexArchiveAndFile) {
    // The longest number here has seven digits; the eight-digit one in the next list fails. A lone
    // 0 passes, while 00 and 01 fail, so each key has just one spelling.
    for (const char* good : {"5_0_0", "4_0_0", "5_1234567_7654321", "4_10_2", "5_100_0"}) EXPECT_TRUE(isSpriteKey(good)) << good;
    // 45_1_1, x5_1_1 and the key with a trailing space each contain a valid key, so they fail only
    // if the whole text is matched and not a part of it.
    for (const char* bad : {"5_00_1", "6_1_1", "5_1", "5_12345678_1", "5_1_01", "", "5__1", "5_1_", "45_1_1", "5_1_1 ",
                            "5_-1_1", "5_1_1_1", "x5_1_1"})
        EXPECT_FALSE(isSpriteKey(bad)) << bad;
}

TEST(RawSpriteCandidateTest, PngAnywhereOrIndexedGroupSources) {
    // A .png name passes in any folder and needs no key. The .toml and .json names pass because
    // the file name itself, after the folders, is a sprite key.
    for (const char* yes : {"a.png", "dir/sub/icon.png", "4_10_2.toml", "g/5_0_0.json", "5_12_3_frame0.png",
                            "x/4_1234567_1_frame12.png"})
        EXPECT_TRUE(isRawSpriteCandidate(yes)) << yes;
    // ICON.PNG shows that the ending is case-sensitive, and a.png/readme that it must end the
    // whole path. The numbered names fail on the key rules (index 6, a missing part, eight digits)
    // or on an ending other than .toml and .json.
    for (const char* no : {"ICON.PNG", "readme.txt", "thumbs.db", "6_1_1.json", "5_1.toml", "5_12345678_1.json",
                           "4_10_2.toml.bak", "a.png/readme", "4_1_1.yaml", "png"})
        EXPECT_FALSE(isRawSpriteCandidate(no)) << no;
}

TEST_F(SpriteRulesTest, EditorActionsGoToTheirMethodAndURLWithTheBodyUnchanged) {
    struct Case {
        const char* action;
        const char* method;
        std::string url;
    };
    const Case cases[] = {
        {"save", "PUT", kApi + "/5_0_0"},
        {"export", "POST", kApi + "/5_0_0/export"},
        {"import", "POST", kApi + "/5_0_0/import"},
        {"preview", "POST", kApi + "/5_0_0/preview"},
        {"publish", "POST", kApi + "/5_0_0/publish"},
        {"discard", "DELETE", kApi + "/5_0_0/draft"},
    };
    // The leading space, the double space and the key order b before a are deliberate. Parsing
    // this body and writing it out again would lose at least the spaces, so the equality check
    // below proves that the text is passed on as it came.
    const std::string body = R"( {"revision":"r1",  "document":{"b":1,"a":2}} )";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // The transport keeps the requests of earlier cases, so the count is taken anew for each
        // one. Exactly one more afterwards means the action was sent once, with no extra request
        // before or after it.
        const auto before = wire.requests().size();
        auto r = call("CacheSpriteEditorAction", {"5_0_0", c.action, body});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, Json({{"ok", true}}));
        ASSERT_EQ(wire.requests().size(), before + 1);
        const HttpRequest sent = wire.requests().back();  // requests() hands out a copy
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.url, c.url);
        EXPECT_EQ(sent.body, body);
        EXPECT_EQ(sent.timeout, std::chrono::seconds(120));
        EXPECT_EQ(sent.bodyLimit, 72 * 1024 * 1024);
        EXPECT_EQ(sent.errorBodyLimit, 64 * 1024);
        EXPECT_EQ(sent.headers.get("Content-Type"), "application/json");
        EXPECT_EQ(sent.headers.get("Accept"), "application/json");
        // The token is the one signIn() stores in the fixture: 64 times the letter a.
        EXPECT_EQ(sent.headers.get("Authorization"), "Bearer " + std::string(64, 'a'));
    }
}

TEST_F(SpriteRulesTest, EditorAndRepackChecksSendNothing) {
    const std::string object = "{}";
    struct Case {
        const char* method;
        Json args;
        std::string message;
    };
    // Each row breaks one rule, and the expected text tells which check refused it. The cut-off
    // body {"a": is five bytes long, so the parser reports byte 6, just past its end. A name of
    // 177 letters plus .png has 181 characters, one more than the longest name the bridge test
    // below gets through. AAA fails because its length is not a multiple of four.
    const Case cases[] = {
        {"CacheSpriteEditorAction", {"5_00_1", "save", object}, "invalid sprite key"},
        {"CacheSpriteEditorAction", {"6_1_1", "save", object}, "invalid sprite key"},
        {"CacheSpriteEditorAction", {"5_0_0", "Save", object}, "unsupported sprite operation"},
        {"CacheSpriteEditorAction", {"5_0_0", "delete", object}, "unsupported sprite operation"},
        {"CacheSpriteEditorAction", {"5_0_0", "save", "[1]"}, "invalid sprite request: expected a JSON object"},
        {"CacheSpriteEditorAction", {"5_0_0", "save", "{\"a\":"}, "invalid sprite request: invalid JSON at byte 6"},
        {"CacheSpriteLiveTargets", {"5_1"}, "invalid sprite key"},
        {"CacheGetSpriteGroup", {""}, "empty key"},
        {"CacheFetchSpriteGroupFramePng", {"", 0}, "empty key"},
        {"HalvoCacheRepackAction", {"status", "0123", object}, "invalid cache build identifier"},
        {"HalvoCacheRepackAction", {"delete", kBuild + "0", object}, "invalid cache build identifier"},
        {"HalvoCacheRepackAction", {"abort-import", "0123456789ABCDEF0123456789ABCDEF", object},
         "invalid cache build identifier"},
        {"HalvoCacheRepackAction", {"restart", "", object}, "unsupported cache repack operation"},
        {"HalvoCacheRepackAction", {"list", "", "[]"}, "invalid cache repack request"},
        {"HalvoCacheRepackAction", {"list", "", ""}, "invalid cache repack request"},
        {"CacheSaveSpriteExport", {"frame 1.png", "AAAA"}, "invalid export filename"},
        {"CacheSaveSpriteExport", {"a.gif", "AAAA"}, "invalid export filename"},
        {"CacheSaveSpriteExport", {".png", "AAAA"}, "invalid export filename"},
        {"CacheSaveSpriteExport", {std::string(177, 'a') + ".png", "AAAA"}, "invalid export filename"},
        {"CacheSaveSpriteExport", {"group_5_0_0.zip", "AAA"}, "invalid export data"},
        {"HalvoSaveCacheRepack", {"nope"}, "invalid cache build identifier"},
    };
    for (const Case& c : cases) {
        // The arguments are cut to 80 characters to keep the trace of a failed case readable, as
        // one file name alone is 181 characters long.
        SCOPED_TRACE(c.method + std::string(" ") + c.args.dump().substr(0, 80));
        auto r = call(c.method, c.args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }
    signOut();
    // These arguments would pass the checks above, so the missing token is the only reason left
    // for a refusal. The two calls that can open a save dialog are in the list too, which shows
    // that the sign-in check comes before the dialog.
    for (const auto& [method, args] : std::vector<std::pair<std::string, Json>>{
             {"CacheSpriteEditorAction", {"5_0_0", "save", "{}"}},
             {"HalvoCacheRepackAction", {"list", "", "{}"}},
             {"HalvoImportRawSpriteFolder", Json::array()},
             {"HalvoSaveCacheRepack", {kBuild}},
             {"CacheSaveSpriteExport", {"a.png", "AAAA"}},
             {"CacheListSpriteGroups", {"", 1, 50}}}) {
        auto r = call(method, args);
        ASSERT_FALSE(r) << method;
        EXPECT_EQ(r.error().message, "not signed in") << method;
    }
    // Nothing clears the record between the two loops, so this covers the refused calls made while
    // signed in as well as those made after signing out.
    EXPECT_TRUE(wire.requests().empty());
    EXPECT_TRUE(shell.record().empty()) << "no dialog opened";
}

TEST_F(SpriteRulesTest, BodiesUpTo32MiBPass) {
    // The 8 is the length of the wrapping: six characters before the filler and two after it. The
    // result is therefore exactly size bytes long and still a valid JSON object. A size below 8
    // would wrap around, as it is unsigned.
    auto bodyOf = [](std::size_t size) { return "{\"a\":\"" + std::string(size - 8, 'x') + "\"}"; };
    const std::size_t limit = 32u * 1024 * 1024;
    ASSERT_EQ(bodyOf(limit).size(), limit);
    EXPECT_TRUE(call("CacheSpriteEditorAction", {"5_0_0", "save", bodyOf(limit)}));
    EXPECT_TRUE(call("HalvoCacheRepackAction", {"import-files", "", bodyOf(limit)}));
    // One byte over the limit of 33554432. The body is still valid JSON, so only its size can be
    // the reason. The editor and the repack action each have their own message for it.
    auto over = call("CacheSpriteEditorAction", {"5_0_0", "save", bodyOf(limit + 1)});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "sprite request exceeds 32 MiB");
    auto batch = call("HalvoCacheRepackAction", {"import-files", "", bodyOf(limit + 1)});
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message, "raw sprite batch exceeds 32 MiB");
    // Only the two bodies at the limit were sent; the two larger ones were stopped before the
    // transport.
    EXPECT_EQ(wire.requests().size(), 2u);
}

// An export of 64 MiB of data, the most it may carry, arrives through the
// bridge as the page sends it; the export's own check is what refuses one
// character more, and the bridge still refuses a call that large to any other
// method.
TEST_F(SpriteRulesTest, ExportsUpTo64MiBPassTheBridge) {
    const std::string key(64, 'k');
    // 176 letters plus .png make 180 characters, the longest name that passes, as 177 letters are
    // refused above. With it the request is as large as an accepted export of plain letters can
    // be.
    const std::string longestName = std::string(176, 'e') + ".png";
    // 67108864 is a multiple of four, so that many letters A are also well-formed base64. One
    // letter more breaks both rules, yet the reply names the size, which shows that the size is
    // checked first.
    const std::size_t limit = 64u * 1024 * 1024;
    auto exportCall = [&](std::size_t dataChars) {
        return Json{{"method", "CacheSaveSpriteExport"}, {"args", {longestName, std::string(dataChars, 'A')}}}.dump();
    };
    // Goes through handleBridgeRequest and not through call(), because call() takes the method
    // straight from the table and would never meet the bridge's own size limit.
    auto reply = [&](const std::string& body) {
        BridgeReply r = handleBridgeRequest(table, key, key, body);
        return Json::parse(r.body);
    };
    shell.setAnswers({{"saveFile", {""}}});  // the dialog is cancelled once the data passed its checks
    EXPECT_EQ(reply(exportCall(limit)), Json({{"result", ""}}));
    EXPECT_EQ(reply(exportCall(limit + 1)), Json({{"error", "sprite export exceeds 64 MiB"}}));
    // The first export reached the dialog and the second did not, so the size is checked before
    // the user is asked for a place to save.
    EXPECT_EQ(shell.record().size(), 1u);

    // The text is well over the 32 MiB that this method accepts, but the expected error is the
    // bridge's and not the method's. That tells the two limits apart: the call is stopped before
    // the method's own check.
    const std::string other =
        Json{{"method", "CacheSpriteEditorAction"}, {"args", {"5_0_0", "save", std::string(limit, 'A')}}}.dump();
    EXPECT_EQ(reply(other), Json({{"error", "bridge request too large"}}));
    EXPECT_TRUE(wire.requests().empty());
}

TEST_F(SpriteRulesTest, RepackOperationsMapToMethodAndURL) {
    const std::string base = kApi + "/repack";
    // Each row holds operation, id, HTTP method and URL. The operations list and start share a URL
    // and differ only in the method. The id given to start is no valid build id, yet the call
    // passes and the id appears nowhere in the URL. An aborted import is addressed below /raw,
    // unlike a deleted build.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"list", "", "GET", base},
        {"start", "ignored", "POST", base},
        {"status", kBuild, "GET", base + "/" + kBuild},
        {"delete", kBuild, "DELETE", base + "/" + kBuild},
        {"begin-import", "", "POST", base + "/begin-import"},
        {"import-files", "", "POST", base + "/import-files"},
        {"finish-import", "", "POST", base + "/finish-import"},
        {"abort-import", kBuild, "DELETE", base + "/raw/" + kBuild},
        {"clear-import", "", "DELETE", base + "/raw"},
    };
    for (const auto& [operation, id, method, url] : cases) {
        SCOPED_TRACE(operation);
        auto r = call("HalvoCacheRepackAction", {operation, id, "{}"});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(wire.requests().back().method, method);
        EXPECT_EQ(wire.requests().back().url, url);
        // Checked for the GET and DELETE rows too, so a request layer that drops bodies for those
        // methods would fail here.
        EXPECT_EQ(wire.requests().back().body, "{}");
    }
}

TEST_F(SpriteRulesTest, ErrorRepliesCarryTheServiceMessage) {
    // The page gets the text of the error field as it stands, without the status code or a prefix.
    answer(409, R"({"error":"The sprite group changed since it was opened."})");
    auto r = call("CacheSpriteEditorAction", {"5_0_0", "save", "{}"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The sprite group changed since it was opened.");
    // Status 200 and valid JSON are not enough: a reply that is an array makes the call fail.
    answer(200, "[1,2]");
    EXPECT_FALSE(call("HalvoCacheRepackAction", {"list", "", "{}"}));
}

TEST(VerifiedBuildTest, OnlyCompleteVerifiedBuildsWithDigestAndWholeLength) {
    const std::string sha(64, 'a');
    // Starts from a record that passes and replaces only the given top-level keys, so each row
    // below has a single reason to fail.
    auto build = [&](Json changes) {
        Json b{{"status", "complete"}, {"verified", true}, {"sha256", sha}, {"bytes", 1024}};
        b.update(changes);
        return b;
    };
    const std::string notVerified = "the full cache build has not passed verification";
    const std::string noDigest = "cache build has no verified digest";
    const std::string badLength = "invalid cache build length";
    // The text "true" does not count as true, and "1024" does not count as a number. 8589934593 is
    // one byte over 8 GiB. 1e300 is a whole number but far outside 64 bits, so the range has to be
    // checked before any conversion to an integer.
    const std::vector<std::pair<Json, std::string>> failures = {
        {{{"verified", false}}, notVerified},
        {{{"status", "running"}}, notVerified},
        {{{"verified", "true"}}, notVerified},
        {{{"sha256", std::string(64, 'A')}}, noDigest},
        {{{"sha256", std::string(63, 'a')}}, noDigest},
        {{{"sha256", nullptr}}, noDigest},
        {{{"bytes", 1.5}}, badLength},
        {{{"bytes", 0}}, badLength},
        {{{"bytes", -1}}, badLength},
        {{{"bytes", "1024"}}, badLength},
        {{{"bytes", 8589934593LL}}, badLength},
        {{{"bytes", 1e300}}, badLength},
    };
    for (const auto& [changes, message] : failures) {
        auto r = staff::verifiedBuildOf(build(changes));
        ASSERT_FALSE(r) << changes.dump();
        EXPECT_EQ(r.error().message, message) << changes.dump();
    }
    // Exactly 8 GiB still passes, one byte below the refused length above.
    EXPECT_EQ(staff::verifiedBuildOf(build({{"bytes", 8589934592LL}}))->bytes, 8589934592LL);
    // A length written as 2048.0 is accepted since its value is whole, unlike 1.5. The check looks
    // at the value and not at how the number is written.
    EXPECT_EQ(staff::verifiedBuildOf(build({{"bytes", 2048.0}}))->bytes, 2048);
}

}  // namespace
}  // namespace halvo::test
