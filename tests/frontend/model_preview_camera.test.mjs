import assert from "node:assert/strict";
import { test } from "node:test";

import { cameraPlacement, unionBounds } from "../../frontend/js/model/preview_camera.js";

const close = (actual, expected, note) =>
  actual.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 1e-6, `${note}: ${actual} vs ${expected}`));

test("the union of the parts' bounds, each moved by its translation", () => {
  assert.equal(unionBounds([{ bounds: null }]), null);
  assert.deepEqual(
    unionBounds([
      { bounds: [0, -100, 0, 10, 0, 10], translate: [0, 0, 0] },
      { bounds: [0, 0, 0, 10, 10, 10], translate: [50, 5, -20] },
      { bounds: null, translate: [999, 999, 999] },
    ]),
    [0, -100, -20, 60, 15, 10],
  );
});

test("the camera looks at the centre (y up) from the view direction, far enough to hold the models", () => {
  // A 300 × 400 × 0 box: half diagonal 250. Square view: 1.25 × 250 / sin(22.5°).
  const bounds = [-150, -400, 0, 150, 0, 0];
  const distance = (1.25 * 250) / Math.sin(Math.PI / 8);
  const front = cameraPlacement(bounds, "front", 1);
  close(front.target, [0, 200, 0], "target");
  close(front.position, [0, 200, distance], "front");
  assert.equal(front.radius, 250);
  assert.deepEqual([front.minDistance, front.maxDistance], [100, 3000]);
  close(cameraPlacement(bounds, "left", 1).position, [-distance, 200, 0], "left");
  const p = 1 / Math.hypot(1, 0.7, 1);
  close(cameraPlacement(bounds, "perspective", 1).position, [distance * p, 200 + 0.7 * distance * p, distance * p], "perspective");
  // A narrow view: the horizontal angle decides.
  const narrow = cameraPlacement(bounds, "front", 0.5);
  const half = Math.atan(Math.tan(Math.PI / 8) * 0.5);
  assert.ok(Math.abs(narrow.distance - (1.25 * 250) / Math.sin(half)) < 1e-6);
  // Small models still get a radius of 40.
  assert.equal(cameraPlacement([0, 0, 0, 1, 1, 1], "top", 1).radius, 40);
});
