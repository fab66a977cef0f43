// The item and NPC balance views through the dev service: an edit that
// meets a newer revision, a reload that keeps it, the save, a publication
// blocked by players online and then published; the gates an account
// without publishing rights sees; and a publish the server does not confirm.
import { expect, openView, test } from "./webshell.mjs";

// The game-data world outlives a test (only a staff reset rebuilds it), so
// each test starts from the seed: item 4 and NPC 2 staged.
async function openBalance(page, launcher, dev, view, email, password) {
  await dev.control("POST", "/_dev/staff/reset");
  const section = await openView(page, launcher, email, password, view);
  await expect(section.locator(".staff-list-row").first()).toBeVisible();
  return section;
}

async function choose(view, id) {
  await view.locator(".staff-list-search").fill(String(id));
  // Wait for the search's own rows: a click on a row the reply then replaces is lost.
  await expect(view.locator(".staff-list-row").first()).toHaveAttribute("data-id", String(id));
  const row = view.locator(`.staff-list-row[data-id="${id}"]`);
  await row.click();
  await expect(row).toHaveAttribute("aria-pressed", "true");
}

async function bridge(launcher, method, args) {
  const { body } = await launcher.call(method, args);
  if (body.error) throw new Error(body.error);
  return body.result;
}

test("item balance: conflict, reload keeping the edit, save, publish blocked by players online, then published", async ({ page, launcher, dev }) => {
  const view = await openBalance(page, launcher, dev, "item", "deploy@halvo.test", "deploy-password");
  await choose(view, 4);
  await expect(view.locator("#itemBalanceDraftStatus")).toHaveText("staged");
  await expect(view.locator(".staff-list-row .staff-row-icon").first()).toHaveAttribute("src", /^\/_halvo\/item-icons\/\d+\.png$/);

  const value = view.locator("#itemBalanceField-value");
  await value.fill("777");
  await expect(view.locator('tr[data-key="value"]')).toHaveClass(/changed/);
  await expect(view.locator("#itemBalanceDirty")).toBeVisible();
  await expect(view.locator("#itemBalancePreview")).toBeDisabled();

  // Someone else saves the same definition meanwhile.
  const other = await bridge(launcher, "HalvoDefinitionGet", ["item", 4]);
  await bridge(launcher, "HalvoDefinitionSave", ["item", 4, { ...other.definition, weight: 4321 }, other.revision]);

  await view.locator("#itemBalanceSave").click();
  await expect(view.locator("#itemBalanceStatus")).toContainText("changed since revision");
  await expect(view.locator("#itemBalanceStatus")).toHaveClass(/error-line/);
  await expect(value).toHaveValue("777");

  await view.locator("#itemBalanceReload").click();
  await expect(view.locator("#itemBalanceStatus")).toContainText("your edits to value are kept");
  await expect(value).toHaveValue("777");
  await expect(view.locator("#itemBalanceField-weight")).toHaveValue("4321");
  await view.locator("#itemBalanceSave").click();
  await expect(view.locator("#itemBalanceStatus")).toContainText("Draft saved");
  await expect(view.locator("#itemBalanceDirty")).toBeHidden();
  const saved = await bridge(launcher, "HalvoDefinitionGet", ["item", 4]);
  expect(saved.definition.value).toBe(777);
  expect(saved.definition.weight).toBe(4321);

  // Players online block the plan; each failed gate shows its detail.
  await dev.control("POST", "/_dev/staff/online", { count: 3 });
  await view.locator("#itemBalancePreview").click();
  const online = view.locator('.staff-gate[data-gate="online_players"]');
  await expect(online).toHaveClass(/failed/);
  await expect(online).toContainText("3 players are online; publishing needs an empty server");
  await expect(view.locator("#itemBalancePublishStatus")).toHaveText("Publishing is not allowed: not every gate passed.");
  await expect(view.locator("#itemBalanceOnline")).toHaveText("Players online: 3");
  await expect(view.locator("#itemBalancePublish")).toBeDisabled();

  await dev.control("POST", "/_dev/staff/online", { count: 0 });
  await view.locator("#itemBalancePreview").click();
  await expect(view.locator(".staff-gate.failed")).toHaveCount(0);
  await expect(view.locator(".staff-gate.passed")).toHaveCount(4);
  await expect(view.locator("#itemBalanceChanges")).toContainText("value");
  await expect(view.locator("#itemBalancePublish")).toBeEnabled();
  await view.locator("#itemBalancePublish").click();
  await expect(view.locator("#itemBalancePublishStatus")).toContainText(/^Published item 4 · audit receipt \d+\.$/);
  await expect(view.locator("#itemBalanceDraftStatus")).toHaveText("live");
  await expect(view.locator("#itemBalancePreview")).toBeDisabled();
  const live = await bridge(launcher, "HalvoDefinitionGet", ["item", 4]);
  expect(live.liveDefinition.value).toBe(777);
});

