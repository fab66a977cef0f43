// Probe of model_preview.test.mjs: in the real window's page, once start-up
// has finished, imports the 3D preview, draws `sample` (a model file in
// Base64, set by the test) and reports what WebGL the page has and what the
// preview shows.
const frames = (n) => new Promise((resolve) => {
  const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
  step();
});

const waitStart = Date.now();
while (document.body.dataset.ready !== "true" && Date.now() - waitStart < 30000) await new Promise((r) => setTimeout(r, 100));

const context = document.createElement("canvas").getContext("webgl2");
await report({ webgl2: Boolean(context) });

const box = document.createElement("div");
box.style.cssText = "position:fixed;left:0;top:0;width:400px;height:300px;z-index:99999;background:#000";
document.body.append(box);
const { createModelPreview } = await import("/js/model/model_preview.js");
const { base64ToBytes, parseModel } = await import("/js/model/model_decode.js");
const preview = createModelPreview(box, { loadModel: async () => parseModel(base64ToBytes(sample)), preserveDrawingBuffer: true });
preview.set({ view: "front" });
await preview.show({ modelIds: [1] });
await frames(2);

let centre = null;
const canvas = box.querySelector("canvas");
if (canvas && box.dataset.state === "drawn") {
  const copy = document.createElement("canvas");
  copy.width = canvas.width;
  copy.height = canvas.height;
  const copyContext = copy.getContext("2d");
  copyContext.drawImage(canvas, 0, 0);
  const [r, g, b] = copyContext.getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data;
  centre = (r << 16) | (g << 8) | b;
}
await report({
  preview: {
    state: box.dataset.state,
    status: box.querySelector(".model-preview__status")?.textContent ?? "",
    counts: box.querySelector(".model-preview__counts")?.textContent ?? "",
    centre,
  },
});
