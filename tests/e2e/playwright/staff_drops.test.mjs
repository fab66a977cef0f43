// The drop editor through the dev service: a table's rules with item names
// and chances, a change previewed (without the display-only keys) and
// published, a rollback previewed from history, system tables, a removal
// preview, and a preview refused for a stale revision.
import { expect, openView, test } from "./webshell.mjs";

async function openDrops(page, launcher, dev) {
  await dev.control("POST", "/_dev/staff/reset");
  const view = await openView(page, launcher, "staff@halvo.test", "staff-password", "npc-drops");
  await expect(view.locator(".staff-list-row").first()).toBeVisible();
  return view;
}

async function choose(view, id) {
  const row = view.locator(`.staff-list-row[data-id="${id}"]`);
  await row.click();
  await expect(row).toHaveAttribute("aria-pressed", "true");
  await expect(view.locator("#dropsTitle")).toContainText(`owner ${id}`);
}

test("a drop table previewed and published, then a rollback previewed from its history", async ({ page, launcher, dev }) => {
  const view = await openDrops(page, launcher, dev);
  await expect(view.locator(".staff-list-row")).toHaveCount(4);
  await choose(view, 2);
  const rules = view.locator("#dropsRules tr");
  await expect(rules).toHaveCount(4);
  await expect(rules.nth(0).locator("[data-name]")).toHaveText("Bones");
  await expect(rules.nth(0).locator("[data-chance]")).toHaveText("100%");
  await expect(rules.nth(1).locator("[data-name]")).toHaveText("Coins");
  await expect(rules.nth(1).locator("[data-chance]")).toHaveText("30.8% · 1 in 3.3");
  await expect(view.locator("#dropsHistory li")).toHaveCount(2);

  // Raise the bronze axe's weight; the chance follows as it is typed.
  await rules.nth(2).locator('[data-field="weight"]').fill("130");
  await expect(rules.nth(2).locator("[data-chance]")).toHaveText("10% · 1 in 10");
  await expect(view.locator("#dropsDirty")).toBeVisible();

  await dev.control("DELETE", "/_dev/staff/requests");
  await view.locator("#dropsPreview").click();
  await expect(view.locator("#dropsPlan")).toContainText("Change: Man: drop table changed");
  await expect(view.locator('#dropsPlan .staff-gate[data-gate="rules_valid"]')).toHaveClass(/passed/);
  const { requests } = await dev.control("GET", "/_dev/staff/requests?path=/api/launcher/admin/npc-drops/preview");
  const body = typeof requests[0].body === "string" ? JSON.parse(requests[0].body) : requests[0].body;
  expect(body.operation).toBe("upsert");
  expect(body.table.rules[2]).toEqual({ item_id: 1351, min: 1, max: 1, weight: 130 });

  // An edit after the preview drops the plan; preview again to publish.
  await rules.nth(2).locator('[data-field="weight"]').fill("131");
  await expect(view.locator("#dropsPublish")).toBeDisabled();
  await rules.nth(2).locator('[data-field="weight"]').fill("130");
  await view.locator("#dropsPreview").click();
  await expect(view.locator("#dropsPublish")).toBeEnabled();
  await view.locator("#dropsPublish").click();
  await expect(view.locator("#dropsStatus")).toContainText(/^Published revision \w+ · receipt \d+\.$/);
  await expect(view.locator("#dropsDirty")).toBeHidden();
  await expect(view.locator("#dropsHistory li")).toHaveCount(3);
  await expect(view.locator("#dropsHistory li").first()).toContainText("Man: drop table changed");

  // Roll Man back to the migrated state.
  const migrated = view.locator("#dropsHistory li").filter({ hasText: "migration" });
  const revision = await migrated.getAttribute("data-revision");
  // As it was then: before the bronze dagger was added.
  await migrated.locator("[data-show]").click();
  await expect(view.locator("#dropsAtRevision")).toContainText(`At revision ${revision}: Man · rolls 1300`);
  await expect(view.locator("#dropsAtRevision tbody tr")).toHaveCount(3);
  await expect(view.locator("#dropsAtRevision")).not.toContainText("Bronze dagger");
  await migrated.locator("[data-rollback]").click();
  await expect(view.locator("#dropsPlan")).toContainText(`Rollback: Rolled back NPC 2 to ${revision}`);
  await expect(view.locator("#dropsPublish")).toBeEnabled();

  // The whole catalog too.
  await view.locator("#dropsHistoryAll").check();
  await expect(view.locator("#dropsHistory li")).toHaveCount(3);
  await view.locator("#dropsHistory li").filter({ hasText: "migration" }).locator("[data-rollback]").click();
  await expect(view.locator("#dropsPlan")).toContainText("Rollback of every table: Rolled back all drop tables");
});

