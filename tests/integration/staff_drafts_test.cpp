// Revision-pinned drafts and plan-token publications against the dev
// service: NPC definitions, textures, server definitions, cache deploys and
// the version history.
#include <gtest/gtest.h>

#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

// Everything comes from the base fixture, whose SetUp resets the service's staff world, so the
// ids, revisions and staged records used here are the seed's in every test. The staff tools are
// built without the fresh-permission callback that the console tests pass in.
class StaffDraftsTest : public StaffTest {};

// Compared as whole strings, so a publish that fails for some other reason does not pass as a
// spent or expired plan.
const std::string kUsedPlan = "The publication plan is unknown or was already used; preview again.";
const std::string kExpiredPlan = "The publication plan has expired; preview again.";

// Every revision-checked write names the revision it was based on, and a successful save answers
// with the next one. The test keeps both: `first` goes stale with the first save, and `second` is
// what the reset has to name.
TEST_F(StaffDraftsTest, NpcRevisionsAndNulls) {
    signInStaff();
    Json npc = ok("CacheGetNpc", {12});
    // The null holds a position: without it, 5 would move from index 2 to index 1. The same array
    // is checked again in the outgoing body.
    EXPECT_EQ(npc["definition"]["morph"]["children"], Json({3, nullptr, 5}));
    const std::string first = npc["revision"];

    // A change goes out with every key of the definition; absent values as null.
    Json definition = npc["definition"];
    definition["identity"]["combatLevel"] = nullptr;
    definition["identity"]["name"] = "Renamed guard";
    // Taken directly before the save, because only() expects exactly one request after this
    // number; an extra staff request in between would fail it.
    auto since = lastSeq();
    Json saved = ok("CacheSaveNpcDefinition", {12, definition, first});
    Json body = only(since)["body"];
    EXPECT_EQ(body["expected_revision"], first);
    EXPECT_EQ(body["definition"]["morph"]["children"], Json({3, nullptr, 5}));
    EXPECT_TRUE(body["definition"]["identity"]["combatLevel"].is_null());
    // Asks with contains() because indexing a mutable Json with a missing key inserts a null,
    // which would hide a dropped key.
    EXPECT_TRUE(body["definition"]["animations"].contains("turns"));
    const std::string second = saved["revision"];
    EXPECT_NE(second, first);

    // A change against the older revision is refused by the service, unchanged.
    EXPECT_EQ(failure("CacheSaveNpcToml", {12, saved["toml"], first}),
              "NPC 12 changed since revision \"" + first + "\" was loaded (now \"" + second +
                  "\"); reload it and edit again.");
    // `first` went stale with the save above, so a reset is held to the current revision just like
    // a save. Afterwards the detail has no draft left.
    EXPECT_FALSE(failure("CacheResetNpc", {12, first}).empty());
    Json reset = ok("CacheResetNpc", {12, second});
    EXPECT_TRUE(reset["draft"].is_null());

    // The older TOML save: its record from the detail.
    Json detail = ok("CacheGetNpc", {20});
    // This save passes no revision, only the id and the text. The reported size is compared with
    // std::string::size, so it counts bytes, not characters.
    Json result = ok("CacheSaveNpc", {20, detail["toml"]});
    EXPECT_EQ(result["id"], 20);
    EXPECT_TRUE(result["sha256"].is_string());
    EXPECT_EQ(result["size"], detail["toml"].get<std::string>().size());

    // Validation without a sign-in still goes out, without a bearer.
    launcher->call("Logout");
    since = lastSeq();
    EXPECT_EQ(failure("CacheValidateNpc", {12, definition}), "unauthenticated");
    EXPECT_EQ(only(since)["has_bearer"], false);
}

