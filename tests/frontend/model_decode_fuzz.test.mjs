// Random bytes into the model decoder: it must return null or a model whose
// lists agree with its counts, never throw or hang. Seeded, so a failure
// names an input that can be replayed.
import assert from "node:assert/strict";
import { test } from "node:test";

import { parseModel } from "../../frontend/js/model/model_decode.js";

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const MARKERS = [[255, 253], [255, 254], [255, 255], null];

function input(next) {
  const length = Math.floor(next() * 200);
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = Math.floor(next() * 256);
  const marker = MARKERS[Math.floor(next() * MARKERS.length)];
  if (marker && length >= 2) out.set(marker, length - 2);
  // Keep most counts small so the run stays short; some stay as drawn (up to 65535).
  if (next() < 0.9 && length >= 26) for (const at of [26, 24, 23, 21, 18, 16]) if (length >= at) out[length - at] = 0;
  return out;
}

test("random bytes decode to nothing or to a consistent model", () => {
  const next = random(0x5eed);
  for (let round = 0; round < 3000; round++) {
    const bytes = input(next);
    let model;
    try {
      model = parseModel(bytes);
    } catch (error) {
      assert.fail(`input ${round} [${Array.from(bytes)}] threw ${error}`);
    }
    if (model === null) continue;
    assert.equal(model.positions.length, 3 * model.vertexCount, `input ${round}`);
    assert.equal(model.triangleIndices.length, 3 * model.triangleCount, `input ${round}`);
    assert.equal(model.faceColorsRgb.length, model.triangleCount, `input ${round}`);
    assert.ok(model.positions.every(Number.isFinite), `input ${round}`);
    if (model.vertexSkin) assert.equal(model.vertexSkin.length, model.vertexCount, `input ${round}`);
  }
});
