// The texture editor: texture slots with a filter, the draft image painted
// with the pixel tools, the settings (each within its min and max), and the
// draft workflow: save draft, discard, preview the publication plan, publish
// (for holders of "game.cache-deploy"), and export as PNG or JSON.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import {
  adjustBrightnessContrast,
  brush,
  createImage,
  flipHorizontal,
  flipVertical,
  floodFill,
  rotateClockwise,
  stroke,
} from "../model/texture_pixels.js";
import { createStaffList } from "./staff_list.js";
import { bytesText } from "./staff_model.js";
import { changedFromLive, rangeText, readSettings } from "./texture_model.js";
import { runOneAction } from "./staff_action.js";

const TEXTURES_PER_PAGE = 120;
const UNDO_DEPTH = 20;
const DEPLOY_PERMISSION = "game.cache-deploy";

const ed = { slot: null, detail: null, image: null, pixelsDirty: false, undo: [], plan: null, busy: false, tool: "brush", last: null, generation: 0, guard: null };
let list = null;

const canPublish = () => Boolean(window.halvoUserHasPermission?.(DEPLOY_PERMISSION));

function setStatus(text, failed = false) {
  byId("textureStatus").textContent = text;
  byId("textureStatus").classList.toggle("error-line", failed);
}

function settingsTexts() {
  const texts = {};
  for (const input of byId("textureSettings").querySelectorAll("input[data-key]")) texts[input.dataset.key] = input.value;
  return texts;
}

function currentSettings() {
  return readSettings(ed.detail?.schema, settingsTexts(), ed.detail?.fields);
}

function isDirty() {
  if (!ed.detail) return false;
  if (ed.pixelsDirty) return true;
  const { values, invalid } = currentSettings();
  return invalid.length > 0 || changedFromLive(values, ed.detail.fields).length > 0;
}

function paintButtons() {
  const loaded = Boolean(ed.detail);
  const dirty = isDirty();
  const { invalid } = loaded ? currentSettings() : { invalid: [] };
  byId("textureDirty").classList.toggle("hide", !dirty);
  byId("textureSave").disabled = ed.busy || !dirty || invalid.length > 0;
  byId("textureDiscard").disabled = ed.busy || !loaded || ed.detail.draft_status === "live";
  byId("texturePreview").disabled = ed.busy || !loaded || dirty || ed.detail.draft_status === "live";
  const publish = byId("texturePublish");
  publish.classList.toggle("hide", !canPublish());
  publish.disabled = ed.busy || !canPublish() || !ed.plan?.plan_token || dirty;
  byId("textureExportPng").disabled = ed.busy || !ed.image;
  byId("textureExportJson").disabled = ed.busy || !loaded || invalid.length > 0;
  document.querySelector('[data-op="undo"]').disabled = ed.busy || ed.undo.length === 0;
}

function drawImage() {
  const canvas = byId("textureCanvas");
  if (!ed.image) {
    canvas.getContext("2d").clearRect(0, 0, canvas.width, canvas.height);
    byId("textureImageInfo").textContent = "No image";
    return;
  }
  canvas.width = ed.image.width;
  canvas.height = ed.image.height;
  canvas.getContext("2d").putImageData(new ImageData(Uint8ClampedArray.from(ed.image.data), ed.image.width, ed.image.height), 0, 0);
  const info = ed.detail?.image;
  byId("textureImageInfo").textContent = `${ed.image.width} × ${ed.image.height}${info && !ed.pixelsDirty ? ` · ${info.format} · ${bytesText(info.bytes)}` : " · edited"}`;
}

function pngDataURL() {
  return byId("textureCanvas").toDataURL("image/png");
}

async function imageFromDataURL(url) {
  const picture = new Image();
  picture.src = url;
  await picture.decode();
  const canvas = document.createElement("canvas");
  canvas.width = picture.naturalWidth;
  canvas.height = picture.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(picture, 0, 0);
  const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
  return createImage(canvas.width, canvas.height, Uint8ClampedArray.from(data));
}

function paintSettings() {
  const detail = ed.detail;
  setHTML(
    byId("textureSettings"),
    html`${(detail.schema ?? []).map((field) => {
      const value = detail.fields?.[field.key] ?? 0;
      const live = detail.live_fields?.[field.key];
      return html`<label title="${field.help ?? ""}" class="${live !== value ? "changed" : ""}">${field.label || field.key}
        <input class="input" data-key="${field.key}" value="${value}" inputmode="numeric" aria-describedby="textureHelp-${field.key}" />
        <span class="hint" id="textureHelp-${field.key}">${rangeText(field)}${live !== value ? ` · live ${live ?? "—"}` : ""}</span></label>`;
    })}`,
  );
}

