// Pixel operations of the texture editor on RGBA images ({width, height,
// data}: four bytes a pixel, row by row). Painting works in place; the
// whole-image operations return a new image. Pure: no DOM.

export const NOT_SQUARE = "Rotation requires a square texture";

export function createImage(width, height, data = new Uint8ClampedArray(width * height * 4)) {
  return { width, height, data };
}

// A paint colour [r, g, b, a]; alpha 0 paints transparent black.
function paintColor(color) {
  return color[3] === 0 ? [0, 0, 0, 0] : color;
}

function setPixel(image, x, y, rgba) {
  const i = 4 * (y * image.width + x);
  image.data[i] = rgba[0];
  image.data[i + 1] = rgba[1];
  image.data[i + 2] = rgba[2];
  image.data[i + 3] = rgba[3];
}

/** Paints the size × size square centred on (x, y), clipped to the image. */
export function brush(image, x, y, size, color) {
  const rgba = paintColor(color);
  const left = x - Math.floor((size - 1) / 2);
  const top = y - Math.floor((size - 1) / 2);
  for (let py = Math.max(0, top); py < Math.min(image.height, top + size); py++) {
    for (let px = Math.max(0, left); px < Math.min(image.width, left + size); px++) setPixel(image, px, py, rgba);
  }
}

/** Brushes along the line from (x0, y0) to (x1, y1), every pixel step. */
export function stroke(image, x0, y0, x1, y1, size, color) {
  const steps = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0), 1);
  for (let i = 0; i <= steps; i++) {
    const t = i / steps;
    brush(image, Math.round(x0 + (x1 - x0) * t), Math.round(y0 + (y1 - y0) * t), size, color);
  }
}

/**
 * Replaces the four-connected region of pixels equal to the one at (x, y)
 * with the colour; nothing happens when the colour already equals it.
 */
export function floodFill(image, x, y, color) {
  const { width, height, data } = image;
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const rgba = paintColor(color);
  const start = 4 * (y * width + x);
  const target = [data[start], data[start + 1], data[start + 2], data[start + 3]];
  if (target.every((value, k) => value === rgba[k])) return;
  const matches = (p) =>
    data[4 * p] === target[0] && data[4 * p + 1] === target[1] && data[4 * p + 2] === target[2] && data[4 * p + 3] === target[3];
  const stack = [y * width + x];
  while (stack.length) {
    const p = stack.pop();
    if (!matches(p)) continue;
    setPixel(image, p % width, Math.floor(p / width), rgba);
    const px = p % width;
    if (px > 0) stack.push(p - 1);
    if (px < width - 1) stack.push(p + 1);
    if (p >= width) stack.push(p - width);
    if (p + width < width * height) stack.push(p + width);
  }
}

function remap(image, width, height, sourceOf) {
  const out = createImage(width, height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const from = 4 * sourceOf(x, y);
      out.data.set(image.data.subarray(from, from + 4), 4 * (y * width + x));
    }
  }
  return out;
}

export function flipHorizontal(image) {
  const { width, height } = image;
  return remap(image, width, height, (x, y) => y * width + (width - 1 - x));
}

export function flipVertical(image) {
  const { width, height } = image;
  return remap(image, width, height, (x, y) => (height - 1 - y) * width + x);
}

/** Turns a square image 90° clockwise; throws NOT_SQUARE otherwise. */
export function rotateClockwise(image) {
  const { width, height } = image;
  if (width !== height) throw new Error(NOT_SQUARE);
  // The new pixel (x, y) is the old (y, n − 1 − x).
  return remap(image, width, height, (x, y) => (width - 1 - x) * width + y);
}

/**
 * Brightness b (−100..100) and contrast c (percent): each colour component
 * of a pixel that is not fully transparent becomes
 * L + (component − L) × c/100 + 2.55 × b, with L its luminance.
 */
export function adjustBrightnessContrast(image, brightness, contrast) {
  const out = createImage(image.width, image.height, Uint8ClampedArray.from(image.data));
  const d = out.data;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] === 0) continue;
    const l = 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
    for (let k = 0; k < 3; k++) {
      const value = l + ((d[i + k] - l) * contrast) / 100 + 2.55 * brightness;
      d[i + k] = Math.round(Math.min(255, Math.max(0, value)));
    }
  }
  return out;
}

const COMPONENTS = { red: 0, green: 1, blue: 2, alpha: 3 };

/** One component ("red", "green", "blue" or "alpha") as opaque grey. */
export function componentView(image, component) {
  const k = COMPONENTS[component] ?? 0;
  const out = createImage(image.width, image.height);
  for (let i = 0; i < image.data.length; i += 4) {
    const value = image.data[i + k];
    out.data[i] = value;
    out.data[i + 1] = value;
    out.data[i + 2] = value;
    out.data[i + 3] = 255;
  }
  return out;
}
