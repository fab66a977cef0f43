// Decoder of the game's binary model files (the old format and types 1, 2
// and 3) into the record the previews draw. Pure: no DOM.
//
// A file is a run of data blocks from offset 0 followed by a footer at its
// end; the last two bytes tell the layout. Each layout below is a table: the
// footer's fields in order, and the blocks in file order with their length
// (0 when the footer says the block is absent). Blocks without a name are
// passed over. Nothing here throws on bad input: counts are at most 16 bits,
// reads beyond the file give 0, and a file too short for its footer decodes
// to nothing.

import { hslToRgb } from "./palette.js";

const COUNTS = [
  ["vertexCount", 2],
  ["triangleCount", 2],
  ["texturedTriangleCount", 1],
];
const LENGTHS = [
  ["xLength", 2],
  ["yLength", 2],
  ["zLength", 2],
  ["triangleLength", 2],
];

const perTriangle = (h, on) => (on ? h.triangleCount : 0);

const LAYOUTS = {
  old: {
    footer: [
      ...COUNTS,
      ["useTextures", 1],
      ["priority", 1],
      ["useAlpha", 1],
      ["useTriangleSkins", 1],
      ["useVertexSkins", 1],
      ...LENGTHS,
    ],
    footerSize: 18,
    blocks: (h) => [
      ["vertexFlags", h.vertexCount],
      ["triangleTypes", h.triangleCount],
      ["priorities", perTriangle(h, h.priority === 255)],
      ["triangleSkins", perTriangle(h, h.useTriangleSkins === 1)],
      [null, perTriangle(h, h.useTextures === 1)],
      ["vertexSkins", h.useVertexSkins === 1 ? h.vertexCount : 0],
      [null, perTriangle(h, h.useAlpha === 1)],
      ["triangleData", h.triangleLength],
      ["colors", 2 * h.triangleCount],
      [null, 6 * h.texturedTriangleCount],
      ["x", h.xLength],
      ["y", h.yLength],
      ["z", h.zLength],
    ],
  },
  type1: {
    footer: [
      ...COUNTS,
      ["extraBlock", 1],
      ["priority", 1],
      ["useAlpha", 1],
      ["useTriangleSkins", 1],
      ["useTextures", 1],
      ["useVertexSkins", 1],
      ...LENGTHS,
      ["texturedLength", 2],
    ],
    footerSize: 23,
    // Type 1 carries priorities and triangle skins but they are not used.
    blocks: (h) => [
      [null, h.texturedTriangleCount],
      ["vertexFlags", h.vertexCount],
      [null, perTriangle(h, h.extraBlock === 1)],
      ["triangleTypes", h.triangleCount],
      [null, perTriangle(h, h.priority === 255)],
      [null, perTriangle(h, h.useTriangleSkins === 1)],
      ["vertexSkins", h.useVertexSkins === 1 ? h.vertexCount : 0],
      [null, perTriangle(h, h.useAlpha === 1)],
      ["triangleData", h.triangleLength],
      [null, 2 * perTriangle(h, h.useTextures === 1 && h.texturedTriangleCount > 0)],
      [null, h.texturedLength],
      ["colors", 2 * h.triangleCount],
      ["x", h.xLength],
      ["y", h.yLength],
      ["z", h.zLength],
    ],
  },
  type2: {
    footer: [
      ...COUNTS,
      ["useTextures", 1],
      ["priority", 1],
      ["useAlpha", 1],
      ["useTriangleSkins", 1],
      ["useVertexSkins", 1],
      ["useAnimaya", 1],
      ...LENGTHS,
      ["vertexSkinLength", 2],
    ],
    footerSize: 23,
    blocks: (h) => [
      ["vertexFlags", h.vertexCount],
      ["triangleTypes", h.triangleCount],
      ["priorities", perTriangle(h, h.priority === 255)],
      ["triangleSkins", perTriangle(h, h.useTriangleSkins === 1)],
      [null, perTriangle(h, h.useTextures === 1)],
      ["vertexSkinBlock", h.vertexSkinLength],
      [null, perTriangle(h, h.useAlpha === 1)],
      ["triangleData", h.triangleLength],
      ["colors", 2 * h.triangleCount],
      [null, 6 * h.texturedTriangleCount],
      ["x", h.xLength],
      ["y", h.yLength],
      ["z", h.zLength],
    ],
  },
  type3: {
    footer: [
      ...COUNTS,
      ["useTextures", 1],
      ["priority", 1],
      ["useAlpha", 1],
      ["useTriangleSkins", 1],
      ["useFaceTextures", 1],
      ["useVertexSkins", 1],
      ["useAnimaya", 1],
      ...LENGTHS,
      ["texturedLength", 2],
      ["vertexSkinLength", 2],
    ],
    footerSize: 26,
    blocks: (h) => [
      [null, h.texturedTriangleCount],
      ["vertexFlags", h.vertexCount],
      [null, perTriangle(h, h.useTextures === 1)],
      ["triangleTypes", h.triangleCount],
      ["priorities", perTriangle(h, h.priority === 255)],
      ["triangleSkins", perTriangle(h, h.useTriangleSkins === 1)],
      ["vertexSkinBlock", h.vertexSkinLength],
      [null, perTriangle(h, h.useAlpha === 1)],
      ["triangleData", h.triangleLength],
      [null, 2 * perTriangle(h, h.useFaceTextures === 1)],
      [null, h.texturedLength],
      ["colors", 2 * h.triangleCount],
      ["x", h.xLength],
      ["y", h.yLength],
      ["z", h.zLength],
    ],
  },
};

