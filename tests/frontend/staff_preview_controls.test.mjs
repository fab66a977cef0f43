import assert from "node:assert/strict";
import { test } from "node:test";

import { DIRECTIONS, TOGGLES, keyChange, toggleChange, toggleOn } from "../../frontend/js/staff/preview_controls.js";
import { VIEW_DIRECTIONS } from "../../frontend/js/model/preview_camera.js";

const start = { view: "perspective", grid: true, wireframe: false, points: false, shaded: false, spin: false, colorMode: "model" };

test("the strip offers every view direction the camera knows and every display setting, each with its own key", () => {
  assert.deepEqual(DIRECTIONS.map((entry) => entry.view).sort(), Object.keys(VIEW_DIRECTIONS).sort());
  assert.deepEqual(
    TOGGLES.map((entry) => entry.id),
    ["grid", "wireframe", "points", "shaded", "spin", "priority", "skin"],
  );
  const keys = [...DIRECTIONS, ...TOGGLES].map((entry) => entry.key);
  assert.equal(new Set(keys).size, keys.length, "no key does two things");
});

test("keys and toggles change the settings the preview takes", () => {
  const cases = [
    // [settings, key, change]
    [start, "1", { view: "perspective" }],
    [start, "6", { view: "top" }],
    [start, "g", { grid: false }],
    [start, "G", { grid: false }],
    [start, "w", { wireframe: true }],
    [{ ...start, points: true }, "v", { points: false }],
    [start, "l", { shaded: true }],
    [start, "s", { spin: true }],
    // The colour modes exclude each other; the active one turns back to the model's colours.
    [start, "p", { colorMode: "priority" }],
    [{ ...start, colorMode: "priority" }, "k", { colorMode: "skin" }],
    [{ ...start, colorMode: "skin" }, "k", { colorMode: "model" }],
    [start, "x", null],
    [start, "7", null],
    [start, "Enter", null],
  ];
  for (const [settings, key, change] of cases) assert.deepEqual(keyChange(settings, key), change, `key ${key}`);
  assert.equal(toggleChange(start, "nothing"), null);
});

test("a colour mode shows as pressed only while it is the mode", () => {
  assert.equal(toggleOn({ ...start, colorMode: "skin" }, "skin"), true);
  assert.equal(toggleOn({ ...start, colorMode: "skin" }, "priority"), false);
  assert.equal(toggleOn(start, "grid"), true);
  assert.equal(toggleOn(start, "spin"), false);
});
