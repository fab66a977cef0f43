// Page benchmarks of the staff tools at a live game's scale, in headless
// Chromium through halvo-webshell, against a small-world and a large-world
// dev service (`--world large`) started side by side, signed in as the staff
// seed account:
//
// 1. The placement map with every placement drawn: the Placement Editor is
//    opened (all planes) and the map is panned (arrow keys) and zoomed (the
//    wheel) for a few seconds, one input a frame, in two views: the first
//    one, over the terrain (where the large world's 20 000 placements
//    stand), and zoomed out as far as the map goes. Each frame is timed
//    twice: the draw (from a frame callback queued before the map's own to
//    one queued after it, with a pixel read back so the canvas's
//    rasterisation is counted; target at most 16 ms) and the interval
//    between frames (what a user sees; never below the display's 16.7 ms).
//    The map's reply is limited to 1 MiB: when the service's is refused, the
//    bench says so and hands the map the same placements read from the
//    paged list, so that the drawing is measured all the same.
// 2. A 20 000-triangle model's first drawn frame in the model view: from the
//    click on its list row to the preview's first frame, read back, in a
//    fresh page each run (the preview's modules load on its first show, as
//    for a user). The small world has no model that large: there the last
//    model's row is clicked and its file, fetched from the service as usual,
//    is answered with the large world's model's bytes.
//
// Prints every measure per world and the large / small ratios. Not a
// pass/fail test.
//
//   node bench/scale/map.mjs [BUILD_DIR] [RUNS] [SECONDS]   (defaults: build, 5, 3)
//
// RUNS is the number of first frames per world (0: the map alone); SECONDS the length of each
// pan-and-zoom run. HALVO_FRONTEND_DIR serves the page from a folder (page
// work without a rebuild); CHROMIUM_PATH overrides /usr/bin/chromium.
import { resolve } from "node:path";

process.env.HALVO_BUILD_DIR = resolve(process.argv[2] ?? process.env.HALVO_BUILD_DIR ?? "build");
const runs = Number(process.argv[3] ?? 5);
const seconds = Number(process.argv[4] ?? 3);
// The test helpers read the build folder when they load.
const { expect, openPage, signIn, startDevService, startWebshell } = await import("../../tests/e2e/playwright/webshell.mjs");
const { chromium } = await import("@playwright/test");

const ACCOUNT = ["staff@halvo.test", "staff-password"];
const FRAME_TARGET_MS = 16;
const TRIANGLES = 20000;
const SCENES = [
  { key: "terrain", label: "over the terrain" },
  { key: "whole", label: "zoomed out      " },
];
const WORLDS = [
  { name: "small", args: [] },
  { name: "large", args: ["--world", "large"] },
];

const median = (values) => (values.length ? values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);
const p95 = (values) => (values.length ? values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))] : NaN);
const ms = (value) => `${value.toFixed(1)} ms`;

// The map's inputs, one a frame, in a loop that ends where it started.
const MOTION = [
  ...Array(6).fill({ key: "ArrowRight" }),
  ...Array(4).fill({ wheel: 100, at: [0.3, 0.4] }),
  ...Array(6).fill({ key: "ArrowUp" }),
  ...Array(4).fill({ wheel: -100, at: [0.3, 0.4] }),
  ...Array(6).fill({ key: "ArrowLeft" }),
  ...Array(4).fill({ wheel: 100, at: [0.7, 0.6] }),
  ...Array(6).fill({ key: "ArrowDown" }),
  ...Array(4).fill({ wheel: -100, at: [0.7, 0.6] }),
];

// Runs in the page: drives the map for `seconds` and times every frame.
function panAndZoom([motion, seconds]) {
  const canvas = document.getElementById("placementMap");
  const context = canvas.getContext("2d");
  const box = canvas.getBoundingClientRect();
  const draws = [];
  const intervals = [];
  let step = 0;
  let frameStart = 0;
  let lastStart = 0;
  const input = (entry) => {
    if (entry.key) canvas.dispatchEvent(new KeyboardEvent("keydown", { key: entry.key, bubbles: true, cancelable: true }));
    else {
      const [fx, fy] = entry.at;
      canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: entry.wheel, clientX: box.left + fx * box.width, clientY: box.top + fy * box.height, bubbles: true, cancelable: true }));
    }
  };
  return new Promise((done) => {
    const end = performance.now() + seconds * 1000;
    // Queued before the input, so it runs before the map's frame callback.
    const before = () => {
      frameStart = performance.now();
      if (lastStart) intervals.push(frameStart - lastStart);
      lastStart = frameStart;
    };
    // Queued after the input, so it runs after the map has drawn.
    const after = () => {
      context.getImageData(0, 0, 1, 1);
      draws.push(performance.now() - frameStart);
      if (performance.now() > end) return done({ prof: window.__prof?.splice(0),  draws: draws.slice(1), intervals: intervals.slice(1), points: Number(canvas.dataset.points) });
      next();
    };
    const next = () => {
      requestAnimationFrame(before);
      input(motion[step++ % motion.length]);
      requestAnimationFrame(after);
    };
    next();
  });
}