/** The layout a file's last two bytes name: "type3", "type2", "type1" or "old". */
export function detectFormat(bytes) {
  const a = bytes[bytes.length - 2];
  const b = bytes[bytes.length - 1];
  if (a !== 255) return "old";
  if (b === 253) return "type3";
  if (b === 254) return "type2";
  if (b === 255) return "type1";
  return "old";
}

function readFooter(bytes, fields, start) {
  const out = {};
  let at = start;
  for (const [name, size] of fields) {
    out[name] = size === 2 ? (bytes[at] << 8) | bytes[at + 1] : bytes[at];
    at += size;
  }
  return out;
}

// Where each named block starts and ends: {name: [start, end]}. Blocks of
// length 0 are absent, except the streams of smart values, which type 1
// reads on from where they start whatever their length.
const STREAMS = new Set(["x", "y", "z", "triangleData"]);
function blockSpans(blocks) {
  const spans = {};
  let at = 0;
  for (const [name, length] of blocks) {
    if (name && (length > 0 || STREAMS.has(name))) spans[name] = [at, at + length];
    at += length;
  }
  return spans;
}

// Reads signed smart values from a span of the file. A value that does not
// lie wholly before `end` reads as 0.
class SmartReader {
  constructor(bytes, start, end) {
    this.bytes = bytes;
    this.pos = start;
    this.end = Math.min(end, bytes.length);
  }

  next() {
    const pos = this.pos;
    if (pos >= this.end) return 0;
    const first = this.bytes[pos];
    if (first < 128) {
      this.pos = pos + 1;
      return first - 64;
    }
    if (pos + 1 >= this.end) {
      this.pos = this.end;
      return 0;
    }
    this.pos = pos + 2;
    return (((first & 127) << 8) | this.bytes[pos + 1]) - 16384;
  }
}

/**
 * One signed smart value at `offset`: {value, size}. A byte below 128 is
 * value − 64 in one byte; otherwise two bytes hold value + 16384 with the top
 * bit set.
 */
export function readSignedSmart(bytes, offset) {
  const reader = new SmartReader(bytes, offset, bytes.length);
  const value = reader.next();
  return { value, size: reader.pos - offset };
}

// Bytes of a block, one per item; past the block or the file they read 0.
function byteBlock(bytes, span, count, bounded) {
  const out = new Uint8Array(count);
  if (!span) return out;
  const [start, blockEnd] = span;
  const end = Math.min(bounded ? blockEnd : bytes.length, bytes.length);
  const n = Math.max(0, Math.min(count, end - start));
  if (n > 0) out.set(bytes.subarray(start, start + n));
  return out;
}

function emptyModel(format) {
  return {
    format,
    vertexCount: 0,
    triangleCount: 0,
    texturedTriangleCount: 0,
    positions: new Float32Array(0),
    triangleIndices: new Uint32Array(0),
    faceColorsHsl: new Uint16Array(0),
    faceColorsRgb: new Uint32Array(0),
    trianglePriority: null,
    triangleSkin: null,
    vertexSkin: null,
    bounds: null,
    flags: {},
  };
}

// The footer's flag bytes as the file holds them; useTrianglePriority is the
// priority byte (255: one priority per triangle).
function flagsOf(format, h) {
  return {
    useTextures: h.useTextures,
    useTrianglePriority: h.priority,
    useAlpha: h.useAlpha,
    useTriangleSkins: h.useTriangleSkins,
    useVertexSkins: h.useVertexSkins,
    useAnimaya: h.useAnimaya ?? 0,
    ...(format === "type3" ? { useFaceTextures: h.useFaceTextures } : {}),
  };
}

function decodeVertices(bytes, spans, flagBytes, count, bounded) {
  const end = (name) => (spans[name] ? (bounded ? spans[name][1] : bytes.length) : 0);
  const start = (name) => (spans[name] ? spans[name][0] : 0);
  const xs = new SmartReader(bytes, start("x"), end("x"));
  const ys = new SmartReader(bytes, start("y"), end("y"));
  const zs = new SmartReader(bytes, start("z"), end("z"));
  const positions = new Float32Array(3 * count);
  let x = 0;
  let y = 0;
  let z = 0;
  let minX = Infinity, minY = Infinity, minZ = Infinity;
  let maxX = -Infinity, maxY = -Infinity, maxZ = -Infinity;
  for (let v = 0; v < count; v++) {
    const flag = flagBytes[v];
    if (flag & 1) x += xs.next();
    if (flag & 2) y += ys.next();
    if (flag & 4) z += zs.next();
    positions[3 * v] = x;
    positions[3 * v + 1] = -y;
    positions[3 * v + 2] = z;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
    if (z < minZ) minZ = z;
    if (z > maxZ) maxZ = z;
  }
  const bounds = count > 0 ? [minX, minY, minZ, maxX, maxY, maxZ] : null;
  return { positions, bounds };
}

