// The 3D model preview of the staff views, drawn with three.js (embedded in
// the page at build time; this module and three.js load only when a view
// that shows models first imports it).
//
// createModelPreview(container, options) fills `container` with a canvas, a
// status line and a counts line, and returns a controller. `show(input)`
// takes the render input (parts, or plain model ids sharing one set of
// recolours; see previewParts), fetches each part through the backend (raw
// model files decoded here, or the service's ready meshes with
// `source: "reference"`) and draws them as flat-coloured triangles seen from
// both sides. The container's data-state says what it shows: "idle",
// "loading", "drawn", "empty", "failed", "no-backend" or "no-webgl".

import * as THREE from "../vendor/three/three.module.js";
import { modeColors } from "./color_modes.js";
import { base64ToBytes, parseModel } from "./model_decode.js";
import { drawableModel, modelFromRuntime, previewParts, recolorPart } from "./model_runtime.js";
import { Orbit } from "./orbit.js";
import { FIELD_OF_VIEW, cameraPlacement, unionBounds } from "./preview_camera.js";

export const TEXTS = Object.freeze({
  noModel: "No model",
  loadingOne: "Loading…",
  loadingMany: (count) => `Loading ${count} models…`,
  fetchFailed: (reason) => `Fetch failed: ${reason}`,
  allEmpty: "All models are empty or unparsable",
  noBackend: "Preview unavailable (no backend)",
  noWebgl: "3D preview needs WebGL",
});

const GRID_SIZE = 800;
const GRID_DIVISIONS = 16;
const SPIN_RADIANS_PER_SECOND = 0.6;

/** "2 parts · 1,204 vertices · 2,000 triangles · 1 skipped" */
export function countsText({ parts, vertices, triangles, skipped }) {
  const count = (value, one, many) => `${value.toLocaleString("en-US")} ${value === 1 ? one : many}`;
  return [
    count(parts, "part", "parts"),
    count(vertices, "vertex", "vertices"),
    count(triangles, "triangle", "triangles"),
    `${skipped.toLocaleString("en-US")} skipped`,
  ].join(" · ");
}

function reasonOf(error) {
  if (error && typeof error.message === "string") return error.message;
  return error == null ? "unknown error" : String(error);
}

// Asked on a canvas of its own: a context made on the preview's canvas would
// be the one three.js gets, without the attributes it asks for.
function webglAvailable() {
  try {
    const probe = document.createElement("canvas");
    const context = probe.getContext("webgl2") ?? probe.getContext("webgl");
    context?.getExtension("WEBGL_lose_context")?.loseContext();
    return Boolean(context);
  } catch {
    return false;
  }
}

