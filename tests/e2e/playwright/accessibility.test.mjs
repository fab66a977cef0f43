// axe-core over every pane and view the page has: signed out (the sign-in
// pane and its second-factor step), as a player and as staff (every view the
// sidebar offers, the two-factor enrolment dialog too). Any violation fails,
// listed with the elements it names, so the page stays usable with a screen
// reader and the keyboard.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { expect, openPage, signIn, test } from "./webshell.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** axe's violations on the page as it is now, one readable line each. */
async function violations(page) {
  // Evaluated rather than added as a script tag: the page's own policy
  // allows no inline scripts, and the check must not loosen it.
  const found = await page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.help} — ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  }, axeSource);
  return found;
}

/** Shows each view the sidebar offers and checks it; returns their names. */
async function sweepViews(page) {
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard", { timeout: 15_000 });
  const views = await page.locator(".sidebar [data-view]:not(.hide)").evaluateAll((items) => items.map((item) => item.dataset.view));
  const found = {};
  for (const view of views) {
    const item = page.locator(`.sidebar [data-view="${view}"]`);
    // Views in a closed group open it first.
    if (!(await item.isVisible())) await item.evaluate((element) => element.closest("details")?.setAttribute("open", ""));
    await item.click();
    const section = page.locator(`.view.active[data-view="${view}"]`);
    await expect(section).toBeVisible();
    await expect(section).not.toHaveAttribute("aria-busy", "true", { timeout: 15_000 });
    // Lists and cards fill in from the service a moment after the view shows.
    await page.waitForLoadState("networkidle").catch(() => {});
    await page.waitForTimeout(300);
    const list = await violations(page);
    if (list.length) found[view] = list;
  }
  return { views, found };
}

// axe reads the whole page for each check: generous limits for a busy machine.
test("signed out: the sign-in pane and its second-factor step", async ({ page, launcher }) => {
  test.setTimeout(90_000);
  await openPage(page, launcher);
  await expect(page.locator("#loginTitle")).toHaveText("Sign in");
  const found = { signIn: await violations(page) };
  await signIn(page, "totp@halvo.test", "totp-password");
  await expect(page.locator("#loginTitle")).toHaveText("Two-factor authentication");
  found.methods = await violations(page);
  await page.locator("#loginMethodAuthenticator").click();
  await expect(page.locator("#loginCode")).toBeFocused();
  found.code = await violations(page);
  expect(found).toEqual({ signIn: [], methods: [], code: [] });
});

test("as a player: every view and the two-factor enrolment dialog", async ({ page, launcher }) => {
  test.setTimeout(180_000);
  await openPage(page, launcher);
  await signIn(page, "player@halvo.test", "player-password");
  const { views, found } = await sweepViews(page);
  expect(views).toEqual(expect.arrayContaining(["home", "news", "account", "support", "settings"]));

  await page.locator('.sidebar [data-view="account"]').click();
  await page.getByRole("button", { name: "Enable", exact: true }).click();
  await expect(page.locator("#twofaModal")).toBeVisible();
  await expect(page.locator("#twofaQr svg")).toBeVisible();
  const dialog = await violations(page);
  if (dialog.length) found.twofaModal = dialog;
  expect(found).toEqual({});
});

test("as staff: all 22 views", async ({ page, launcher }) => {
  test.setTimeout(360_000);
  await openPage(page, launcher);
  await signIn(page, "staff@halvo.test", "staff-password");
  const { views, found } = await sweepViews(page);
  expect(views).toHaveLength(22);
  expect(found).toEqual({});
});
