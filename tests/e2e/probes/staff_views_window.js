// Probe of staff_views_window.test.mjs: signs in as the data tools account in
// the real window, opens model 0 in the model view and waits for its 3D
// preview, reports what the view shows and pauses for the screenshot; then
// opens the first texture in the texture editor, waits for its image on the
// editor's canvas, reports and pauses again.
const text = (id) => document.getElementById(id)?.textContent ?? "";
const visible = (element) => {
  if (!element) return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== "hidden";
};

await signInAs("data@halvo.test", "data-password");

// The model view: model 0 with its header and its 3D preview.
document.querySelector('.sidebar [data-view="model"]').click();
const modelRow = () => document.querySelector('#modelList .staff-list-row[data-id="0"]');
await until("model 0 listed", () => modelRow() !== null, 30000);
modelRow().click();
const preview = () => document.getElementById("modelPreview");
await until("the model drawn", () => preview().dataset.state === "drawn" && document.getElementById("modelDetail").dataset.state !== "loading", 30000);
// Scrolled so the preview and its control strip are on screen, as staff
// scroll to them at the window's own size: nothing may lie over them.
document.querySelector("#modelPanelClient .staff-preview-area")?.scrollIntoView({ block: "center" });
await sleep(1000);
const canvasBox = preview().querySelector("canvas")?.getBoundingClientRect();
const listBox = document.getElementById("modelList").getBoundingClientRect();
const overlap = (a, b) => Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
const controls = [...document.querySelectorAll("#modelPanelClient .preview-controls button")];
const stripBox = document.querySelector("#modelPanelClient .preview-controls")?.getBoundingClientRect();
const sizeValue = document.querySelector("#modelHeader dd")?.getBoundingClientRect();
await report({
  model: {
    preview: preview().dataset.state,
    detail: document.getElementById("modelDetail").dataset.state,
    title: text("modelTitle"),
    status: text("modelStatus"),
    counts: preview().querySelector(".model-preview__counts")?.textContent ?? "",
    header: [...document.querySelectorAll("#modelHeader dt")].map((dt) => dt.textContent),
    canvas: canvasBox ? [Math.round(canvasBox.width), Math.round(canvasBox.height)] : null,
    // Where the preview sits in the window, and how the size value ("883 bytes") is laid out.
    canvasAt: canvasBox ? [Math.round(canvasBox.left), Math.round(canvasBox.top)] : null,
    window: [window.innerWidth, window.innerHeight],
    sizeValue: sizeValue ? [Math.round(sizeValue.width), Math.round(sizeValue.height)] : null,
    overflowX: document.getElementById("main").scrollWidth > document.getElementById("main").clientWidth,
    // The preview's control strip: every control shown whole, under the canvas, inside the window.
    controls: controls.filter(visible).map((button) => button.textContent),
    controlsCut: controls.filter((button) => button.scrollWidth > button.clientWidth).map((button) => button.textContent),
    stripBelowCanvas: Boolean(stripBox && canvasBox && stripBox.top >= canvasBox.bottom),
    stripInWindow: Boolean(stripBox && stripBox.bottom <= window.innerHeight && stripBox.right <= window.innerWidth),
    // How much of the canvas the model list covers (it must not).
    listOverCanvas: canvasBox ? Math.round(overlap(listBox, canvasBox)) : null,
  },
});
await sleep(4000);

// The texture editor: the first texture of the list on the editor's canvas.
document.querySelector('.sidebar [data-view="texture"]').click();
const textureRow = () => document.querySelector("#textureList .staff-list-row");
await until("the textures listed", () => textureRow() !== null, 30000);
const first = textureRow().dataset.id;
textureRow().click();
const detail = () => document.getElementById("textureDetail");
await until(
  "the texture's image on the editor's canvas",
  () => detail().dataset.state === "ready" && /^\d+ × \d+/.test(text("textureImageInfo")) && visible(document.getElementById("textureCanvas")),
  30000,
);
await sleep(1000);
const canvas = document.getElementById("textureCanvas");
const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
let opaque = 0;
for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) opaque++;
const shown = canvas.getBoundingClientRect();
const live = document.getElementById("textureLive").getBoundingClientRect();
await report({
  texture: {
    first,
    state: detail().dataset.state,
    title: text("textureTitle"),
    status: text("textureStatus"),
    info: text("textureImageInfo"),
    canvas: [Math.round(shown.width), Math.round(shown.height)],
    liveRight: Math.round(live.right),
    mainRight: Math.round(document.getElementById("main").getBoundingClientRect().right),
    opaque,
    tools: [...document.querySelectorAll(".texture-tools [data-tool], .texture-tools [data-op]")].filter(visible).map((button) => button.dataset.tool ?? button.dataset.op),
    settings: document.querySelectorAll("#textureSettings input[data-key]").length,
    save: visible(document.getElementById("textureSave")),
    publishHidden: document.getElementById("texturePublish").classList.contains("hide"),
    overflowX: document.getElementById("main").scrollWidth > document.getElementById("main").clientWidth,
  },
});
await sleep(4000);
await runtime.call("window:quit");
