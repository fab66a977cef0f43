// The texture editor through the dev service: paint, settings within range,
// save a draft, preview the plan and publish it (only for deploy holders).
import { expect, openView, test } from "./webshell.mjs";

async function openTextures(page, launcher, email, password) {
  const view = await openView(page, launcher, email, password, "texture");
  await view.locator('#textureFilter').selectOption("images");
  await expect(view.locator(".staff-list-row").first()).toBeVisible();
  return view;
}

test("paint a texture, keep settings in range, save the draft, preview the plan and publish it", async ({ page, launcher }) => {
  const view = await openTextures(page, launcher, "deploy@halvo.test", "deploy-password");
  const row = view.locator(".staff-list-row").first();
  const slot = Number(await row.getAttribute("data-id"));
  await row.click();
  await expect(view.locator("#textureImageInfo")).toContainText(/^(64 × 64|128 × 128) · /);

  // A setting outside its range blocks saving.
  const setting = view.locator("#textureSettings input[data-key]").first();
  const original = await setting.inputValue();
  await setting.fill("999999");
  await expect(setting).toHaveAttribute("aria-invalid", "true");
  await expect(view.locator("#textureSave")).toBeDisabled();
  await setting.fill(original);

  // Paint the top-left pixel.
  const canvas = view.locator("#textureCanvas");
  await view.locator("#textureColor").fill("#00ff00");
  await canvas.click({ position: { x: 2, y: 2 } });
  await expect(view.locator("#textureDirty")).toBeVisible();
  await expect(view.locator("#texturePreview")).toBeDisabled();
  await view.locator("#textureSave").click();
  await expect(view.locator("#textureStatus")).toContainText("Draft saved");
  await expect(view.locator("#textureDraftStatus")).toHaveText("draft");
  await expect(view.locator("#textureImageInfo")).not.toContainText("edited");
  // The saved draft image holds the painted pixel.
  const pixel = await page.evaluate(async (slot) => {
    const { App } = await import("/js/shell/runtime.js");
    const picture = new Image();
    picture.src = await App.CacheFetchTexturePng(slot, false);
    await picture.decode();
    const canvas = document.createElement("canvas");
    canvas.width = picture.naturalWidth;
    canvas.height = picture.naturalHeight;
    canvas.getContext("2d").drawImage(picture, 0, 0);
    return [...canvas.getContext("2d").getImageData(0, 0, 1, 1).data];
  }, slot);
  expect(pixel).toEqual([0, 255, 0, 255]);

  await view.locator("#texturePreview").click();
  await expect(view.locator("#texturePlan")).toContainText(`textures/${slot}`);
  await expect(view.locator("#texturePlan")).toContainText("the image changes");
  await expect(view.locator("#texturePublish")).toBeEnabled();
  await view.locator("#texturePublish").click();
  await expect(view.locator("#textureStatus")).toContainText(/^Published \d+ file\(s\); backup /);
  await expect(view.locator("#textureDraftStatus")).toHaveText("live");
});

test("without game.cache-deploy there is no publish; discarding a draft returns to live", async ({ page, launcher }) => {
  const view = await openTextures(page, launcher, "data@halvo.test", "data-password");
  await view.locator(".staff-list-row").first().click();
  await expect(view.locator("#textureImageInfo")).toContainText(" · ");
  await expect(view.locator("#texturePublish")).toBeHidden();
  await view.locator('[data-op="flipH"]').click();
  await view.locator("#textureSave").click();
  await expect(view.locator("#textureDraftStatus")).toHaveText("draft");
  await view.locator("#texturePreview").click();
  await expect(view.locator("#textureStatus")).toHaveText("Plan ready. Publishing needs the game.cache-deploy permission.");
  await view.locator("#textureDiscard").click();
  await expect(view.locator("#textureDraftStatus")).toHaveText("live");
  await expect(view.locator("#textureDiscard")).toBeDisabled();
});
