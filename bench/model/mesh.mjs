// The benchmark's model: a height field of 101 × 101 vertices (16 units
// apart) and 20 000 triangles coded as strips, with colours, priorities and
// triangle and vertex skins, written as a type 3 model file and as the
// service's ready-mesh JSON (`CacheReferenceMesh`) of the same geometry.

const SIDE = 101;

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

export function heightField() {
  const next = random(42);
  const vertices = [];
  for (let r = 0; r < SIDE; r++) for (let k = 0; k < SIDE; k++) vertices.push([k * 16 - 800, -Math.floor(next() * 120), r * 16 - 800]);
  // Row strips: (t0, b0, t1) then alternately (t_k, b_{k-1}... ) as codes 3 and 2.
  const triangles = [];
  const codes = [];
  for (let r = 0; r < SIDE - 1; r++) {
    const t = (k) => r * SIDE + k;
    const b = (k) => (r + 1) * SIDE + k;
    triangles.push([t(0), b(0), t(1)]);
    codes.push(1);
    for (let k = 1; k < SIDE; k++) {
      triangles.push([t(k), b(k - 1), b(k)]);
      codes.push(3);
      if (k + 1 < SIDE) {
        triangles.push([t(k), b(k), t(k + 1)]);
        codes.push(2);
      }
    }
  }
  const colors = triangles.map(() => Math.floor(next() * 65536));
  const priorities = triangles.map(() => Math.floor(next() * 12));
  const triangleSkins = triangles.map((_, i) => i % 40);
  const vertexSkins = vertices.map((_, i) => i % 24);
  return { vertices, triangles, codes, colors, priorities, triangleSkins, vertexSkins };
}

const smart = (value) => (value >= -64 && value < 64 ? [value + 64] : [((value + 16384) >> 8) | 0x80, (value + 16384) & 255]);
const u16 = (value) => [(value >> 8) & 255, value & 255];

/** The geometry as a type 3 file (priorities, triangle and vertex skins). */
export function typeThreeFile(mesh) {
  const { vertices, triangles, codes } = mesh;
  const flags = [];
  const xs = [];
  const ys = [];
  const zs = [];
  let last = [0, 0, 0];
  for (const v of vertices) {
    let flag = 0;
    const out = [xs, ys, zs];
    for (let axis = 0; axis < 3; axis++) {
      if (v[axis] !== last[axis]) {
        flag |= 1 << axis;
        out[axis].push(...smart(v[axis] - last[axis]));
      }
    }
    flags.push(flag);
    last = v;
  }
  const tri = [];
  let previous = 0;
  triangles.forEach((corners, i) => {
    if (codes[i] === 1) {
      tri.push(...smart(corners[0] - previous), ...smart(corners[1] - corners[0]), ...smart(corners[2] - corners[1]));
    } else {
      tri.push(...smart(corners[2] - previous));
    }
    previous = corners[2];
  });
  const parts = [
    flags,
    codes,
    mesh.priorities,
    mesh.triangleSkins,
    mesh.vertexSkins,
    tri,
    mesh.colors.flatMap(u16),
    xs,
    ys,
    zs,
    [...u16(vertices.length), ...u16(triangles.length), 0, 0, 255, 0, 1, 0, 1, 0],
    [...u16(xs.length), ...u16(ys.length), ...u16(zs.length), ...u16(tri.length), ...u16(0), ...u16(vertices.length), 255, 253],
  ];
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** The same geometry as the service's ready mesh, in JSON text. */
export function referenceMeshJson(mesh) {
  const { vertices } = mesh;
  const axis = (i, pick) => vertices.reduce((m, v) => pick(m, v[i]), vertices[0][i]);
  return JSON.stringify({
    id: 1,
    vertexCount: vertices.length,
    triangleCount: mesh.triangles.length,
    positions: vertices.flat(),
    triangleIndices: mesh.triangles.flat(),
    faceColorsHsl: mesh.colors,
    vertexSkin: mesh.vertexSkins,
    triangleSkin: mesh.triangleSkins,
    trianglePriority: mesh.priorities,
    bounds: [axis(0, Math.min), axis(1, Math.min), axis(2, Math.min), axis(0, Math.max), axis(1, Math.max), axis(2, Math.max)],
    textureIds: [],
  });
}
