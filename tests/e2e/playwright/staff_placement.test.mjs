// The placement editor through the dev service: placements drawn on the
// terrain tiles, terrain hidden when zoomed out, a placement created on the
// map, staged, previewed and published (only with "game.cache-deploy"), and
// an unsaved edit guarded.
import { expect, openView, test } from "./webshell.mjs";

const GROUND = [27, 34, 48];
const LIVE = [245, 197, 66];
const CREATED = [74, 222, 128];
const SELECTED = [56, 189, 248];

async function openPlacements(page, launcher, email, password) {
  const view = await openView(page, launcher, email, password, "npc-placement");
  await expect(view.locator(".staff-list-row").first()).toBeVisible();
  return view;
}

// The colour of the map's pixel at map square (x, y) (its middle), or at
// (x, y) itself with `exact`, moved `dx` canvas pixels to the right.
async function pixelAt(page, x, y, exact = false, dx = 0) {
  return page.evaluate(
    ([x, y, exact, dx]) => {
      const canvas = document.getElementById("placementMap");
      const view = JSON.parse(canvas.dataset.view);
      const at = exact ? 0 : 0.5;
      const sx = (x + at - view.cx) * view.scale + view.width / 2 + dx;
      const sy = (view.cy - (y + at)) * view.scale + view.height / 2;
      const ratio = canvas.width / view.width;
      const data = canvas.getContext("2d").getImageData(Math.floor(sx * ratio), Math.floor(sy * ratio), 1, 1).data;
      return [data[0], data[1], data[2]];
    },
    [x, y, exact, dx],
  );
}

// Where map square (x, y) is on the canvas, in its own pixels.
async function squarePosition(page, x, y) {
  return page.evaluate(
    ([x, y]) => {
      const view = JSON.parse(document.getElementById("placementMap").dataset.view);
      return { x: (x + 0.5 - view.cx) * view.scale + view.width / 2, y: (view.cy - (y + 0.5)) * view.scale + view.height / 2 };
    },
    [x, y],
  );
}

const near = (actual, expected, tolerance = 6) => actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);

// The terrain tiles the service was asked for, as "plane/region".
async function tileRequests(dev) {
  const { requests } = await dev.control("GET", "/_dev/staff/requests?limit=1000&path=/api/launcher/admin/npc-placements/underlay/");
  return requests.map((entry) => /\/underlay\/(\d+)\/(\d+)\.png/.exec(entry.path)).filter(Boolean).map((m) => `${m[1]}/${m[2]}`);
}

