// The placement map on its canvas: terrain tiles from the service under the
// placements, panned by dragging or the arrow keys, zoomed with the wheel,
// the buttons or + and −. A click on a placement selects it; a click on
// open ground hands the square to the editor.
import {
  TileCache,
  TileQueue,
  initialView,
  makeView,
  panned,
  pointAt,
  regionIndexes,
  REGION_SIZE,
  squareAt,
  terrainPlan,
  tileKey,
  worldToScreen,
  zoomedAt,
} from "./placement_map.js";
import { DotBuffer, dotTable, makeSprite, stampDots } from "./placement_dots.js";

const COLORS = Object.freeze({
  ground: "#1b2230",
  grid: "rgba(255, 255, 255, 0.08)",
  live: "#f5c542",
  drafted: "#ff6b3d",
  created: "#4ade80",
  selected: "#38bdf8",
  outline: "#101418",
});
const KEY_PAN_PX = 64;
const ZOOM_STEP = 1.25;
const CLICK_SLOP_PX = 4;

// One dot as a canvas path: filled with its colour (or, `hollow`, a ring of
// it) inside a dark outline.
function paintDot(context, x, y, color, radius, hollow = false) {
  context.beginPath();
  context.arc(x, y, radius, 0, Math.PI * 2);
  context.lineWidth = 2;
  context.strokeStyle = COLORS.outline;
  if (hollow) {
    context.stroke();
    context.beginPath();
    context.arc(x, y, radius - 1.5, 0, Math.PI * 2);
    context.strokeStyle = color;
    context.lineWidth = 3;
    context.stroke();
  } else {
    context.fillStyle = color;
    context.fill();
    context.stroke();
  }
}

// A dot of `color` and `radius` (view pixels) drawn by paintDot at `ratio`
// device pixels per view pixel, read back as a sprite.
function dotSprite(color, radius, ratio) {
  // The outline reaches a pixel past the radius, its soft edge one more; an
  // odd size puts the centre in the middle of a pixel, as a square's centre
  // lies at whole scales.
  const size = 2 * Math.ceil((radius + 2) * ratio) + 1;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size;
  const context = canvas.getContext("2d");
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  paintDot(context, size / 2 / ratio, size / 2 / ratio, color, radius);
  return makeSprite(context.getImageData(0, 0, size, size).data, size);
}

/**
 * The placements' dots (all but the selected one) as one picture the size of
 * the canvas, stamped again only when the view, the canvas, the placements
 * or the selection changed since the last frame.
 */
function dotLayer(state) {
  const picture = document.createElement("canvas");
  const pictureContext = picture.getContext("2d");
  let buffer = null;
  let image = null;
  let drawn = { key: "", dots: null };
  let sprites = { key: "", both: null };
  return {
    show(context, radius, ratio) {
      if (state.dots.count === 0) return;
      const { width, height } = context.canvas;
      const spriteKey = `${radius}/${ratio}`;
      if (sprites.key !== spriteKey) sprites = { key: spriteKey, both: [dotSprite(COLORS.live, radius, ratio), dotSprite(COLORS.drafted, radius, ratio)] };
      const { cx, cy, scale } = state.view;
      const key = [cx, cy, scale, width, height, ratio, state.selected].join("/");
      if (key !== drawn.key || state.dots !== drawn.dots) {
        if (!image || image.width !== width || image.height !== height) {
          picture.width = width;
          picture.height = height;
          image = pictureContext.createImageData(width, height);
          buffer = new DotBuffer(width, height, image.data);
        }
        buffer.clear();
        stampDots(buffer, state.view, state.dots, sprites.both, { ratio, reach: radius, skip: state.selectedIndex });
        pictureContext.putImageData(image, 0, 0);
        drawn = { key, dots: state.dots };
      }
      context.save();
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.drawImage(picture, 0, 0);
      context.restore();
    },
  };
}