function decodeTriangles(bytes, spans, types, count, bounded) {
  const span = spans.triangleData ?? [0, 0];
  const reader = new SmartReader(bytes, span[0], bounded ? span[1] : bytes.length);
  const indices = new Uint32Array(3 * count);
  let a = 0;
  let b = 0;
  let c = 0;
  let last = 0;
  for (let t = 0; t < count; t++) {
    switch (types[t]) {
      case 1:
        a = reader.next() + last;
        b = reader.next() + a;
        c = reader.next() + b;
        last = c;
        break;
      case 2:
        b = c;
        c = reader.next() + last;
        last = c;
        break;
      case 3:
        a = c;
        c = reader.next() + last;
        last = c;
        break;
      case 4: {
        const swap = a;
        a = b;
        b = swap;
        c = reader.next() + last;
        last = c;
        break;
      }
      default:
        break; // the previous triangle's corners again
    }
    indices[3 * t] = a;
    indices[3 * t + 1] = b;
    indices[3 * t + 2] = c;
  }
  return indices;
}

function decodeColors(bytes, span, count) {
  const hsl = new Uint16Array(count);
  const rgb = new Uint32Array(count);
  const start = span ? span[0] : bytes.length;
  for (let t = 0; t < count; t++) {
    const at = start + 2 * t;
    const value = at + 1 < bytes.length ? (bytes[at] << 8) | bytes[at + 1] : 0;
    hsl[t] = value;
    rgb[t] = hslToRgb(value);
  }
  return { hsl, rgb };
}

/**
 * Decodes a model file (Uint8Array). Returns null for input of fewer than
 * two bytes or shorter than its layout's footer; otherwise a record with
 * format, counts, positions (y negated), triangleIndices, faceColorsHsl,
 * faceColorsRgb, trianglePriority, triangleSkin, vertexSkin (null when the
 * file has none), bounds (file orientation, null without vertices) and flags.
 */
export function parseModel(bytes) {
  if (!bytes || bytes.length < 2) return null;
  const format = detectFormat(bytes);
  const layout = LAYOUTS[format];
  if (bytes.length < layout.footerSize) return null;
  const h = readFooter(bytes, layout.footer, bytes.length - layout.footerSize);
  const flags = flagsOf(format, h);
  // Types 1 reads its blocks from one running position, so a short block
  // runs on into the next; the others stop each block at its length.
  const bounded = format !== "type1";
  if (bounded && (h.vertexCount === 0 || h.triangleCount === 0)) {
    return { ...emptyModel(format), texturedTriangleCount: h.texturedTriangleCount, flags };
  }
  const spans = blockSpans(layout.blocks(h));
  const { vertexCount, triangleCount } = h;

  const vertexFlags = byteBlock(bytes, spans.vertexFlags, vertexCount, bounded);
  const types = byteBlock(bytes, spans.triangleTypes, triangleCount, bounded);
  const { positions, bounds } = decodeVertices(bytes, spans, vertexFlags, vertexCount, bounded);
  const triangleIndices = decodeTriangles(bytes, spans, types, triangleCount, bounded);
  const colors = decodeColors(bytes, spans.colors, triangleCount);

  let trianglePriority = null;
  if (spans.priorities) trianglePriority = byteBlock(bytes, spans.priorities, triangleCount, true);
  else if (format !== "type1" && h.priority !== 255) trianglePriority = new Uint8Array(triangleCount).fill(h.priority);
  const triangleSkin = spans.triangleSkins ? byteBlock(bytes, spans.triangleSkins, triangleCount, true) : null;
  let vertexSkin = null;
  if (spans.vertexSkins) vertexSkin = byteBlock(bytes, spans.vertexSkins, vertexCount, bounded);
  // Types 2 and 3 always carry the vertex skin block; its bytes are labels
  // only when the flag says so.
  else if ("vertexSkinLength" in h && h.useVertexSkins === 1) {
    vertexSkin = byteBlock(bytes, spans.vertexSkinBlock, vertexCount, true);
  }

  return {
    format,
    vertexCount,
    triangleCount,
    texturedTriangleCount: h.texturedTriangleCount,
    positions,
    triangleIndices,
    faceColorsHsl: colors.hsl,
    faceColorsRgb: colors.rgb,
    trianglePriority,
    triangleSkin,
    vertexSkin,
    bounds,
    flags,
  };
}

/** Decodes standard Base64 text (as the raw model fetch returns it) to bytes. */
export function base64ToBytes(text) {
  const clean = String(text ?? "").replace(/[^A-Za-z0-9+/]/g, "");
  const binary = atob(clean.length % 4 === 1 ? clean.slice(0, -1) : clean);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}
