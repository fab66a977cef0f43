// The placement map's dots stamped into a pixel buffer: clipped at every edge
// without wrapping onto the next row, later dots over earlier ones, soft
// edges blended, and only the dots the view shows (with the selected one left
// for the canvas to draw on top).
import assert from "node:assert/strict";
import { test } from "node:test";

import { DotBuffer, dotTable, makeSprite, stampDots } from "../../frontend/js/staff/placement_dots.js";
import { makeView } from "../../frontend/js/staff/placement_map.js";

const RED = [255, 0, 0, 255];
const BLUE = [0, 0, 255, 255];
const CLEAR = [0, 0, 0, 0];

// A sprite from rows of pixels (each [r, g, b, a]).
function sprite(rows) {
  const size = rows.length;
  return makeSprite(Uint8ClampedArray.from(rows.flat(2)), size);
}

// The buffer as rows of "#" (opaque), "+" (partly covered) and "." (clear).
function picture(buffer) {
  const rows = [];
  for (let y = 0; y < buffer.height; y++) {
    let row = "";
    for (let x = 0; x < buffer.width; x++) {
      const alpha = buffer.bytes[(y * buffer.width + x) * 4 + 3];
      row += alpha === 255 ? "#" : alpha > 0 ? "+" : ".";
    }
    rows.push(row);
  }
  return rows;
}

const pixel = (buffer, x, y) => [...buffer.bytes.subarray((y * buffer.width + x) * 4, (y * buffer.width + x) * 4 + 4)];

test("a dot is clipped at each edge of the buffer and never wraps onto another row", () => {
  // 2 × 2 solid with a soft pixel at its top left: centred on (x, y) its
  // top-left corner is at (x - 1, y - 1).
  const dot = sprite([
    [[255, 0, 0, 128], RED],
    [RED, RED],
  ]);
  const cases = [
    ["inside", 2, 2, ["......", ".+#...", ".##...", "......"]],
    ["cut by the left edge", 0, 1, ["#.....", "#.....", "......", "......"]],
    ["cut by the right edge", 6, 2, ["......", ".....+", ".....#", "......"]],
    ["cut by the top edge", 3, 0, ["..##..", "......", "......", "......"]],
    ["cut by the bottom edge", 3, 4, ["......", "......", "......", "..+#.."]],
    ["in the corner below right", 6, 4, ["......", "......", "......", ".....+"]],
    ["wholly outside", -5, 2, ["......", "......", "......", "......"]],
  ];
  for (const [name, x, y, expected] of cases) {
    const buffer = new DotBuffer(6, 4);
    buffer.stamp(dot, x, y);
    assert.deepEqual(picture(buffer), expected, name);
  }
});

test("a later dot covers an earlier one; a soft edge is copied onto clear pixels and blended onto covered ones", () => {
  const soft = [0, 0, 255, 102]; // 40 % blue
  const red = sprite([
    [RED, RED],
    [RED, RED],
  ]);
  const blue = sprite([
    [soft, BLUE],
    [BLUE, BLUE],
  ]);
  const buffer = new DotBuffer(4, 3);
  buffer.stamp(red, 2, 2);
  buffer.stamp(blue, 1, 1);
  // Blue's solid pixels replace red where they overlap…
  assert.deepEqual(pixel(buffer, 1, 1), BLUE);
  assert.deepEqual(pixel(buffer, 2, 1), RED);
  // …and its soft corner lies on clear ground at (0, 0), kept as it is.
  assert.deepEqual(pixel(buffer, 0, 0), soft);

  buffer.clear();
  buffer.stamp(red, 1, 1);
  buffer.stamp(blue, 1, 1);
  // Over red: 40 % blue, 60 % red, fully opaque.
  const [r, g, b, a] = pixel(buffer, 0, 0);
  assert.ok(Math.abs(r - 153) <= 1 && g === 0 && Math.abs(b - 102) <= 1 && a === 255, `${[r, g, b, a]}`);
  // Over a half-covered pixel the result is covered more, not less.
  buffer.clear();
  buffer.stamp(sprite([[[255, 0, 0, 128], CLEAR], [CLEAR, CLEAR]]), 1, 1);
  buffer.stamp(blue, 1, 1);
  const [, , , covered] = pixel(buffer, 0, 0);
  assert.ok(covered > 128 && covered < 255, `alpha ${covered}`);
});

test("only the dots in sight (or within reach of the edge) are stamped, in order, at device pixels, without the one skipped", () => {
  // One solid pixel in the middle: it lands on the pixel under the dot's centre.
  const mark = (color) => sprite([
    [CLEAR, CLEAR, CLEAR],
    [CLEAR, color, CLEAR],
    [CLEAR, CLEAR, CLEAR],
  ]);
  const sprites = [mark(RED), mark(BLUE)];
  // 10 × 10 pixels over squares 100 ≤ x < 110, 100 ≤ y < 110 at 1 pixel a square.
  const view = makeView(105, 105, 1, 10, 10);
  const points = [
    { key: "live:1", x: 100, y: 109, drafted: false }, // top left
    { key: "live:2", x: "104", y: "104", drafted: true }, // text numbers, drafted
    { key: "live:3", x: 111, y: 105 }, // a square past the right edge: within reach
    { key: "live:4", x: 120, y: 105 }, // out of reach
    { key: "live:5", x: "far", y: 105 }, // no position
    { key: "live:6", x: 104, y: 104, drafted: false }, // on top of live:2, drawn later
    { key: "live:7", x: 108, y: 101 }, // the selected one
  ];
  const table = dotTable(points);
  assert.equal(table.count, 7);
  assert.deepEqual([table.xs[1], table.ys[1], table.drafted[1]], [104.5, 104.5, 1]);

  const buffer = new DotBuffer(10, 10);
  const stamped = stampDots(buffer, view, table, sprites, { reach: 2, skip: 6 });
  assert.equal(stamped, 4, "live:1, live:2, live:3 (outside the buffer) and live:6");
  assert.deepEqual(picture(buffer), [
    "#.........",
    "..........",
    "..........",
    "..........",
    "..........",
    "....#.....",
    "..........",
    "..........",
    "..........",
    "..........",
  ]);
  // live:6 was drawn after the drafted live:2 on the same square.
  assert.deepEqual(pixel(buffer, 4, 5), RED);

  // At 2 device pixels a view pixel, the same dots land twice as far out.
  const sharp = new DotBuffer(20, 20);
  stampDots(sharp, view, table, sprites, { ratio: 2, reach: 2 });
  assert.deepEqual(pixel(sharp, 1, 1), RED);
  assert.deepEqual(pixel(sharp, 9, 11), RED);
  assert.deepEqual(pixel(sharp, 17, 17), RED, "the selected dot is drawn when nothing is skipped");
  assert.deepEqual(pixel(buffer, 8, 8), CLEAR, "and left out when it is");
});
