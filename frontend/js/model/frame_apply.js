// Animation frames on a model's vertices, and the clock that plays them.
// Pure: no DOM.
//
// Frames work on whole-number vertices in file orientation (y down), grouped
// by their vertex skin label. A transform names a joint; the archive's
// `frameMaps[joint]` lists the labels whose vertices it moves. Rotation uses
// 2048-step sine and cosine tables scaled by 65536 with 32-bit integer
// arithmetic, so results match the game's own.

export const SINE = new Int32Array(2048);
export const COSINE = new Int32Array(2048);
for (let i = 0; i < 2048; i++) {
  SINE[i] = Math.trunc(65536 * Math.sin((i * 2 * Math.PI) / 2048));
  COSINE[i] = Math.trunc(65536 * Math.cos((i * 2 * Math.PI) / 2048));
}

/** Vertex indices by skin label: Map(label → Int32Array). */
export function vertexGroups(vertexSkin) {
  const lists = new Map();
  if (!vertexSkin) return lists;
  for (let v = 0; v < vertexSkin.length; v++) {
    const label = vertexSkin[v];
    if (!lists.has(label)) lists.set(label, []);
    lists.get(label).push(v);
  }
  return new Map([...lists].map(([label, members]) => [label, Int32Array.from(members)]));
}

/** The rest pose of a decoded model in file orientation (y not negated). */
export function restVertices(model) {
  const out = new Int32Array(model.positions.length);
  for (let i = 0; i < out.length; i++) out[i] = i % 3 === 1 ? -model.positions[i] : model.positions[i];
  return out;
}

function groupsOf(frameMaps, groups, joint) {
  const labels = frameMaps?.[joint];
  if (!Array.isArray(labels)) return null;
  const out = [];
  for (const label of labels) {
    const members = groups.get(label);
    if (members) out.push(members);
  }
  return out;
}

function rotate(v, i, origin, angleZ, angleX, angleY) {
  let x = v[i] - origin[0];
  let y = v[i + 1] - origin[1];
  let z = v[i + 2] - origin[2];
  if (angleZ !== 0) {
    const sin = SINE[angleZ];
    const cos = COSINE[angleZ];
    const nx = (y * sin + x * cos) >> 16;
    y = (y * cos - x * sin) >> 16;
    x = nx;
  }
  if (angleX !== 0) {
    const sin = SINE[angleX];
    const cos = COSINE[angleX];
    const ny = (y * cos - z * sin) >> 16;
    z = (y * sin + z * cos) >> 16;
    y = ny;
  }
  if (angleY !== 0) {
    const sin = SINE[angleY];
    const cos = COSINE[angleY];
    const nz = (z * cos - x * sin) >> 16;
    x = (z * sin + x * cos) >> 16;
    z = nz;
  }
  v[i] = x + origin[0];
  v[i + 1] = y + origin[1];
  v[i + 2] = z + origin[2];
}

/**
 * The vertices after one frame: a new Int32Array from `rest` (file
 * orientation) with the frame's transforms applied in order. `groups` is
 * vertexGroups(model.vertexSkin); transform types 0 origin, 1 move,
 * 2 rotate, 3 scale; others are ignored.
 */
export function applyFrame(rest, groups, frameMaps, transforms) {
  const v = Int32Array.from(rest);
  const origin = [0, 0, 0];
  for (const t of Array.isArray(transforms) ? transforms : []) {
    const members = groupsOf(frameMaps, groups, t?.jointIdx);
    if (!members) continue;
    const dx = t.dx | 0;
    const dy = t.dy | 0;
    const dz = t.dz | 0;
    switch (t.type) {
      case 0: {
        let count = 0;
        let sx = 0, sy = 0, sz = 0;
        for (const group of members) {
          for (const index of group) {
            sx += v[3 * index];
            sy += v[3 * index + 1];
            sz += v[3 * index + 2];
            count++;
          }
        }
        if (count > 0) {
          origin[0] = Math.trunc(sx / count) + dx;
          origin[1] = Math.trunc(sy / count) + dy;
          origin[2] = Math.trunc(sz / count) + dz;
        } else {
          origin[0] = dx;
          origin[1] = dy;
          origin[2] = dz;
        }
        break;
      }
      case 1:
        for (const group of members) {
          for (const index of group) {
            v[3 * index] += dx;
            v[3 * index + 1] += dy;
            v[3 * index + 2] += dz;
          }
        }
        break;
      case 2: {
        const angleZ = dz & 2047;
        const angleX = dx & 2047;
        const angleY = dy & 2047;
        for (const group of members) for (const index of group) rotate(v, 3 * index, origin, angleZ, angleX, angleY);
        break;
      }
      case 3:
        for (const group of members) {
          for (const index of group) {
            const i = 3 * index;
            v[i] = Math.trunc(((v[i] - origin[0]) * dx) / 128) + origin[0];
            v[i + 1] = Math.trunc(((v[i + 1] - origin[1]) * dy) / 128) + origin[1];
            v[i + 2] = Math.trunc(((v[i + 2] - origin[2]) * dz) / 128) + origin[2];
          }
        }
        break;
      default:
        break;
    }
  }
  return v;
}

/** File-orientation vertices as preview positions (y negated), into `out`. */
export function toPositions(vertices, out = new Float32Array(vertices.length)) {
  for (let i = 0; i < vertices.length; i++) out[i] = i % 3 === 1 ? -vertices[i] : vertices[i];
  return out;
}

export const PLAYBACK_SPEEDS = Object.freeze([0.25, 0.5, 1, 2]);
export const TICK_MS = 20;

/** How long a frame of `delay` ticks lasts: 20 ms a tick, at least 20 ms. */
export function frameDurationMs(delay) {
  return Math.max(TICK_MS, TICK_MS * (Number.isFinite(delay) ? delay : 0));
}

/**
 * The playback timeline over frames with delays: advance(elapsedMs, speed)
 * moves it on and returns the current frame's index; after the last frame
 * it starts again at the first.
 */
export class FrameClock {
  constructor(delays) {
    this.durations = delays.map(frameDurationMs);
    this.total = this.durations.reduce((sum, d) => sum + d, 0);
    this.time = 0;
  }

  advance(elapsedMs, speed = 1) {
    if (this.total > 0) this.time = (this.time + Math.max(0, elapsedMs) * speed) % this.total;
    return this.frameIndex();
  }

  frameIndex() {
    let at = this.time;
    for (let i = 0; i < this.durations.length; i++) {
      if (at < this.durations[i]) return i;
      at -= this.durations[i];
    }
    return 0;
  }

  reset() {
    this.time = 0;
  }
}