// Follows one chain: a save returns the draft's revision, the preview takes that revision and
// returns a plan token, and the publish spends the token. The detail in the publish's answer
// carries the revision from which the next draft starts.
TEST_F(StaffDraftsTest, TextureDraftToPublication) {
    signInStaff();
    Json texture = ok("CacheGetTexture", {1});
    const std::string png = ok("CacheFetchTexturePng", {1, false});
    EXPECT_TRUE(png.starts_with("data:image/png;base64,iVBORw0KGgo"));
    // The log returns what came after the given number, so lastSeq() - 1 includes the newest
    // request: with 42 as the last, asking after 41 returns 42.
    EXPECT_EQ(queryOf(received(lastSeq() - 1).back()), (Pairs{{"live", "false"}}));

    Json fields = texture["fields"];
    ASSERT_FALSE(fields.empty());
    // Takes whichever field comes first, so the test depends on no field name. The assertion above
    // matters, since begin() of an empty object has no key.
    const std::string key = fields.begin().key();
    Json schemaEntry;
    for (const auto& f : texture["schema"])
        if (f["key"] == key) schemaEntry = f;
    // Moves the field to the opposite bound, so the value is certain to change and stays in range.
    // With bounds 0 and 10, a 0 becomes 10 and anything else becomes 0.
    fields[key] = fields[key] == schemaEntry["min"] ? schemaEntry["max"] : schemaEntry["min"];

    Json draft = ok("CacheSaveTexture", {1, texture["revision"], fields, ""});
    EXPECT_NE(draft["revision"], texture["revision"]);
    EXPECT_FALSE(failure("CacheSaveTexture", {1, texture["revision"], fields, ""}).empty()) << "stale revision";

    Json plan = ok("CachePreviewTexture", {1, draft["revision"]});
    ASSERT_FALSE(plan["plan_token"].get<std::string>().empty());
    Json published = ok("CachePublishTexture", {1, plan["plan_token"]});
    EXPECT_EQ(published["published"], true);
    EXPECT_EQ(published["detail"]["draft_status"], "live");
    EXPECT_EQ(failure("CachePublishTexture", {1, plan["plan_token"]}), kUsedPlan);

    // Expired: a new draft, a plan, then the clock of plans runs out.
    fields[key] = schemaEntry["max"] == fields[key] ? schemaEntry["min"] : schemaEntry["max"];
    // Starts from the revision the publish returned, as the one from before the publish may no
    // longer be current.
    draft = ok("CacheSaveTexture", {1, published["detail"]["revision"], fields, ""});
    plan = ok("CachePreviewTexture", {1, draft["revision"]});
    dev().control("POST", "/_dev/staff/plans/expire");
    EXPECT_EQ(failure("CachePublishTexture", {1, plan["plan_token"]}), kExpiredPlan);

    // The slot's endpoint and the media sprites.
    EXPECT_EQ(ok("CacheGetTexture", {65535})["id"], 65535);
    EXPECT_TRUE(ok("CacheFetchMediaSpritePng", {"headicons_prayer,0"}).get<std::string>().starts_with("data:image/png"));
    auto since = lastSeq();
    EXPECT_EQ(failure("CacheFetchMediaSpritePng", {"../compass"}), "There is no media sprite named ../compass.");
    // The slash is sent as %2F, so the whole name stays one path segment and cannot climb to
    // another route. The refusal above still shows the name in its plain form.
    EXPECT_EQ(only(since)["raw_path"], "/api/launcher/admin/cache/media-sprites/..%2Fcompass");
}

TEST_F(StaffDraftsTest, DefinitionStagingAndPublication) {
    signInStaff();
    Json detail = ok("HalvoDefinitionGet", {"item", 4});
    EXPECT_EQ(detail["status"], "staged");
    Json definition = detail["definition"];
    // The definition goes back unedited, so this checks the revision rule alone: the same content
    // is accepted with the current revision and refused with a stale one.
    Json saved = ok("HalvoDefinitionSave", {"item", 4, definition, detail["revision"]});
    EXPECT_FALSE(failure("HalvoDefinitionSave", {"item", 4, definition, "stale-revision"}).empty());

    auto since = lastSeq();
    Json plan = ok("HalvoDefinitionPreview", {"item", {4}});
    EXPECT_EQ(only(since)["body"], Json({{"kind", "item"}, {"ids", {4}}}));
    ASSERT_EQ(plan["safeToPublish"], true) << plan.dump().substr(0, 400);
    // Definition plans use camelCase keys (planToken, safeToPublish), while the cache previews use
    // plan_token and safe_to_publish.
    const std::string token = plan["planToken"];
    Json publication = ok("HalvoDefinitionPublish", {token});
    EXPECT_EQ(publication["published"], true);
    EXPECT_EQ(failure("HalvoDefinitionPublish", {token}), kUsedPlan);

    // With players online the gate fails: no plan token, and the page stops.
    dev().control("POST", "/_dev/staff/online", {{"count", 3}});
    // Definition and revision come from two separate reads; they belong together because nothing
    // writes NPC 2 in between.
    ok("HalvoDefinitionSave", {"npc", 2, ok("HalvoDefinitionGet", {"npc", 2})["definition"],
                               ok("HalvoDefinitionGet", {"npc", 2})["revision"]});
    plan = ok("HalvoDefinitionPreview", {"npc", {2}});
    EXPECT_EQ(plan["safeToPublish"], false);
    EXPECT_FALSE(plan.contains("planToken"));

    // The gate has to open again first, since a plan refused for players online carries no token
    // that could expire.
    dev().control("POST", "/_dev/staff/online", {{"count", 0}});
    plan = ok("HalvoDefinitionPreview", {"npc", {2}});
    dev().control("POST", "/_dev/staff/plans/expire");
    // Json::array is spelled out because a lone Json value in plain braces may be copied instead
    // of wrapped, and the method would then get a string, not an argument list.
    EXPECT_EQ(failure("HalvoDefinitionPublish", Json::array({plan["planToken"]})), kExpiredPlan);
    (void)saved;
}