// Flat-coloured triangles: three corners per triangle, each with the
// triangle's colour. Triangles naming a vertex the model does not have are
// left out.
function triangleGeometry(model, colors) {
  const { positions, triangleIndices, vertexCount } = model;
  const corner = new Float32Array(9 * model.triangleCount);
  const shade = new Float32Array(9 * model.triangleCount);
  let n = 0;
  for (let t = 0; t < model.triangleCount; t++) {
    const a = triangleIndices[3 * t];
    const b = triangleIndices[3 * t + 1];
    const c = triangleIndices[3 * t + 2];
    if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
    const rgb = colors[t];
    const r = ((rgb >> 16) & 255) / 255;
    const g = ((rgb >> 8) & 255) / 255;
    const bl = (rgb & 255) / 255;
    for (const v of [a, b, c]) {
      corner[n] = positions[3 * v];
      corner[n + 1] = positions[3 * v + 1];
      corner[n + 2] = positions[3 * v + 2];
      shade[n] = r;
      shade[n + 1] = g;
      shade[n + 2] = bl;
      n += 3;
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(corner.subarray(0, n), 3));
  geometry.setAttribute("color", new THREE.BufferAttribute(shade.subarray(0, n), 3));
  return geometry;
}

async function defaultLoader(backend, source, part) {
  if (source === "reference") return modelFromRuntime(await backend.CacheGetReferenceModel(part.modelId));
  return parseModel(base64ToBytes(await backend.CacheFetchModelRawBase64(part.modelId)));
}

/**
 * Options: `backend` (the bridge's App, or null), `loadModel(part)` (an
 * async loader used instead of the backend), `view` (a direction of
 * VIEW_DIRECTIONS), `grid`, `wireframe`, `points`, `shaded`, `spin` (bools)
 * and `colorMode` ("model", "priority" or "skin").
 */
export function createModelPreview(container, options = {}) {
  const settings = { view: "perspective", grid: true, wireframe: false, points: false, shaded: false, spin: false, colorMode: "model", ...options };
  const root = document.createElement("div");
  root.className = "model-preview";
  root.style.cssText = "position:relative;width:100%;height:100%;min-height:160px;overflow:hidden";
  const canvas = document.createElement("canvas");
  canvas.style.cssText = "display:block;width:100%;height:100%;touch-action:none";
  const status = document.createElement("div");
  status.className = "model-preview__status";
  status.setAttribute("role", "status");
  status.style.cssText = "position:absolute;inset:0;display:flex;align-items:center;justify-content:center;pointer-events:none";
  const counts = document.createElement("div");
  counts.className = "model-preview__counts";
  counts.style.cssText = "position:absolute;left:8px;bottom:6px;font-size:12px;opacity:.75;pointer-events:none";
  root.append(canvas, status, counts);
  container.replaceChildren(root);

  const setState = (state, text = "") => {
    container.dataset.state = state;
    status.textContent = text;
    status.hidden = !text;
  };

  if (!webglAvailable()) {
    setState("no-webgl", TEXTS.noWebgl);
    return inertPreview(container, settings);
  }

  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: Boolean(options.preserveDrawingBuffer) });
  } catch {
    setState("no-webgl", TEXTS.noWebgl);
    return inertPreview(container, settings);
  }
  // Corner colours are the game's RGB / 255, shown as they are.
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x000000, 0);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(FIELD_OF_VIEW, 1, 1, 100000);
  scene.add(new THREE.AmbientLight(0xffffff, 0.55));
  const sun = new THREE.DirectionalLight(0xffffff, 0.9);
  sun.position.set(0.5, 1, 0.8);
  scene.add(sun);
  const grid = new THREE.GridHelper(GRID_SIZE, GRID_DIVISIONS, 0x888888, 0x555555);
  scene.add(grid);
  const group = new THREE.Group();
  scene.add(group);

  const materials = {
    flat: new THREE.MeshBasicMaterial({ vertexColors: true, side: THREE.DoubleSide }),
    shaded: new THREE.MeshLambertMaterial({ vertexColors: true, side: THREE.DoubleSide, flatShading: true }),
    wire: new THREE.MeshBasicMaterial({ color: 0x000000, wireframe: true, transparent: true, opacity: 0.35 }),
    points: new THREE.PointsMaterial({ color: 0xffffff, size: 3, sizeAttenuation: false }),
  };

  let frame = 0;
  let lastTime = 0;
  let generation = 0;
  let drawn = []; // {part, model, mesh, wire, points}
  let bounds = null;
  let firstDrawnAt = null;
  const requestRender = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  const orbit = new Orbit(camera, canvas, requestRender);

  function draw(time) {
    frame = 0;
    if (settings.spin && drawn.length) {
      group.rotation.y += lastTime ? ((time - lastTime) / 1000) * SPIN_RADIANS_PER_SECOND : 0;
      lastTime = time;
      requestRender();
    } else {
      lastTime = 0;
    }
    renderer.render(scene, camera);
    if (drawn.length && firstDrawnAt === null) {
      firstDrawnAt = performance.now();
      container.dispatchEvent(new CustomEvent("model-preview-drawn", { detail: { at: firstDrawnAt } }));
    }
  }

  function resize() {
    const width = Math.max(1, root.clientWidth);
    const height = Math.max(1, root.clientHeight);
    renderer.setSize(width, height, false);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    requestRender();
  }
  const observer = typeof ResizeObserver === "function" ? new ResizeObserver(resize) : null;
  observer?.observe(root);
  resize();

  function clearModels() {
    for (const item of drawn) {
      group.remove(item.mesh, item.wire, item.points);
      item.mesh.geometry.dispose();
      item.points.geometry.dispose();
    }
    drawn = [];
    group.rotation.y = 0;
    counts.textContent = "";
  }

  function colorsOf(model) {
    return settings.colorMode === "priority" || settings.colorMode === "skin" ? modeColors(model, settings.colorMode) : model.faceColorsRgb;
  }

  function applyToggles() {
    grid.visible = settings.grid;
    for (const item of drawn) {
      item.mesh.material = settings.shaded ? materials.shaded : materials.flat;
      item.wire.visible = settings.wireframe;
      item.points.visible = settings.points;
    }
    requestRender();
  }

  function buildPart(part, model) {
    const geometry = triangleGeometry(model, colorsOf(model));
    if (settings.shaded) geometry.computeVertexNormals();
    const mesh = new THREE.Mesh(geometry, settings.shaded ? materials.shaded : materials.flat);
    const wire = new THREE.Mesh(geometry, materials.wire);
    const pointGeometry = new THREE.BufferGeometry();
    pointGeometry.setAttribute("position", new THREE.BufferAttribute(Float32Array.from(model.positions), 3));
    const points = new THREE.Points(pointGeometry, materials.points);
    for (const object of [mesh, wire, points]) object.position.set(part.translate[0], -part.translate[1], part.translate[2]);
    group.add(mesh, wire, points);
    return { part, model, mesh, wire, points };
  }

  function placeCamera() {
    const placement = cameraPlacement(bounds, settings.view, camera.aspect);
    orbit.place(placement);
    camera.near = Math.max(0.5, placement.minDistance / 20);
    camera.far = placement.maxDistance + 4 * placement.radius;
    camera.updateProjectionMatrix();
    // The floor sits under the models (file y points down, so its largest y is the lowest point).
    grid.position.set(placement.target[0], bounds ? -bounds[4] : 0, placement.target[2]);
  }

  async function show(input) {
    const mine = ++generation;
    clearModels();
    firstDrawnAt = null;
    const parts = previewParts(input ?? {});
    if (parts.length === 0) return setState("empty", TEXTS.noModel);
    const loader = options.loadModel ?? (options.backend ? (part) => defaultLoader(options.backend, input?.source, part) : null);
    if (!loader) return setState("no-backend", TEXTS.noBackend);
    setState("loading", parts.length === 1 ? TEXTS.loadingOne : TEXTS.loadingMany(parts.length));
    const results = await Promise.allSettled(parts.map((part) => loader(part)));
    if (mine !== generation) return; // a newer show() took over
    let failure = null;
    let skipped = 0;
    for (let i = 0; i < parts.length; i++) {
      const result = results[i];
      const model = result.status === "fulfilled" ? result.value : null;
      if (result.status === "rejected") failure ??= reasonOf(result.reason);
      // Empty models, and models whose numbers are not numbers, are counted as skipped.
      if (!drawableModel(model)) {
        skipped++;
        continue;
      }
      drawn.push(buildPart(parts[i], recolorPart(model, parts[i])));
    }
    if (drawn.length === 0) return setState("failed", failure !== null ? TEXTS.fetchFailed(failure) : TEXTS.allEmpty);
    bounds = unionBounds(drawn.map(({ model, part }) => ({ bounds: model.bounds, translate: part.translate })));
    counts.textContent = countsText({
      parts: drawn.length,
      vertices: drawn.reduce((sum, item) => sum + item.model.vertexCount, 0),
      triangles: drawn.reduce((sum, item) => sum + item.model.triangleCount, 0),
      skipped,
    });
    placeCamera();
    applyToggles();
    setState("drawn");
  }

  function rebuildColors() {
    for (const item of drawn) {
      const fresh = triangleGeometry(item.model, colorsOf(item.model));
      item.mesh.geometry.setAttribute("color", fresh.getAttribute("color"));
      fresh.dispose();
    }
    requestRender();
  }

  setState("idle");
  return {
    show,
    /** The decoded (and recoloured) models drawn now, in part order. */
    models: () => drawn.map((item) => item.model),
    /** Sets any of the options (view, grid, wireframe, points, shaded, spin, colorMode). */
    set(changes) {
      const before = { ...settings };
      Object.assign(settings, changes);
      if (settings.colorMode !== before.colorMode) rebuildColors();
      if (settings.shaded && !before.shaded) for (const item of drawn) item.mesh.geometry.computeVertexNormals();
      if (settings.view !== before.view && drawn.length) placeCamera();
      applyToggles();
    },
    settings: () => ({ ...settings }),
    /** Replaces part `index`'s vertices (preview orientation, y up), e.g. an animation frame. */
    setPositions(index, positions) {
      const item = drawn[index];
      if (!item) return;
      item.model = { ...item.model, positions };
      const fresh = triangleGeometry(item.model, colorsOf(item.model));
      item.mesh.geometry.setAttribute("position", fresh.getAttribute("position"));
      if (settings.shaded) item.mesh.geometry.computeVertexNormals();
      item.points.geometry.setAttribute("position", new THREE.BufferAttribute(Float32Array.from(positions), 3));
      fresh.dispose();
      requestRender();
    },
    camera: () => ({ position: camera.position.toArray(), target: orbit.target.slice(), distance: orbit.distance, minDistance: orbit.minDistance, maxDistance: orbit.maxDistance }),
    firstDrawnAt: () => firstDrawnAt,
    dispose() {
      generation++;
      if (frame) cancelAnimationFrame(frame);
      observer?.disconnect();
      orbit.dispose();
      clearModels();
      for (const material of Object.values(materials)) material.dispose();
      grid.geometry.dispose();
      grid.material.dispose();
      renderer.dispose();
      container.replaceChildren();
    },
  };
}

// Without WebGL the preview keeps saying so, whatever it is asked to show.
function inertPreview(container, settings) {
  return {
    show: async () => {},
    models: () => [],
    set: (changes) => Object.assign(settings, changes),
    settings: () => ({ ...settings }),
    setPositions: () => {},
    camera: () => null,
    firstDrawnAt: () => null,
    dispose: () => container.replaceChildren(),
  };
}
