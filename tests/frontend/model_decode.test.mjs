import assert from "node:assert/strict";
import { test } from "node:test";

import { hslToRgb, palette } from "../../frontend/js/model/palette.js";
import { base64ToBytes, parseModel, readSignedSmart } from "../../frontend/js/model/model_decode.js";

// File bytes from parts: numbers are bytes, arrays are spread.
const bytes = (...parts) => Uint8Array.from(parts.flat(Infinity));
const u16 = (value) => [(value >> 8) & 255, value & 255];
// A signed smart value as the files store it (written here by hand, not by the decoder).
const smart = (value) => (value >= -64 && value < 64 ? [value + 64] : u16((value + 16384) | 0x8000));
const plain = (typed) => (typed ? Array.from(typed) : typed);
const corners = (model) => Array.from({ length: model.triangleCount }, (_, t) => plain(model.triangleIndices.subarray(3 * t, 3 * t + 3)));
const vertices = (model) => Array.from({ length: model.vertexCount }, (_, v) => plain(model.positions.subarray(3 * v, 3 * v + 3)).map((n) => n + 0));

test("the palette: hue, saturation and lightness to RGB, black stored as 1", () => {
  const table = palette();
  assert.equal(table.length, 65536);
  for (let n = 0; n < 512; n++) assert.equal(table[n * 128], 1, `entry ${n * 128} (lightness 0)`);
  // Worked out by hand from the formula: hue 0 at the middle lightness with
  // the lowest saturation (still 1/16) and the highest, and the last entry.
  assert.equal(hslToRgb(64), 0x887878);
  assert.equal(hslToRgb((0 << 10) | (7 << 7) | 64), 0xf81308);
  assert.equal(hslToRgb(0xffff), 0xfffcfc);
  assert.equal(hslToRgb(0x1ffff), hslToRgb(0xffff), "colours are taken as 16 bits");
});

test("signed smart values: one byte below 128, else two", () => {
  const cases = [
    [[64], 0, 1],
    [[0], -64, 1],
    [[127], 63, 1],
    [[128, 0], -16384, 2],
    [[255, 255], 16383, 2],
    [[192, 200], 200, 2],
    [[188, 24], -1000, 2],
  ];
  for (const [input, value, size] of cases) assert.deepEqual(readSignedSmart(bytes(input, 9), 0), { value, size }, `${input}`);
});

// The old format: vertices (0,0,0), (10,20,0), (0,0,30) in file orientation;
// a triangle coded with type 1 and one with type 0 (repeat).
function oldModel({ priority = 5, tail = null } = {}) {
  const x = [smart(10), smart(-10)];
  const y = [smart(20), smart(-20)];
  const z = [smart(30)];
  const tri = [smart(0), smart(1), smart(1)];
  const footer = [u16(3), u16(2), 0, 0, priority, 0, 0, 0, u16(x.flat().length), u16(y.flat().length), u16(1), tail ?? u16(tri.flat().length)];
  return bytes([0, 3, 7], [1, 0], tri, u16(0x1234), u16(0x0042), x, y, z, footer);
}

test("the old format: vertices, y negated, bounds in file orientation, colours and the footer's priority", () => {
  const model = parseModel(oldModel());
  assert.equal(model.format, "old");
  assert.deepEqual([model.vertexCount, model.triangleCount, model.texturedTriangleCount], [3, 2, 0]);
  assert.deepEqual(vertices(model), [[0, 0, 0], [10, -20, 0], [0, 0, 30]]);
  assert.deepEqual(model.bounds, [0, 0, 0, 10, 20, 30]);
  assert.deepEqual(corners(model), [[0, 1, 2], [0, 1, 2]], "type 0 repeats the previous triangle");
  assert.deepEqual(plain(model.faceColorsHsl), [0x1234, 0x0042]);
  assert.deepEqual(plain(model.faceColorsRgb), [hslToRgb(0x1234), hslToRgb(0x0042)]);
  assert.deepEqual(plain(model.trianglePriority), [5, 5]);
  assert.equal(model.triangleSkin, null);
  assert.equal(model.vertexSkin, null);
});

test("the last two bytes choose the layout; anything but a marker is the old format", () => {
  // 255, 252 is then the old footer's triangle data length: the colour and
  // coordinate blocks after it lie past the end of the file and read as 0.
  const model = parseModel(oldModel({ tail: [255, 252] }));
  assert.equal(model.format, "old");
  assert.deepEqual(vertices(model), [[0, 0, 0], [0, 0, 0], [0, 0, 0]]);
  assert.deepEqual(plain(model.faceColorsHsl), [0, 0]);
  for (const [marker, format] of [[253, "type3"], [254, "type2"], [255, "type1"]]) {
    assert.equal(parseModel(bytes(new Array(30).fill(0), 255, marker)).format, format);
  }
  assert.equal(parseModel(new Uint8Array(0)), null);
  assert.equal(parseModel(bytes(255)), null);
  assert.equal(parseModel(bytes(0, 255, 253)), null, "shorter than its footer");
});

test("triangle strip codes 1 to 4", () => {
  const types = [1, 2, 3, 4, 0, 9];
  const tri = [smart(0), smart(1), smart(1), smart(1), smart(1), smart(-3)];
  const footer = [u16(1), u16(types.length), 0, 0, 0, 0, 0, 0, u16(1), u16(0), u16(0), u16(tri.flat().length)];
  const model = parseModel(bytes([1], types, tri, new Array(2 * types.length).fill(0), smart(1), footer));
  assert.deepEqual(corners(model), [[0, 1, 2], [0, 2, 3], [3, 2, 4], [2, 3, 1], [2, 3, 1], [2, 3, 1]]);
});