export function createPlacementMap(canvas, { fetchTile, onStatus, onSelect, onSquare }) {
  const state = {
    view: makeView(3200, 3200, 4, canvas.clientWidth || 640, canvas.clientHeight || 480),
    fitted: false,
    catalog: null,
    plane: 0,
    points: [],
    dots: dotTable([]),
    created: [],
    selected: "",
    selectedIndex: -1,
    marker: null,
    frame: 0,
    drag: null,
    drawnTiles: 0,
  };
  const cache = new TileCache();
  const queue = new TileQueue({
    fetch: async (key) => {
      const [revision, plane, region] = key.split("/");
      const url = await fetchTile(Number(region), Number(plane), revision);
      const picture = new Image();
      picture.src = url;
      await picture.decode();
      return picture;
    },
    have: (key) => cache.has(key),
    settled: (key, picture) => {
      if (picture) cache.put(key, picture, visibleKeys());
      schedule();
    },
  });

  function plan() {
    return state.catalog ? terrainPlan(state.view, state.plane, state.catalog) : { regions: [], reason: "catalog" };
  }
  function keysOf(regions) {
    return regions.map((entry) => tileKey(state.catalog.revision, state.plane, entry.region));
  }
  function visibleKeys() {
    return new Set(keysOf(plan().regions));
  }

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, canvas.clientWidth);
    const height = Math.max(1, canvas.clientHeight);
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    state.view = { ...state.view, width, height };
  }

  function schedule() {
    if (state.frame) return;
    state.frame = requestAnimationFrame(() => {
      state.frame = 0;
      draw();
    });
  }

  function terrainStatus(terrain, keys) {
    if (!state.catalog) return "";
    if (terrain.reason === "plane") return `No terrain on plane ${state.plane}.`;
    if (terrain.reason === "zoom") return "Zoom in to see the terrain.";
    const failure = keys.map((key) => queue.failure(key)).find(Boolean);
    if (failure) return failure;
    const ready = keys.filter((key) => cache.has(key)).length;
    return ready < keys.length ? `Loading terrain… ${ready} of ${keys.length} tiles` : "";
  }

  function drawPoint(context, point, color, radius, hollow = false) {
    const [x, y] = worldToScreen(state.view, Number(point.x) + 0.5, Number(point.y) + 0.5);
    if (x < -radius || y < -radius || x > state.view.width + radius || y > state.view.height + radius) return;
    paintDot(context, x, y, color, radius, hollow);
  }

  const layer = dotLayer(state);

  function draw() {
    resize();
    const context = canvas.getContext("2d");
    const ratio = canvas.width / state.view.width;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.fillStyle = COLORS.ground;
    context.fillRect(0, 0, state.view.width, state.view.height);
    context.imageSmoothingEnabled = false;

    const terrain = plan();
    const keys = state.catalog ? keysOf(terrain.regions) : [];
    queue.want(keys);
    let drawn = 0;
    const size = REGION_SIZE * state.view.scale;
    terrain.regions.forEach((entry, i) => {
      const picture = cache.get(keys[i]);
      if (!picture) return;
      const { rx, ry } = regionIndexes(entry.region);
      const [left, top] = worldToScreen(state.view, rx * REGION_SIZE, (ry + 1) * REGION_SIZE);
      context.drawImage(picture, Math.round(left), Math.round(top), Math.ceil(size), Math.ceil(size));
      drawn++;
    });
    state.drawnTiles = drawn;

    if (size >= 24) {
      context.strokeStyle = COLORS.grid;
      context.lineWidth = 1;
      const [x0] = worldToScreen(state.view, 0, 0);
      const [, y0] = worldToScreen(state.view, 0, 0);
      context.beginPath();
      for (let x = ((x0 % size) + size) % size; x < state.view.width; x += size) (context.moveTo(Math.round(x) + 0.5, 0), context.lineTo(Math.round(x) + 0.5, state.view.height));
      for (let y = ((y0 % size) + size) % size; y < state.view.height; y += size) (context.moveTo(0, Math.round(y) + 0.5), context.lineTo(state.view.width, Math.round(y) + 0.5));
      context.stroke();
    }

    const radius = Math.max(4, Math.min(8, state.view.scale * 0.9));
    layer.show(context, radius, ratio);
    if (state.marker) drawPoint(context, state.marker, COLORS.selected, radius + 3, true);
    for (const point of state.created) drawPoint(context, point, COLORS.created, radius + 1, true);
    if (state.selectedIndex >= 0) drawPoint(context, state.points[state.selectedIndex], COLORS.selected, radius + 2);

    canvas.dataset.view = JSON.stringify({ cx: state.view.cx, cy: state.view.cy, scale: state.view.scale, width: state.view.width, height: state.view.height });
    canvas.dataset.terrain = state.catalog ? terrain.reason || "shown" : "none";
    canvas.dataset.tiles = String(drawn);
    canvas.dataset.points = String(state.points.length);
    onStatus?.(terrainStatus(terrain, keys), keys.some((key) => queue.failure(key)));
  }

  function setView(view) {
    state.view = view;
    schedule();
  }

  // ---- Input -----------------------------------------------------------

  function local(event) {
    const box = canvas.getBoundingClientRect();
    return [event.clientX - box.left, event.clientY - box.top];
  }
  canvas.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    const [x, y] = local(event);
    state.drag = { x, y, startX: x, startY: y, moved: false };
    canvas.setPointerCapture(event.pointerId);
    canvas.focus({ preventScroll: true });
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!state.drag) return;
    const [x, y] = local(event);
    if (!state.drag.moved && Math.hypot(x - state.drag.startX, y - state.drag.startY) < CLICK_SLOP_PX) return;
    state.drag.moved = true;
    canvas.classList.add("dragging");
    setView(panned(state.view, x - state.drag.x, y - state.drag.y));
    state.drag.x = x;
    state.drag.y = y;
  });
  const release = (event) => {
    const drag = state.drag;
    state.drag = null;
    canvas.classList.remove("dragging");
    if (!drag || drag.moved || event.type === "pointercancel") return;
    const [x, y] = local(event);
    const point = pointAt(state.view, [...state.points, ...state.created], x, y, 10);
    if (point) onSelect?.(point);
    else onSquare?.(squareAt(state.view, x, y));
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      const [x, y] = local(event);
      setView(zoomedAt(state.view, event.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP, x, y));
    },
    { passive: false },
  );
  canvas.addEventListener("keydown", (event) => {
    const moves = { ArrowLeft: [KEY_PAN_PX, 0], ArrowRight: [-KEY_PAN_PX, 0], ArrowUp: [0, KEY_PAN_PX], ArrowDown: [0, -KEY_PAN_PX] };
    if (moves[event.key]) setView(panned(state.view, ...moves[event.key]));
    else if (event.key === "+" || event.key === "=") setView(zoomedAt(state.view, ZOOM_STEP));
    else if (event.key === "-" || event.key === "_") setView(zoomedAt(state.view, 1 / ZOOM_STEP));
    else return;
    event.preventDefault();
  });
  new ResizeObserver(() => schedule()).observe(canvas);

  return {
    get view() {
      return state.view;
    },
    zoomBy(factor) {
      setView(zoomedAt(state.view, factor));
    },
    /** Shows the terrain catalog's regions (the first time it shows anything). */
    fit() {
      resize();
      setView(initialView(state.points, state.catalog, state.view.width, state.view.height));
      state.fitted = true;
    },
    setCatalog(catalog) {
      if (catalog?.revision !== state.catalog?.revision) queue.forget();
      state.catalog = catalog && typeof catalog.revision === "string" ? catalog : null;
      // The first view frames the terrain, before any tile is asked for.
      if (state.catalog && !state.fitted) this.fit();
      schedule();
    },
    setPlane(plane) {
      state.plane = plane;
      schedule();
    },
    setPoints(points, created = []) {
      state.points = points;
      state.dots = dotTable(points);
      state.selectedIndex = points.findIndex((point) => point.key === state.selected);
      state.created = created;
      if (!state.fitted) this.fit();
      schedule();
    },
    setSelected(key) {
      state.selected = key ?? "";
      state.selectedIndex = state.points.findIndex((point) => point.key === state.selected);
      schedule();
    },
    /** A ring where the placement being edited will stand (null for none). */
    setMarker(point) {
      state.marker = point;
      schedule();
    },
    centreOn(x, y) {
      setView({ ...state.view, cx: Number(x) + 0.5, cy: Number(y) + 0.5 });
    },
    /** Tiles fail once and are not asked for again; this asks again. */
    retry() {
      queue.forget();
      schedule();
    },
    redraw: schedule,
  };
}
