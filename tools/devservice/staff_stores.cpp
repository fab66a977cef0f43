// NPC shops for the stores editor ("game.shop.manage-stock"): a paged list,
// one shop with its slots, saves pinned to the shop's revision with prices
// held to each item's allowed range, the currencies and an item lookup.
//
// Prices: an item's base price bounds what the shop may ask and pay. A
// player never buys below the slot's minimum (its configured floor, and at
// least half the base price) and the shop never pays more than the lower
// of the base price and the slot's own sell price.
#include <algorithm>
#include <fmt/format.h>

#include "crypto.hpp"
#include "staff_api.hpp"

namespace halvo::devservice {

namespace {

// Base path of the store routes; the list route uses it as it stands and the others append to it.
const std::string kStores = "/api/launcher/admin/stores";
// The enums route offers this list and storeFromBody refuses a currency outside it, so an entry
// added here becomes selectable and valid at once.
const std::vector<std::string> kCurrencies = {"coins", "tokkul", "trading sticks", "halvo points"};
constexpr const char* kPermission = "game.shop.manage-stock";

// Fills the world on the first request that needs it. The seeded flag makes later calls return at
// once, so saves already applied are not overwritten. Each handler that reads stores or items
// calls this first, since any of them may serve the first request.
void seed(StoreWorld& w) {
    if (w.seeded) return;
    w.seeded = true;
    w.nextChangeId = 4294967296001;  // beyond 32 bits, as the live service's are
    w.items = {{1351, {"Bronze axe", 16}},   {1349, {"Iron axe", 56}},     {1353, {"Steel axe", 200}},
               {590, {"Tinderbox", 1}},      {1925, {"Bucket", 2}},        {1931, {"Pot", 1}},
               {2347, {"Hammer", 1}},        {946, {"Knife", 6}},          {1755, {"Chisel", 1}},
               {6529, {"Tokkul", 1}},        {6568, {"Obsidian cape", 90000}}, {4587, {"Dragon scimitar", 100000}},
               {1215, {"Dragon dagger", 30000}}, {2434, {"Prayer potion(4)", 456}}, {385, {"Shark", 300}},
               // Items of the seeded drop tables, so the drop editor can name them.
               {526, {"Bones", 1}},          {995, {"Coins", 1}},          {2138, {"Raw chicken", 1}},
               {314, {"Feather", 2}},        {536, {"Dragon bones", 3000}}, {532, {"Big bones", 300}},
               {1205, {"Bronze dagger", 10}}, {1623, {"Uncut sapphire", 25}}, {1621, {"Uncut emerald", 50}}};
    // The items must be filled in before this runs, because operator[] would add a missing item
    // with price 0. A slot starts fully stocked, buys at 40 percent of the base price rounded down
    // and sells at the base price: a Bronze axe at 16 buys at 16 * 4 / 10 = 6 and sells at 16.
    auto slot = [&](std::int64_t item, std::int64_t amount, std::int64_t floorPrice = 0) {
        const std::int64_t price = w.items[item].second;
        return StoreSlot{item, amount, amount, std::max<std::int64_t>(price * 4 / 10, 0), price, floorPrice};
    };
    w.stores[1] = {1, "Bob's Brilliant Axes", 519, "coins", true, true, 60,
                   {slot(1351, 10), slot(1349, 5), slot(1353, 2, 150)}};
    w.stores[2] = {2, "Lumbridge General Store", 506, "coins", true, true, 30,
                   {slot(590, 5), slot(1925, 8), slot(1931, 8), slot(2347, 5), slot(946, 5), slot(1755, 5)}};
    w.stores[3] = {3, "TzHaar-Hur-Tel's Equipment Store", 2620, "tokkul", false, true, 300,
                   {slot(6568, 1, 60000), slot(2434, 20)}};
    w.stores[4] = {4, "Zeke's Superior Scimitars", 541, "coins", true, true, 120, {slot(4587, 0, 60000)}};
    w.stores[5] = {5, "Harry's Fishing Shop", 576, "coins", true, true, 90, {slot(385, 50)}};
    // Id 7, for example, becomes "Travelling Merchant 2" with a restock time of 67 seconds and 7 %
    // 7 = 0 buckets, so the list also holds shops with an empty slot.
    for (std::int64_t id = 6; id <= 64; ++id)  // enough shops for paging
        w.stores[id] = {id, "Travelling Merchant " + std::to_string(id - 5), 3000 + id, "coins", id % 2 == 0, true,
                        60 + id, {slot(1925, id % 7), slot(1931, 3)}};
}

// Half the base price is rounded up, so an item worth 25 may not sell below 13 and one worth 1 may
// not sell for 0. The larger of that and the slot's floor wins: a Steel axe at 200 with floor 150
// gives max(150, 100) = 150. For an unknown item the floor alone counts.
std::int64_t minimumSell(const StoreWorld& w, const StoreSlot& s) {
    auto it = w.items.find(s.itemId);
    const std::int64_t half = it == w.items.end() ? 0 : (it->second.second + 1) / 2;
    return std::max(s.sellFloor, half);
}

// Capping at the slot's own sell price keeps a player from buying an item and selling it back to
// the same shop at a profit. With base price 200, a slot selling at 150 may pay up to 150, and one
// selling at 250 up to 200. An unknown item is bounded by the sell price alone.
std::int64_t maximumBuy(const StoreWorld& w, const StoreSlot& s) {
    auto it = w.items.find(s.itemId);
    return it == w.items.end() ? s.sellPrice : std::min(it->second.second, s.sellPrice);
}

// Hashes the settings an editor works on, in a fixed order, slot order included. The current stock
// is left out on purpose of the comparison: stock that moves while the editor is open does not
// make the save stale. Adding or reordering a field here changes the revision of every store.
std::string revisionOf(const Store& s) {
    Json slots = Json::array();
    for (const auto& slot : s.slots)
        slots.push_back({slot.itemId, slot.amount, slot.buyPrice, slot.sellPrice, slot.sellFloor});
    return shortSha(Json::array({s.name, s.npcId, s.currency, s.canBuyFromPlayer, s.canSellToPlayer, s.restockSeconds,
                                 slots})
                        .dump());
}

// The full view of one store, sent both when it is opened and after a save. The two price limits
// come from the same functions the save checks use, so the editor shows what will be enforced. The
// upper limit is worked out from the stored sell price; a save that changes that price is checked
// against the new one.
Json detailOf(const StoreWorld& w, const Store& s) {
    Json items = Json::array();
    for (std::size_t i = 0; i < s.slots.size(); ++i) {
        const StoreSlot& slot = s.slots[i];
        auto item = w.items.find(slot.itemId);
        // The position is the slot's index, which a save has to send back as an unbroken run from
        // 0. An item without a definition gets an empty name instead of failing the whole reply.
        items.push_back({{"position", i},
                         {"itemId", slot.itemId},
                         {"itemName", item == w.items.end() ? "" : item->second.first},
                         {"amount", slot.amount},
                         {"currentAmount", slot.currentAmount},
                         {"buyPrice", slot.buyPrice},
                         {"sellPrice", slot.sellPrice},
                         {"configuredSellFloor", slot.sellFloor},
                         {"minimumAllowedSellPrice", minimumSell(w, slot)},
                         {"maximumAllowedBuyPrice", maximumBuy(w, slot)}});
    }
    return {{"id", s.id},
            {"name", s.name},
            {"npcId", s.npcId},
            {"currency", s.currency},
            {"canBuyFromPlayer", s.canBuyFromPlayer},
            {"canSellToPlayer", s.canSellToPlayer},
            {"restockIntervalSeconds", s.restockSeconds},
            {"revision", revisionOf(s)},
            {"scope", "live"},
            {"items", std::move(items)}};
}

// True for signed and unsigned JSON integers; 5.0 is parsed as a float and is refused.
bool isInt(const Json& v) { return v.is_number_integer(); }

// The shop a save body describes, or the 422 reply.
std::expected<Store, Reply> storeFromBody(const StoreWorld& w, const Store& old, const Json& b) {
    auto refuse = [](std::string text) { return std::unexpected(Reply::error(422, text)); };
    // Presence and type are checked before any read, because indexing a const JSON object with a
    // missing key is undefined. A body that is not an object fails at the first key, since
    // contains is false for it.
    for (const char* key : {"expectedRevision", "name", "currency"})
        if (!b.contains(key) || !b[key].is_string()) return refuse(std::string(key) + " must be a string.");
    for (const char* key : {"npcId", "restockIntervalSeconds"})
        if (!b.contains(key) || !isInt(b[key])) return refuse(std::string(key) + " must be a whole number.");
    for (const char* key : {"canBuyFromPlayer", "canSellToPlayer"})
        if (!b.contains(key) || !b[key].is_boolean()) return refuse(std::string(key) + " must be true or false.");
    if (!b.contains("items") || !b["items"].is_array()) return refuse("items must be a list.");

    // Works on a copy, so a refusal at any later step leaves the live store as it was, and
    // whatever the body does not set, such as the id, is carried over.
    Store s = old;
    s.name = b["name"].get<std::string>();
    if (s.name.empty() || s.name.size() > 80) return refuse("The store name must be 1 to 80 characters.");
    s.npcId = b["npcId"].get<std::int64_t>();
    if (s.npcId < 0) return refuse("npcId must not be negative.");
    s.currency = b["currency"].get<std::string>();
    if (std::ranges::find(kCurrencies, s.currency) == kCurrencies.end())
        return refuse("Unknown currency \"" + s.currency + "\".");
    s.canBuyFromPlayer = b["canBuyFromPlayer"].get<bool>();
    s.canSellToPlayer = b["canSellToPlayer"].get<bool>();
    s.restockSeconds = b["restockIntervalSeconds"].get<std::int64_t>();
    if (s.restockSeconds < 1 || s.restockSeconds > 3600) return refuse("restockIntervalSeconds must be 1 to 3600.");

    // Points into old.slots, which stays intact when the copy's slots are cleared below. It lets a
    // slot find its earlier state by item id, even when the save has moved it to another position.
    std::map<std::int64_t, const StoreSlot*> before;
    for (const auto& slot : old.slots) before[slot.itemId] = &slot;
    s.slots.clear();
    std::set<std::int64_t> seen;
    // The first bad slot ends the save with its index in the message. An empty list passes and
    // leaves the store without slots.
    for (std::size_t i = 0; i < b["items"].size(); ++i) {
        const Json& row = b["items"][i];
        const std::string at = "Slot " + std::to_string(i);
        for (const char* key : {"position", "itemId", "amount", "buyPrice", "sellPrice"})
            if (!row.is_object() || !row.contains(key) || !isInt(row[key]))
                return refuse(at + ": " + key + " must be a whole number.");
        // A row at index 2 that claims position 3 is refused, so the order of the list and the
        // stated positions cannot disagree.
        if (row["position"].get<std::int64_t>() != static_cast<std::int64_t>(i))
            return refuse(at + ": positions must run from 0 in order.");
        StoreSlot slot;
        slot.itemId = row["itemId"].get<std::int64_t>();
        // Past this check the item is known, so the at() lookup below cannot throw and both price
        // limits have a base price to work from.
        if (!w.items.contains(slot.itemId)) return refuse(at + ": there is no item " + std::to_string(slot.itemId) + ".");
        // One slot per item is also what lets the map above identify a slot by its item id.
        if (!seen.insert(slot.itemId).second) return refuse(at + ": item " + std::to_string(slot.itemId) + " is already in this store.");
        slot.amount = row["amount"].get<std::int64_t>();
        slot.buyPrice = row["buyPrice"].get<std::int64_t>();
        slot.sellPrice = row["sellPrice"].get<std::int64_t>();
        if (slot.amount < 0 || slot.buyPrice < 0 || slot.sellPrice < 0) return refuse(at + ": amounts and prices must not be negative.");
        // The floor is taken from the old slot and not from the body, and must be in place before
        // the minimum is checked. Stock is cut to the new amount but never raised: 8 in stock with
        // a new amount of 5 becomes 5, while 3 with a new amount of 10 stays 3. An item new to the
        // store starts full.
        if (auto it = before.find(slot.itemId); it != before.end()) {
            slot.sellFloor = it->second->sellFloor;
            slot.currentAmount = std::min(it->second->currentAmount, slot.amount);
        } else {
            slot.currentAmount = slot.amount;
        }
        const std::string& name = w.items.at(slot.itemId).first;
        // A Steel axe with floor 150 is refused at 149 and accepted at 150.
        if (slot.sellPrice < minimumSell(w, slot))
            return refuse(fmt::format("{}: {} may not sell below {} (asked {}).", at, name, minimumSell(w, slot), slot.sellPrice));
        // Uses the sell price just read from the body, so lowering it can make an unchanged buy
        // price too high: selling at 150 refuses a buy price of 151.
        if (slot.buyPrice > maximumBuy(w, slot))
            return refuse(fmt::format("{}: the store may not pay more than {} for {} (asked {}).", at, maximumBuy(w, slot),
                                      name, slot.buyPrice));
        s.slots.push_back(slot);
    }
    return s;
}

}  // namespace

// Adds the list, enums, item, detail and save routes. Each handler has to call liveCaller itself
// and return its refusal before it touches the world.
void registerStaffStores(StaffRoutes& routes) {
    routes.get(kStores, StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {kPermission}, refusal)) return refusal;
        StoreWorld& w = c.world.live.stores;
        seed(w);
        auto p = paging(c.req, refusal, 50, 200);
        if (!p) return refusal;
        const std::string search = c.req.get_param_value("search");
        std::vector<Json> all;
        for (const auto& [id, s] : w.stores) {
            if (!searchMatches(search, id, s.name)) continue;
            all.push_back({{"id", id},
                           {"name", s.name},
                           {"npcId", s.npcId},
                           {"currency", s.currency},
                           {"canBuyFromPlayer", s.canBuyFromPlayer},
                           {"canSellToPlayer", s.canSellToPlayer},
                           {"restockIntervalSeconds", s.restockSeconds},
                           {"itemCount", s.slots.size()},
                           {"revision", revisionOf(s)}});
        }
        // pageJson puts the rows under "items"; they are renamed because "items" means a store's
        // slots in the detail reply.
        Json page = pageJson(all, *p);
        page["stores"] = std::move(page["items"]);
        page.erase("items");
        page["scope"] = "live";
        return Reply::ok(std::move(page));
    });
    // Needs no seeding, as the currencies are a constant.
    routes.get(kStores + "/enums", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {kPermission}, refusal)) return refusal;
        return Reply::ok({{"currencies", kCurrencies}});
    });
    routes.get(kStores + R"(/item-definition/(\d+))", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {kPermission}, refusal)) return refusal;
        StoreWorld& w = c.world.live.stores;
        seed(w);
        auto it = w.items.find(pathNumber(c.req));
        if (it == w.items.end()) return Reply::error(404, "There is no such item.");
        return Reply::ok({{"id", it->first}, {"name", it->second.first}, {"price", it->second.second}, {"scope", "live"}});
    });
    routes.get(kStores + R"(/(-?\d+))", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {kPermission}, refusal)) return refusal;
        StoreWorld& w = c.world.live.stores;
        seed(w);
        auto it = w.stores.find(pathNumber(c.req));
        if (it == w.stores.end()) return Reply::error(404, "There is no such store.");
        return Reply::ok(detailOf(w, it->second));
    });
    routes.put(kStores + R"(/(-?\d+))", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        const Account* who = liveCaller(c, {kPermission}, refusal);
        if (!who) return refusal;
        StoreWorld& w = c.world.live.stores;
        seed(w);
        auto it = w.stores.find(pathNumber(c.req));
        if (it == w.stores.end()) return Reply::error(404, "There is no such store.");
        // Taken before anything is replaced, since it serves both the conflict check and the
        // reply.
        const std::string previous = revisionOf(it->second);
        // Checked ahead of the field rules, so an editor holding an outdated store is told to
        // reload and not sent to correct fields that have since changed.
        if (field(c.body, "expectedRevision") != previous)
            return Reply::error(409,
                                "This store was changed since you opened it; reload it and make your change again.");
        auto changed = storeFromBody(w, it->second, c.body);
        if (!changed) return changed.error();
        // The store is replaced in one step, after every slot has passed.
        it->second = std::move(*changed);
        const std::string next = revisionOf(it->second);
        const bool same = next == previous;
        // A save that leaves the revision as it was answers with change id 0 and uses up no
        // number; the first applied one gets 4294967296001 and the next 4294967296002. The fresh
        // detail is built after the replacement, so it carries the new revision for a follow-up
        // save.
        return Reply::ok({{"id", it->first},
                          {"status", same ? "unchanged" : "applied"},
                          {"changeId", same ? 0 : w.nextChangeId++},
                          {"previousRevision", previous},
                          {"newRevision", next},
                          {"liveMessage", same ? "Nothing to apply." : "Applied to the live game; stock restocks on the next cycle."},
                          {"fresh", detailOf(w, it->second)}});
    });
}

}  // namespace halvo::devservice
