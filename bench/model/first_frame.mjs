// The preview's first drawn frame of the 20 000-triangle model in headless
// Chromium against a bare three.js scene drawing the same triangles, each in
// a fresh page served from the source folder (three.js from node_modules, as
// the build embeds it). Both start with the model file's bytes in the page;
// the time runs from before the first import to a pixel read back after the
// first render (which waits for the GPU work). Prints each run, the medians
// and the ratio preview / bare.
//
//   node bench/model/first_frame.mjs [RUNS]   (default 7; CHROMIUM_PATH overrides /usr/bin/chromium)
import { readFileSync } from "node:fs";
import http from "node:http";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "@playwright/test";
import { heightField, typeThreeFile } from "./mesh.mjs";

const runs = Number(process.argv[2] ?? 7);
const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const file = typeThreeFile(heightField());

// Only the page's js/ folder and three.js's two modules are served.
function pathFor(url) {
  const path = normalize(decodeURIComponent(new URL(url, "http://x").pathname));
  if (path.startsWith("/js/vendor/three/")) return join(root, "node_modules/three/build", path.slice("/js/vendor/three/".length));
  if (path.startsWith("/js/")) return join(root, "frontend", path);
  return null;
}
const server = http.createServer((req, res) => {
  if (req.url === "/") {
    res.writeHead(200, { "Content-Type": "text/html" });
    return res.end('<!doctype html><body style="margin:0"><div id="box" style="width:800px;height:600px"></div></body>');
  }
  const path = pathFor(req.url);
  try {
    const body = readFileSync(path);
    res.writeHead(200, { "Content-Type": extname(path) === ".js" ? "text/javascript" : "application/octet-stream", "Cache-Control": "no-store" });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});

async function preview(page, bytes) {
  return page.evaluate(async (bytes) => {
    const data = Uint8Array.from(bytes);
    const start = performance.now();
    const { createModelPreview } = await import("/js/model/model_preview.js");
    const { parseModel } = await import("/js/model/model_decode.js");
    const box = document.getElementById("box");
    const drawn = new Promise((r) => box.addEventListener("model-preview-drawn", r, { once: true }));
    const view = createModelPreview(box, { loadModel: async () => parseModel(data), grid: false });
    await view.show({ modelIds: [1] });
    await drawn;
    const gl = box.querySelector("canvas").getContext("webgl2");
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    return performance.now() - start;
  }, Array.from(bytes));
}

// The anchor: the same triangles (positions and colours already laid out per
// corner, as a caller that knows the mesh would) in a scene of its own.
async function bare(page, bytes) {
  return page.evaluate(async (bytes) => {
    const data = Uint8Array.from(bytes);
    const start = performance.now();
    const THREE = await import("/js/vendor/three/three.module.js");
    const { parseModel } = await import("/js/model/model_decode.js");
    const model = parseModel(data);
    const count = model.triangleCount;
    const position = new Float32Array(9 * count);
    const color = new Float32Array(9 * count);
    for (let t = 0; t < count; t++) {
      const rgb = model.faceColorsRgb[t];
      for (let c = 0; c < 3; c++) {
        const v = model.triangleIndices[3 * t + c];
        position.set(model.positions.subarray(3 * v, 3 * v + 3), 9 * t + 3 * c);
        color.set([((rgb >> 16) & 255) / 255, ((rgb >> 8) & 255) / 255, (rgb & 255) / 255], 9 * t + 3 * c);
      }
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(position, 3));
    geometry.setAttribute("color", new THREE.BufferAttribute(color, 3));
    const box = document.getElementById("box");
    const canvas = document.createElement("canvas");
    canvas.style.cssText = "width:100%;height:100%;display:block";
    box.append(canvas);
    const renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
    renderer.setSize(box.clientWidth, box.clientHeight, false);
    const scene = new THREE.Scene();
    scene.add(new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ vertexColors: true, side: THREE.DoubleSide })));
    const camera = new THREE.PerspectiveCamera(45, box.clientWidth / box.clientHeight, 1, 100000);
    camera.position.set(1500, 1000, 1500);
    camera.lookAt(0, 0, 0);
    renderer.render(scene, camera);
    const gl = renderer.getContext();
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    return performance.now() - start;
  }, Array.from(bytes));
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const times = { preview: [], bare: [] };
try {
  for (let run = 0; run <= runs; run++) {
    const round = {};
    for (const [name, measure] of [["bare", bare], ["preview", preview]]) {
      const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
      await page.goto(origin);
      round[name] = await measure(page, file);
      await page.close();
    }
    if (run === 0) continue; // warm-up
    times.preview.push(round.preview);
    times.bare.push(round.bare);
    console.log(`run ${run}: preview ${round.preview.toFixed(1)} ms, bare three.js ${round.bare.toFixed(1)} ms`);
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`median preview ${median(times.preview).toFixed(1)} ms, bare three.js ${median(times.bare).toFixed(1)} ms`);
console.log(`ratio preview / bare: ${(median(times.preview) / median(times.bare)).toFixed(2)} (target <= 1.3)`);
