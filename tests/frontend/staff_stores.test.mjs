// The stores editor's rules: the save body, the restock range, the price
// limits a slot shows, the currency fallback and reordering.
import assert from "node:assert/strict";
import { test } from "node:test";

import { clampRestock, currencyChoices, formChanged, formOf, moveSlot, priceLimits, savePayload } from "../../frontend/js/staff/stores_model.js";

const shop = {
  id: 1,
  name: "Bob's Brilliant Axes",
  npcId: 519,
  currency: "coins",
  canBuyFromPlayer: true,
  canSellToPlayer: false,
  restockIntervalSeconds: 60,
  revision: "r1",
  items: [
    { position: 0, itemId: 1351, itemName: "Bronze axe", amount: 10, currentAmount: 4, buyPrice: 6, sellPrice: 16, configuredSellFloor: 0, minimumAllowedSellPrice: 8, maximumAllowedBuyPrice: 16 },
    { position: 1, itemId: 1353, itemName: "Steel axe", amount: 2, currentAmount: 2, buyPrice: 80, sellPrice: 200, configuredSellFloor: 150, minimumAllowedSellPrice: 150, maximumAllowedBuyPrice: 200 },
  ],
};

test("the restock interval is held to 1 to 3600 seconds", () => {
  for (const [input, expected] of [["0", 1], ["-5", 1], ["1", 1], ["3600", 3600], ["3601", 3600], ["99999", 3600], ["90.4", 90], ["", 1], ["abc", 1], [120, 120]]) {
    assert.equal(clampRestock(input), expected, JSON.stringify(input));
  }
});

test("the save body holds all eight keys, positions from 0 in order, and the clamped interval", () => {
  const form = formOf(shop);
  form.slots = moveSlot(form.slots, 1, -1);
  form.restockIntervalSeconds = "5000";
  const { payload } = savePayload(form, "r1");
  assert.deepEqual(payload, {
    expectedRevision: "r1",
    name: "Bob's Brilliant Axes",
    npcId: 519,
    currency: "coins",
    canBuyFromPlayer: true,
    canSellToPlayer: false,
    restockIntervalSeconds: 3600,
    items: [
      { position: 0, itemId: 1353, amount: 2, buyPrice: 80, sellPrice: 200 },
      { position: 1, itemId: 1351, amount: 10, buyPrice: 6, sellPrice: 16 },
    ],
  });
  assert.equal(savePayload(formOf(shop), "").payload.expectedRevision, "");
});

test("fields that are not whole numbers are named instead of sent", () => {
  const form = formOf(shop);
  form.npcId = "-1";
  form.slots[1].sellPrice = "2e3";
  form.slots[0].itemId = "";
  assert.deepEqual(savePayload(form, "r1").problems, ["NPC id must be at least 0", "Slot 0 item id must be a whole number", "Slot 1 price must be a whole number"]);
});

test("a slot shows the allowed limits, else the floor and its own price", () => {
  assert.deepEqual(priceLimits(shop.items[1]), { lowestPurchase: 150, highestSellBack: 200 });
  assert.deepEqual(priceLimits({ configuredSellFloor: 30, sellPrice: 90 }), { lowestPurchase: 30, highestSellBack: 90 });
  assert.deepEqual(priceLimits({ minimumAllowedSellPrice: 0, maximumAllowedBuyPrice: 0, configuredSellFloor: 30, sellPrice: 90 }), { lowestPurchase: 0, highestSellBack: 0 });
  assert.deepEqual(priceLimits({}), { lowestPurchase: null, highestSellBack: null });
});

test("currencies come from the list, with the shop's own alone when the list failed", () => {
  assert.deepEqual(currencyChoices({ currencies: ["coins", "tokkul"] }, "coins"), ["coins", "tokkul"]);
  assert.deepEqual(currencyChoices({ currencies: ["coins"] }, "pearls"), ["pearls", "coins"]);
  assert.deepEqual(currencyChoices(null, "tokkul"), ["tokkul"]);
  assert.deepEqual(currencyChoices({}, "tokkul"), ["tokkul"]);
});

test("moving slots stays inside the list; an untouched form is unchanged", () => {
  assert.deepEqual(moveSlot(["a", "b", "c"], 0, -1), ["a", "b", "c"]);
  assert.deepEqual(moveSlot(["a", "b", "c"], 2, 1), ["a", "b", "c"]);
  assert.deepEqual(moveSlot(["a", "b", "c"], 2, -1), ["a", "c", "b"]);
  const form = formOf(shop);
  assert.equal(formChanged(form, shop), false);
  form.slots[0].amount = "11";
  assert.equal(formChanged(form, shop), true);
});