test("placements are drawn on the live terrain; zoomed far out the terrain is left out", async ({ page, launcher, dev }) => {
  await dev.control("DELETE", "/_dev/staff/requests");
  const view = await openPlacements(page, launcher, "data@halvo.test", "data-password");
  const map = view.locator("#placementMap");
  // The dev service has terrain for regions 48..50 on both axes (squares 3072..3263).
  await expect(map).toHaveAttribute("data-terrain", "shown");
  await expect(map).toHaveAttribute("data-tiles", "9");
  await expect(view.locator("#placementMapStatus")).toHaveText("");
  // Each of the catalog's regions in sight was fetched once, on plane 0.
  const regions = [48, 49, 50].flatMap((x) => [48, 49, 50].map((y) => `0/${x * 256 + y}`));
  expect((await tileRequests(dev)).sort()).toEqual(regions.sort());

  // A live placement (Man at 3222, 3218) is drawn in the live colour.
  expect(near(await pixelAt(page, 3222, 3218), LIVE)).toBe(true);
  // Open ground inside the catalog is terrain, not the empty background…
  const terrain = await pixelAt(page, 3100, 3100);
  expect(near(terrain, GROUND)).toBe(false);
  // …and outside it (region 47) the background shows.
  const state = JSON.parse(await map.getAttribute("data-view"));
  const left = Math.floor(state.cx - state.width / 2 / state.scale);
  if (left < 3072) expect(near(await pixelAt(page, left + 1, 3100, true), GROUND)).toBe(true);

  // Clicking the placement opens it in the editor.
  const man = await squarePosition(page, 3222, 3218);
  await map.click({ position: man });
  await expect(view.locator("#placementTitle")).toHaveText(/^Placement live:\d+ · Man \(2\)$/);
  await expect(view.locator('[data-key="x"]')).toHaveValue("3222");
  // It is drawn in the selection colour, also once the map has moved; when
  // Bob (3230, 3203) is opened from the map, with the view where it was, Man
  // is a live placement again.
  await expect.poll(async () => near(await pixelAt(page, 3222, 3218), SELECTED)).toBe(true);
  await map.focus();
  await page.keyboard.press("ArrowRight");
  await expect.poll(async () => near(await pixelAt(page, 3222, 3218), SELECTED)).toBe(true);
  await map.click({ position: await squarePosition(page, 3230, 3203) });
  await expect(view.locator('[data-key="x"]')).toHaveValue("3230");
  await expect.poll(async () => near(await pixelAt(page, 3230, 3203), SELECTED)).toBe(true);
  expect(near(await pixelAt(page, 3222, 3218), LIVE)).toBe(true);
  // The map follows the search: Man is left out while it finds only Bob.
  await view.locator("#placementList-search").fill("Bob");
  await expect.poll(async () => near(await pixelAt(page, 3222, 3218), LIVE)).toBe(false);
  await view.locator("#placementList-search").fill("");
  await expect.poll(async () => near(await pixelAt(page, 3222, 3218), LIVE)).toBe(true);

  // Zoomed far out, more than 36 regions are in sight: no terrain.
  await map.focus();
  for (let i = 0; i < 8; i++) await page.keyboard.press("-");
  await expect(map).toHaveAttribute("data-terrain", "zoom");
  await expect(map).toHaveAttribute("data-tiles", "0");
  await expect(view.locator("#placementMapStatus")).toHaveText("Zoom in to see the terrain.");
  await view.locator("#placementFit").click();
  await expect(map).toHaveAttribute("data-tiles", "9");
  // Back in sight, the tiles come from the page's cache.
  expect(await tileRequests(dev)).toHaveLength(9);

  // Planes above 3 have no terrain; the list and the map follow the plane filter.
  await view.locator("#placementPlane").selectOption("5");
  await expect(view.locator("#placementMapStatus")).toHaveText("No terrain on plane 5.");
  await expect(map).toHaveAttribute("data-tiles", "0");
  await view.locator("#placementPlane").selectOption("1");
  await expect(map).toHaveAttribute("data-terrain", "shown");
  await expect(view.locator(".staff-list-row")).toHaveCount(1);
  await expect(view.locator(".staff-list-row")).toContainText("Guard");
});

test("create a placement on the map, stage it, preview the plan and publish it", async ({ page, launcher }) => {
  const view = await openPlacements(page, launcher, "deploy@halvo.test", "deploy-password");
  const map = view.locator("#placementMap");
  await expect(map).toHaveAttribute("data-tiles", "9");
  await view.locator("#placementNew").click();
  await expect(view.locator("#placementPick")).toHaveAttribute("aria-pressed", "true");
  await view.locator('[data-key="npc_id"]').fill("41");
  await view.locator('[data-key="name"]').fill("Test <b>Chicken</b>");
  await map.click({ position: await squarePosition(page, 3150, 3140) });
  await expect(view.locator('[data-key="x"]')).toHaveValue("3150");
  await expect(view.locator('[data-key="y"]')).toHaveValue("3140");

  await view.locator("#placementValidate").click();
  await expect(view.locator("#placementStatus")).toHaveText("The placement is valid.");
  await view.locator("#placementStage").click();
  await expect(view.locator("#placementStatus")).toHaveText(/^Draft staged \(draft-\d+\)\.$/);
  const draft = view.locator(".placement-draft");
  await expect(draft).toHaveCount(1);
  // Service text stays text.
  await expect(draft).toContainText("Create Test <b>Chicken</b> (41) at 3150, 3140, plane 0");
  await expect(view.locator(".placement-draft b")).toHaveCount(0);
  // The staged creation is drawn as a ring around its square (4 pixels out).
  await expect.poll(async () => near(await pixelAt(page, 3150, 3140, false, 4), CREATED, 40)).toBe(true);

  await view.locator("#placementPreview").click();
  await expect(view.locator("#placementPlanStatus")).toHaveText("Plan ready. Publish applies exactly this plan.");
  await expect(view.locator('#placementGates [data-gate="drafts_current"]')).toHaveClass(/passed/);
  await expect(view.locator("#placementPublish")).toBeEnabled();
  await view.locator("#placementPublish").click();
  await expect(view.locator("#placementPlanStatus")).toHaveText("Published 1 change(s).");
  await expect(view.locator(".placement-draft")).toHaveCount(0);
  // Now it is a live placement on the map.
  await expect.poll(async () => near(await pixelAt(page, 3150, 3140), LIVE)).toBe(true);
  await view.locator("#placementList-search").fill("Test");
  await expect(view.locator(".staff-list-row")).toHaveCount(1);
  await expect(view.locator(".staff-list-row")).toContainText("Test <b>Chicken</b>");
  await expect(view.locator(".staff-list-row")).toContainText("3150, 3140 · p0");
});