// The map's placements read through the paged list instead (250 a page),
// as map points: for when the map's own reply is refused.
// Shows `view` in a page signed in afresh (the shell's last session is
// closed first, so every page starts at the sign-in form).
async function openView(page, shell, view) {
  await shell.call("Logout", []);
  await openPage(page, shell);
  await signIn(page, ...ACCOUNT);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard", { timeout: 30_000 });
  await page.locator(`.sidebar [data-view="${view}"]`).click();
  return page.locator(`.view.active[data-view="${view}"]`);
}

async function listedPoints(shell) {
  const points = [];
  for (let page = 1; ; page++) {
    const reply = (await shell.call("NpcPlacementList", ["", page, 250, -1, "all", "all", "all"])).body?.result;
    const items = reply?.items ?? [];
    for (const { key, npc_id, name, x, y, plane, drafted } of items) points.push({ key, npc_id, name, x, y, plane, drafted });
    if (items.length === 0 || points.length >= Number(reply?.total ?? 0)) return points;
  }
}

async function openMap(page, shell, points) {
  if (points)
    await page.route("**/_halvo/ipc", (route) =>
      route.request().postDataJSON()?.method === "NpcPlacementMap" ? route.fulfill({ json: { result: { plane: null, points } } }) : route.continue(),
    );
  const answered = page.waitForResponse((response) => response.url().endsWith("/_halvo/ipc") && response.request().postDataJSON()?.method === "NpcPlacementMap", { timeout: 60_000 });
  answered.catch(() => {}); // a failure to open the view is the one reported
  const view = await openView(page, shell, "npc-placement");
  const refused = (await (await answered).json())?.error ?? "";
  // Two frames: the reply is drawn.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return { view, refused };
}

/**
 * Pans and zooms the map in both views. When the service's map reply is
 * refused (it is limited to 1 MiB), the same placements are read from the
 * paged list and handed to the map in its place, so the drawing is measured
 * all the same; the refusal is printed.
 */
async function measureMap(browser, shell) {
  let points = null;
  for (;;) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    try {
      const { view, refused } = await openMap(page, shell, points);
      if (refused && !points) {
        console.log(`map reply refused: ${refused}; its placements are read from the paged list instead`);
        points = await listedPoints(shell);
        continue;
      }
      const map = view.locator("#placementMap");
      const results = { listed: Boolean(points) };
      results.terrain = await page.evaluate(panAndZoom, [MOTION, seconds]);
      // Zoomed out as far as the map goes: the whole map is in sight.
      await view.locator("#placementFit").click();
      await map.focus();
      for (let i = 0; i < 24; i++) await page.keyboard.press("-");
      results.whole = await page.evaluate(panAndZoom, [MOTION, seconds]);
      return results;
    } finally {
      await page.close();
    }
  }
}

// The large world's first model of TRIANGLES triangles (the dev service
// names them "dense_sphere_TRIANGLES_ID"), with its file as the bridge
// answers it.
async function bigModel(shell) {
  const items = (await shell.call("CacheListModels", [`dense_sphere_${TRIANGLES}`, 1, 20])).body?.result?.items ?? [];
  for (const item of items) {
    const detail = (await shell.call("CacheGetModel", [item.id])).body?.result;
    if (detail?.trailer?.triangleCount !== TRIANGLES) continue;
    const raw = (await shell.call("CacheFetchModelRawBase64", [item.id])).body?.result;
    return { id: item.id, raw };
  }
  return null;
}

// The small world's last model: the row clicked there.
async function lastModel(shell) {
  const list = await shell.call("CacheListModels", ["", 1, 1]);
  const total = Number(list.body?.result?.total ?? 0);
  const items = (await shell.call("CacheListModels", ["", total, 1])).body?.result?.items ?? [];
  return items[0]?.id ?? null;
}

/**
 * The model view's first drawn frame of model `id`, from the click on its
 * row. With `raw`, the model's file (fetched from the service as usual) is
 * answered with those bytes instead: the small world has no model of that
 * size, so it draws the large world's.
 */
