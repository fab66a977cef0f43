// The drop and placement editors' requests: every query rule, the body keys
// sent only in some cases, the terrain tile checks and the PNG signature
// test, and the placement changes that go out without a token too.
#include "png_test_image.hpp"
#include "staff/base64.hpp"
#include "wire_cases.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

const std::string kDrops = "/api/launcher/admin/npc-drops";
const std::string kPlacements = "/api/launcher/admin/npc-placements";
// A well-formed revision for the tile checks: exactly 64 lowercase hexadecimal digits.
const std::string kRevision(64, 'a');

class DropPlacementRequestsTest : public WireCaseTest {};

// Out-of-range paging values fall back to a default and are not clamped: a page of 0 becomes 1,
// and a per of 0 or 251 becomes 100, while 1 and 250 are kept. Types are matched by exact case, so
// "NPC" turns into "npc" just as the unknown "boss" does.
TEST_F(DropPlacementRequestsTest, DropTables) {
    const Json table = {{"owner_id", 2}, {"weighted_roll_max", 1300}, {"rules", Json::array()}};
    // In the history rows, limits of 0 and 500 become 50, while 10 and 200 stay. The true flag
    // there, and in the rollback preview, drops owner_id altogether; an owner of -1 is a real
    // value and is sent. An empty revision is left out of a query but kept in a body, as the
    // delete preview shows, and a false confirm is still sent.
    run({
        {"NpcDropList", {"", 1, 100, "npc"}, "", "GET", kDrops + "?page=1&per=100&type=npc", nullptr, 10s, kMiB},
        {"NpcDropList", {"", 0, 251, "boss"}, "", "GET", kDrops + "?page=1&per=100&type=npc"},
        {"NpcDropList", {"", 2, 0, "NPC"}, "", "GET", kDrops + "?page=2&per=100&type=npc"},
        {"NpcDropList", {"imp", 1, 250, "system"}, "", "GET", kDrops + "?page=1&per=250&search=imp&type=system"},
        {"NpcDropList", {"", 1, 1, "all"}, "", "GET", kDrops + "?page=1&per=1&type=all"},
        withoutToken({"NpcDropList", {"", 1, 1, "all"}, "not signed in"}),

        {"NpcDropGet", {2, ""}, "", "GET", kDrops + "/2", nullptr, 10s, kMiB},
        {"NpcDropGet", {2, "rev 1"}, "", "GET", kDrops + "/2?revision=rev+1"},
        withoutToken({"NpcDropGet", {2, ""}, "not signed in"}),

        {"NpcDropHistory", {2, false, 10}, "", "GET", kDrops + "/history?limit=10&owner_id=2", nullptr, 10s, kMiB},
        {"NpcDropHistory", {2, true, 500}, "", "GET", kDrops + "/history?limit=50"},
        {"NpcDropHistory", {-1, false, 0}, "", "GET", kDrops + "/history?limit=50&owner_id=-1"},
        {"NpcDropHistory", {2, false, 200}, "", "GET", kDrops + "/history?limit=200&owner_id=2"},

        {"NpcDropPreview", {"upsert", table, "r1"}, "", "POST", kDrops + "/preview",
         {{"operation", "upsert"}, {"expected_revision", "r1"}, {"table", table}}, 30s, kMiB},
        {"NpcDropPreview", {"delete", {{"owner_id", 2}}, ""}, "", "POST", kDrops + "/preview",
         {{"operation", "delete"}, {"expected_revision", ""}, {"table", {{"owner_id", 2}}}}},
        withoutToken({"NpcDropPreview", {"delete", {{"owner_id", 2}}, ""}, "not signed in"}),

        {"NpcDropRollbackPreview", {"r2", "r1", 2, false}, "", "POST", kDrops + "/rollback/preview",
         {{"expected_revision", "r2"}, {"source_revision", "r1"}, {"owner_id", 2}}, 30s, kMiB},
        {"NpcDropRollbackPreview", {"r2", "r1", 2, true}, "", "POST", kDrops + "/rollback/preview",
         {{"expected_revision", "r2"}, {"source_revision", "r1"}}},

        {"NpcDropPublish", {"plan-1", true}, "", "POST", kDrops + "/publish", {{"plan_token", "plan-1"}, {"confirm", true}},
         45s, kMiB},
        {"NpcDropPublish", {"plan-1", false}, "", "POST", kDrops + "/publish",
         {{"plan_token", "plan-1"}, {"confirm", false}}},
        withoutToken({"NpcDropPublish", {"plan-1", true}, "not signed in"}),
    });
}

