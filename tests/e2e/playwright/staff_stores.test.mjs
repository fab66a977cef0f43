// The stores editor through the dev service: paging by 50, a shop saved
// with renumbered slots, a looked-up item and a clamped restock interval;
// a save against a shop changed meanwhile; and the currency fallback.
import { expect, openView, test } from "./webshell.mjs";

async function openStores(page, launcher, dev) {
  await dev.control("POST", "/_dev/staff/reset");
  const view = await openView(page, launcher, "staff@halvo.test", "staff-password", "stores");
  await expect(view.locator(".staff-list-row").first()).toBeVisible();
  return view;
}

async function choose(view, id) {
  const row = view.locator(`.staff-list-row[data-id="${id}"]`);
  await row.click();
  await expect(row).toHaveAttribute("aria-pressed", "true");
  await expect(view.locator("#storesTitle")).toContainText(`store ${id}`);
}

async function bridge(launcher, method, args) {
  const { body } = await launcher.call(method, args);
  if (body.error) throw new Error(body.error);
  return body.result;
}

test("a shop saved with its slots renumbered, an item looked up, the restock clamped, and the saved shop shown", async ({ page, launcher, dev }) => {
  const view = await openStores(page, launcher, dev);
  await expect(view.locator(".staff-list-status")).toHaveText("1–50 of 64");
  await expect(view.locator(".staff-list-row")).toHaveCount(50);
  await choose(view, 1);
  await expect(view.locator("#storesCurrency option")).toHaveText(["coins", "tokkul", "trading sticks", "halvo points"]);
  const slots = view.locator("#storesSlots tr");
  await expect(slots).toHaveCount(3);
  // Steel axe: a floor of 150 above half its price; the shop pays at most its price.
  await expect(slots.nth(2).locator('[data-limit="sell"]')).toHaveText("lowest 150");
  await expect(slots.nth(2).locator('[data-limit="buy"]')).toHaveText("highest 200");

  // Drop the first slot, move the last one up, add a shark.
  await slots.nth(0).locator('[data-op="remove"]').click();
  await slots.nth(1).locator('[data-op="up"]').click();
  await view.locator("#storesAddSlot").click();
  const added = slots.nth(2);
  await added.locator('[data-field="itemId"]').fill("385");
  await expect(added.locator("[data-name]")).toHaveText("Shark");
  await added.locator('[data-field="amount"]').fill("12");
  await added.locator('[data-field="sellPrice"]').fill("300");
  await added.locator('[data-field="buyPrice"]').fill("100");
  await expect(view.locator(".stores-pos")).toHaveText(["0", "1", "2"]);

  await view.locator("#storesRestock").fill("99999");
  await view.locator("#storesRestock").blur();
  await expect(view.locator("#storesRestock")).toHaveValue("3600");
  await expect(view.locator("#storesDirty")).toBeVisible();

  await dev.control("DELETE", "/_dev/staff/requests");
  await view.locator("#storesSave").click();
  await expect(view.locator("#storesStatus")).toContainText("Saved (applied, revision ");
  await expect(view.locator("#storesStatus")).toContainText("Applied to the live game");
  await expect(view.locator("#storesDirty")).toBeHidden();
  // The editor shows the shop as saved: the new slot now has its limits.
  await expect(slots.nth(2).locator('[data-limit="sell"]')).toHaveText("lowest 150");
  const { requests } = await dev.control("GET", "/_dev/staff/requests?path=/api/launcher/admin/stores/1");
  const put = requests.find((r) => r.method === "PUT");
  const body = typeof put.body === "string" ? JSON.parse(put.body) : put.body;
  expect(Object.keys(body).sort()).toEqual(
    ["canBuyFromPlayer", "canSellToPlayer", "currency", "expectedRevision", "items", "name", "npcId", "restockIntervalSeconds"].sort(),
  );
  expect(body.items.map((item) => [item.position, item.itemId])).toEqual([[0, 1353], [1, 1349], [2, 385]]);
  expect(body.restockIntervalSeconds).toBe(3600);
});

test("a save against a shop changed meanwhile shows the refusal and keeps the edit; a price below the floor is refused", async ({ page, launcher, dev }) => {
  const view = await openStores(page, launcher, dev);
  await choose(view, 2);
  await view.locator("#storesName").fill("Lumbridge General Store (edited)");

  const other = await bridge(launcher, "StoresGet", [2]);
  await bridge(launcher, "StoresSave", [2, {
    expectedRevision: other.revision, name: other.name, npcId: other.npcId, currency: other.currency,
    canBuyFromPlayer: other.canBuyFromPlayer, canSellToPlayer: other.canSellToPlayer, restockIntervalSeconds: 45,
    items: other.items.map(({ position, itemId, amount, buyPrice, sellPrice }) => ({ position, itemId, amount, buyPrice, sellPrice })),
  }]);

  await view.locator("#storesSave").click();
  await expect(view.locator("#storesStatus")).toHaveText("This store was changed since you opened it; reload it and make your change again.");
  await expect(view.locator("#storesName")).toHaveValue("Lumbridge General Store (edited)");

  await view.locator("#storesReload").click();
  await view.locator('#storesGuard [data-guard="discard"]').click();
  await expect(view.locator("#storesRestock")).toHaveValue("45");
  await expect(view.locator("#storesStatus")).toHaveText("Reloaded.");

  const first = view.locator("#storesSlots tr").first();
  await first.locator('[data-field="sellPrice"]').fill("0");
  await expect(first.locator('[data-limit="sell"]')).toHaveClass(/stores-over/);
  await view.locator("#storesSave").click();
  await expect(view.locator("#storesStatus")).toHaveText("Slot 0: Tinderbox may not sell below 1 (asked 0).");
});

test("when the currencies cannot be read, a shop offers its own currency alone", async ({ page, launcher, dev }) => {
  await dev.control("POST", "/_dev/faults", { path: "/api/launcher/admin/stores/enums", count: 1, status: 503 });
  const view = await openStores(page, launcher, dev);
  await choose(view, 3);
  await expect(view.locator("#storesCurrency option")).toHaveText(["tokkul"]);
  await view.locator(".staff-list-search").fill("Zeke");
  await expect(view.locator(".staff-list-row")).toHaveCount(1);
  await choose(view, 4);
  await expect(view.locator("#storesCurrency option")).toHaveText(["coins"]);
});
