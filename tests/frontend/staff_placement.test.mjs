// The placement editor's DOM-free rules: the map's transforms, which regions
// and tiles are in sight, when terrain is drawn, the tile cache and the fetch
// queue, and the editor's filters, form and staging arguments.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  TileCache,
  TileQueue,
  initialView,
  makeView,
  panned,
  pointAt,
  regionIndexes,
  regionNumber,
  screenToWorld,
  squareAt,
  terrainPlan,
  visibleRegions,
  worldToScreen,
  zoomedAt,
} from "../../frontend/js/staff/placement_map.js";
import {
  draftText,
  formChanged,
  formTexts,
  listArguments,
  planeNumber,
  pointMatches,
  previewVerdict,
  readPlacementForm,
  stageArguments,
  terrainPlane,
} from "../../frontend/js/staff/placement_model.js";

const close = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, `${a} ≈ ${b}`);

test("map squares and pixels: north is up, zoom keeps the point under the pointer, a drag moves the map with it", () => {
  const view = makeView(3200, 3200, 4, 800, 600);
  assert.deepEqual(worldToScreen(view, 3200, 3200), [400, 300]);
  assert.deepEqual(worldToScreen(view, 3201, 3201), [404, 296]);
  const [x, y] = screenToWorld(view, 123, 456);
  const [sx, sy] = worldToScreen(view, x, y);
  close(sx, 123);
  close(sy, 456);
  assert.deepEqual(squareAt(view, 401, 299), [3200, 3200]);

  const zoomed = zoomedAt(view, 2, 100, 50);
  assert.equal(zoomed.scale, 8);
  const before = screenToWorld(view, 100, 50);
  const after = screenToWorld(zoomed, 100, 50);
  close(after[0], before[0]);
  close(after[1], before[1]);
  assert.equal(zoomedAt(view, 1e6).scale, 24);
  assert.equal(zoomedAt(view, 1e-6).scale, 0.1);

  const moved = panned(view, 40, -20);
  const grabbed = screenToWorld(view, 400, 300);
  const [gx, gy] = worldToScreen(moved, ...grabbed);
  close(gx, 440);
  close(gy, 280);

  assert.equal(regionNumber(50, 48), 12848);
  assert.deepEqual(regionIndexes(12848), { rx: 50, ry: 48 });
});

test("terrain: planes 0 to 3 only, above scale 0.65 only, at most 36 regions in sight, catalog regions nearest first", () => {
  const catalog = { revision: "a".repeat(64), regions: [regionNumber(50, 50), regionNumber(49, 50), regionNumber(10, 10)] };
  // 3 × 2 regions in sight at scale 4 (768 × 512 pixels over 192 × 128 squares from 3136, 3136).
  const view = makeView(3232, 3200, 4, 768, 512);
  assert.equal(visibleRegions(view).length, 6);
  const shown = terrainPlan(view, 0, catalog);
  assert.equal(shown.reason, "");
  assert.deepEqual(
    shown.regions.map((r) => r.region),
    [regionNumber(50, 50), regionNumber(49, 50)],
  );
  for (const plane of [-1, 4, 15, 1.5]) assert.equal(terrainPlan(view, plane, catalog).reason, "plane");
  assert.equal(terrainPlan(view, 3, catalog).reason, "");

  // 6 × 6 regions at 1 pixel per square: shown; one more column: not.
  const thirtySix = makeView(3200, 3200, 1, 384, 384);
  assert.equal(visibleRegions(thirtySix).length, 36);
  assert.equal(terrainPlan(thirtySix, 0, catalog).reason, "");
  assert.equal(terrainPlan({ ...thirtySix, width: 385 }, 0, catalog).reason, "zoom");
  // Exactly 0.65 is not above it.
  const small = makeView(3200, 3200, 0.65, 100, 100);
  assert.equal(terrainPlan(small, 0, catalog).reason, "zoom");
  assert.equal(terrainPlan({ ...small, scale: 0.66 }, 0, catalog).reason, "");
  // The map's edge: no region indexes below 0 or above 255.
  const corner = makeView(0, 0, 1, 256, 256);
  assert.deepEqual(
    visibleRegions(corner).map((r) => r.region),
    [0, 1, 256, 257],
  );
});