// Planes 0 to 15 count as filters, and values outside, such as -1 and 16, are left out of the
// query. Plane 0 must be sent, since dropping it as an empty value would ask for all planes. For
// the text filters both "" and "all" mean no filter, but "All" is passed on because the comparison
// is case-sensitive.
TEST_F(DropPlacementRequestsTest, PlacementReads) {
    // Placement keys are encoded as a single path segment. The slash in "cfg:12/3" becomes %2F and
    // the dots of ".." become %2E%2E, so a key cannot change which route is requested. An empty
    // key would leave the list's own path and is refused before sending, though the missing
    // sign-in is reported ahead of it.
    run({
        {"NpcPlacementUnderlay", Json::array(), "", "GET", kPlacements + "/underlay", nullptr, 10s, kMiB},
        withoutToken({"NpcPlacementUnderlay", Json::array(), "not signed in"}),

        {"NpcPlacementList", {"", 1, 100, 0, "", "", ""}, "", "GET", kPlacements + "?page=1&per=100&plane=0", nullptr,
         10s, kMiB},
        {"NpcPlacementList", {"", 0, 251, -1, "all", "all", "all"}, "", "GET", kPlacements + "?page=1&per=100"},
        {"NpcPlacementList", {"", 1, 250, 16, "", "", ""}, "", "GET", kPlacements + "?page=1&per=250"},
        {"NpcPlacementList", {"guard", 2, 5, 15, "wander", "cfg", "pending"}, "", "GET",
         kPlacements + "?draft=pending&movement=wander&page=2&per=5&plane=15&search=guard&source=cfg"},
        {"NpcPlacementList", {"", 1, 1, 3, "All", "", ""}, "", "GET", kPlacements + "?movement=All&page=1&per=1&plane=3"},
        withoutToken({"NpcPlacementList", {"", 1, 1, 0, "", "", ""}, "not signed in"}),

        {"NpcPlacementMap", {99}, "", "GET", kPlacements + "/map", nullptr, 10s, kMiB},
        {"NpcPlacementMap", {-1}, "", "GET", kPlacements + "/map"},
        {"NpcPlacementMap", {15}, "", "GET", kPlacements + "/map?plane=15"},
        {"NpcPlacementMap", {0}, "", "GET", kPlacements + "/map?plane=0"},

        {"NpcPlacementGet", {"cfg:12/3"}, "", "GET", kPlacements + "/cfg:12%2F3", nullptr, 10s, kMiB},
        {"NpcPlacementGet", {".."}, "", "GET", kPlacements + "/%2E%2E"},
        {"NpcPlacementGet", {""}, "placement key is required"},
        withoutToken({"NpcPlacementGet", {""}, "not signed in"}),
    });
}