function paintPlan(plan) {
  if (!plan) return setHTML(byId("texturePlan"), html``);
  setHTML(
    byId("texturePlan"),
    html`<p>Plan ${plan.plan_sha256 ?? ""}${plan.image_changed ? " · the image changes" : ""}</p>
      <table><thead><tr><th>File</th><th>Before</th><th>After</th><th>Bytes</th></tr></thead><tbody>${(plan.operations ?? []).map(
        (op) => html`<tr><td>${op.path}</td><td>${String(op.before ?? "").slice(0, 12)}</td><td>${String(op.after ?? "").slice(0, 12)}</td><td>${op.bytes}</td></tr>`,
      )}</tbody></table>
      ${(plan.field_changes ?? []).length ? html`<p>${(plan.field_changes ?? []).map((c) => `${c.field}: ${c.before} → ${c.after}`).join(" · ")}</p>` : html``}`,
  );
}

async function applyDetail(detail) {
  const mine = ++ed.generation;
  ed.detail = detail;
  ed.slot = detail.id;
  ed.pixelsDirty = false;
  ed.undo = [];
  ed.plan = null;
  paintPlan(null);
  byId("textureTitle").textContent = `Texture ${detail.id}${detail.name ? ` · ${detail.name}` : ""}`;
  byId("textureDraftStatus").textContent = detail.draft_status ?? "";
  byId("textureDetail").dataset.state = "ready";
  paintSettings();
  ed.image = null;
  drawImage();
  paintButtons();
  if (!detail.image) return;
  const [draft, live] = await Promise.allSettled([backend().CacheFetchTexturePng(detail.id, false), backend().CacheFetchTexturePng(detail.id, true)]);
  if (mine !== ed.generation) return;
  byId("textureLive").src = live.status === "fulfilled" ? live.value : "";
  if (draft.status === "fulfilled") {
    ed.image = await imageFromDataURL(draft.value).catch(() => null);
    if (mine !== ed.generation) return;
  } else {
    setStatus(errorText(draft.reason), true);
  }
  drawImage();
  paintButtons();
}

function askDiscard() {
  byId("textureGuardText").textContent = `You have unsaved changes to texture ${ed.slot}.`;
  byId("textureGuard").classList.remove("hide");
  byId("textureGuard").querySelector('[data-guard="keep"]').focus();
  return new Promise((resolve) => (ed.guard = resolve));
}

async function openTexture(entry) {
  if (ed.guard) return false;
  if (isDirty() && entry.id !== ed.slot && !(await askDiscard())) return false;
  byId("textureDetail").dataset.state = "loading";
  setStatus("Loading…");
  try {
    await applyDetail(await backend().CacheGetTexture(entry.id));
    setStatus("");
  } catch (error) {
    setStatus(errorText(error), true);
  }
  return true;
}

const run = (label, work) => runOneAction(ed, { paint: paintButtons, setStatus }, label, work);

// ---- Painting ----------------------------------------------------------

function paintColor() {
  if (byId("textureErase").checked) return [0, 0, 0, 0];
  const hex = byId("textureColor").value;
  return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16), 255];
}

function pixelAt(event) {
  const canvas = byId("textureCanvas");
  const box = canvas.getBoundingClientRect();
  const x = Math.floor(((event.clientX - box.left) / box.width) * canvas.width);
  const y = Math.floor(((event.clientY - box.top) / box.height) * canvas.height);
  return [Math.min(canvas.width - 1, Math.max(0, x)), Math.min(canvas.height - 1, Math.max(0, y))];
}

function remember() {
  ed.undo.push(createImage(ed.image.width, ed.image.height, Uint8ClampedArray.from(ed.image.data)));
  if (ed.undo.length > UNDO_DEPTH) ed.undo.shift();
}

function edited() {
  ed.pixelsDirty = true;
  ed.plan = null;
  paintPlan(null);
  drawImage();
  paintButtons();
}

function ensureImage() {
  ed.image ??= createImage(64, 64);
}

function onPointerDown(event) {
  if (!ed.detail || ed.busy || event.button !== 0) return;
  ensureImage();
  remember();
  const [x, y] = pixelAt(event);
  const size = Math.min(16, Math.max(1, Number(byId("textureBrushSize").value) || 1));
  if (ed.tool === "fill") floodFill(ed.image, x, y, paintColor());
  else {
    brush(ed.image, x, y, size, paintColor());
    ed.last = [x, y];
    byId("textureCanvas").setPointerCapture(event.pointerId);
  }
  edited();
}

function onPointerMove(event) {
  if (!ed.last || ed.tool !== "brush") return;
  const [x, y] = pixelAt(event);
  const size = Math.min(16, Math.max(1, Number(byId("textureBrushSize").value) || 1));
  stroke(ed.image, ed.last[0], ed.last[1], x, y, size, paintColor());
  ed.last = [x, y];
  drawImage();
}

