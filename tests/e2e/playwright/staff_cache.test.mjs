// The Client Cache Browser through the dev service: the counts (a dash for
// one that failed), the version history 30 at a time, and a revert offered
// only where it is allowed.
import { expect, openView, test } from "./webshell.mjs";

async function openCache(page, launcher, email, password) {
  return openView(page, launcher, email, password, "cache");
}

test("counts show a dash where the count failed; history pages by 30; initial commits cannot be reverted", async ({ page, launcher, dev }) => {
  await dev.control("POST", "/_dev/faults", { path: "/api/launcher/admin/cache/npcs", count: 1, status: 503 });
  const view = await openCache(page, launcher, "data@halvo.test", "data-password");
  await expect(view.locator('[data-count="npc_count"]')).toHaveText("–");
  await expect(view.locator('[data-count="item_count"]')).toHaveText(/^[\d,]+$/);
  await expect(view.locator('[data-count="interface_count"]')).toHaveText(/^[\d,]+$/);
  await expect(view.locator("#cacheSource")).toContainText("KORT/Halvo live cache");

  const commits = view.locator(".cache-commit");
  await expect(commits).toHaveCount(30);
  await view.getByRole("button", { name: "Older changes" }).click();
  await expect.poll(() => commits.count()).toBeGreaterThan(30);
  while (await view.getByRole("button", { name: "Older changes" }).isVisible()) {
    const before = await commits.count();
    await view.getByRole("button", { name: "Older changes" }).click();
    await expect.poll(() => commits.count()).toBeGreaterThan(before);
  }
  const initial = commits.filter({ hasText: "initial: import of the live cache" });
  await expect(initial).toHaveCount(1);
  await expect(initial.locator(".cache-revert")).toHaveCount(0);
  const merge = commits.filter({ hasText: "merge: branch" });
  await expect(merge.locator(".cache-revert")).toHaveCount(0);

  // Filtering by a file lists only its changes.
  await view.locator("#cacheHistoryPath").fill("config/loc.dat");
  await expect.poll(async () => (await view.locator(".cache-commit-files").allTextContents()).every((text) => text.includes("config/loc.dat"))).toBe(true);
});

test("a deploy holder reverts one file; the revert heads the history", async ({ page, launcher }) => {
  const view = await openCache(page, launcher, "deploy@halvo.test", "deploy-password");
  const commits = view.locator(".cache-commit");
  await expect(commits).toHaveCount(30);
  const target = commits.filter({ has: page.locator(".cache-revert") }).first();
  const sha = (await target.locator(".cache-commit-sha").textContent()).trim();
  const label = (await target.locator(".cache-revert").textContent()).trim();
  const file = label.replace(/^Revert /, "");
  await target.locator(".cache-revert").click();
  await expect(view.locator("#cacheHistoryStatus")).toHaveText(`Reverted ${file} to before ${sha}.`);
  await expect(commits.first()).toContainText(`revert: ${sha} ${file}`);
});

test("without the deploy permission the service's refusal is shown as it came", async ({ page, launcher }) => {
  const view = await openCache(page, launcher, "data@halvo.test", "data-password");
  const target = view.locator(".cache-commit").filter({ has: page.locator(".cache-revert") }).first();
  await expect(target).toBeVisible();
  const head = await view.locator(".cache-commit").first().getAttribute("data-sha");
  await target.locator(".cache-revert").click();
  await expect(view.locator("#cacheHistoryStatus")).toHaveClass(/error-line/);
  await expect(view.locator("#cacheHistoryStatus")).not.toHaveText(/^Reverting/);
  await expect(view.locator(".cache-commit").first()).toHaveAttribute("data-sha", head);
});