TEST_F(DropPlacementRequestsTest, PlacementChangesGoOutWithoutTokenToo) {
    // Braced pairs whose first elements are strings make a Json object, so this is one placement
    // with four keys.
    const Json npc = {{"npc_id", 3}, {"x", 3200}, {"y", 3200}, {"plane", 0}};
    // Optional keys are left out, not sent empty: source_key needs a non-empty value and placement
    // a non-null one. The two draft keys go together and depend on the draft id alone, so "d-1"
    // with an empty revision sends both, while revision "dr-9" without an id sends neither. In the
    // discard row a space in the path becomes %20, unlike the + used in queries. The preview row
    // spells out Json::array because the bare pair {{"d1", "d2"}} would be read as an object with
    // key d1.
    run({
        {"NpcPlacementValidate", {npc, ""}, "", "POST", kPlacements + "/validate", {{"placement", npc}}, 15s, kMiB},
        {"NpcPlacementValidate", {npc, "live:7"}, "", "POST", kPlacements + "/validate",
         {{"placement", npc}, {"source_key", "live:7"}}},
        withoutToken({"NpcPlacementValidate", {npc, ""}, "", "POST", kPlacements + "/validate", {{"placement", npc}}}),

        // Creation: neither "source_key" nor "draft_id".
        {"NpcPlacementStage", {"create", "", npc, "r1", "", ""}, "", "POST", kPlacements + "/stage",
         {{"operation", "create"}, {"expected_revision", "r1"}, {"placement", npc}}, 15s, kMiB},
        // Deletion: no placement.
        {"NpcPlacementStage", {"delete", "live:7", nullptr, "r1", "", ""}, "", "POST", kPlacements + "/stage",
         {{"operation", "delete"}, {"expected_revision", "r1"}, {"source_key", "live:7"}}},
        // Changing an existing draft: its id and revision (also when empty).
        {"NpcPlacementStage", {"update", "live:7", npc, "", "d-1", ""}, "", "POST", kPlacements + "/stage",
         {{"operation", "update"},
          {"expected_revision", ""},
          {"source_key", "live:7"},
          {"placement", npc},
          {"draft_id", "d-1"},
          {"expected_draft_revision", ""}}},
        {"NpcPlacementStage", {"update", "", npc, "r1", "", "dr-9"}, "", "POST", kPlacements + "/stage",
         {{"operation", "update"}, {"expected_revision", "r1"}, {"placement", npc}}},
        withoutToken({"NpcPlacementStage", {"create", "", npc, "r1", "", ""}, "", "POST", kPlacements + "/stage",
                      {{"operation", "create"}, {"expected_revision", "r1"}, {"placement", npc}}}),

        {"NpcPlacementStaging", Json::array(), "", "GET", kPlacements + "/staging", nullptr, 10s, kMiB},
        withoutToken({"NpcPlacementStaging", Json::array(), "", "GET", kPlacements + "/staging"}),

        {"NpcPlacementDiscard", {"d 1/2", "dr-3"}, "", "DELETE", kPlacements + "/staging/d%201%2F2",
         {{"expected_draft_revision", "dr-3"}}, 15s, kMiB},
        withoutToken({"NpcPlacementDiscard", {"d1", ""}, "", "DELETE", kPlacements + "/staging/d1",
                      {{"expected_draft_revision", ""}}}),

        {"NpcPlacementPreview", Json::array({Json::array({"d1", "d2"})}), "", "POST", kPlacements + "/preview", {{"draft_ids", Json::array({"d1", "d2"})}},
         30s, kMiB},
        {"NpcPlacementPreview", {Json::array()}, "", "POST", kPlacements + "/preview", {{"draft_ids", Json::array()}}},

        {"NpcPlacementPublish", {"plan-2", true}, "", "POST", kPlacements + "/publish",
         {{"plan_token", "plan-2"}, {"confirm", true}}, 110s, kMiB},
        withoutToken({"NpcPlacementPublish", {"plan-2", false}, "", "POST", kPlacements + "/publish",
                      {{"plan_token", "plan-2"}, {"confirm", false}}}),
    });
}

