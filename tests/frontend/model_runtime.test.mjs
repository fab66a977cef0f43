import assert from "node:assert/strict";
import { test } from "node:test";

import { hslToRgb } from "../../frontend/js/model/palette.js";
import { applyRecolors, drawableModel, modelFromRuntime, previewModels, previewParts, recolorPart } from "../../frontend/js/model/model_runtime.js";

const plain = (typed) => (typed ? Array.from(typed) : typed);

function model(colors) {
  return {
    triangleCount: colors.length,
    faceColorsHsl: Uint16Array.from(colors),
    faceColorsRgb: Uint32Array.from(colors, hslToRgb),
  };
}

test("a service mesh becomes a native model: y negated, palette colours, empty label lists absent", () => {
  const mesh = {
    id: 9,
    vertexCount: 3,
    triangleCount: 1,
    positions: [1, 2, 3, 4, -5, 6, 7, 0, 9],
    triangleIndices: [0, 1, 2],
    faceColorsHsl: [0x1234],
    vertexSkin: [],
    triangleSkin: [4],
    trianglePriority: [],
    bounds: [1, -5, 3, 7, 2, 9],
    textureIds: [],
  };
  const got = modelFromRuntime(mesh);
  assert.equal(got.format, "native");
  assert.deepEqual([got.vertexCount, got.triangleCount], [3, 1]);
  assert.deepEqual(plain(got.positions).map((n) => n + 0), [1, -2, 3, 4, 5, 6, 7, 0, 9]);
  assert.deepEqual(plain(got.triangleIndices), [0, 1, 2]);
  assert.deepEqual(plain(got.faceColorsRgb), [hslToRgb(0x1234)]);
  assert.deepEqual([got.vertexSkin, plain(got.triangleSkin), got.trianglePriority], [null, [4], null]);
  assert.deepEqual(got.bounds, [1, -5, 3, 7, 2, 9]);
  assert.equal(modelFromRuntime({ positions: [], triangleIndices: [], bounds: [0, 0, 0, 0, 0, 0] }).bounds, null);
});

test("recolours apply pair by pair over every triangle, and odd lists change nothing", () => {
  const a = 100, b = 200, c = 300;
  const cases = [
    { from: [a, b], to: [b, c], want: [c, c, 7], note: "a to b, then b to c" },
    { from: [b, a], to: [c, b], want: [b, c, 7], note: "b to c first, then a to b" },
    { from: [a + 0x10000], to: [c], want: [c, b, 7], note: "compared as 16 bits" },
    { from: [a, b], to: [b, c, 9], want: null, note: "lengths 2 and 3" },
    { from: [], to: [], want: null, note: "empty" },
    { from: undefined, to: [b], want: null, note: "missing" },
  ];
  for (const { from, to, want, note } of cases) {
    const before = model([a, b, 7]);
    const after = applyRecolors(before, from, to);
    if (want === null) {
      assert.equal(after, before, note);
    } else {
      assert.deepEqual(plain(after.faceColorsHsl), want, note);
      assert.deepEqual(plain(after.faceColorsRgb), want.map(hslToRgb), note);
      assert.deepEqual(plain(before.faceColorsHsl), [a, b, 7], `${note}: the input is left alone`);
    }
  }
  const empty = model([]);
  assert.equal(applyRecolors(empty, [a], [b]), empty);
});

test("an object's models: type 10 when present, else the first type, else all", () => {
  const cases = [
    [{ modelIds: [1, 2, 3], modelTypes: [22, 10, 10] }, [2, 3]],
    [{ modelIds: [1, 2, 3], modelTypes: [4, 5, 4] }, [1, 3]],
    [{ modelIds: [1, 2, 3], modelTypes: [10, 5] }, [1, 2, 3]],
    [{ modelIds: [1, 2] }, [1, 2]],
    [{}, []],
  ];
  for (const [definition, want] of cases) assert.deepEqual(previewModels(definition), want, JSON.stringify(definition));
});

test("render input: parts or plain ids, bad ids dropped, part recolours before the appearance's", () => {
  const parts = previewParts({
    parts: [
      { modelId: 5, recolorOriginal: [1], recolorTarget: [2], translateX: 3, translateY: -4, translateZ: 5 },
      { modelId: -1 },
      { modelId: "7" },
      { modelId: 8 },
    ],
    appearanceRecolorOriginal: [2],
    appearanceRecolorTarget: [3],
  });
  assert.deepEqual(parts.map((part) => part.modelId), [5, 8]);
  assert.deepEqual(parts[0].translate, [3, -4, 5]);
  assert.deepEqual(plain(recolorPart(model([1]), parts[0]).faceColorsHsl), [3], "1 → 2 by the part, then 2 → 3");

  const plainIds = previewParts({ modelIds: [4, null, 6.5, 9], recolorOriginal: [1], recolorTarget: [2] });
  assert.deepEqual(plainIds.map((part) => [part.modelId, part.recolorFrom, part.recolorTo, part.translate]), [
    [4, [1], [2], [0, 0, 0]],
    [9, [1], [2], [0, 0, 0]],
  ]);
});

test("only models with finite positions and bounds are drawable; text in a service mesh is refused", () => {
  const mesh = (changes) => ({ positions: [0, 0, 0, 10, 0, 0, 0, 10, 0], triangleIndices: [0, 1, 2], faceColorsHsl: [1], bounds: [0, 0, 0, 10, 10, 0], ...changes });
  const cases = [
    ["a good mesh", modelFromRuntime(mesh({})), true],
    ["no bounds", { ...modelFromRuntime(mesh({})), bounds: null }, true],
    ["text among the positions", modelFromRuntime(mesh({ positions: [0, "x", 0, 10, 0, 0, 0, 10, 0] })), false],
    ["a missing position", modelFromRuntime(mesh({ positions: [0, null, 0, 10, undefined, 0, 0, 10, 0] })), false],
    ["text among the bounds", modelFromRuntime(mesh({ bounds: [0, 0, 0, "wide", 10, 0] })), false],
    ["an infinite bound", modelFromRuntime(mesh({ bounds: [0, 0, 0, Infinity, 10, 0] })), false],
    ["short bounds", { ...modelFromRuntime(mesh({})), bounds: [0, 0, 0] }, false],
    ["no triangles", modelFromRuntime(mesh({ triangleIndices: [] })), false],
    ["nothing", null, false],
  ];
  for (const [name, model, drawable] of cases) assert.equal(drawableModel(model), drawable, name);
});
