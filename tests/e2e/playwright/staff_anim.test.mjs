// The animation view through the dev service: a sequence an NPC uses plays on
// that NPC's models, the speed can change, and edited frame delays are
// written into the TOML text and saved.
import { expect, openPage, signIn, test } from "./webshell.mjs";

const app = (page, method, ...args) => page.evaluate(([method, args]) => import("/js/shell/runtime.js").then(({ App }) => App[method](...args)), [method, args]);

test("a sequence plays on the NPC that uses it; edited timing is written to the TOML and saved", async ({ page, launcher }) => {
  await openPage(page, launcher);
  await signIn(page, "data@halvo.test", "data-password");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  const npc = await app(page, "CacheGetNpc", 0);
  const seqId = npc.definition.animations.standing;
  const before = await app(page, "CacheGetSeq", seqId);

  await page.locator('.sidebar [data-view="anim"]').click();
  const view = page.locator('.view.active[data-view="anim"]');
  await view.locator(".staff-list-search").fill(String(before.fields.name ?? seqId));
  await view.locator(`.staff-list-row[data-id="${seqId}"]`).click();
  await expect(view.locator(".staff-record-toml")).toHaveValue(/\S/);
  await expect(view.locator("#animPreview")).toHaveAttribute("data-state", "drawn");
  await expect(view.locator("#animUsedBy")).toContainText("Shown on NPC");
  await expect(view.locator("#animPlay")).toHaveText("Pause");

  // The frame counter moves while playing, also at a quarter of the speed.
  const frames = view.locator("[data-delay]");
  const count = await frames.count();
  expect(count).toBeGreaterThan(1);
  await view.locator("#animSpeed").selectOption("2");
  const seen = new Set();
  await expect.poll(async () => (seen.add(await view.locator("#animFrame").textContent()), seen.size), { timeout: 5000 }).toBeGreaterThan(1);
  await view.locator("#animSpeed").selectOption("0.25");
  await view.locator("#animPlay").click();
  await expect(view.locator("#animPlay")).toHaveText("Play");

  // A delay out of range is refused; a good one is written back and saved.
  await frames.first().fill("0");
  await expect(view.locator("#animWriteTiming")).toBeDisabled();
  await frames.first().fill("7");
  await frames.nth(1).fill("9");
  await view.locator("#animWriteTiming").click();
  await expect(view.locator(".staff-record-toml")).toHaveValue(/^(frameDelays|kortFrameDurations) = \[ 7, 9[ ,]/m);
  await expect(view.locator(".staff-record-dirty")).toBeVisible();
  await view.getByRole("button", { name: "Save" }).click();
  await expect(view.locator(".staff-record-status")).toHaveText(`Saved sequence ${seqId} to staging.`);
  await expect(view.locator(".staff-record-sha")).toHaveText(/^[0-9a-f]{64}$/);

  const after = await app(page, "CacheGetSeq", seqId);
  const delays = after.fields.frameDelays ?? after.fields.kortFrameDurations;
  expect(delays.slice(0, 2)).toEqual([7, 9]);
  // Nothing else of the definition changed.
  const { frameDelays, kortFrameDurations, ...rest } = after.fields;
  const { frameDelays: a, kortFrameDurations: b, ...restBefore } = before.fields;
  expect(rest).toEqual(restBefore);
});

test("Show while the frames load still plays the sequence; Stop returns the rest pose", async ({ page, launcher }) => {
  await openPage(page, launcher);
  await signIn(page, "data@halvo.test", "data-password");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  const npc = await app(page, "CacheGetNpc", 0);
  const seqId = npc.definition.animations.standing;
  const seq = await app(page, "CacheGetSeq", seqId);
  const uses = JSON.parse(await app(page, "CacheSeqUsedBy", seqId));
  const ids = uses.npcs.find((entry) => entry.modelIds?.length).modelIds.join(", ");

  await page.locator('.sidebar [data-view="anim"]').click();
  const view = page.locator('.view.active[data-view="anim"]');
  const preview = view.locator("#animPreview");
  const shot = async () => {
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    return preview.locator("canvas").screenshot();
  };
  // The models at rest: shown before any sequence is chosen.
  await view.locator("#animModels").fill(ids);
  await view.locator("#animShowModels").click();
  await expect(preview).toHaveAttribute("data-state", "drawn");
  await expect(view.locator("#animPlay")).toBeDisabled();
  await expect(view.locator("#animStop")).toBeDisabled();
  const rest = await shot();

  // The frame archives are held back while the models are shown again.
  const held = [];
  let holding = true;
  await page.route("**/_halvo/ipc", (route) => (holding && route.request().postDataJSON()?.method === "CacheFetchAnimArchive" ? held.push(route) : route.continue()));
  await view.locator(".staff-list-search").fill(String(seq.fields.name ?? seqId));
  await view.locator(`.staff-list-row[data-id="${seqId}"]`).click();
  await expect(view.locator("#animStatus")).toHaveText("Loading frames…");
  await expect.poll(() => held.length).toBeGreaterThan(0);
  await view.locator("#animShowModels").click();
  await expect(preview).toHaveAttribute("data-state", "drawn");
  holding = false;
  for (const route of held) await route.continue();
  await expect(view.locator("#animStatus")).toHaveText("");
  await expect(view.locator("#animPlay")).toHaveText("Pause");
  await expect(view.locator("#animModels")).toHaveValue(ids);
  const seen = new Set();
  await expect.poll(async () => (seen.add(await view.locator("#animFrame").textContent()), seen.size), { timeout: 5000 }).toBeGreaterThan(1);

  // Pause keeps the frame on screen; Stop puts the models back at rest and
  // Play starts again from the first frame.
  // Some frames of a standing sequence may match the rest pose: pause again
  // until the paused frame is one that moves the models.
  let moved = false;
  for (let attempt = 0; attempt < 10 && !moved; attempt++) {
    if (attempt) {
      await view.locator("#animPlay").click();
      await page.waitForTimeout(150);
    }
    await view.locator("#animPlay").click();
    await expect(view.locator("#animFrame")).toHaveText(/^Frame \d+ \/ \d+$/);
    moved = !(await shot()).equals(rest);
  }
  expect(moved, "a frame of the sequence moves the models").toBe(true);
  await view.locator("#animStop").click();
  await expect(view.locator("#animPlay")).toHaveText("Play");
  await expect(view.locator("#animFrame")).toHaveText("Rest pose");
  expect((await shot()).equals(rest)).toBe(true);
  await view.locator("#animPlay").click();
  await expect(view.locator("#animFrame")).toHaveText(/^Frame \d+ \/ \d+$/);
});
