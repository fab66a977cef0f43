// Turning what the service hands out into decoded model records, and choosing
// and colouring them for a preview: service meshes, recolours, an object's
// model choice and the preview's render input. Pure: no DOM.

import { hslToRgb } from "./palette.js";

function numbers(list) {
  return Array.isArray(list) ? list : [];
}

/**
 * A service mesh (`CacheReferenceMesh`, positions in file orientation) as a
 * decoded model of format "native": y negated, colours through the palette,
 * skins and priorities only when the mesh has them.
 */
export function modelFromRuntime(mesh) {
  const source = numbers(mesh?.positions);
  const vertexCount = Math.floor(source.length / 3);
  const positions = new Float32Array(3 * vertexCount);
  for (let i = 0; i < 3 * vertexCount; i++) positions[i] = i % 3 === 1 ? -source[i] : source[i];
  const indices = numbers(mesh?.triangleIndices);
  const triangleCount = Math.floor(indices.length / 3);
  const triangleIndices = Uint32Array.from(indices.slice(0, 3 * triangleCount));
  const colors = numbers(mesh?.faceColorsHsl);
  const faceColorsHsl = new Uint16Array(triangleCount);
  const faceColorsRgb = new Uint32Array(triangleCount);
  for (let t = 0; t < triangleCount; t++) {
    faceColorsHsl[t] = colors[t] ?? 0;
    faceColorsRgb[t] = hslToRgb(faceColorsHsl[t]);
  }
  const labels = (list, count) => (numbers(list).length > 0 ? Uint8Array.from({ length: count }, (_, i) => list[i] ?? 0) : null);
  const bounds = numbers(mesh?.bounds);
  return {
    format: "native",
    vertexCount,
    triangleCount,
    texturedTriangleCount: 0,
    positions,
    triangleIndices,
    faceColorsHsl,
    faceColorsRgb,
    trianglePriority: labels(mesh?.trianglePriority, triangleCount),
    triangleSkin: labels(mesh?.triangleSkin, triangleCount),
    vertexSkin: labels(mesh?.vertexSkin, vertexCount),
    bounds: bounds.length >= 6 && vertexCount > 0 ? bounds.slice(0, 6).map(Number) : null,
    flags: {},
    textureIds: numbers(mesh?.textureIds).slice(),
  };
}

/**
 * The model with its face colours recoloured: pairs (from[i], to[i]) in list
 * order, each over every triangle, so a later pair can change a triangle an
 * earlier one changed. Lists that are missing, empty or of different lengths
 * leave the model as it is (the same object is returned).
 */
export function applyRecolors(model, from, to) {
  if (!model || model.triangleCount === 0) return model;
  if (!Array.isArray(from) || !Array.isArray(to) || from.length === 0 || from.length !== to.length) return model;
  const hsl = Uint16Array.from(model.faceColorsHsl);
  const rgb = Uint32Array.from(model.faceColorsRgb);
  for (let i = 0; i < from.length; i++) {
    const source = from[i] & 0xffff;
    const target = to[i] & 0xffff;
    const targetRgb = hslToRgb(target);
    for (let t = 0; t < hsl.length; t++) {
      if (hsl[t] === source) {
        hsl[t] = target;
        rgb[t] = targetRgb;
      }
    }
  }
  return { ...model, faceColorsHsl: hsl, faceColorsRgb: rgb };
}

/**
 * The models an object definition shows: with a `modelTypes` list as long as
 * `modelIds`, those of type 10 if there is one, else those of the first
 * type; otherwise every model id.
 */
export function previewModels(definition) {
  const ids = numbers(definition?.modelIds);
  const types = definition?.modelTypes;
  if (!Array.isArray(types) || types.length !== ids.length) return ids.slice();
  const wanted = types.includes(10) ? 10 : types[0];
  return ids.filter((_, i) => types[i] === wanted);
}

const validId = (id) => typeof id === "number" && Number.isInteger(id) && id >= 0;
const integer = (value) => (Number.isFinite(value) ? value : 0);

/**
 * The preview's render input as a list of parts. Input is either `parts`
 * (each with `modelId`, `recolorOriginal`/`recolorTarget`,
 * `retextureOriginal`/`retextureTarget` and `translateX/Y/Z`) or plain
 * `modelIds` sharing the top-level recolours; `appearanceRecolorOriginal`/
 * `appearanceRecolorTarget` (of the part, else of the input) apply after
 * the part's own. Ids that are
 * negative or not numbers are dropped.
 */
export function previewParts(input) {
  const rows = Array.isArray(input?.parts) && input.parts.length > 0
    ? input.parts
    : numbers(input?.modelIds).map((modelId) => ({ ...input, modelId, translateX: 0, translateY: 0, translateZ: 0 }));
  return rows
    .filter((row) => validId(row?.modelId))
    .map((row) => ({
      modelId: row.modelId,
      recolorFrom: numbers(row.recolorOriginal),
      recolorTo: numbers(row.recolorTarget),
      retextureFrom: numbers(row.retextureOriginal),
      retextureTo: numbers(row.retextureTarget),
      appearanceFrom: numbers(row.appearanceRecolorOriginal ?? input.appearanceRecolorOriginal),
      appearanceTo: numbers(row.appearanceRecolorTarget ?? input.appearanceRecolorTarget),
      translate: [integer(row.translateX), integer(row.translateY), integer(row.translateZ)],
    }));
}

/** A part's model with its own recolours first and the appearance's after. */
export function recolorPart(model, part) {
  return applyRecolors(applyRecolors(model, part.recolorFrom, part.recolorTo), part.appearanceFrom, part.appearanceTo);
}

/**
 * Whether a decoded model can be drawn: it has vertices and triangles, every
 * position is a finite number, and its bounds are absent or six finite
 * numbers. A service mesh with text or missing numbers in its positions or
 * bounds would otherwise put NaN into the camera and draw nothing at all.
 */
export function drawableModel(model) {
  if (!model || !(model.vertexCount > 0) || !(model.triangleCount > 0)) return false;
  const { positions, bounds } = model;
  if (!positions || positions.length < 3 * model.vertexCount) return false;
  for (let i = 0; i < 3 * model.vertexCount; i++) if (!Number.isFinite(positions[i])) return false;
  if (bounds == null) return true;
  if (bounds.length < 6) return false;
  for (let i = 0; i < 6; i++) if (!Number.isFinite(bounds[i])) return false;
  return true;
}