test("without game.cache-deploy a plan cannot be published; an unsaved edit is guarded; a draft is discarded", async ({ page, launcher }) => {
  const view = await openPlacements(page, launcher, "data@halvo.test", "data-password");
  await view.locator(".staff-list-row", { hasText: "Shopkeeper" }).click();
  await expect(view.locator("#placementTitle")).toContainText("Shopkeeper");
  await expect(view.locator("#placementStage")).toBeDisabled();

  // Out of range: caught before any request.
  await view.locator('[data-key="x"]').fill("20000");
  await expect(view.locator("#placementStage")).toBeDisabled();
  await view.locator("#placementValidate").click();
  await expect(view.locator("#placementStatus")).toHaveText("Check x.");
  await expect(view.locator('[data-key="x"]')).toHaveAttribute("aria-invalid", "true");

  // Leaving the edit asks first.
  await view.locator(".staff-list-row", { hasText: "Bob" }).click();
  await expect(view.locator("#placementGuard")).toBeVisible();
  await view.locator('#placementGuard [data-guard="keep"]').click();
  await expect(view.locator("#placementTitle")).toContainText("Shopkeeper");

  await view.locator('[data-key="x"]').fill("3213");
  await view.locator("#placementStage").click();
  await expect(view.locator("#placementStatus")).toHaveText(/^Draft staged \(draft-\d+\)\.$/);
  await expect(view.locator("#placementDraftState")).toContainText("update");
  await expect(view.locator(".placement-draft")).toContainText("Update live:");

  await expect(view.locator("#placementPublish")).toBeHidden();
  await view.locator("#placementPreview").click();
  await expect(view.locator("#placementPlanStatus")).toHaveText("Plan ready. Publishing needs the game.cache-deploy permission.");
  await expect(view.locator("#placementPublish")).toBeHidden();
  await expect(view.locator("#placementPublish")).toBeDisabled();

  // The list's draft filter finds it; discarding it returns the placement to live.
  await view.locator("#placementDraftFilter").selectOption("staged");
  await expect(view.locator(".staff-list-row")).toHaveCount(1);
  await view.locator(".placement-draft [data-discard]").click();
  await expect(view.locator("#placementPlanStatus")).toHaveText(/^Draft draft-\d+ discarded\.$/);
  await expect(view.locator(".placement-draft")).toHaveCount(0);
  await expect(view.locator("#placementDraftState")).toHaveText("live");
  await expect(view.locator('[data-key="x"]')).toHaveValue("3212");
});

test("publishing the open placement's draft keeps edits made since it was staged", async ({ page, launcher }) => {
  const view = await openPlacements(page, launcher, "deploy@halvo.test", "deploy-password");
  await view.locator(".staff-list-row", { hasText: "Bob" }).click();
  await view.locator('[data-key="walk_radius"]').fill("5");
  await view.locator("#placementStage").click();
  await expect(view.locator("#placementDraftState")).toContainText("update");
  await view.locator('[data-key="name"]').fill("Bob the Smith");
  await expect(view.locator("#placementDirty")).toBeVisible();

  await view.locator("#placementPreview").click();
  await expect(view.locator("#placementPublish")).toBeEnabled();
  await view.locator("#placementPublish").click();
  await expect(view.locator("#placementPlanStatus")).toHaveText("Published 1 change(s).");
  await expect(view.locator('[data-key="name"]')).toHaveValue("Bob the Smith");
  await expect(view.locator('[data-key="walk_radius"]')).toHaveValue("5");
  await expect(view.locator("#placementDraftState")).toHaveText("live");
  await expect(view.locator("#placementDirty")).toBeVisible();
  // They stage against the published revision.
  await view.locator("#placementStage").click();
  await expect(view.locator("#placementStatus")).toHaveText(/^Draft staged \(draft-\d+\)\.$/);
});
