// The staff views driven from the keyboard alone: Ctrl+F finds, the arrow
// keys move through the list and Enter opens a row, Ctrl+S saves the draft to
// the dev service, Escape leaves the text (keeping it) and answers the
// "unsaved changes" question with Keep editing, "?" lists the shortcuts;
// and a view that is not on screen takes none of these keys.
import { mkdirSync } from "node:fs";
import { expect, openView as openStaffView, test } from "./webshell.mjs";

const SHOTS = process.env.HALVO_ARTIFACTS ? `${process.env.HALVO_ARTIFACTS}/staff-keyboard` : "/tmp/staff-keyboard-shots";

async function openView(page, launcher, name) {
  const view = await openStaffView(page, launcher, "data@halvo.test", "data-password", name);
  await expect(view.locator(".staff-list-row").nth(3)).toBeVisible();
  return view;
}

// Counts the backend calls named `method` the page makes from now on.
function countCalls(page, method) {
  const calls = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/_halvo/ipc")) return;
    const body = request.postDataJSON();
    if (body?.method === method) calls.push(body);
  });
  return calls;
}

const focusedId = (page) => page.evaluate(() => document.activeElement?.dataset?.id ?? document.activeElement?.className ?? "");

test("objects by keys only: find, move, open, edit, save with Ctrl+S; Escape keeps the text; moving away from an edit asks", async ({ page, launcher }) => {
  // Many steps, each a round trip to the page.
  test.setTimeout(90_000);
  const view = await openView(page, launcher, "object");
  const rows = view.locator(".staff-list-row");
  const search = view.locator(".staff-list-search");
  const toml = view.locator(".staff-record-toml");
  const saves = countCalls(page, "CacheSaveLoc");
  // Whether the page kept Ctrl+S from the browser (its own "save page").
  await page.evaluate(() => {
    window.ctrlSPrevented = [];
    window.addEventListener("keydown", (event) => {
      if (event.ctrlKey && event.key === "s") window.ctrlSPrevented.push(event.defaultPrevented);
    });
  });

  // The list is a single Tab stop: the first row, the others out of the order.
  await expect(rows.first()).toHaveAttribute("tabindex", "0");
  await expect(rows.nth(1)).toHaveAttribute("tabindex", "-1");

  // Find: Ctrl+F from anywhere in the view, then type.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Control+f");
  await expect(search).toBeFocused();
  const ids = await rows.evaluateAll((buttons) => buttons.map((button) => button.dataset.id));
  await page.keyboard.press("Escape");
  // Move: Down from the search box enters the list; the keys walk it.
  await page.keyboard.press("/");
  await expect(search).toBeFocused();
  await page.keyboard.press("ArrowDown");
  expect(await focusedId(page)).toBe(ids[0]);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  expect(await focusedId(page)).toBe(ids[2]);
  await page.keyboard.press("End");
  expect(await focusedId(page)).toBe(ids.at(-1));
  await page.keyboard.press("Home");
  expect(await focusedId(page)).toBe(ids[0]);
  await page.keyboard.press("PageDown");
  expect(await focusedId(page)).toBe(ids[Math.min(10, ids.length - 1)]);
  await page.keyboard.press("PageUp");
  await page.keyboard.press("ArrowDown");
  await expect(rows.nth(1)).toBeFocused();
  await expect(rows.nth(1)).toHaveAttribute("tabindex", "0");
  await expect(rows.first()).toHaveAttribute("tabindex", "-1");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await expect(search).toBeFocused();
  // Back into the list on the row last moved to.
  await page.keyboard.press("ArrowDown");
  await expect(rows.first()).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(rows.nth(1)).toBeFocused();

  // Open: Enter on the row.
  const openId = ids[1];
  await page.keyboard.press("Enter");
  await expect(view.locator(".staff-record-title")).toHaveText(`Object ${openId}`);
  await expect(rows.nth(1)).toHaveAttribute("aria-pressed", "true");
  await expect(toml).toHaveValue(/sizeX = \d+/);

  // Edit: Tab from the list reaches the text.
  for (let i = 0; i < 30 && !(await toml.evaluate((element) => element === document.activeElement)); i++) await page.keyboard.press("Tab");
  await expect(toml).toBeFocused();
  const edited = (await toml.inputValue()).replace(/^sizeX = \d+$/m, "sizeX = 4");
  await page.keyboard.press("Control+a");
  await page.keyboard.insertText(edited);
  await expect(view.locator(".staff-record-dirty")).toBeVisible();

  // Escape leaves the text for the list, on the open row, and keeps the edit.
  await page.keyboard.press("Escape");
  await expect(rows.nth(1)).toBeFocused();
  await expect(toml).toHaveValue(edited);

  // Moving away from the edited draft by keys asks; Escape keeps editing.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const guard = view.locator(".staff-record-guard");
  await expect(guard).toContainText(`You have unsaved changes to object ${openId}.`);
  await expect(view.getByRole("button", { name: "Keep editing" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(guard).toBeHidden();
  await expect(toml).toBeFocused();
  await expect(toml).toHaveValue(edited);
  await expect(view.locator(".staff-record-title")).toHaveText(`Object ${openId}`);

  // Save: Ctrl+S while typing stores the draft through the dev service.
  await page.keyboard.press("Control+s");
  await expect(view.locator(".staff-record-status")).toHaveText(`Saved object ${openId} to staging.`);
  await expect(view.locator(".staff-record-dirty")).toBeHidden();
  expect(saves).toHaveLength(1);
  const stored = await page.evaluate((id) => import("/js/shell/runtime.js").then(({ App }) => App.CacheGetLoc(Number(id))), openId);
  expect(stored.toml).toContain("sizeX = 4");
  // Nothing left to save: a second Ctrl+S sends nothing, and neither reached the browser.
  await page.keyboard.press("Control+s");
  expect(await page.evaluate(() => window.ctrlSPrevented)).toEqual([true, true]);
  expect(saves).toHaveLength(1);

  // A second edit, and Discard on the question: the other row opens.
  await page.keyboard.type("# more");
  await page.keyboard.press("Escape");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await expect(guard).toBeVisible();
  await page.keyboard.press("Shift+Tab");
  await expect(view.getByRole("button", { name: "Discard changes" })).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(view.locator(".staff-record-title")).toHaveText(`Object ${ids[2]}`);
  expect(saves).toHaveLength(1);
});

test('"?" lists the shortcuts, the preview\'s among them; Escape closes the list and the focus returns; typed in the search box it is text', async ({ page, launcher }) => {
  const view = await openView(page, launcher, "object");
  const rows = view.locator(".staff-list-row");
  await rows.nth(2).focus();
  await page.keyboard.press("?");
  const help = page.getByRole("dialog", { name: "Keyboard shortcuts" });
  await expect(help).toBeVisible();
  for (const line of ["Search the list", "Save the open draft", "Open the row", "Show these shortcuts", "Wireframe overlay", "Colour by skin group"]) {
    await expect(help).toContainText(line);
  }
  await expect(help.getByRole("button", { name: "Close" })).toBeFocused();
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: `${SHOTS}/shortcut-help.png` });
  // Keys meant for the view wait while the list is open.
  await page.keyboard.press("Control+f");
  await expect(view.locator(".staff-list-search")).not.toBeFocused();
  await page.keyboard.press("Escape");
  await expect(help).toBeHidden();
  await expect(rows.nth(2)).toBeFocused();
  // Typed into the search box, "?" is text.
  await view.locator(".staff-list-search").focus();
  await page.keyboard.type("?");
  await expect(view.locator(".staff-list-search")).toHaveValue("?");
  await expect(page.getByRole("dialog", { name: "Keyboard shortcuts" })).toHaveCount(0);
  await page.keyboard.press("Escape");
  await expect(view.locator(".staff-list-search")).toHaveValue("?");
});

test("keys act on the view on screen only: a view left behind takes none", async ({ page, launcher }) => {
  const object = await openView(page, launcher, "object");
  const saves = countCalls(page, "CacheSaveLoc");
  await object.locator(".staff-list-row").first().press("Enter");
  const toml = object.locator(".staff-record-toml");
  await expect(toml).toHaveValue(/name = /);
  await toml.fill(`${await toml.inputValue()}\n# left behind\n`);

  // Another staff view: its own search takes Ctrl+F, not the hidden one's.
  await page.locator('.sidebar [data-view="interface"]').click();
  const other = page.locator('.view.active[data-view="interface"]');
  await expect(other.locator(".staff-list-row").first()).toBeVisible();
  await page.keyboard.press("Control+f");
  await expect(other.locator(".staff-list-search")).toBeFocused();

  // A view that is not a staff view: none of the keys act, the hidden draft stays unsaved.
  await page.locator('.sidebar [data-view="home"]').click();
  await expect(page.locator('.view.active[data-view="home"]')).toBeVisible();
  await page.evaluate(() => document.activeElement?.blur());
  const before = await page.evaluate(() => document.activeElement?.tagName);
  for (const key of ["Control+f", "/", "?", "Control+s"]) await page.keyboard.press(key);
  await expect(page.getByRole("dialog", { name: "Keyboard shortcuts" })).toHaveCount(0);
  expect(await page.evaluate(() => document.activeElement?.tagName)).toBe(before);
  expect(saves).toHaveLength(0);

  // Back in the objects view the edit is still there, unsaved.
  await page.locator('.sidebar [data-view="object"]').click();
  await expect(toml).toHaveValue(/# left behind/);
  await expect(object.locator(".staff-record-dirty")).toBeVisible();
});

test("an editor of its own (textures): Escape answers the unsaved-edits question with Keep editing, Ctrl+S saves the draft", async ({ page, launcher }) => {
  const view = await openStaffView(page, launcher, "deploy@halvo.test", "deploy-password", "texture");
  await view.locator("#textureFilter").selectOption("images");
  const rows = view.locator(".staff-list-row");
  await expect(rows.nth(1)).toBeVisible();
  await rows.first().click();
  await expect(view.locator("#textureImageInfo")).toContainText(/ · /);
  await view.locator("#textureColor").fill("#00ff00");
  await view.locator("#textureCanvas").click({ position: { x: 2, y: 2 } });
  await expect(view.locator("#textureDirty")).toBeVisible();

  await rows.nth(1).focus();
  await page.keyboard.press("Enter");
  const keep = view.getByRole("button", { name: "Keep editing" });
  await expect(keep).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(keep).toBeHidden();
  await expect(view.locator("#textureDirty")).toBeVisible();
  await expect(rows.first()).toHaveAttribute("aria-pressed", "true");

  await page.keyboard.press("Control+s");
  await expect(view.locator("#textureStatus")).toContainText("Draft saved");
  await expect(view.locator("#textureDirty")).toBeHidden();
});
