// The game's colour palette: a packed 16-bit HSL colour (bits 15-10 hue 0-63,
// bits 9-7 saturation 0-7, bits 6-0 lightness 0-127) to 24-bit RGB. The table
// of all 65536 entries is built once, on first use. Pure: no DOM.

let table = null;

// One colour component at offset t from the hue (t wrapped into 0..1).
function component(t, p, q) {
  if (t < 0) t += 1;
  else if (t > 1) t -= 1;
  if (6 * t < 1) return p + 6 * (q - p) * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

function toByte(value) {
  return Math.min(255, Math.max(0, Math.trunc(256 * value)));
}

function buildPalette() {
  const out = new Uint32Array(65536);
  for (let n = 0; n < 512; n++) {
    const h = (n >> 3) / 64 + 1 / 128;
    const s = (n & 7) / 8 + 1 / 16;
    for (let l = 0; l < 128; l++) {
      const v = l / 128;
      const q = v < 0.5 ? v * (1 + s) : v + s - v * s;
      const p = 2 * v - q;
      const r = toByte(component(h + 1 / 3, p, q));
      const g = toByte(component(h, p, q));
      const b = toByte(component(h - 1 / 3, p, q));
      // Black is stored as 1: 0 means "no colour" to the game.
      out[n * 128 + l] = r * 65536 + g * 256 + b || 1;
    }
  }
  return out;
}

/** The whole palette (65536 entries of 24-bit RGB), built on the first call. */
export function palette() {
  table ??= buildPalette();
  return table;
}

/** 24-bit RGB of a packed HSL colour (taken as 16 bits). */
export function hslToRgb(hsl) {
  return palette()[hsl & 0xffff];
}

/** The colour's hue (0-63), saturation (0-7) and lightness (0-127). */
export function unpackHsl(hsl) {
  return { hue: (hsl >> 10) & 63, saturation: (hsl >> 7) & 7, lightness: hsl & 127 };
}
