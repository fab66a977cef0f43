import assert from "node:assert/strict";
import { test } from "node:test";

import { NO_GROUP_COLOR, modeColors, priorityRampColor, skinGroupColor } from "../../frontend/js/model/color_modes.js";
import {
  adjustBrightnessContrast,
  brush,
  componentView,
  createImage,
  floodFill,
  flipHorizontal,
  flipVertical,
  rotateClockwise,
  stroke,
} from "../../frontend/js/model/texture_pixels.js";

const RED = [255, 0, 0, 255];
const CLEAR = [9, 9, 9, 0];

// A picture of the image: one letter a pixel ("." for transparent black,
// "r" for red, "x" for anything else), rows joined by "|".
function picture(image) {
  const rows = [];
  for (let y = 0; y < image.height; y++) {
    let row = "";
    for (let x = 0; x < image.width; x++) {
      const [r, g, b, a] = image.data.subarray(4 * (y * image.width + x), 4 * (y * image.width + x) + 4);
      row += r + g + b + a === 0 ? "." : r === 255 && g === 0 && b === 0 && a === 255 ? "r" : "x";
    }
    rows.push(row);
  }
  return rows.join("|");
}

// An image from such a picture ("x" is opaque white).
function fromPicture(text) {
  const rows = text.split("|");
  const image = createImage(rows[0].length, rows.length);
  rows.forEach((row, y) =>
    [...row].forEach((c, x) => image.data.set(c === "r" ? RED : c === "x" ? [255, 255, 255, 255] : [0, 0, 0, 0], 4 * (y * image.width + x))),
  );
  return image;
}

test("brush: an s by s square from x − floor((s − 1)/2), clipped; alpha 0 paints transparent black", () => {
  const cases = [
    [1, 1, 1, "....|.r..|....|...."],
    [1, 1, 2, "....|.rr.|.rr.|...."],
    [1, 1, 4, "rrrr|rrrr|rrrr|rrrr"],
    [0, 0, 3, "rr..|rr..|....|...."],
    [3, 3, 2, "....|....|....|...r"],
  ];
  for (const [x, y, size, want] of cases) {
    const image = createImage(4, 4);
    brush(image, x, y, size, RED);
    assert.equal(picture(image), want, `size ${size} at ${x},${y}`);
  }
  const image = fromPicture("xx|xx");
  brush(image, 0, 0, 1, CLEAR);
  assert.equal(picture(image), ".x|xx");
});

test("stroke: a brush at every rounded step, at least two", () => {
  const image = createImage(4, 2);
  stroke(image, 0, 0, 3, 1, 1, RED);
  assert.equal(picture(image), "rr..|..rr");
  const dot = createImage(2, 1);
  stroke(dot, 1, 0, 1, 0, 1, RED);
  assert.equal(picture(dot), ".r");
});

test("flood fill: the four-connected region of exactly equal pixels", () => {
  const image = fromPicture("..x.|xx..|..x.");
  floodFill(image, 3, 0, RED);
  assert.equal(picture(image), "..xr|xxrr|..xr", "no diagonal steps");
  const same = fromPicture("rr|..");
  floodFill(same, 0, 0, RED);
  assert.equal(picture(same), "rr|..");
  const clear = fromPicture("xx|.x");
  floodFill(clear, 0, 0, CLEAR);
  assert.equal(picture(clear), "..|..", "alpha 0 fills with transparent black");
});

test("flips and the clockwise turn; a turn needs a square", () => {
  const image = fromPicture("r.|xx");
  assert.equal(picture(flipHorizontal(image)), ".r|xx");
  assert.equal(picture(flipVertical(image)), "xx|r.");
  assert.equal(picture(rotateClockwise(fromPicture("r..|x..|..."))), ".xr|...|...", "the left column becomes the top row");
  assert.throws(() => rotateClockwise(createImage(64, 32)), { message: "Rotation requires a square texture" });
});

test("brightness and contrast around the pixel's luminance; transparent pixels kept", () => {
  const image = createImage(3, 1, Uint8ClampedArray.from([100, 150, 200, 255, 100, 150, 200, 0, 250, 250, 250, 128]));
  const out = adjustBrightnessContrast(image, 10, 50);
  assert.deepEqual(Array.from(out.data), [147, 172, 197, 255, 100, 150, 200, 0, 255, 255, 255, 128]);
  assert.deepEqual(Array.from(image.data.subarray(0, 4)), [100, 150, 200, 255], "the input is left alone");
});

test("component view: one channel as opaque grey", () => {
  const image = createImage(1, 1, Uint8ClampedArray.from([10, 20, 30, 40]));
  const cases = { red: 10, green: 20, blue: 30, alpha: 40 };
  for (const [component, value] of Object.entries(cases)) {
    assert.deepEqual(Array.from(componentView(image, component).data), [value, value, value, 255], component);
  }
});

test("colour modes: the priority ramp and the skin groups", () => {
  assert.deepEqual([0, 7, 15].map(priorityRampColor), [0x2850dc, 0x8cd37f, 0xff5014]);
  assert.equal(skinGroupColor(0), 0xd74242);
  assert.equal(skinGroupColor(32), skinGroupColor(0));
  const model = {
    triangleCount: 3,
    triangleIndices: Uint32Array.from([0, 1, 2, 2, 1, 0, 1, 1, 1]),
    trianglePriority: Uint8Array.from([0, 17, 15]),
    triangleSkin: null,
    vertexSkin: Uint8Array.from([3, 0, 5]),
  };
  assert.deepEqual(Array.from(modeColors(model, "priority")), [0, 1, 15].map(priorityRampColor));
  assert.deepEqual(Array.from(modeColors(model, "skin")), [3, 5, 0].map(skinGroupColor), "the first corner's vertex skin");
  const labelled = { ...model, triangleSkin: Uint8Array.from([7, 8, 9]) };
  assert.deepEqual(Array.from(modeColors(labelled, "skin")), [7, 8, 9].map(skinGroupColor));
  const bare = { ...model, trianglePriority: null, vertexSkin: null };
  assert.deepEqual(Array.from(modeColors(bare, "priority")), new Array(3).fill(priorityRampColor(0)));
  assert.deepEqual(Array.from(modeColors(bare, "skin")), new Array(3).fill(NO_GROUP_COLOR));
});
