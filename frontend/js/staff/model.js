// The model view: model files of the client cache, each with its size and
// the header the service reads from it, and a 3D preview beside.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { createStaffList } from "./staff_list.js";
import { mountPreview } from "./staff_preview.js";
import { mountReference } from "./reference.js";
import { bytesText, trailerRows } from "./staff_model.js";

let list = null;
let kort = null;
let preview = null;
let generation = 0;

async function openModel(entry) {
  const current = ++generation;
  const detail = byId("modelDetail");
  detail.dataset.state = "loading";
  byId("modelTitle").textContent = `Model ${entry.id}${entry.name ? ` · ${entry.name}` : ""}`;
  byId("modelStatus").textContent = "Loading…";
  byId("modelStatus").classList.remove("error-line");
  preview.show({ modelIds: [entry.id] });
  try {
    const model = await backend().CacheGetModel(entry.id);
    if (current !== generation) return;
    const rows = [["Size", bytesText(model?.size)], ...trailerRows(model?.trailer)];
    setHTML(byId("modelHeader"), html`${rows.map(([label, value]) => html`<dt>${label}</dt><dd>${value}</dd>`)}`);
    byId("modelStatus").textContent = model?.trailer ? "" : "The service could not read this model's header.";
    detail.dataset.state = "ready";
  } catch (error) {
    if (current !== generation) return;
    setHTML(byId("modelHeader"), html``);
    byId("modelStatus").textContent = errorText(error);
    byId("modelStatus").classList.add("error-line");
    detail.dataset.state = "failed";
  }
}

function showTab(kortTab) {
  byId("modelPanelClient").classList.toggle("hide", kortTab);
  byId("modelPanelKort").classList.toggle("hide", !kortTab);
  for (const [id, on] of [["modelTabClient", !kortTab], ["modelTabKort", kortTab]]) {
    byId(id).classList.toggle("active", on);
    byId(id).setAttribute("aria-selected", String(on));
  }
  if (kortTab && !kort) {
    kort = mountReference();
    kort.load();
  }
}

export function mountModel() {
  byId("modelTabClient").addEventListener("click", () => showTab(false));
  byId("modelTabKort").addEventListener("click", () => showTab(true));
  preview = mountPreview(byId("modelPreview"));
  list = createStaffList(byId("modelList"), {
    label: "Models",
    fetchPage: (search, page, per) => backend().CacheListModels(search, page, per),
    row: (entry) => html`<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.name || "—"}</span>`,
    select: (entry) => openModel(entry),
  });
}

export function loadModel() {
  return list?.load();
}
