// The control strip under the staff views' 3D previews, through the dev
// service: every direction and toggle changes what the preview draws (read
// from screenshots), the keyboard reaches the controls and has keys of its
// own, every view that shows a model has the strip, and a preview whose
// modules failed to load tries again on the next show.
import { expect, openPage, openView, test } from "./webshell.mjs";

// Waits two frames, so what was asked of the preview is on screen.
const settle = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

async function shot(page, preview) {
  await settle(page);
  return preview.locator("canvas").screenshot();
}

const DIRECTIONS = ["Front", "Back", "Left", "Right", "Top", "Perspective"];
const TOGGLES = ["Grid", "Wireframe", "Vertices", "Shaded", "Priorities", "Skins"];

test("every control of the model view's preview changes what it draws; the keyboard reaches them and has keys", async ({ page, launcher }) => {
  test.setTimeout(90_000);
  const view = await openView(page, launcher, "data@halvo.test", "data-password", "model");
  await view.locator('#modelList .staff-list-row[data-id="0"]').click();
  const preview = view.locator("#modelPreview");
  await expect(preview).toHaveAttribute("data-state", "drawn");
  const strip = view.locator("#modelPanelClient .preview-controls");
  const control = (name) => strip.getByRole("button", { name, exact: true });
  await expect(control("Perspective")).toHaveAttribute("aria-pressed", "true");
  await expect(control("Grid")).toHaveAttribute("aria-pressed", "true");

  // Each direction: pressed alone, and a different picture than the one before.
  let before = await shot(page, preview);
  for (const name of DIRECTIONS) {
    await control(name).click();
    await expect(control(name)).toHaveAttribute("aria-pressed", "true");
    await expect(strip.locator('[data-view][aria-pressed="true"]')).toHaveCount(1);
    const after = await shot(page, preview);
    expect(after.equals(before), `${name} view`).toBe(false);
    before = after;
  }

  // Each toggle changes the picture, and changes it back when pressed again.
  for (const name of TOGGLES) {
    const on = await control(name).getAttribute("aria-pressed");
    await control(name).click();
    await expect(control(name)).not.toHaveAttribute("aria-pressed", on);
    expect((await shot(page, preview)).equals(before), `${name} toggled`).toBe(false);
    await control(name).click();
    await expect(control(name)).toHaveAttribute("aria-pressed", on);
    expect((await shot(page, preview)).equals(before), `${name} toggled back`).toBe(true);
  }
  // The colour modes exclude each other.
  await control("Priorities").click();
  await control("Skins").click();
  await expect(control("Priorities")).toHaveAttribute("aria-pressed", "false");
  await control("Skins").click();
  // Spin keeps the picture moving.
  await control("Spin").click();
  const turning = await shot(page, preview);
  await page.waitForTimeout(300);
  expect((await shot(page, preview)).equals(turning)).toBe(false);
  await control("Spin").click();
  await expect(control("Spin")).toHaveAttribute("aria-pressed", "false");

  // The keyboard: the preview takes focus, Tab goes on to the controls in
  // order, Space presses one, and keys work while focus is in the area.
  await preview.focus();
  const names = [...DIRECTIONS.slice(-1), ...DIRECTIONS.slice(0, -1), "Grid", "Wireframe", "Vertices", "Shaded", "Spin", "Priorities", "Skins"];
  for (const name of names) {
    await page.keyboard.press("Tab");
    await expect(control(name)).toBeFocused();
  }
  await page.keyboard.press("Space");
  await expect(control("Skins")).toHaveAttribute("aria-pressed", "true");
  await page.keyboard.press("k");
  await expect(control("Skins")).toHaveAttribute("aria-pressed", "false");
  before = await shot(page, preview);
  await preview.focus();
  await page.keyboard.press("3");
  await expect(control("Back")).toHaveAttribute("aria-pressed", "true");
  await page.keyboard.press("w");
  await expect(control("Wireframe")).toHaveAttribute("aria-pressed", "true");
  expect((await shot(page, preview)).equals(before)).toBe(false);
  await expect(control("Wireframe")).toHaveAttribute("title", "Wireframe overlay (key W)");
  await expect(control("Back")).toHaveAttribute("title", "Back view (key 3)");
  // Keys typed elsewhere are text: the list's search field is not a preview command.
  await view.locator("#modelList .staff-list-search").press("1");
  await expect(control("Back")).toHaveAttribute("aria-pressed", "true");

  // Every view that shows a model has the same strip.
  await view.getByRole("tab", { name: "Kort World import" }).click();
  await expect(view.locator("#kortSource + .preview-controls button")).toHaveCount(13);
  await expect(view.locator("#kortExisting + .preview-controls button")).toHaveCount(13);
  for (const other of ["object", "anim"]) {
    await page.locator(`.sidebar [data-view="${other}"]`).click();
    await expect(page.locator(`.view.active[data-view="${other}"] .staff-preview + .preview-controls button`)).toHaveCount(13);
  }
});