test("tile cache: at most 128, least recently used out of sight goes first, tiles in sight are never dropped", () => {
  const cache = new TileCache(128);
  for (let i = 0; i < 128; i++) cache.put(`t${i}`, i);
  cache.get("t0"); // used again: now the newest
  cache.put("t128", 128, new Set(["t1"]));
  assert.equal(cache.size, 128);
  assert.ok(cache.has("t0") && cache.has("t1"));
  assert.ok(!cache.has("t2"), "the oldest tile out of sight went");

  // More tiles in sight than the limit: all of them stay.
  const small = new TileCache(3);
  const visible = new Set(["a", "b", "c", "d", "e"]);
  for (const key of ["x", "a", "b", "c", "d", "e"]) small.put(key, key, visible);
  assert.equal(small.size, 5);
  assert.ok(!small.has("x"));
  for (const key of visible) assert.ok(small.has(key));
  // Once out of sight they may go again.
  small.put("f", "f", new Set(["f"]));
  assert.equal(small.size, 3);
  assert.ok(small.has("f"));
});

test("tile queue: at most 4 in flight, tiles no longer in sight are not fetched, a failed tile waits for a retry", async () => {
  const started = [];
  const waiting = new Map();
  const settled = [];
  let most = 0;
  const have = new Set();
  const queue = new TileQueue({
    fetch: (key) =>
      new Promise((resolve, reject) => {
        started.push(key);
        waiting.set(key, { resolve, reject });
        most = Math.max(most, waiting.size);
      }),
    have: (key) => have.has(key),
    settled: (key, tile, error) => {
      waiting.delete(key);
      if (tile) have.add(key);
      settled.push([key, tile, error?.message ?? null]);
    },
  });
  const tick = () => new Promise((resolve) => setImmediate(resolve));
  queue.want(["a", "b", "c", "d", "e", "f", "g"]);
  await tick();
  assert.deepEqual(started, ["a", "b", "c", "d"]);
  // The view moved: only e and h are wanted now (a–d are already under way).
  queue.want(["h", "e", "a"]);
  waiting.get("a").resolve("A");
  waiting.get("b").reject(new Error("map underlay did not return a PNG"));
  await tick();
  await tick();
  assert.deepEqual(started, ["a", "b", "c", "d", "h", "e"]);
  assert.ok(most <= 4);
  assert.equal(queue.failure("b"), "map underlay did not return a PNG");
  queue.want(["b"]);
  await tick();
  assert.equal(started.filter((key) => key === "b").length, 1, "a failed tile is not asked for again");
  for (const key of ["c", "d", "h", "e"]) waiting.get(key).resolve(key.toUpperCase());
  await tick();
  assert.equal(waiting.size, 0);
  queue.forget();
  queue.want(["b", "a"]);
  await tick();
  assert.equal(started.filter((key) => key === "b").length, 2);
  assert.equal(started.filter((key) => key === "a").length, 1, "a kept tile is not fetched again");
  assert.deepEqual(settled[0], ["a", "A", null]);
});

test("points under the pointer and the first view", () => {
  const view = makeView(3200, 3200, 4, 800, 600);
  const points = [
    { key: "live:1", x: 3200, y: 3200 },
    { key: "live:2", x: 3202, y: 3200 },
  ];
  assert.equal(pointAt(view, points, 402, 298)?.key, "live:1");
  assert.equal(pointAt(view, points, 411, 298)?.key, "live:2");
  assert.equal(pointAt(view, points, 500, 500), null);

  // The catalog's 3 × 3 regions fill a 600 × 400 canvas.
  const regions = [48, 49, 50].flatMap((x) => [48, 49, 50].map((y) => regionNumber(x, y)));
  const first = initialView([], { regions }, 600, 400);
  assert.deepEqual([first.cx, first.cy], [3168, 3168]);
  close(first.scale, 400 / 192);
  // Without terrain: the placements, at most 4 pixels per square.
  const around = initialView(points, { regions: [] }, 600, 400);
  assert.equal(around.scale, 4);
  close(around.cx, 3201.5);
});

