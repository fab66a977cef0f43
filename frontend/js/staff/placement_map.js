// The placement map's geometry and terrain tiles, without the DOM: the view
// (a centre in map squares and a scale in pixels per square, north up), the
// regions it shows, when terrain is drawn, the tile cache and the queue that
// fetches tiles a few at a time.

export const REGION_SIZE = 64;
export const REGIONS_PER_AXIS = 256;
export const TERRAIN_MIN_SCALE = 0.65;
export const MAX_TERRAIN_REGIONS = 36;
export const TILE_CACHE_SIZE = 128;
export const TILE_FETCHES = 4;
export const MIN_SCALE = 0.1;
export const MAX_SCALE = 24;

/** The region number of region indexes (x, y): x × 256 + y. */
export function regionNumber(rx, ry) {
  return rx * REGIONS_PER_AXIS + ry;
}

/** The x and y indexes of a region number. */
export function regionIndexes(region) {
  return { rx: Math.floor(region / REGIONS_PER_AXIS), ry: region % REGIONS_PER_AXIS };
}

export function clampScale(scale) {
  const n = Number(scale);
  if (!Number.isFinite(n)) return 1;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, n));
}

/** A view of `width` × `height` pixels centred on map square (cx, cy). */
export function makeView(cx, cy, scale, width, height) {
  return { cx, cy, scale: clampScale(scale), width: Math.max(1, width), height: Math.max(1, height) };
}

/** Pixel position of map coordinates (x, y); y grows northwards, so up the screen. */
export function worldToScreen(view, x, y) {
  return [(x - view.cx) * view.scale + view.width / 2, (view.cy - y) * view.scale + view.height / 2];
}

export function screenToWorld(view, sx, sy) {
  return [view.cx + (sx - view.width / 2) / view.scale, view.cy - (sy - view.height / 2) / view.scale];
}

/** The map square under pixel (sx, sy). */
export function squareAt(view, sx, sy) {
  const [x, y] = screenToWorld(view, sx, sy);
  return [Math.floor(x), Math.floor(y)];
}

/** The view moved by a drag of (dx, dy) pixels: the map follows the pointer. */
export function panned(view, dx, dy) {
  return { ...view, cx: view.cx - dx / view.scale, cy: view.cy + dy / view.scale };
}

/** The view zoomed by `factor` keeping the map point under pixel (sx, sy) in place. */
export function zoomedAt(view, factor, sx = view.width / 2, sy = view.height / 2) {
  const scale = clampScale(view.scale * factor);
  const [wx, wy] = screenToWorld(view, sx, sy);
  return {
    ...view,
    scale,
    cx: wx - (sx - view.width / 2) / scale,
    cy: wy + (sy - view.height / 2) / scale,
  };
}

/**
 * Every region the view touches (inside the map's 256 × 256 regions),
 * nearest to the centre first.
 */
export function visibleRegions(view) {
  const [left, top] = screenToWorld(view, 0, 0);
  const [right, bottom] = screenToWorld(view, view.width, view.height);
  const last = REGIONS_PER_AXIS - 1;
  const x0 = Math.max(0, Math.floor(left / REGION_SIZE));
  const x1 = Math.min(last, Math.floor((right - 1e-9) / REGION_SIZE));
  const y0 = Math.max(0, Math.floor(bottom / REGION_SIZE));
  const y1 = Math.min(last, Math.floor((top - 1e-9) / REGION_SIZE));
  const regions = [];
  for (let rx = x0; rx <= x1; rx++) {
    for (let ry = y0; ry <= y1; ry++) {
      const dx = (rx + 0.5) * REGION_SIZE - view.cx;
      const dy = (ry + 0.5) * REGION_SIZE - view.cy;
      regions.push({ region: regionNumber(rx, ry), rx, ry, distance: dx * dx + dy * dy });
    }
  }
  return regions.sort((a, b) => a.distance - b.distance || a.region - b.region);
}

/**
 * What terrain the view draws on `plane` from the underlay catalog: nothing
 * off planes 0 to 3, at a scale of 0.65 or less, or with more than 36
 * regions in sight; otherwise the catalog's regions in sight, nearest first.
 * `reason` says why nothing is drawn.
 */
export function terrainPlan(view, plane, catalog) {
  if (!Number.isInteger(plane) || plane < 0 || plane > 3) return { regions: [], reason: "plane" };
  if (!(view.scale > TERRAIN_MIN_SCALE)) return { regions: [], reason: "zoom" };
  const visible = visibleRegions(view);
  if (visible.length > MAX_TERRAIN_REGIONS) return { regions: [], reason: "zoom" };
  const known = new Set(catalog?.regions ?? []);
  return { regions: visible.filter((entry) => known.has(entry.region)), reason: "" };
}

/** The cache key of one tile. */
export function tileKey(revision, plane, region) {
  return `${revision}/${plane}/${region}`;
}