test("a preview whose modules failed to load tries again on the next show", async ({ page, dev, webshell }) => {
  const sample = await dev.control("GET", "/_dev/staff/model-sample?layout=old&shape=box&seed=2");
  await openPage(page, webshell);
  let refused = 0;
  await page.route("**/js/model/model_preview.js", (route) => (refused++ === 0 ? route.abort() : route.continue()));
  await page.evaluate(async () => {
    const box = document.createElement("div");
    box.id = "previewBox";
    box.style.cssText = "position:fixed;left:0;top:0;width:300px;height:200px;z-index:99999";
    document.body.append(box);
    const { mountPreview } = await import("/js/staff/staff_preview.js");
    const { base64ToBytes, parseModel } = await import("/js/model/model_decode.js");
    window.mounted = mountPreview(box, { loadModel: async () => parseModel(base64ToBytes(window.sample)) });
  });
  await page.evaluate((base64) => (window.sample = base64), sample.base64);
  await page.evaluate(() => window.mounted.show({ modelIds: [1] }));
  await expect(page.locator("#previewBox")).toHaveAttribute("data-state", "failed");
  await expect(page.locator("#previewBox")).toHaveText(/^3D preview could not load: /);
  await page.evaluate(() => window.mounted.show({ modelIds: [1] }));
  await expect(page.locator("#previewBox")).toHaveAttribute("data-state", "drawn");
  expect(refused).toBe(2);
});

// How much of element b's box element a covers, in square pixels.
const covered = (a, b) => Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

test("at the launcher's 1024 × 700 nothing lies over a preview or its controls, and no control is cut", async ({ page, launcher }) => {
  test.setTimeout(90_000);
  await openView(page, launcher, "deploy@halvo.test", "deploy-password", "model");
  const views = [
    ["model", "#modelPreview", async (view) => view.locator('#modelList .staff-list-row[data-id="0"]').click()],
    ["kort", "#kortSource", async (view) => {
      await view.getByRole("tab", { name: "Kort World import" }).click();
      await view.locator("#kortList .staff-list-row").first().click();
    }],
    ["object", "#objectPreview", async (view) => view.locator("#objectList .staff-list-row").first().click()],
    ["anim", "#animPreview", async (view) => {
      await view.locator("#animModels").fill("0");
      await view.locator("#animShowModels").click();
    }],
  ];
  for (const [name, selector, open] of views) {
    if (name !== "model" && name !== "kort") await page.locator(`.sidebar [data-view="${name}"]`).click();
    const view = page.locator(".view.active");
    await open(view);
    await expect(view.locator(selector)).toHaveAttribute("data-state", "drawn");
    const found = await page.evaluate(
      ([selector, coveredText]) => {
        const covered = new Function(`return ${coveredText}`)();
        const preview = document.querySelector(selector);
        const area = preview.closest(".staff-preview-area");
        area.scrollIntoView({ block: "center" });
        const canvas = preview.querySelector("canvas").getBoundingClientRect();
        const strip = area.querySelector(".preview-controls").getBoundingClientRect();
        const list = document.querySelector(".view.active .staff-list-card").getBoundingClientRect();
        const buttons = [...area.querySelectorAll(".preview-controls button")];
        return {
          listOverPreview: Math.round(covered(list, canvas) + covered(list, strip)),
          stripUnderCanvas: strip.top >= canvas.bottom,
          stripInWindow: strip.bottom <= window.innerHeight && strip.right <= window.innerWidth,
          cut: buttons.filter((button) => button.scrollWidth > button.clientWidth).map((button) => button.textContent),
          canvas: [Math.round(canvas.width), Math.round(canvas.height)],
        };
      },
      [selector, covered.toString()],
    );
    await page.screenshot({ path: test.info().outputPath(`${name}-view-1024x700.png`) });
    expect(found.listOverPreview, `${name}: the list lies over the preview`).toBe(0);
    expect(found.stripUnderCanvas, `${name}: controls under the canvas`).toBe(true);
    expect(found.stripInWindow, `${name}: controls inside the window`).toBe(true);
    expect(found.cut, `${name}: cut control labels`).toEqual([]);
    expect(found.canvas[0] >= 200 && found.canvas[1] >= 200, `${name}: the canvas is ${found.canvas.join(" × ")}`).toBe(true);
  }
});