async function firstFrame(browser, shell, id, raw = null) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    if (raw)
      await page.route("**/_halvo/ipc", async (route) => {
        if (route.request().postDataJSON()?.method !== "CacheFetchModelRawBase64") return route.continue();
        const reply = await route.fetch();
        await reply.body();
        await route.fulfill({ response: reply, json: { result: raw } });
      });
    const view = await openView(page, shell, "model");
    await view.locator("#modelList-search").fill(String(id));
    // The search's rows (digits find the id alone) replace the first page's.
    await expect(view.locator(".staff-list-row")).toHaveCount(1, { timeout: 60_000 });
    await expect(view.locator(`.staff-list-row[data-id="${id}"]`)).toHaveCount(1);
    return await page.evaluate(
      (id) =>
        new Promise((done, fail) => {
          const preview = document.getElementById("modelPreview");
          const start = performance.now();
          preview.addEventListener(
            "model-preview-drawn",
            () => {
              const gl = preview.querySelector("canvas").getContext("webgl2");
              gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
              done({ ms: performance.now() - start, triangles: Number(/([0-9]+) triangles/.exec(preview.parentElement.textContent)?.[1] ?? 0) });
            },
            { once: true },
          );
          setTimeout(() => fail(new Error(`no frame within 60 s (preview ${preview.dataset.state})`)), 60_000);
          document.querySelector(`.staff-list-row[data-id="${id}"]`).click();
        }),
      id,
    );
  } finally {
    await page.close();
  }
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const started = [];
const worlds = {};
// Stopped from outside (Ctrl-C, a time-out), the services go too.
for (const signal of ["SIGINT", "SIGTERM"])
  process.once(signal, async () => {
    for (const child of started.reverse()) await child.stop().catch(() => {});
    process.exit(1);
  });
try {
  for (const world of WORLDS) {
    const began = performance.now();
    const dev = await startDevService(world.args);
    started.push(dev);
    const shell = await startWebshell({ dev });
    started.push(shell);
    worlds[world.name] = { dev, shell, startMs: performance.now() - began };
  }
  for (const world of WORLDS) {
    const { shell, startMs } = worlds[world.name];
    console.log(`== ${world.name} world (service and shell started in ${ms(startMs)})`);
    const map = await measureMap(browser, shell);
    for (const scene of SCENES) {
      const { draws, intervals, points } = map[scene.key];
      console.log(`map ${scene.label}: ${points} placements, ${draws.length} frames; draw median ${ms(median(draws))}, p95 ${ms(p95(draws))}; frame interval median ${ms(median(intervals))}, p95 ${ms(p95(intervals))}`);
    }
    worlds[world.name].map = map;
  }

  const big = runs > 0 ? await bigModel(worlds.large.shell) : null;
  if (runs === 0) console.log("model first frame: not measured (RUNS 0)");
  else if (!big) console.log(`model first frame: the large world has no model of ${TRIANGLES} triangles`);
  else {
    const smallId = await lastModel(worlds.small.shell);
    for (const [name, id, raw] of [["small", smallId, big.raw], ["large", big.id, null]]) {
      const { shell } = worlds[name];
      await firstFrame(browser, shell, id, raw); // warm-up: the service's and the page's caches
      const frames = [];
      for (let run = 0; run < runs; run++) frames.push(await firstFrame(browser, shell, id, raw));
      worlds[name].frames = frames.map((frame) => frame.ms);
      console.log(`${name} world, model ${id}${raw ? ` answered with model ${big.id}'s file` : ""} (${frames[0].triangles} triangles drawn): first drawn frame ${frames.map((frame) => frame.ms.toFixed(0)).join(", ")} ms; median ${ms(median(worlds[name].frames))}`);
    }
  }
} finally {
  await browser.close();
  for (const child of started.reverse()) await child.stop();
}

const { small, large } = worlds;
console.log("== large / small");
for (const scene of SCENES) {
  const [a, b] = [small.map[scene.key], large.map[scene.key]];
  console.log(
    `map ${scene.label}: draw p95 ${ms(p95(b.draws))} at ${b.points} placements (target <= ${FRAME_TARGET_MS} ms), median ratio ${(median(b.draws) / median(a.draws)).toFixed(2)}; frame interval p95 ${ms(p95(b.intervals))}, median ratio ${(median(b.intervals) / median(a.intervals)).toFixed(2)}`,
  );
}
if (small.frames && large.frames) console.log(`model first frame: large ${ms(median(large.frames))}, small ${ms(median(small.frames))}, ratio ${(median(large.frames) / median(small.frames)).toFixed(2)}`);
