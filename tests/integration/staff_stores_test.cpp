// The stores editor against the dev service's shops: paging and search as
// received, a save pinned to its revision with every payload key, the
// service's refusals (stale revision, prices outside the allowed range,
// missing permission) passed through unchanged, and the item lookup's
// check that sends nothing.
#include <gtest/gtest.h>

#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

class StaffStoresTest : public StaffTest {};

// A save payload made from a shop's detail, as the editor builds it.
Json payloadOf(const Json& detail) {
    Json items = Json::array();
    for (const Json& slot : detail["items"])
        items.push_back({{"position", slot["position"]}, {"itemId", slot["itemId"]}, {"amount", slot["amount"]},
                         {"buyPrice", slot["buyPrice"]}, {"sellPrice", slot["sellPrice"]}});
    return {{"expectedRevision", detail["revision"]}, {"name", detail["name"]}, {"npcId", detail["npcId"]},
            {"currency", detail["currency"]}, {"canBuyFromPlayer", detail["canBuyFromPlayer"]},
            {"canSellToPlayer", detail["canSellToPlayer"]}, {"restockIntervalSeconds", detail["restockIntervalSeconds"]},
            {"items", items}};
}

TEST_F(StaffStoresTest, ListingAsReceived) {
    signInStaff();
    struct Case {
        Json args;
        Pairs query;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {{"", 1, 0}, {{"page", "1"}, {"per", "50"}}, 50},
        {{"", 2, 201}, {{"page", "2"}, {"per", "50"}}, 14},
        {{"", -3, 200}, {{"page", "1"}, {"per", "200"}}, 64},
        {{"axes", 1, 50}, {{"page", "1"}, {"per", "50"}, {"search", "axes"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto since = lastSeq();
        Json list = ok("StoresList", c.args);
        EXPECT_EQ(queryOf(only(since)), c.query);
        EXPECT_EQ(list["stores"].size(), c.count);
        EXPECT_EQ(list["scope"], "live");
    }
    EXPECT_EQ(ok("StoresEnums")["currencies"][1], "tokkul");
    EXPECT_EQ(ok("StoresItemDefinition", {1353})["name"], "Steel axe");

    const auto since = lastSeq();
    EXPECT_EQ(failure("StoresItemDefinition", {-1}), "invalid item id -1");
    EXPECT_EQ(received(since).size(), 0u);
    EXPECT_EQ(failure("StoresGet", {-1}), "There is no such store.");  // sent: no id check
    EXPECT_EQ(received(since).size(), 1u);
}

TEST_F(StaffStoresTest, SavePinnedToItsRevision) {
    signInStaff();
    Json shop = ok("StoresGet", {1});
    EXPECT_EQ(shop["items"][2]["minimumAllowedSellPrice"], 150);  // the slot's configured floor
    Json payload = payloadOf(shop);
    payload["restockIntervalSeconds"] = 90;
    payload["items"][0]["amount"] = 25;

    auto since = lastSeq();
    Json saved = ok("StoresSave", {1, payload});
    Json sent = only(since);
    EXPECT_EQ(sent["method"], "PUT");
    EXPECT_EQ(sent["body"], payload);  // all eight keys, unchanged
    EXPECT_EQ(saved["status"], "applied");
    EXPECT_GT(saved["changeId"].get<std::int64_t>(), 4294967296);
    EXPECT_EQ(saved["previousRevision"], shop["revision"]);
    EXPECT_EQ(saved["fresh"]["revision"], saved["newRevision"]);
    EXPECT_EQ(saved["fresh"]["restockIntervalSeconds"], 90);

    // The old revision again: the service's refusal, unchanged.
    EXPECT_EQ(failure("StoresSave", {1, payload}),
              "This store was changed since you opened it; reload it and make your change again.");

    // Prices outside the allowed range.
    payload["expectedRevision"] = saved["newRevision"];
    payload["items"][2]["sellPrice"] = 149;
    EXPECT_EQ(failure("StoresSave", {1, payload}), "Slot 2: Steel axe may not sell below 150 (asked 149).");
    payload["items"][2]["sellPrice"] = 200;
    payload["items"][2]["buyPrice"] = 201;
    EXPECT_EQ(failure("StoresSave", {1, payload}), "Slot 2: the store may not pay more than 200 for Steel axe (asked 201).");

    // A payload the page left incomplete still goes out with every key.
    since = lastSeq();
    EXPECT_FALSE(failure("StoresSave", {1, Json{{"name", "x"}}}).empty());
    Json body = only(since)["body"];
    EXPECT_EQ(body.size(), 8u);
    EXPECT_EQ(body["items"], Json::array());
}

TEST_F(StaffStoresTest, PermissionAndSignIn) {
    signInAs("data@halvo.test", "data-password");
    EXPECT_EQ(failure("StoresList", {"", 1, 50}), "This account may not do that (it needs game.shop.manage-stock).");
    launcher->call("Logout");
    const auto since = lastSeq();
    EXPECT_EQ(failure("StoresSave", {1, Json::object()}), "not signed in");
    EXPECT_EQ(received(since).size(), 0u);
}

}  // namespace
}  // namespace halvo::test
