// The placement map's dots without the DOM. A live game has tens of
// thousands of placements, and a canvas path per dot costs several
// microseconds to record and fill, so a frame with every placement in sight
// took far longer than the display's 16 ms. Instead each kind of dot is drawn
// once as a canvas path (so it looks exactly as before), read back as a
// sprite, and stamped into a pixel buffer that the canvas shows with one
// image call. The buffer is cleared and stamped again only when the view or
// the dots change.

/**
 * A dot's pixels, read back from a small canvas: `rgba` is its image data
 * (unpremultiplied, `size` × `size`), with the dot's centre at the middle.
 * Fully opaque pixels are copied; the soft edge is blended.
 */
export function makeSprite(rgba, size) {
  const solid = [];
  const edge = [];
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const at = (y * size + x) * 4;
      const alpha = rgba[at + 3];
      if (alpha === 255) solid.push(x, y, packPixel(rgba[at], rgba[at + 1], rgba[at + 2], 255));
      else if (alpha > 0) edge.push(x, y, rgba[at], rgba[at + 1], rgba[at + 2], alpha);
    }
  }
  return { size, solid: Int32Array.from(solid), edge: Int32Array.from(edge) };
}

// One pixel as the buffer's 32-bit word holds it: bytes R, G, B, A in memory
// order on the little-endian machines the launcher runs on.
function packPixel(r, g, b, a) {
  return ((a << 24) | (b << 16) | (g << 8) | r) | 0;
}

/**
 * A width × height buffer of RGBA pixels (unpremultiplied, as ImageData
 * holds them), transparent where no dot is. `pixels` may be an ImageData's
 * data, so the buffer is shown without a copy.
 */
export class DotBuffer {
  constructor(width, height, pixels = new Uint8ClampedArray(width * height * 4)) {
    this.width = width;
    this.height = height;
    this.bytes = pixels;
    this.words = new Int32Array(pixels.buffer, pixels.byteOffset, width * height);
  }

  clear() {
    this.words.fill(0);
  }

  /**
   * Draws `sprite` centred on pixel position (x, y) over what is there,
   * clipped to the buffer: a later dot covers an earlier one, as with paths.
   */
  stamp(sprite, x, y) {
    const left = Math.round(x - sprite.size / 2);
    const top = Math.round(y - sprite.size / 2);
    const { width, height, words, bytes } = this;
    const inside = left >= 0 && top >= 0 && left + sprite.size <= width && top + sprite.size <= height;
    const { solid, edge } = sprite;
    for (let i = 0; i < edge.length; i += 6) {
      const px = left + edge[i];
      const py = top + edge[i + 1];
      if (!inside && (px < 0 || py < 0 || px >= width || py >= height)) continue;
      blend(bytes, (py * width + px) * 4, edge[i + 2], edge[i + 3], edge[i + 4], edge[i + 5]);
    }
    for (let i = 0; i < solid.length; i += 3) {
      const px = left + solid[i];
      const py = top + solid[i + 1];
      if (!inside && (px < 0 || py < 0 || px >= width || py >= height)) continue;
      words[py * width + px] = solid[i + 2];
    }
  }
}

// Source-over of one soft pixel onto the buffer, in unpremultiplied colour.
function blend(bytes, at, r, g, b, alpha) {
  const under = bytes[at + 3];
  if (under === 0) {
    bytes[at] = r;
    bytes[at + 1] = g;
    bytes[at + 2] = b;
    bytes[at + 3] = alpha;
    return;
  }
  const kept = (under * (255 - alpha)) / 255;
  const out = alpha + kept;
  bytes[at] = (r * alpha + bytes[at] * kept) / out;
  bytes[at + 1] = (g * alpha + bytes[at + 1] * kept) / out;
  bytes[at + 2] = (b * alpha + bytes[at + 2] * kept) / out;
  bytes[at + 3] = out;
}

/**
 * The placements as flat arrays for drawing: the centre of each one's square
 * (x + 0.5, y + 0.5) and whether it has a draft, in the order given (the
 * order they are drawn in, so later ones lie on top).
 */
export function dotTable(points) {
  const count = points.length;
  const xs = new Float64Array(count);
  const ys = new Float64Array(count);
  const drafted = new Uint8Array(count);
  for (let i = 0; i < count; i++) {
    xs[i] = Number(points[i].x) + 0.5;
    ys[i] = Number(points[i].y) + 0.5;
    drafted[i] = points[i].drafted ? 1 : 0;
  }
  return { count, xs, ys, drafted };
}

/**
 * Stamps every dot of `table` that the view shows (within `reach` pixels of
 * its edges) into `buffer`, skipping index `skip`; `sprites[0]` is a live
 * placement's dot, `sprites[1]` a drafted one's. `ratio` is device pixels
 * per view pixel. Returns how many were stamped.
 */
export function stampDots(buffer, view, table, sprites, { ratio = 1, reach = 0, skip = -1 } = {}) {
  const { xs, ys, drafted, count } = table;
  const { scale, cx, cy, width, height } = view;
  const halfWidth = width / 2;
  const halfHeight = height / 2;
  let stamped = 0;
  for (let i = 0; i < count; i++) {
    if (i === skip) continue;
    const sx = (xs[i] - cx) * scale + halfWidth;
    const sy = (cy - ys[i]) * scale + halfHeight;
    if (sx < -reach || sy < -reach || sx > width + reach || sy > height + reach || Number.isNaN(sx + sy)) continue;
    buffer.stamp(sprites[drafted[i]], sx * ratio, sy * ratio);
    stamped++;
  }
  return stamped;
}