test("npc balance: without publishing rights the publisher gate fails; an unsaved edit is not dropped by choosing another row", async ({ page, launcher, dev }) => {
  const view = await openBalance(page, launcher, dev, "npc", "data@halvo.test", "data-password");
  await choose(view, 2);
  await expect(view.locator("#npcBalanceDraftStatus")).toHaveText("staged");
  await view.locator("#npcBalancePreview").click();
  await expect(view.locator('.staff-gate[data-gate="publisher"]')).toContainText("needs game.cache-deploy");
  await expect(view.locator("#npcBalancePublish")).toBeDisabled();

  // A value that does not fit the field is marked and cannot be saved.
  await view.locator("#npcBalanceField-hitpoints").fill("12x");
  await expect(view.locator("#npcBalanceField-hitpoints")).toHaveAttribute("aria-invalid", "true");
  await expect(view.locator("#npcBalanceSave")).toBeDisabled();
  await view.locator("#npcBalanceField-hitpoints").fill("55");
  await expect(view.locator("#npcBalanceSave")).toBeEnabled();

  await view.locator(".staff-list-search").fill("");
  await view.locator('.staff-list-row[data-id="3"]').click();
  await expect(view.locator("#npcBalanceGuard")).toBeVisible();
  await view.locator('#npcBalanceGuard [data-guard="keep"]').click();
  await expect(view.locator("#npcBalanceField-hitpoints")).toHaveValue("55");
  await view.locator('.staff-list-row[data-id="3"]').click();
  await view.locator('#npcBalanceGuard [data-guard="discard"]').click();
  await expect(view.locator("#npcBalanceTitle")).toContainText("NPC 3");

  // NPC 3 has no draft to discard; discarding NPC 2's returns it to live.
  await expect(view.locator("#npcBalanceDiscard")).toBeDisabled();
  await view.locator('.staff-list-row[data-id="2"]').click();
  await expect(view.locator("#npcBalanceTitle")).toContainText("NPC 2");
  await view.locator("#npcBalanceDiscard").click();
  await expect(view.locator("#npcBalanceStatus")).toHaveText("Draft discarded.");
  await expect(view.locator("#npcBalanceDraftStatus")).toHaveText("live");
});

test("a publish the server does not confirm is shown as a failure", async ({ page, launcher, dev }) => {
  const view = await openBalance(page, launcher, dev, "item", "deploy@halvo.test", "deploy-password");
  await page.route("**/_halvo/ipc", async (route) => {
    const call = route.request().postDataJSON();
    if (call?.method !== "HalvoDefinitionPublish") return route.continue();
    await route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: { published: false, ids: [4] } }) });
  });
  // A stale draft must be saved again before it can be previewed.
  await choose(view, 8);
  await expect(view.locator("#itemBalanceDraftStatus")).toHaveText("stale");
  await expect(view.locator("#itemBalancePublishStatus")).toContainText("save the draft again");
  await expect(view.locator("#itemBalancePreview")).toBeDisabled();

  await choose(view, 4);
  await view.locator("#itemBalancePreview").click();
  await expect(view.locator("#itemBalancePublish")).toBeEnabled();
  await view.locator("#itemBalancePublish").click();
  await expect(view.locator("#itemBalancePublishStatus")).toHaveText("publisher did not confirm the CFG cutover");
  await expect(view.locator("#itemBalancePublishStatus")).toHaveClass(/error-line/);
  await expect(view.locator("#itemBalanceDraftStatus")).toHaveText("staged");
});

