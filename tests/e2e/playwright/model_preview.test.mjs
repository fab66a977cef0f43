// The 3D model preview in Chromium: three.js and the preview modules load
// only when first imported (never at start-up), models from the dev
// service's encoder are drawn in their palette colours, the camera keeps to
// its limits, and the status texts say what happened.
import { expect, openPage, signIn, test } from "./webshell.mjs";

/** Paths of the page's own files the page requests from now on. */
function recordFiles(page, origin) {
  const files = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.origin === origin) files.push(url.pathname);
  });
  return files;
}

const isPreviewFile = (path) => path.startsWith("/js/model/") || path.startsWith("/js/vendor/three/");

// Mounts a preview in a 400 × 300 box of the page. `samples` maps model ids
// to Base64 files served by a stand-in backend; `pending` ids never answer,
// `failing` ids reject with "boom".
async function mountPreview(page, samples, { pending = [], failing = [] } = {}) {
  await page.evaluate(
    async ({ samples, pending, failing }) => {
      const box = document.createElement("div");
      box.id = "previewBox";
      box.style.cssText = "position:fixed;left:0;top:0;width:400px;height:300px;z-index:99999;background:#000";
      document.body.append(box);
      const { createModelPreview } = await import("/js/model/model_preview.js");
      const backend = {
        async CacheFetchModelRawBase64(id) {
          if (pending.includes(id)) return new Promise(() => {});
          if (failing.includes(id)) throw new Error("boom");
          return samples[id];
        },
      };
      window.preview = createModelPreview(box, { backend, preserveDrawingBuffer: true, grid: false });
    },
    { samples, pending, failing },
  );
}

const state = (page) => page.locator("#previewBox").getAttribute("data-state");
const statusText = (page) => page.locator("#previewBox .model-preview__status").textContent();
const countsText = (page) => page.locator("#previewBox .model-preview__counts").textContent();

// The colour (24-bit) of the canvas pixel at (x, y) in CSS pixels from its top left.
async function pixel(page, x, y) {
  return page.evaluate(
    ([x, y]) =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const canvas = document.querySelector("#previewBox canvas");
            const scale = canvas.width / canvas.clientWidth;
            const copy = document.createElement("canvas");
            copy.width = canvas.width;
            copy.height = canvas.height;
            const context = copy.getContext("2d");
            context.drawImage(canvas, 0, 0);
            const [r, g, b] = context.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data;
            resolve((r << 16) | (g << 8) | b);
          }),
        ),
      ),
    [x, y],
  );
}

test("nothing of the preview or three.js loads at start-up or on the player's home", async ({ page, launcher }) => {
  const files = recordFiles(page, launcher.origin);
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  await signIn(page, "player@halvo.test", "player-password");
  await expect(page.locator('.view.active[data-view="home"] #playButton')).toBeVisible();
  expect(files.filter(isPreviewFile)).toEqual([]);

  await page.evaluate(() => import("/js/model/model_preview.js"));
  expect(files).toContain("/js/vendor/three/three.module.js");
  expect(files).toContain("/js/vendor/three/three.core.js");
});