/**
 * Decoded tiles, at most `limit` of them, or as many as are in sight when
 * more are: the least recently used tile out of sight goes first, and a
 * tile in sight is never dropped.
 */
export class TileCache {
  constructor(limit = TILE_CACHE_SIZE) {
    this.limit = limit;
    this.tiles = new Map();
  }
  get size() {
    return this.tiles.size;
  }
  has(key) {
    return this.tiles.has(key);
  }
  /** The tile, marked as just used; undefined when not kept. */
  get(key) {
    const tile = this.tiles.get(key);
    if (tile === undefined) return undefined;
    this.tiles.delete(key);
    this.tiles.set(key, tile);
    return tile;
  }
  /** Keeps `tile`, then trims the cache with `visible` (a Set of keys in sight). */
  put(key, tile, visible = new Set()) {
    this.tiles.delete(key);
    this.tiles.set(key, tile);
    this.trim(visible);
  }
  trim(visible = new Set()) {
    const capacity = Math.max(this.limit, visible.size);
    if (this.tiles.size <= capacity) return [];
    const dropped = [];
    for (const key of this.tiles.keys()) {
      if (this.tiles.size - dropped.length <= capacity) break;
      if (!visible.has(key)) dropped.push(key);
    }
    for (const key of dropped) this.tiles.delete(key);
    return dropped;
  }
  clear() {
    this.tiles.clear();
  }
}

/**
 * Fetches tiles with at most `limit` requests in flight. `want(keys)` names
 * the tiles in sight, most wanted first; tiles no longer wanted that have
 * not started are dropped. A tile that failed is not asked for again until
 * `forget()`. `fetch(key)` resolves to the tile; `settled(key, tile, error)`
 * runs for every answer.
 */
export class TileQueue {
  constructor({ fetch, settled, limit = TILE_FETCHES, have = () => false }) {
    this.fetch = fetch;
    this.settled = settled;
    this.limit = limit;
    this.have = have;
    this.pending = [];
    this.inFlight = new Set();
    this.failed = new Map();
  }
  want(keys) {
    this.pending = keys.filter((key) => !this.have(key) && !this.inFlight.has(key) && !this.failed.has(key));
    this.pump();
  }
  /** The error text of a tile that failed, or "". */
  failure(key) {
    return this.failed.get(key) ?? "";
  }
  forget() {
    this.failed.clear();
    this.pending = [];
  }
  pump() {
    while (this.inFlight.size < this.limit && this.pending.length > 0) {
      const key = this.pending.shift();
      this.inFlight.add(key);
      Promise.resolve()
        .then(() => this.fetch(key))
        .then(
          (tile) => this.finish(key, tile, null),
          (error) => this.finish(key, null, error),
        );
    }
  }
  finish(key, tile, error) {
    this.inFlight.delete(key);
    if (error) this.failed.set(key, String(error?.message ?? error ?? ""));
    try {
      this.settled(key, tile, error);
    } finally {
      this.pump();
    }
  }
}

/** The point nearest to pixel (sx, sy) within `radius` pixels, or null. */
export function pointAt(view, points, sx, sy, radius = 8) {
  let best = null;
  let bestDistance = radius * radius;
  for (const point of points) {
    const [px, py] = worldToScreen(view, Number(point.x) + 0.5, Number(point.y) + 0.5);
    const distance = (px - sx) ** 2 + (py - sy) ** 2;
    if (distance <= bestDistance) {
      best = point;
      bestDistance = distance;
    }
  }
  return best;
}

/**
 * The first view: the terrain catalog's regions filling the canvas (at most
 * `maxScale` pixels per square), or, without terrain, all `points`.
 */
export function initialView(points, catalog, width, height, maxScale = 4) {
  const regions = (catalog?.regions ?? []).filter(Number.isInteger).map(regionIndexes);
  let box;
  if (regions.length > 0) {
    const rx = regions.map((r) => r.rx);
    const ry = regions.map((r) => r.ry);
    box = [Math.min(...rx) * REGION_SIZE, Math.min(...ry) * REGION_SIZE, (Math.max(...rx) + 1) * REGION_SIZE, (Math.max(...ry) + 1) * REGION_SIZE];
  } else {
    const xs = points.map((p) => Number(p.x)).filter(Number.isFinite);
    const ys = points.map((p) => Number(p.y)).filter(Number.isFinite);
    if (xs.length === 0) return makeView(3200, 3200, maxScale, width, height);
    box = [Math.min(...xs) - 8, Math.min(...ys) - 8, Math.max(...xs) + 9, Math.max(...ys) + 9];
  }
  const scale = Math.min(maxScale, width / (box[2] - box[0]), height / (box[3] - box[1]));
  return makeView((box[0] + box[2]) / 2, (box[1] + box[3]) / 2, scale, width, height);
}