// The preview's reply as the page received it (the plan token is not kept by the service's request record).
function nextPlan(page) {
  return page
    .waitForResponse((response) => response.url().endsWith("/_halvo/ipc") && response.request().postDataJSON()?.method === "HalvoDefinitionPreview")
    .then(async (response) => (await response.json()).result);
}

test("item balance: three staged items chosen from the staged list, previewed as one plan and published with its token", async ({ page, launcher, dev }) => {
  const view = await openBalance(page, launcher, dev, "item", "deploy@halvo.test", "deploy-password");
  await dev.control("POST", "/_dev/staff/online", { count: 0 });
  // Stage items 5 and 6 beside the seeded item 4; item 8's draft is stale.
  for (const id of [5, 6]) {
    const detail = await bridge(launcher, "HalvoDefinitionGet", ["item", id]);
    await bridge(launcher, "HalvoDefinitionSave", ["item", id, { ...detail.definition, value: detail.definition.value + id }, detail.revision]);
  }
  await view.locator("#itemBalanceStageReload").click();
  const staged = view.locator("#itemBalanceStaging .balance-staged");
  await expect(staged).toHaveCount(4);
  const five = view.locator('.balance-staged[data-id="5"]');
  await expect(five).toContainText("Changed: value");
  await expect(five.locator(".balance-staged-meta")).toContainText(/^Otto Ops · \d{4}-\d\d-\d\d \d\d:\d\d UTC$/);
  await expect(five.locator(".balance-status")).toHaveText("staged");
  const stale = view.locator('.balance-staged[data-id="8"]');
  await expect(stale).toHaveAttribute("data-stale", "true");
  await expect(stale.locator(".balance-staged-stale")).toContainText("Stale");
  await expect(stale.locator('input[type="checkbox"]')).toBeDisabled();

  // Choose all (the stale one stays out), take one back and tick it again.
  await view.locator("#itemBalanceStageAll").click();
  await expect(view.locator("#itemBalanceStageCount")).toHaveText("3 of 100");
  await view.locator("#itemBalanceStage-5").uncheck();
  await expect(view.locator("#itemBalanceStageCount")).toHaveText("2 of 100");
  await view.locator("#itemBalanceStage-5").check();
  await expect(view.locator("#itemBalanceStageCount")).toHaveText("3 of 100");

  await dev.control("DELETE", "/_dev/staff/requests");
  const planned = nextPlan(page);
  await view.locator("#itemBalanceStagePreview").click();
  const plan = await planned;
  await expect(view.locator(".staff-gate.passed")).toHaveCount(4);
  await expect(view.locator("#itemBalanceChanges .balance-change")).toHaveCount(3);
  await expect(view.locator("#itemBalanceEffect")).toHaveText(plan.publicationEffect);
  // Opening one of the chosen definitions only to look at it keeps the plan.
  await view.locator('.balance-staged-open[data-open="6"]').click();
  await expect(view.locator("#itemBalanceTitle")).toContainText("Item 6");
  await expect(view.locator("#itemBalancePublish")).toBeEnabled();
  await view.locator("#itemBalancePublish").click();
  await expect(view.locator("#itemBalancePublishStatus")).toContainText(/^Published item 4, 5, 6 · audit receipt \d+\.$/);
  await expect(view.locator("#itemBalanceDraftStatus")).toHaveText("live");
  await expect(staged).toHaveCount(1);
  await expect(view.locator("#itemBalanceStageCount")).toHaveText("0 of 100");

  const { requests } = await dev.control("GET", "/_dev/staff/requests?path=/api/launcher/admin/halvo-definitions/p");
  const sent = requests.map((request) => ({ path: request.path, body: typeof request.body === "string" ? JSON.parse(request.body) : request.body }));
  expect(sent).toEqual([
    { path: "/api/launcher/admin/halvo-definitions/preview", body: { kind: "item", ids: [4, 5, 6] } },
    { path: "/api/launcher/admin/halvo-definitions/publish", body: { planToken: plan.planToken, confirm: true } },
  ]);
  for (const id of [4, 5, 6]) expect((await bridge(launcher, "HalvoDefinitionGet", ["item", id])).status).toBe("live");
});