test("filters: 'all' and planes outside 0 to 15 ask for everything; the map matches search and draft state", () => {
  assert.deepEqual(listArguments({ search: "man", plane: "all", movement: "all", source: "cfg", draft: "staged" }, 2, 100), ["man", 2, 100, -1, "all", "cfg", "staged"]);
  for (const [text, plane] of [["0", 0], ["15", 15], ["16", -1], ["-1", -1], ["all", -1], ["1.5", -1], ["", -1]]) assert.equal(planeNumber(text), plane, text);
  assert.equal(terrainPlane({ plane: "all" }), 0);
  assert.equal(terrainPlane({ plane: "7" }), 7);
  const man = { key: "live:1", npc_id: 2, name: "Man", drafted: true };
  assert.ok(pointMatches(man, { search: "MAN", draft: "all" }));
  assert.ok(pointMatches(man, { search: "2", draft: "staged" }));
  assert.ok(!pointMatches(man, { search: "guard", draft: "all" }));
  assert.ok(!pointMatches(man, { search: "", draft: "clean" }));
});

test("the editor form: whole numbers within the map, unchanged keys kept, staging arguments by operation", () => {
  const live = { key: "live:3", npc_id: 506, name: "Shopkeeper", x: 3212, y: 3247, plane: 0, movement: "static", source: "cfg", walk_radius: 3, extra: "kept" };
  const texts = formTexts(live);
  assert.equal(formChanged(texts, live), false);
  const { placement, invalid } = readPlacementForm({ ...texts, x: " 3213 " }, live);
  assert.deepEqual(invalid, []);
  assert.equal(placement.x, 3213);
  assert.equal(placement.extra, "kept");
  assert.equal(formChanged({ ...texts, x: "3213" }, live), true);
  for (const [key, text] of [["x", "16384"], ["y", "-1"], ["plane", "4"], ["npc_id", "1e3"], ["walk_radius", ""], ["movement", "fly"]]) {
    assert.deepEqual(readPlacementForm({ ...texts, [key]: text }).invalid, [key], `${key} = ${text}`);
  }

  const draft = { draft_id: "draft-4", draft_revision: "r9", operation: "update" };
  assert.deepEqual(stageArguments("create", { sourceKey: "live:3", placement, revision: "rev", draft: null }), ["create", "", placement, "", "", ""]);
  assert.deepEqual(stageArguments("update", { sourceKey: "live:3", placement, revision: "rev", draft }), ["update", "live:3", placement, "rev", "draft-4", "r9"]);
  assert.deepEqual(stageArguments("delete", { sourceKey: "live:3", placement, revision: "rev" }), ["delete", "live:3", null, "rev", "", ""]);

  assert.equal(draftText({ operation: "create", placement: { name: "Man", npc_id: 2, x: 1, y: 2, plane: 0 } }), "Create Man (2) at 1, 2, plane 0");
  assert.equal(draftText({ operation: "delete", source_key: "live:3", placement: null }), "Delete live:3");
});

test("a plan is publishable only when safe, with a token, for a deploy holder", () => {
  const safe = { ok: true, plan_token: "tok", conflicts: [] };
  assert.deepEqual(previewVerdict(safe, true), { canPublish: true, text: "Plan ready. Publish applies exactly this plan." });
  assert.equal(previewVerdict(safe, false).canPublish, false);
  assert.equal(previewVerdict(safe, false).text, "Plan ready. Publishing needs the game.cache-deploy permission.");
  assert.equal(previewVerdict({ ok: true, plan_token: "" }, true).canPublish, false);
  assert.equal(previewVerdict({ ok: false, plan_token: "", conflicts: [{}, {}] }, true).text, "The plan is blocked: 2 draft(s) conflict with the live placements.");
  assert.equal(previewVerdict(null, true).canPublish, false);
});
