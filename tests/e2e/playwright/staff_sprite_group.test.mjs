// The sprite group editor through the dev service: the frames of a group, a
// document edit saved as a draft, previewed and published by a deploy holder.
import { expect, openPage, signIn, test } from "./webshell.mjs";

test("a group's frames are shown; an edited document is saved, previewed and published", async ({ page, launcher }) => {
  await openPage(page, launcher);
  await signIn(page, "deploy@halvo.test", "deploy-password");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  await page.locator('.sidebar [data-view="sprite-group"]').click();
  const view = page.locator('.view.active[data-view="sprite-group"]');
  const row = view.locator(".staff-list-row").first();
  await expect(row).toBeVisible();
  await row.click();
  await expect(view.locator("#spriteFrames img").first()).toHaveAttribute("src", /^data:image\/png;base64,/);

  const text = view.locator("#spriteDocument");
  await expect(text).toHaveValue(/\{/);
  await text.fill("[1, 2]");
  await view.locator("#spriteSave").click();
  await expect(view.locator("#spriteStatus")).toHaveText("The group document must be a JSON object.");

  const document = JSON.parse((await text.inputValue().catch(() => "{}")) || "{}");
  await text.fill(JSON.stringify({ ...document, note: "edited in the launcher" }, null, 2));
  await view.locator("#spriteSave").click();
  await expect(view.locator("#spriteStatus")).toHaveText(/^Draft saved \(revision .+\)\.$/);
  await expect(view.locator("#spritePublish")).toBeDisabled();
  await view.locator("#spritePreview").click();
  await expect(view.locator("#spriteStatus")).toHaveText(/^Preview: 1 change\(s\) to sprites\//);
  await view.locator("#spritePublish").click();
  await expect(view.locator("#spriteStatus")).toHaveText(/^Published to sprites\/.+; backup backups\/sprites\//);
  await expect(text).toHaveValue(/edited in the launcher/);
});
