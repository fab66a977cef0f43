// The preview's two diagnostic colour modes, as 24-bit RGB per triangle:
// render priority through a 16-step ramp (blue to red), and skin group
// through 32 hues. Pure: no DOM.

/** Step k (0-15) of the priority ramp. */
export function priorityRampColor(k) {
  const f = k / 15;
  const r = Math.round(40 + 215 * f);
  const g = Math.round(80 + 140 * (1 - 2 * Math.abs(f - 0.5)));
  const b = Math.round(220 - 200 * f);
  return (r << 16) | (g << 8) | b;
}

const PRIORITY_RAMP = Array.from({ length: 16 }, (_, k) => priorityRampColor(k));

// CSS-style HSL (hue in degrees, saturation and lightness 0-1) to RGB.
function hslColor(hue, saturation, lightness) {
  const a = saturation * Math.min(lightness, 1 - lightness);
  const channel = (n) => {
    const k = (n + hue / 30) % 12;
    return Math.round(255 * (lightness - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return (channel(0) << 16) | (channel(8) << 8) | channel(4);
}

export const NO_GROUP_COLOR = 0x808080;
const SKIN_COLORS = Array.from({ length: 32 }, (_, k) => hslColor((360 * k) / 32, 0.65, 0.55));

/** The colour of skin group `label` (taken modulo 32). */
export function skinGroupColor(label) {
  return SKIN_COLORS[((label % 32) + 32) % 32];
}

/** Per-triangle colours for a mode: "priority" or "skin". */
export function modeColors(model, mode) {
  const out = new Uint32Array(model.triangleCount);
  for (let t = 0; t < model.triangleCount; t++) {
    if (mode === "priority") {
      const priority = model.trianglePriority ? model.trianglePriority[t] : 0;
      out[t] = PRIORITY_RAMP[Math.min(priority & 15, 15)];
    } else if (model.triangleSkin) {
      out[t] = skinGroupColor(model.triangleSkin[t]);
    } else if (model.vertexSkin) {
      const first = model.triangleIndices[3 * t];
      out[t] = first < model.vertexSkin.length ? skinGroupColor(model.vertexSkin[first]) : NO_GROUP_COLOR;
    } else {
      out[t] = NO_GROUP_COLOR;
    }
  }
  return out;
}