// Accepted regions run from 0 to 65535 and planes from 0 to 3, a narrower range than the 0 to 15
// of the placement list. The revision must be exactly 64 lowercase hexadecimal digits: uppercase,
// a "g", 63 or 65 characters and a trailing newline are all refused with the same text and without
// a request. In the address the plane comes before the region, the reverse of the argument order.
TEST_F(DropPlacementRequestsTest, TerrainTileChecks) {
    // Handed to run along with the rows because the tile method rejects a reply that lacks the PNG
    // signature, even when the request itself was right.
    const std::string png = pngOfSize(2, 2);
    const std::string bad = "invalid map region, plane or revision";
    run(
        {
            {"NpcPlacementUnderlayTile", {12850, 0, kRevision}, "", "GET",
             kPlacements + "/underlay/0/12850.png?revision=" + kRevision, nullptr, 15s, 16 * kMiB},
            {"NpcPlacementUnderlayTile", {65535, 3, kRevision}, "", "GET",
             kPlacements + "/underlay/3/65535.png?revision=" + kRevision},
            {"NpcPlacementUnderlayTile", {0, 0, std::string(64, '0')}, "", "GET",
             kPlacements + "/underlay/0/0.png?revision=" + std::string(64, '0')},
            {"NpcPlacementUnderlayTile", {65536, 0, kRevision}, bad},
            {"NpcPlacementUnderlayTile", {-1, 0, kRevision}, bad},
            {"NpcPlacementUnderlayTile", {1, 4, kRevision}, bad},
            {"NpcPlacementUnderlayTile", {1, -1, kRevision}, bad},
            {"NpcPlacementUnderlayTile", {1, 0, std::string(64, 'A')}, bad},
            {"NpcPlacementUnderlayTile", {1, 0, std::string(63, 'a')}, bad},
            {"NpcPlacementUnderlayTile", {1, 0, std::string(65, 'a')}, bad},
            {"NpcPlacementUnderlayTile", {1, 0, std::string(63, 'a') + "g"}, bad},
            {"NpcPlacementUnderlayTile", {1, 0, kRevision + "\n"}, bad},
            {"NpcPlacementUnderlayTile", {1, 0, ""}, bad},
            withoutToken({"NpcPlacementUnderlayTile", {1, 0, kRevision}, "not signed in"}),
        },
        png);
}

// The tile reaches the caller as a data URL holding the reply's bytes unchanged in base64.
TEST_F(DropPlacementRequestsTest, TerrainTileMustBeAPng) {
    const std::string png = pngOfSize(3, 1);
    answer(200, png);
    auto tile = call("NpcPlacementUnderlayTile", {1, 0, kRevision});
    ASSERT_TRUE(tile) << tile.error().message;
    EXPECT_EQ(*tile, "data:image/png;base64," + staff::encodeBase64(png));

    // Only the eight-byte signature is looked at.
    const std::string signatureOnly("\x89PNG\r\n\x1a\n", 8);
    // The bodies come close in different ways: a signature cut to seven bytes, nothing at all, a
    // JSON error sent with status 200, seven correct bytes with a wrong eighth, and a real PNG
    // behind other bytes. The last one shows that the signature must stand at the very start.
    for (const std::string& body : {png.substr(0, 7), std::string(), std::string("{\"error\":\"x\"}"),
                                    std::string("\x89PNG\r\n\x1a", 7) + "x", "GIF89a" + png}) {
        // The bodies hold unprintable bytes, so the trace shows an escaped form of the first 16 at
        // most.
        SCOPED_TRACE(testing::PrintToString(body.substr(0, 16)));
        answer(200, body);
        auto refused = call("NpcPlacementUnderlayTile", {1, 0, kRevision});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "map underlay did not return a PNG");
    }
    // Eight bytes with no image behind them are accepted, so a damaged PNG also gets through and
    // callers cannot rely on the tile being decodable.
    answer(200, signatureOnly);
    EXPECT_TRUE(call("NpcPlacementUnderlayTile", {1, 0, kRevision}));

    // A refusal by the service stays the service's.
    answer(404, R"({"error":"no terrain for that region"})");
    // This body is no PNG either, so the status has to be judged before the signature; otherwise
    // the service's reason would be replaced by the PNG message.
    auto missing = call("NpcPlacementUnderlayTile", {1, 0, kRevision});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message, "map underlay did not return a PNG");
}

}  // namespace
}  // namespace halvo::test