test("npc balance: at most 100 staged definitions go into one plan", async ({ page, launcher, dev }) => {
  // A service with 105 staged NPCs (one stale), answered in the page's own calls.
  const items = Array.from({ length: 105 }, (_, i) => ({
    kind: "npc", id: 1000 + i, name: `Guard ${i}`, revision: `r${i}`, baseRecordRevision: i === 3 ? "old" : `b${i}`,
    liveRecordRevision: `b${i}`, changedFields: ["hitpoints"], actorId: 1007, actorName: "Sam Staff", savedAt: "2026-12-01T10:00:00Z", status: "staged",
  }));
  const previews = [];
  await page.route("**/_halvo/ipc", async (route) => {
    const call = route.request().postDataJSON();
    if (call?.method === "HalvoDefinitionStaging")
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: { kind: "npc", count: items.length, items, sourceRevision: "s" } }) });
    if (call?.method !== "HalvoDefinitionPreview") return route.continue();
    previews.push(call.args);
    return route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: { kind: "npc", ids: call.args[1], safeToPublish: false, gates: [], changes: [] } }) });
  });
  const view = await openBalance(page, launcher, dev, "npc", "data@halvo.test", "data-password");
  const staged = view.locator("#npcBalanceStaging .balance-staged");
  await expect(staged).toHaveCount(105);
  // A base revision that is not the live one marks the draft stale even when its status does not.
  await expect(view.locator('.balance-staged[data-id="1003"]')).toHaveAttribute("data-stale", "true");

  await view.locator("#npcBalanceStageAll").click();
  await expect(view.locator("#npcBalanceStageCount")).toHaveText("100 of 100");
  await expect(view.locator("#npcBalanceStageStatus")).toHaveText("At most 100 definitions go into one plan. The first 100 are chosen.");
  await expect(view.locator("#npcBalanceStage-1003")).not.toBeChecked();
  await expect(view.locator("#npcBalanceStage-1100")).toBeChecked();
  await expect(view.locator("#npcBalanceStage-1101")).toBeDisabled();
  await view.locator("#npcBalanceStagePreview").click();
  await expect.poll(() => previews.length).toBe(1);
  expect(previews[0][0]).toBe("npc");
  expect(previews[0][1]).toEqual(items.map((item) => item.id).filter((id) => id !== 1003).slice(0, 100));
  await expect(view.locator("#npcBalancePublish")).toBeDisabled();

  // One taken back frees a place for another.
  await view.locator("#npcBalanceStage-1000").uncheck();
  await expect(view.locator("#npcBalanceStageCount")).toHaveText("99 of 100");
  await view.locator("#npcBalanceStage-1104").check();
  await expect(view.locator("#npcBalanceStageCount")).toHaveText("100 of 100");
  await view.locator("#npcBalanceStageNone").click();
  await expect(view.locator("#npcBalanceStageCount")).toHaveText("0 of 100");
  await expect(view.locator("#npcBalanceStagePreview")).toBeDisabled();
});
