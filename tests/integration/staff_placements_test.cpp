// NPC drops and placements against the dev service: query keys as
// received, drop previews, publications and a rollback with their history,
// placement drafts through preview and publication, and the terrain
// underlay's tiles (real PNGs, checks that send nothing, a reply that is
// not a PNG).
#include <gtest/gtest.h>

#include <algorithm>

#include "staff/base64.hpp"
#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

// Staff operations for NPC drops and placements are run by name with positional arguments, and
// both the reply and the HTTP request behind it are checked. A test takes lastSeq() before a call
// and hands it to only() or received() afterwards, so the mark is taken anew before a call whose
// request is picked out with only(). Revisions, draft ids and plan tokens from one reply are
// arguments of later calls, which makes the order within a test matter. Every test signs in first,
// and two go on to sign out and check what is then refused.
class StaffPlacementsTest : public StaffTest {};

TEST_F(StaffPlacementsTest, DropQueriesAsReceived) {
    signInStaff();
    struct Case {
        std::string method;
        Json args;
        Pairs query;
    };
    // Arguments outside the accepted values are replaced or dropped before they reach the query.
    // Page 0 and size 0 go out as 1 and 100, type boss as npc, and a history limit of 500 as 50. A
    // size of 250 passes but 251 becomes 100, so it is reset and not cut to the maximum. Empty and
    // "all" filters leave no key, nor do -1 and 16 as the fourth placement argument, and the true
    // flag of NpcDropHistory leaves out owner_id.
    const std::vector<Case> cases = {
        {"NpcDropList", {"", 0, 0, "boss"}, {{"page", "1"}, {"per", "100"}, {"type", "npc"}}},
        {"NpcDropList", {"table", 1, 250, "system"}, {{"page", "1"}, {"per", "250"}, {"search", "table"}, {"type", "system"}}},
        {"NpcDropHistory", {2, true, 500}, {{"limit", "50"}}},
        {"NpcDropHistory", {2, false, 10}, {{"limit", "10"}, {"owner_id", "2"}}},
        {"NpcPlacementList", {"", 1, 100, -1, "all", "", "all"}, {{"page", "1"}, {"per", "100"}}},
        {"NpcPlacementList", {"guard", 1, 251, 16, "patrol", "spawn", ""},
         {{"movement", "patrol"}, {"page", "1"}, {"per", "100"}, {"search", "guard"}, {"source", "spawn"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.args.dump());
        const auto since = lastSeq();
        ok(c.method, c.args);
        EXPECT_EQ(queryOf(only(since)), c.query);
    }
    EXPECT_EQ(ok("NpcDropList", {"", 1, 100, "system"})["total"], 2);
    EXPECT_EQ(ok("NpcPlacementList", {"guard", 1, 100, 2, "", "", ""})["total"], 1);

    // A 99 is dropped in the same way: the request still goes out, but with an empty query string.
    auto since = lastSeq();
    ok("NpcPlacementMap", {99});
    Json sent = only(since);
    EXPECT_EQ(sent["path"], "/api/launcher/admin/npc-placements/map");
    EXPECT_EQ(sent["query_string"], "");
    EXPECT_EQ(ok("NpcPlacementMap", {1})["points"].size(), 1u);

    // An empty key, by contrast, is refused in the launcher, before any request.
    since = lastSeq();
    EXPECT_EQ(failure("NpcPlacementGet", {""}), "placement key is required");
    EXPECT_EQ(received(since).size(), 0u);
}

TEST_F(StaffPlacementsTest, DropPreviewPublishAndRollback) {
    signInStaff();
    Json man = ok("NpcDropGet", {2, ""});
    const std::string started = man["revision"];
    Json history = ok("NpcDropHistory", {2, true, 50})["entries"];
    // Entries run from newest to oldest, so index 1 is the older of the two; its revision is kept
    // as the target of the rollback.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[1]["audit_receipt_id"].is_null());  // from the migration
    const std::string migrated = history[1]["new_revision"];

    // The UI strips its display-only keys; the service refuses them.
    Json table = man["table"];
    table["rules"][0]["item_name"] = "Bones";
    EXPECT_EQ(failure("NpcDropPreview", {"upsert", table, started}), "rules[0] carries the display-only key item_name.");
    // The key has to go again, or the previews below would be refused for it too.
    table["rules"][0].erase("item_name");
    // Makes five rules out of four. The migrated revision has three, so the rule count tells the
    // three states apart.
    table["rules"].push_back({{"item_id", 1277}, {"min", 1}, {"max", 1}, {"weight", 30}});
    Json plan = ok("NpcDropPreview", {"upsert", table, started});
    ASSERT_FALSE(plan["plan_token"].get<std::string>().empty());
    // A preview is tied to the revision the table was opened at, so the same table with 0000
    // counts as an outdated edit.
    EXPECT_EQ(failure("NpcDropPreview", {"upsert", table, "0000"}),
              "The drop table changed since you opened it; reload it and make your change again.");

    auto since = lastSeq();
    Json published = ok("NpcDropPublish", {plan["plan_token"], true});
    EXPECT_EQ(only(since)["body"], Json({{"plan_token", plan["plan_token"]}, {"confirm", true}}));
    EXPECT_EQ(ok("NpcDropGet", {2, ""})["table"]["rules"].size(), 5u);
    // The first publication used the token up, so a repeat cannot apply the change twice.
    EXPECT_EQ(failure("NpcDropPublish", {plan["plan_token"], true}),
              "The publication plan is unknown or was already used; preview again.");
    Json newest = ok("NpcDropHistory", {2, false, 1})["entries"][0];
    EXPECT_EQ(newest["new_revision"], published["new_revision"]);
    EXPECT_TRUE(newest["audit_receipt_id"].is_number_integer());

    // An older revision reads as it was; a rollback of the whole catalog to it.
    EXPECT_EQ(ok("NpcDropGet", {2, migrated})["table"]["rules"].size(), 3u);
    // The owner 2 and the true flag stay out of the body, which names just the two revisions. The
    // call is a preview like the one above: the table goes from five rules back to three when its
    // token is published.
    since = lastSeq();
    Json rollback = ok("NpcDropRollbackPreview", {published["new_revision"], migrated, 2, true});
    EXPECT_EQ(only(since)["body"], Json({{"expected_revision", published["new_revision"]}, {"source_revision", migrated}}));
    Json confirmed = ok("NpcDropPublish", {rollback["plan_token"], true});
    EXPECT_EQ(ok("NpcDropGet", {2, ""})["table"]["rules"].size(), 3u);

    // Without the drop permission: the service's refusal.
    launcher->call("Logout");
    signInAs("deploy@halvo.test", "deploy-password");
    EXPECT_EQ(failure("NpcDropList", {"", 1, 100, "npc"}), "This account may not do that (it needs game.drops.manage).");
}

TEST_F(StaffPlacementsTest, DraftsToPublication) {
    signInStaff();
    const Json spawn = {{"npc_id", 2}, {"name", "Man"}, {"x", 3200}, {"y", 3201}, {"plane", 0}, {"movement", "wander"}};
    EXPECT_EQ(ok("NpcPlacementValidate", {spawn, ""})["ok"], true);
    // An impossible plane comes back as an issue naming the field, not as a failed call.
    EXPECT_EQ(ok("NpcPlacementValidate", {Json{{"npc_id", 2}, {"x", 1}, {"y", 1}, {"plane", 7}}, ""})["issues"][0]["path"],
              "plane");

    auto since = lastSeq();
    Json created = ok("NpcPlacementStage", {"create", "", spawn, "", "", ""});
    // The empty placement key, draft id and draft revision are left out of the body, but the empty
    // expected_revision is sent.
    EXPECT_EQ(only(since)["body"], Json({{"operation", "create"}, {"expected_revision", ""}, {"placement", spawn}}));
    Json guard = ok("NpcPlacementGet", {"live:8"});
    // A removal has no placement to send, just the key and the revision at which the live one was
    // read.
    Json removal = ok("NpcPlacementStage", {"delete", "live:8", nullptr, guard["revision"], "", ""});
    // Changing a draft names its revision; an older one is refused.
    Json moved = spawn;
    moved["x"] = 3205;
    const std::string draftId = created["draft"]["draft_id"];
    // With a draft id, create edits that draft and moves its revision on, which is why the
    // identical call after it is refused.
    Json changed = ok("NpcPlacementStage", {"create", "", moved, "", draftId, created["draft"]["draft_revision"]});
    EXPECT_EQ(failure("NpcPlacementStage", {"create", "", moved, "", draftId, created["draft"]["draft_revision"]}),
              "The draft changed since you opened it; reload it.");
    // The edit replaced the first draft instead of adding one, so the creation and the removal
    // make two.
    EXPECT_EQ(ok("NpcPlacementStaging")["count"], 2);

    // The arrays are spelled out because nlohmann::json would read a braced list holding one pair
    // of strings as an object with draftId as its key.
    Json preview = ok("NpcPlacementPreview", Json::array({Json::array({draftId, removal["draft"]["draft_id"]})}));
    ASSERT_EQ(preview["ok"], true);
    Json published = ok("NpcPlacementPublish", {preview["plan_token"], true});
    EXPECT_EQ(published["published"].size(), 2u);
    EXPECT_EQ(failure("NpcPlacementGet", {"live:8"}), "There is no placement live:8.");
    Json list = ok("NpcPlacementList", {"", 1, 100, 0, "", "", ""});
    // Finding 3205 shows that the edited draft was published, not the 3200 first staged.
    EXPECT_TRUE(std::ranges::any_of(list["items"], [](const Json& p) { return p["x"] == 3205; }));
    EXPECT_EQ(ok("NpcPlacementStaging")["count"], 0);
    (void)changed;

    // Discarding a draft with its revision.
    Json again = ok("NpcPlacementStage", {"create", "", spawn, "", "", ""});
    since = lastSeq();
    ok("NpcPlacementDiscard", {again["draft"]["draft_id"], again["draft"]["draft_revision"]});
    EXPECT_EQ(only(since)["method"], "DELETE");

    // Signed out, the changes still go out, without a bearer, and the
    // service refuses them.
    launcher->call("Logout");
    since = lastSeq();
    EXPECT_EQ(failure("NpcPlacementStage", {"create", "", spawn, "", "", ""}), "unauthenticated");
    EXPECT_EQ(only(since)["has_bearer"], false);
    since = lastSeq();
    EXPECT_EQ(failure("NpcPlacementStaging"), "unauthenticated");
    EXPECT_EQ(only(since)["has_bearer"], false);
}

TEST_F(StaffPlacementsTest, TerrainTiles) {
    signInStaff();
    Json catalog = ok("NpcPlacementUnderlay");
    const std::string revision = catalog["revision"];
    ASSERT_EQ(revision.size(), 64u);
    ASSERT_EQ(catalog["regions"].size(), 9u);
    const std::string prefix = "data:image/png;base64,";
    // 3 is the highest plane accepted; 4 is refused below.
    for (std::int64_t plane : {0, 3}) {
        const std::int64_t region = catalog["regions"][4];
        auto since = lastSeq();
        std::string tile = ok("NpcPlacementUnderlayTile", {region, plane, revision});
        // The path puts the plane before the region, the reverse of the argument order.
        EXPECT_EQ(only(since)["path"],
                  "/api/launcher/admin/npc-placements/underlay/" + std::to_string(plane) + "/" + std::to_string(region) + ".png");
        ASSERT_TRUE(tile.starts_with(prefix));
        auto bytes = staff::decodeBase64(tile.substr(prefix.size()));
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(bytes->starts_with(std::string("\x89PNG\r\n\x1a\n", 8)));
    }

    // Checked before anything is sent.
    const std::string bad = "invalid map region, plane or revision";
    std::string upper = revision;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // One mark covers three calls, each with a single bad argument: plane 4, region 65536, which
    // is one past the largest 16-bit number, and a revision in upper case.
    auto since = lastSeq();
    EXPECT_EQ(failure("NpcPlacementUnderlayTile", {catalog["regions"][0], 4, revision}), bad);
    EXPECT_EQ(failure("NpcPlacementUnderlayTile", {65536, 0, revision}), bad);
    EXPECT_EQ(failure("NpcPlacementUnderlayTile", {catalog["regions"][0], 0, upper}), bad);
    EXPECT_EQ(received(since).size(), 0u);

    // The service's refusals, and a reply that is not a PNG.
    EXPECT_EQ(failure("NpcPlacementUnderlayTile", {1, 0, revision}), "There is no terrain for that region and plane.");
    EXPECT_EQ(failure("NpcPlacementUnderlayTile", {catalog["regions"][0], 0, std::string(64, 'f')}),
              "The terrain was rebuilt; fetch the underlay catalog again.");
    // The arguments are valid this time, so the content of the reply is what fails.
    dev().control("POST", "/_dev/staff/underlay", {{"corrupt_region", catalog["regions"][0]}});
    EXPECT_EQ(failure("NpcPlacementUnderlayTile", {catalog["regions"][0], 0, revision}), "map underlay did not return a PNG");
}

}  // namespace
}  // namespace halvo::test
