// The repack panel of the Client Cache Browser through the dev service: a
// raw sprite folder imported with its progress, a build started and followed
// every 5 s until it is verified, and the verified build saved; the build is
// still listed after the page starts again.
import { mkdtempSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, openPage, signIn, test } from "./webshell.mjs";

// A 1×1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

test("import raw sprites, start a build, follow it until verified and save it", async ({ page, launcher }) => {
  test.setTimeout(120_000);
  const folder = mkdtempSync(join(tmpdir(), "halvo-raw-"));
  for (const name of ["a.png", "b.png", "4_1_2.json", "notes.txt"]) writeFileSync(join(folder, name), name.endsWith(".png") ? PNG : "{}");
  const target = join(mkdtempSync(join(tmpdir(), "halvo-build-")), "cache.zip");
  await launcher.setAnswers({ chooseFolder: [folder], saveFile: [target] });

  await openPage(page, launcher);
  await signIn(page, "data@halvo.test", "data-password");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  await page.locator('.sidebar [data-view="cache"]').click();
  const view = page.locator('.view.active[data-view="cache"]');
  await expect(view.locator("#repackStart")).toBeEnabled();

  await view.locator("#repackImport").click();
  await expect(view.locator("#repackStatus")).toHaveText("Imported 3 raw sprite files; 1 other files skipped.");
  await expect(view.locator("#repackJob")).toContainText("3 files");

  await view.locator("#repackStart").click();
  await expect(view.locator("#repackStart")).toBeDisabled();
  await expect(view.locator("#repackJob")).toContainText(/queued|running/);
  await expect(view.locator("#repackStatus")).toHaveText("The build is complete and verified.", { timeout: 60_000 });
  await expect(view.locator("#repackSave")).toBeEnabled();
  await view.locator("#repackSave").click();
  await expect(view.locator("#repackStatus")).toHaveText(`Saved the verified build to ${target}.`);
  expect(existsSync(target)).toBe(true);

  // Builds live on the service: a fresh page lists the same build.
  const id = await view.locator("#repackJob dd").first().textContent();
  await page.reload();
  await page.locator("body[data-ready=true]").waitFor();
  // The remembered sign-in comes back on its own; sign in only when it does not.
  try {
    await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard", { timeout: 10_000 });
  } catch {
    await signIn(page, "data@halvo.test", "data-password");
  }
  await page.locator('.sidebar [data-view="cache"]').click();
  await expect(page.locator('.view.active[data-view="cache"] #repackJob dd').first()).toHaveText(id);
});
