// The 3D model preview in the real launcher window under Xvfb (WebKitGTK,
// hardware acceleration off): the page has WebGL, and the preview draws a
// model from the dev service's encoder in its palette colours. (That nothing
// of it loads at start-up is checked in the browser tests, which see every
// request.) A screenshot is kept as an artifact.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World } from "./harness.mjs";

const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "probes");
const probeFiles = ["common.js", "model_preview.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8"));

let world;
let sample;
before(async () => {
  world = await World.start("model-preview");
  const service = await world.startDevService();
  sample = await service.control("GET", "/_dev/staff/model-sample?layout=type3&flags=priorities,vertex_skins&shape=box&seed=3");
  world.startLauncher([`const sample = ${JSON.stringify(sample.base64)};`, ...probeFiles].join("\n"));
});
after(async () => {
  await world?.stop();
});

test("the window has WebGL and the preview draws the model in its colours", async () => {
  assert.equal(await world.report("webgl2", 30000), true);
  const shown = await world.report("preview", 90000);
  const { vertexCount, triangleCount, faceColorsRgb } = sample.expected;
  assert.equal(shown.state, "drawn", `the preview says "${shown.status}"`);
  assert.equal(shown.counts, `1 part · ${vertexCount} vertices · ${triangleCount} triangles · 0 skipped`);
  assert.ok(faceColorsRgb.includes(shown.centre), `the middle of the view (${shown.centre}) is one of the box's face colours`);
  const shot = world.screenshot("model-preview-window.png");
  assert.ok(fs.statSync(shot).size > 10_000);
});