test("system tables, a removal preview, and a change refused when the table moved on", async ({ page, launcher, dev }) => {
  const view = await openDrops(page, launcher, dev);
  await view.locator("#dropsType").selectOption("system");
  await expect(view.locator(".staff-list-row")).toHaveCount(2);
  await choose(view, -1);
  await expect(view.locator("#dropsRules tr").first().locator("[data-name]")).toHaveText("Dragon dagger");
  await view.locator("#dropsPreviewDelete").click();
  await expect(view.locator("#dropsPlan")).toContainText("Removal: Rare drop table: drop table removed");

  // Someone publishes a change to Man while it is open here.
  await view.locator("#dropsType").selectOption("npc");
  await choose(view, 2);
  const { body: got } = await launcher.call("NpcDropGet", [2, ""]);
  const table = { ...got.result.table, weighted_roll_max: 1400 };
  const { body: plan } = await launcher.call("NpcDropPreview", ["upsert", table, got.result.revision]);
  await launcher.call("NpcDropPublish", [plan.result.plan_token, true]);

  await view.locator("#dropsRules tr").first().locator('[data-field="min"]').fill("2");
  await view.locator("#dropsRules tr").first().locator('[data-field="max"]').fill("2");
  await view.locator("#dropsPreview").click();
  await expect(view.locator("#dropsStatus")).toHaveText("The drop table changed since you opened it; reload it and make your change again.");
  await expect(view.locator("#dropsStatus")).toHaveClass(/error-line/);
  await expect(view.locator("#dropsPublish")).toBeDisabled();
});

test("a new table starts at a roll maximum of 1300 and is previewed from the owner's revision", async ({ page, launcher, dev }) => {
  const view = await openDrops(page, launcher, dev);
  await view.locator("#dropsNewOwner").fill("999");
  await view.locator("#dropsNewName").fill("Test imp");
  await view.locator("#dropsNewTable").click();
  await expect(view.locator("#dropsRollMax")).toHaveValue("1300");
  await view.locator("#dropsAddRule").click();
  const rule = view.locator("#dropsRules tr").first();
  await rule.locator('[data-field="item_id"]').fill("526");
  await expect(rule.locator("[data-name]")).toHaveText("Bones");
  await rule.locator('[data-field="weight"]').fill("0");
  await expect(rule.locator('[data-field="weight"]')).toHaveAttribute("aria-invalid", "true");
  await expect(view.locator("#dropsPreview")).toBeDisabled();
  await rule.locator('[data-field="weight"]').fill("1300");
  await view.locator("#dropsPreview").click();
  await expect(view.locator("#dropsPlan")).toContainText("Change: Test imp: drop table changed");
  await view.locator("#dropsPublish").click();
  await expect(view.locator("#dropsStatus")).toContainText("Published revision");
  await expect(view.locator("#dropsRevision")).toContainText("Revision ");
});

test("without the shop permission the rules keep their ids under one note, and no item name is asked for", async ({ page, launcher, dev }) => {
  await dev.control("POST", "/_dev/staff/permission", { email: "staff@halvo.test", permission: "game.shop.manage-stock", granted: false });
  const view = await openDrops(page, launcher, dev);
  await dev.control("DELETE", "/_dev/staff/requests");
  await choose(view, 41);
  const rules = view.locator("#dropsRules tr");
  await expect(rules).toHaveCount(3);
  await expect(rules.nth(0).locator('[data-field="item_id"]')).toHaveValue("526");
  await expect(rules.nth(0).locator("[data-name]")).toHaveText("—");
  const note = view.locator("#dropsNames");
  await expect(note).toHaveText("Item names need the Stores permission (game.shop.manage-stock), which this account does not hold; the rules show item ids.");
  await expect(note).not.toContainText("may not do that");
  // A typed id and an older revision do not ask either.
  await rules.nth(0).locator('[data-field="item_id"]').fill("995");
  await view.locator("#dropsHistory li").first().locator("[data-show]").click();
  await expect(view.locator("#dropsAtRevision tbody tr").first()).toContainText("526");
  await expect(note).toHaveText(/^Item names need the Stores permission/);
  const { requests } = await dev.control("GET", "/_dev/staff/requests?path=/api/launcher/admin/stores");
  expect(requests).toEqual([]);
});

test("names the service sends with a table's rules are shown without asking the stores", async ({ page, launcher, dev }) => {
  await dev.control("POST", "/_dev/staff/permission", { email: "staff@halvo.test", permission: "game.shop.manage-stock", granted: false });
  await page.route("**/_halvo/ipc", async (route) => {
    if (route.request().postDataJSON()?.method !== "NpcDropGet") return route.continue();
    const reply = await route.fetch();
    const body = await reply.json();
    for (const rule of body.result?.table?.rules ?? []) rule.item_name = `Item ${rule.item_id}`;
    await route.fulfill({ response: reply, json: body });
  });
  const view = await openDrops(page, launcher, dev);
  await choose(view, 41);
  const rules = view.locator("#dropsRules tr");
  await expect(rules.nth(0).locator("[data-name]")).toHaveText("Item 526");
  await expect(rules.nth(2).locator("[data-name]")).toHaveText("Item 314");
  await expect(view.locator("#dropsNames")).toHaveText("");
  // The display-only names are not sent back with a preview.
  await dev.control("DELETE", "/_dev/staff/requests");
  await rules.nth(2).locator('[data-field="weight"]').fill("601");
  await view.locator("#dropsPreview").click();
  await expect(view.locator("#dropsPlan")).toContainText("Change:");
  const { requests } = await dev.control("GET", "/_dev/staff/requests?path=/api/launcher/admin/npc-drops/preview");
  const body = typeof requests[0].body === "string" ? JSON.parse(requests[0].body) : requests[0].body;
  expect(body.table.rules.every((rule) => !("item_name" in rule))).toBe(true);
});
