// The stores editor's requests: paging bounds of its own (per 1 to 200,
// else 50), the item lookup's id check, and a save body that always holds
// the eight payload keys whatever the page left out.
#include "wire_cases.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

// Written without the host, because run() compares only what target() leaves after cutting off the
// service base.
const std::string kStores = "/api/launcher/admin/stores";

class StoreRequestsTest : public WireCaseTest {};

TEST_F(StoreRequestsTest, ListGetEnumsAndItemLookup) {
    // Values out of range fall back to the default and are not moved to the nearest bound: 201 per
    // page becomes 50, not 200, and page -4 becomes 1. An empty search is left out of the query,
    // and a space in it becomes a plus sign. Rows that give no timeout or limit leave both
    // unchecked, so the first row of each method carries them.
    run({
        {"StoresList", {"", 1, 50}, "", "GET", kStores + "?page=1&per=50", nullptr, 10s, kMiB},
        {"StoresList", {"", 0, 0}, "", "GET", kStores + "?page=1&per=50"},
        {"StoresList", {"", -4, 201}, "", "GET", kStores + "?page=1&per=50"},
        {"StoresList", {"gen store", 3, 200}, "", "GET", kStores + "?page=3&per=200&search=gen+store"},
        {"StoresList", {"", 2, 1}, "", "GET", kStores + "?page=2&per=1"},
        withoutToken({"StoresList", {"", 1, 50}, "not signed in"}),

        {"StoresGet", {12}, "", "GET", kStores + "/12", nullptr, 10s, kMiB},
        {"StoresGet", {-1}, "", "GET", kStores + "/-1"},  // no id check
        withoutToken({"StoresGet", {1}, "not signed in"}),

        {"StoresEnums", Json::array(), "", "GET", kStores + "/enums", nullptr, 10s, kMiB},
        withoutToken({"StoresEnums", Json::array(), "not signed in"}),

        {"StoresItemDefinition", {0}, "", "GET", kStores + "/item-definition/0", nullptr, 10s, kMiB},
        {"StoresItemDefinition", {-1}, "invalid item id -1"},
        withoutToken({"StoresItemDefinition", {-1}, "not signed in"}),  // the sign-in check comes first
    });
}

TEST_F(StoreRequestsTest, SaveSendsEveryPayloadKey) {
    const Json full = {{"expectedRevision", "r1"}, {"name", "Bob's Axes"}, {"npcId", 519},
                       {"currency", "coins"},      {"canBuyFromPlayer", true}, {"canSellToPlayer", false},
                       {"restockIntervalSeconds", 60},
                       {"items", {{{"position", 0}, {"itemId", 1351}, {"amount", 10}, {"buyPrice", 4}, {"sellPrice", 16}}}}};
    // What goes out when the page sends an empty object: each payload key is present with the
    // empty value of its type, and items is an empty list, not null.
    const Json zeros = {{"expectedRevision", ""}, {"name", ""}, {"npcId", 0}, {"currency", ""},
                        {"canBuyFromPlayer", false}, {"canSellToPlayer", false}, {"restockIntervalSeconds", 0},
                        {"items", Json::array()}};
    Json extra = full;
    extra["scope"] = "live";  // not a payload key
    // The second row expects the same body as the first, so the added scope key must be dropped on
    // the way. The third shows that a negative store id is passed on unchecked.
    run({
        {"StoresSave", {7, full}, "", "PUT", kStores + "/7", full, 15s, kMiB},
        {"StoresSave", {7, extra}, "", "PUT", kStores + "/7", full},
        {"StoresSave", {-2, Json::object()}, "", "PUT", kStores + "/-2", zeros},
        withoutToken({"StoresSave", {7, full}, "not signed in"}),
    });
}

TEST_F(StoreRequestsTest, ReplyRecordsKeepTheirKeys) {
    signIn();
    // The changeId is 2 to the power of 53, plus 1. Held as a double it would come out as
    // 9007199254740992, one too low.
    answer(200, R"({"id":3,"status":"applied","changeId":9007199254740993,"previousRevision":"a","newRevision":"b",
                   "liveMessage":"pushed","fresh":{"id":3,"name":"x","items":[{"itemId":5,"sellPrice":2}]}})");
    auto saved = call("StoresSave", {3, Json::object()});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ((*saved)["changeId"].get<std::int64_t>(), 9007199254740993);  // beyond a double's exact range
    // The reply has neither this key nor the revision. Reading a missing key here would give null,
    // which equals neither 0 nor an empty string, so both checks prove that the decoder filled
    // them in.
    EXPECT_EQ((*saved)["fresh"]["items"][0]["minimumAllowedSellPrice"], 0);
    EXPECT_EQ((*saved)["fresh"]["revision"], "");

    // A value of the wrong type is not replaced by a default as a missing one is; it fails the
    // whole call, and the message names the key.
    answer(200, R"({"id":3,"name":7})");
    auto bad = call("StoresGet", {3});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "decode reply: \"name\" is a number, want a string");
}

}  // namespace
}  // namespace halvo::test