test("a value read past its data block is 0 in the old format but runs on in type 1", () => {
  // Two vertices move in x; the X block holds one value and the Y block a 127 (+63) next to it.
  const old = parseModel(bytes([1, 1], [0], [0, 0], smart(10), 127, [u16(2), u16(1), 0, 0, 0, 0, 0, 0, u16(1), u16(1), u16(0), u16(0)]));
  assert.deepEqual(vertices(old).map((v) => v[0]), [10, 10]);

  const footer1 = [u16(2), u16(1), 0, 0, 0, 0, 0, 0, 0, u16(1), u16(1), u16(0), u16(0), u16(0), 255, 255];
  const type1 = parseModel(bytes([1, 1], [0], [0, 0], smart(10), 127, footer1));
  assert.deepEqual(vertices(type1).map((v) => v[0]), [10, 73]);
  // An X block of length 0: type 1 reads x from where it would start (the Y data).
  const footer0 = [u16(1), u16(1), 0, 0, 0, 0, 0, 0, 0, u16(0), u16(1), u16(0), u16(0), u16(0), 255, 255];
  assert.deepEqual(vertices(parseModel(bytes([1], [0], [0, 0], smart(7), footer0)))[0], [7, 0, 0]);
  const oldFooter0 = [u16(1), u16(1), 0, 0, 0, 0, 0, 0, u16(0), u16(1), u16(0), u16(0)];
  assert.deepEqual(vertices(parseModel(bytes([1], [0], [0, 0], smart(7), oldFooter0)))[0], [0, 0, 0]);
});

// Type 3 with every block: the passed-over ones hold 0xEE, which would show
// as wrong geometry if read.
test("type 3: block order, skipped blocks, priorities, skins and flags", () => {
  const skip = (n) => new Array(n).fill(0xee);
  const tri = [smart(0), smart(1), smart(1)];
  const file = bytes(
    skip(2), // one byte per textured triangle
    [1, 3, 4], // vertex flags
    skip(1), // textures
    [1], // triangle types
    [9], // priorities
    [4], // triangle skins
    [2, 5, 6, 0xee], // vertex skin block: three labels and one byte of padding
    skip(1), // alpha
    tri,
    skip(2), // face textures
    skip(3), // textured triangle data
    u16(0x2222),
    smart(100), // X
    smart(-5), // Y
    smart(7), // Z
    [u16(3), u16(1), 2, 1, 255, 1, 1, 1, 1, 1],
    [u16(2), u16(1), u16(1), u16(3), u16(3), u16(4), 255, 253],
  );
  const model = parseModel(file);
  assert.equal(model.format, "type3");
  assert.deepEqual(vertices(model), [[100, 0, 0], [100, 5, 0], [100, 5, 7]]);
  assert.deepEqual(corners(model), [[0, 1, 2]]);
  assert.deepEqual(plain(model.faceColorsHsl), [0x2222]);
  assert.deepEqual(plain(model.trianglePriority), [9]);
  assert.deepEqual(plain(model.triangleSkin), [4]);
  assert.deepEqual(plain(model.vertexSkin), [2, 5, 6]);
  assert.deepEqual(model.flags, {
    useTextures: 1, useTrianglePriority: 255, useAlpha: 1, useTriangleSkins: 1,
    useFaceTextures: 1, useVertexSkins: 1, useAnimaya: 1,
  });
});

test("no vertices or no triangles: an empty model of the file's format", () => {
  const type2 = parseModel(bytes(new Array(12).fill(7), [u16(0), u16(4), 0, 0, 0, 0, 0, 0, 0], new Array(10).fill(0), 255, 254));
  assert.equal(type2.format, "type2");
  assert.deepEqual([type2.vertexCount, type2.triangleCount, type2.bounds, type2.positions.length], [0, 0, null, 0]);
  const old = parseModel(bytes([u16(3), u16(0)], new Array(14).fill(0)));
  assert.deepEqual([old.format, old.triangleCount, old.vertexCount], ["old", 0, 0]);
});

test("truncated files and impossible counts decode to partial models", () => {
  const whole = oldModel();
  // Cut before the colours: the footer no longer sits where it was, so keep it.
  const footer = whole.subarray(whole.length - 18);
  const cut = bytes(Array.from(whole.subarray(0, 6)), Array.from(footer));
  const model = parseModel(cut);
  assert.equal(model.triangleCount, 2);
  assert.equal(model.positions.length, 9);
  // 65535 vertices and triangles in a file of 40 bytes.
  const huge = parseModel(bytes(new Array(22).fill(3), [255, 255, 255, 255, 0, 0, 255, 0, 1, 1, u16(9), u16(9), u16(9), u16(9)]));
  assert.equal(huge.vertexCount, 65535);
  assert.equal(huge.trianglePriority.length, 65535);
});

test("Base64 text as the raw fetch returns it", () => {
  assert.deepEqual(plain(base64ToBytes("AAH//Q==")), [0, 1, 255, 253]);
  assert.deepEqual(plain(base64ToBytes("")), []);
});
