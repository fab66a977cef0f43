// The NPC shops: a paged list, one shop with its item slots, a save pinned
// to the revision the edit started from, the currencies a shop may use and
// the item lookup the editor does while an id is typed. All check the
// sign-in first. The save body is the payload as the page built it, with
// all eight keys always present; stale revisions and prices outside the
// allowed range are the service's to refuse.
#include <chrono>

#include "staff/staff_rows.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

const Shape kStoreListEntry = record({{"id", integer()},
                                      {"name", text()},
                                      {"npcId", integer()},
                                      {"currency", text()},
                                      {"canBuyFromPlayer", boolean()},
                                      {"canSellToPlayer", boolean()},
                                      {"restockIntervalSeconds", integer()},
                                      {"itemCount", integer()},
                                      {"revision", text()}});

const Shape kStoreList = record({{"total", integer()},
                                 {"page", integer()},
                                 {"per", integer()},
                                 {"scope", text()},
                                 {"stores", listOf(kStoreListEntry)}});

const Shape kStoreItemDetail = record({{"position", integer()},
                                       {"itemId", integer()},
                                       {"itemName", text()},
                                       {"amount", integer()},
                                       {"currentAmount", integer()},
                                       {"buyPrice", integer()},
                                       {"sellPrice", integer()},
                                       {"configuredSellFloor", integer()},
                                       {"minimumAllowedSellPrice", integer()},
                                       {"maximumAllowedBuyPrice", integer()}});

const Shape kStoreDetail = record({{"id", integer()},
                                   {"name", text()},
                                   {"npcId", integer()},
                                   {"currency", text()},
                                   {"canBuyFromPlayer", boolean()},
                                   {"canSellToPlayer", boolean()},
                                   {"restockIntervalSeconds", integer()},
                                   {"revision", text()},
                                   {"scope", text()},
                                   {"items", listOf(kStoreItemDetail)}});

// The save body: every key present, in this order.
const Shape kStoreSavePayload = record({{"expectedRevision", text()},
                                        {"name", text()},
                                        {"npcId", integer()},
                                        {"currency", text()},
                                        {"canBuyFromPlayer", boolean()},
                                        {"canSellToPlayer", boolean()},
                                        {"restockIntervalSeconds", integer()},
                                        {"items", listOf(record({{"position", integer()},
                                                                 {"itemId", integer()},
                                                                 {"amount", integer()},
                                                                 {"buyPrice", integer()},
                                                                 {"sellPrice", integer()}}))}});

const Shape kStoreSaveResult = record({{"id", integer()},
                                       {"status", text()},
                                       {"changeId", integer()},
                                       {"previousRevision", text()},
                                       {"newRevision", text()},
                                       {"liveMessage", text()},
                                       {"fresh", kStoreDetail}});

const Shape kStoreEnums = record({{"currencies", listOf(text())}});

const Shape kStoreItemDefinition = record({{"id", integer()}, {"name", text()}, {"price", integer()}, {"scope", text()}});

// The payload's keys in the order the record names them: the body is the
// payload itself, not an object holding it.
std::vector<BodyKey> payloadKeys() {
    std::vector<BodyKey> keys;
    for (const ShapeMember& member : kStoreSavePayload.members())
        keys.emplace_back(member.key, memberOf("payload", member.key));
    return keys;
}

}  // namespace

std::vector<StaffRequest> storeRequests() {
    const std::string stores = "/launcher/admin/stores";
    return {
        {.name = "StoresList",
         .params = {textArg("search"), integerArg("page"), integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(stores, 10s, kOneMiB),
         .query = {{"search", whenNotEmpty}, {"page", pageRule}, {"per", clamped(1, 200, 50)}},
         .reply = json(kStoreList)},
        {.name = "StoresGet",
         .params = {integerArg("id")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(stores + "/{id}", 10s, kOneMiB),
         .reply = json(kStoreDetail)},
        {.name = "StoresSave",
         .params = {integerArg("id"), shapedArg("payload", kStoreSavePayload)},
         .checks = {signedIn()},
         .request = putJSON(stores + "/{id}"),
         .body = payloadKeys(),
         .reply = json(kStoreSaveResult)},
        {.name = "StoresEnums",
         .checks = {signedIn()},
         .request = getJSONWithLimit(stores + "/enums", 10s, kOneMiB),
         .reply = json(kStoreEnums)},
        {.name = "StoresItemDefinition",
         .params = {integerArg("itemId")},
         .checks = {signedIn(), nonNegative("itemId", "invalid item id {}")},
         .request = getJSONWithLimit(stores + "/item-definition/{itemId}", 10s, kOneMiB),
         .reply = json(kStoreItemDefinition)},
    };
}

}  // namespace halvo::staff