test("a model from the encoder is drawn in its palette colours, with counts and a bounded camera", async ({ page, dev, webshell }) => {
  const sample = await dev.control("GET", "/_dev/staff/model-sample?layout=type3&flags=priorities,triangle_skins&shape=box&seed=3");
  await openPage(page, webshell);
  await mountPreview(page, { 4: sample.base64 });
  await page.evaluate(() => window.preview.set({ view: "front" }));
  await page.evaluate(() => window.preview.show({ modelIds: [4] }));
  expect(await state(page)).toBe("drawn");
  const { vertexCount, triangleCount, faceColorsRgb } = sample.expected;
  expect(await countsText(page)).toBe(`1 part · ${vertexCount} vertices · ${triangleCount} triangles · 0 skipped`);

  // The middle of the view is the box's front face, in one of its own colours.
  const centre = await pixel(page, 200, 150);
  expect(faceColorsRgb).toContain(centre);
  // Both sides of a triangle are drawn: from behind the box is not empty either.
  await page.evaluate(() => window.preview.set({ view: "back" }));
  expect(faceColorsRgb).toContain(await pixel(page, 200, 150));

  // The priority colour mode: a step of the ramp instead.
  await page.evaluate(() => window.preview.set({ colorMode: "priority" }));
  const ramp = Array.from({ length: 16 }, (_, k) => {
    const f = k / 15;
    return (Math.round(40 + 215 * f) << 16) | (Math.round(80 + 140 * (1 - 2 * Math.abs(f - 0.5))) << 8) | Math.round(220 - 200 * f);
  });
  expect(ramp).toContain(await pixel(page, 200, 150));

  // Wheel zooms between the limits; dragging orbits around the same target;
  // the right button does not pan.
  const before = await page.evaluate(() => window.preview.camera());
  const canvas = page.locator("#previewBox canvas");
  await canvas.hover();
  await page.mouse.wheel(0, -100);
  let camera = await page.evaluate(() => window.preview.camera());
  expect(camera.distance).toBeCloseTo(before.distance * 0.95, 5);
  await page.mouse.wheel(0, -10000);
  camera = await page.evaluate(() => window.preview.camera());
  expect(camera.distance).toBeCloseTo(camera.minDistance, 5);
  await page.mouse.wheel(0, 20000);
  camera = await page.evaluate(() => window.preview.camera());
  expect(camera.distance).toBeCloseTo(camera.maxDistance, 5);
  await page.mouse.move(200, 150);
  await page.mouse.down({ button: "right" });
  await page.mouse.move(300, 200, { steps: 5 });
  await page.mouse.up({ button: "right" });
  expect((await page.evaluate(() => window.preview.camera())).position).toEqual(camera.position);
  await page.mouse.down();
  await page.mouse.move(260, 120, { steps: 5 });
  await page.mouse.up();
  camera = await page.evaluate(() => window.preview.camera());
  expect(camera.position).not.toEqual(before.position);
  expect(camera.target).toEqual(before.target);

  // The toggles draw without errors.
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.evaluate(() => window.preview.set({ grid: true, wireframe: true, points: true, shaded: true, spin: true, colorMode: "skin" }));
  await page.waitForTimeout(200);
  await page.locator("#previewBox").screenshot({ path: test.info().outputPath("preview-toggles.png") });
  expect(errors).toEqual([]);
});