function wholeImage(op) {
  if (!ed.detail || ed.busy) return;
  if (op === "undo") {
    if (!ed.undo.length) return;
    ed.image = ed.undo.pop();
    return edited();
  }
  if (!ed.image) return;
  try {
    const next =
      op === "flipH" ? flipHorizontal(ed.image)
      : op === "flipV" ? flipVertical(ed.image)
      : op === "rotate" ? rotateClockwise(ed.image)
      : adjustBrightnessContrast(ed.image, Number(byId("textureBrightness").value) || 0, Number(byId("textureContrast").value) || 100);
    remember();
    ed.image = next ?? ed.image;
    edited();
  } catch (error) {
    setStatus(errorText(error), true);
  }
}

// ---- Draft workflow ----------------------------------------------------

function save() {
  const { values, invalid } = currentSettings();
  if (invalid.length) return;
  return run("Saving draft…", async () => {
    const detail = await backend().CacheSaveTexture(ed.slot, ed.detail.revision, values, ed.pixelsDirty ? pngDataURL() : "");
    await applyDetail(detail);
    setStatus(`Draft saved (revision ${detail.revision}).`);
  });
}

function discard() {
  if (ed.detail?.draft_status === "live") return;
  return run("Discarding draft…", async () => {
    await applyDetail(await backend().CacheDiscardTexture(ed.slot, ed.detail.revision));
    setStatus("Draft discarded.");
  });
}

function previewPlan() {
  return run("Building the publication plan…", async () => {
    const plan = await backend().CachePreviewTexture(ed.slot, ed.detail.revision);
    ed.plan = plan;
    paintPlan(plan);
    setStatus(canPublish() ? "Plan ready. Publish applies exactly this plan." : "Plan ready. Publishing needs the game.cache-deploy permission.");
  });
}

function publish() {
  if (!canPublish() || !ed.plan?.plan_token) return;
  return run("Publishing…", async () => {
    const result = await backend().CachePublishTexture(ed.slot, ed.plan.plan_token);
    if (result?.detail) await applyDetail(result.detail);
    setStatus(result?.published ? `Published ${(result.files ?? []).length} file(s); backup ${result.backup ?? ""}.` : "Nothing was published.", !result?.published);
  });
}

function exportAs(format) {
  return run("Exporting…", async () => {
    const data = format === "png" ? pngDataURL() : JSON.stringify({ id: ed.slot, fields: currentSettings().values }, null, 2);
    const path = await backend().CacheExportTexture(ed.slot, format, data);
    setStatus(path ? `Exported to ${path}.` : "Export cancelled.");
  });
}

export function mountTexture() {
  list = createStaffList(byId("textureList"), {
    label: "Textures",
    fetchPage: (search, page) => backend().CacheBrowseTextures(search, byId("textureFilter").value, page, TEXTURES_PER_PAGE),
    row: (entry) =>
      html`<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.name || "—"}</span>${entry.draft_status && entry.draft_status !== "live" ? html`<span class="pill pill-warning">${entry.draft_status}</span>` : html``}`,
    select: openTexture,
  });
  byId("textureFilter").addEventListener("change", () => list.load());
  byId("textureGuard").addEventListener("click", (event) => {
    const choice = event.target.closest("[data-guard]")?.dataset.guard;
    if (!choice || !ed.guard) return;
    byId("textureGuard").classList.add("hide");
    const resolve = ed.guard;
    ed.guard = null;
    resolve(choice === "discard");
  });
  const canvas = byId("textureCanvas");
  canvas.addEventListener("pointerdown", onPointerDown);
  canvas.addEventListener("pointermove", onPointerMove);
  const stop = () => {
    if (ed.last) edited();
    ed.last = null;
  };
  canvas.addEventListener("pointerup", stop);
  canvas.addEventListener("pointercancel", stop);
  for (const button of document.querySelectorAll(".texture-tools [data-tool]")) {
    button.addEventListener("click", () => {
      ed.tool = button.dataset.tool;
      for (const other of document.querySelectorAll(".texture-tools [data-tool]")) {
        other.classList.toggle("active", other === button);
        other.setAttribute("aria-pressed", String(other === button));
      }
    });
  }
  for (const button of document.querySelectorAll(".texture-tools [data-op]")) button.addEventListener("click", () => wholeImage(button.dataset.op));
  byId("textureSettings").addEventListener("input", (event) => {
    const input = event.target.closest("input[data-key]");
    if (!input) return;
    const field = (ed.detail?.schema ?? []).find((item) => item.key === input.dataset.key);
    const { invalid } = readSettings([field], { [field.key]: input.value }, {});
    input.setAttribute("aria-invalid", String(invalid.length > 0));
    ed.plan = null;
    paintPlan(null);
    paintButtons();
  });
  byId("textureSave").addEventListener("click", save);
  byId("textureDiscard").addEventListener("click", discard);
  byId("texturePreview").addEventListener("click", previewPlan);
  byId("texturePublish").addEventListener("click", publish);
  byId("textureExportPng").addEventListener("click", () => exportAs("png"));
  byId("textureExportJson").addEventListener("click", () => exportAs("json"));
}

export function loadTexture() {
  return list?.load();
}