TEST_F(StaffDraftsTest, DeploysAndHistory) {
    signInStaff();
    // A staged object deployed without a plan.
    Json loc = ok("CacheGetLoc", {5});
    std::string toml = loc["toml"];
    const std::string name = loc["fields"]["name"];
    // Replaces only the first occurrence and leaves the rest of the TOML as loaded. A name missing
    // from the text would make replace throw.
    toml.replace(toml.find(name), name.size(), name + " (moved)");
    ok("CacheSaveLoc", {5, toml});
    Json preview = ok("CacheDeployPreview", {"loc", {5}});
    EXPECT_EQ(preview["safe_to_publish"], true) << preview.dump().substr(0, 300);
    EXPECT_EQ(preview["pending_edits"], 1);
    auto since = lastSeq();
    Json published = ok("CacheDeployPublish", {"loc", {5}});
    // Without a plan token the request carries "confirm": true instead.
    EXPECT_EQ(only(since)["body"], Json({{"type", "loc"}, {"ids", {5}}, {"confirm", true}}));
    EXPECT_EQ(published["published"], true);

    // An interface deployed with the plan its preview verified.
    Json ui = ok("CacheGetInterface", {100});
    Json def = ui["def"];
    Json changed = def;
    changed["label"] = "Changed by a test";
    ok("CacheSaveInterface", {100, changed.dump()});
    preview = ok("CacheDeployPreview", {"interface", {100}});
    ASSERT_EQ(preview["safe_to_publish"], true) << preview.dump().substr(0, 400);
    const std::string token = preview["plan_token"];
    EXPECT_EQ(ok("CacheDeployPublishPlan", {"interface", {100}, token})["published"], true);
    EXPECT_EQ(failure("CacheDeployPublishPlan", {"interface", {100}, token}), kUsedPlan);

    // An empty type deploys NPCs (NPC 3 is staged in the seed).
    since = lastSeq();
    preview = ok("CacheDeployPreview", {"", {3}});
    // The empty type is already filled in when the request leaves the launcher, not by the
    // service.
    EXPECT_EQ(only(since)["body"]["type"], "npc");
    dev().control("POST", "/_dev/staff/plans/expire");
    EXPECT_EQ(failure("CacheDeployPublishPlan", {"", {3}, preview["plan_token"]}), kExpiredPlan);

    // The history across two pages, then a single-file revert.
    Json page1 = ok("CacheGetVcsLog", {"", 30, ""});
    ASSERT_EQ(page1["has_more"], true);
    ASSERT_EQ(page1["entries"].size(), 30u);
    since = lastSeq();
    Json page2 = ok("CacheGetVcsLog", {"", 30, page1["next_cursor"]});
    // The empty first argument is left out of the query altogether; only the cursor and the limit
    // are sent.
    EXPECT_EQ(queryOf(only(since)), (Pairs{{"cursor", page1["next_cursor"]}, {"limit", "30"}}));
    EXPECT_NE(page2["entries"][0]["sha"], page1["entries"][0]["sha"]);

    // Picks the first entry that can be reverted, touches a single file and is not an "initial:"
    // one. The loops run on after a match, so the is_null() test is what keeps the first.
    Json revertable;
    for (const Json& page : {page1, page2})
        for (const auto& e : page["entries"])
            if (revertable.is_null() && e["revertable"] == true && e["file_count"] == 1 &&
                !e["subject"].get<std::string>().starts_with("initial:"))
                revertable = e;
    ASSERT_FALSE(revertable.is_null());
    Json reverted = ok("CacheRevertFile", {revertable["sha"], revertable["files"][0]});
    EXPECT_EQ(reverted["ok"], true) << reverted.dump();
    EXPECT_EQ(ok("CacheGetVcsLog", {"", 1, ""})["head"], reverted["head"]);
    // A refusal of the service comes back as a result.
    Json refused = ok("CacheRevertFile", {"0000000", "config/loc.dat"});
    // The call itself succeeds, so ok() passes; the refusal is in the payload's own "ok" and
    // "error".
    EXPECT_EQ(refused["ok"], false);
    EXPECT_FALSE(refused["error"].get<std::string>().empty());

    // Without the deploy permission the publish is refused as the service says.
    signInAs("data@halvo.test", "data-password");
    EXPECT_EQ(failure("CacheDeployPublish", {"loc", {5}}),
              "This account may not publish to the live game (it needs game.cache-deploy).");
}

}  // namespace
}  // namespace halvo::test