test("status texts: no model, loading, fetch failures, empty models, no backend, no WebGL; ready meshes", async ({ page, dev, webshell }) => {
  const empty = await dev.control("GET", "/_dev/staff/model-sample?layout=type2&shape=empty&seed=1");
  const box = await dev.control("GET", "/_dev/staff/model-sample?layout=old&shape=box&seed=1");
  await openPage(page, webshell);
  await mountPreview(page, { 1: empty.base64, 2: "AAE=", 3: box.base64 }, { pending: [8, 9], failing: [7] });

  await page.evaluate(() => window.preview.show({ modelIds: [-1, "5", null] }));
  expect(await statusText(page)).toBe("No model");

  // Shows that never finish: started, not awaited.
  await page.evaluate(() => void window.preview.show({ modelIds: [8] }));
  await expect(page.locator("#previewBox .model-preview__status")).toHaveText("Loading…");
  await page.evaluate(() => void window.preview.show({ parts: [{ modelId: 8 }, { modelId: 9 }] }));
  await expect(page.locator("#previewBox .model-preview__status")).toHaveText("Loading 2 models…");

  await page.evaluate(() => window.preview.show({ modelIds: [7] }));
  expect(await statusText(page)).toBe("Fetch failed: boom");
  await page.evaluate(() => window.preview.show({ modelIds: [1, 2] }));
  expect([await state(page), await statusText(page)]).toEqual(["failed", "All models are empty or unparsable"]);

  // Parts that fail or are empty are skipped when another one draws.
  await page.evaluate(() => window.preview.show({ modelIds: [3, 1, 7] }));
  expect(await state(page)).toBe("drawn");
  expect(await countsText(page)).toMatch(/^1 part · \d+ vertices · \d+ triangles · 2 skipped$/);

  // The service's ready mesh of the same box (file orientation), through the reference source.
  const { expected } = box;
  const mesh = {
    id: 3,
    vertexCount: expected.vertexCount,
    triangleCount: expected.triangleCount,
    positions: expected.positions.map((value, i) => (i % 3 === 1 ? -value : value)),
    triangleIndices: expected.triangleIndices,
    faceColorsHsl: expected.faceColorsHsl,
    vertexSkin: [],
    triangleSkin: [],
    trianglePriority: [],
    bounds: expected.bounds,
    textureIds: [],
  };
  await page.evaluate(async (mesh) => {
    const { createModelPreview } = await import("/js/model/model_preview.js");
    const other = document.createElement("div");
    other.id = "reference";
    other.style.cssText = "width:200px;height:150px";
    document.body.append(other);
    await createModelPreview(other, { backend: { CacheGetReferenceModel: async () => mesh } }).show({ modelIds: [6], source: "reference" });
  }, mesh);
  await expect(page.locator("#reference")).toHaveAttribute("data-state", "drawn");
  await expect(page.locator("#reference .model-preview__counts")).toHaveText(
    `1 part · ${expected.vertexCount} vertices · ${expected.triangleCount} triangles · 0 skipped`,
  );

  await page.evaluate(async () => {
    const { createModelPreview } = await import("/js/model/model_preview.js");
    const other = document.createElement("div");
    other.id = "bare";
    document.body.append(other);
    await createModelPreview(other, { backend: null }).show({ modelIds: [1] });
  });
  await expect(page.locator("#bare .model-preview__status")).toHaveText("Preview unavailable (no backend)");

  // A page without WebGL says so, whatever it is asked to show.
  await page.evaluate(async () => {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
      return /webgl/.test(type) ? null : getContext.call(this, type, ...rest);
    };
    const { createModelPreview } = await import("/js/model/model_preview.js");
    const other = document.createElement("div");
    other.id = "noWebgl";
    document.body.append(other);
    await createModelPreview(other, { backend: {} }).show({ modelIds: [1] });
  });
  await expect(page.locator("#noWebgl")).toHaveAttribute("data-state", "no-webgl");
  await expect(page.locator("#noWebgl .model-preview__status")).toHaveText("3D preview needs WebGL");
});

test("service meshes with text for numbers are skipped: the status says so and the camera stays finite", async ({ page, webshell }) => {
  await openPage(page, webshell);
  const triangle = { positions: [0, 0, 0, 80, 0, 0, 0, -80, 0], triangleIndices: [0, 1, 2], faceColorsHsl: [0x2345], bounds: [0, 0, 0, 80, 80, 0] };
  const meshes = {
    1: triangle,
    2: { ...triangle, positions: [0, "x", 0, 80, 0, 0, 0, -80, 0] },
    3: { ...triangle, bounds: [0, 0, 0, "wide", 80, 0] },
  };
  await page.evaluate(async (meshes) => {
    const box = document.createElement("div");
    box.id = "previewBox";
    box.style.cssText = "position:fixed;left:0;top:0;width:300px;height:200px;z-index:99999";
    document.body.append(box);
    const { createModelPreview } = await import("/js/model/model_preview.js");
    const backend = { CacheGetReferenceModel: async (id) => meshes[id] };
    window.preview = createModelPreview(box, { backend });
  }, meshes);
  const show = (ids) => page.evaluate((ids) => window.preview.show({ modelIds: ids, source: "reference" }), ids);

  await show([2, 3]);
  expect([await state(page), await statusText(page)]).toEqual(["failed", "All models are empty or unparsable"]);
  await show([2, 1, 3]);
  expect(await state(page)).toBe("drawn");
  expect(await countsText(page)).toBe("1 part · 3 vertices · 1 triangle · 2 skipped");
  const camera = await page.evaluate(() => window.preview.camera());
  expect([...camera.position, ...camera.target, camera.distance].every(Number.isFinite)).toBe(true);
});
