// The Kort World (reference world) browser of the model view: reference
// objects with their models drawn from the service's ready meshes, and the
// import of one model into the game, as a new model or over an existing one.
// The import is previewed first; publishing sends only the verified plan,
// and is disabled when the slot already holds the same geometry.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { modelFromRuntime } from "../model/model_runtime.js";
import { createStaffList } from "./staff_list.js";
import { mountPreview } from "./staff_preview.js";

export const IMPORT_NOT_VALID = "Import validation did not pass.";
const MAX_MODEL_ID = 131069;

const ref = { object: null, modelId: null, plan: null, busy: false, generation: 0 };
let list = null;
let source = null;
let existing = null;
const meshes = { source: null, existing: null };

function setStatus(text, failed = false) {
  byId("kortStatus").textContent = text;
  byId("kortStatus").classList.toggle("error-line", failed);
}

function targetId() {
  const text = byId("kortTarget").value.trim();
  return /^\d+$/.test(text) && Number(text) <= MAX_MODEL_ID ? Number(text) : null;
}

function paintButtons() {
  const replace = byId("kortMode").value === "replace";
  byId("kortTargetLabel").classList.toggle("hide", !replace);
  byId("kortPreviewImport").disabled = ref.busy || ref.modelId === null || (replace && targetId() === null);
  byId("kortPublish").disabled = ref.busy || !ref.plan || ref.plan.identical === true;
}

function clearPlan() {
  ref.plan = null;
  setHTML(byId("kortPlan"), html``);
  byId("kortExistingFigure").classList.add("hide");
  paintButtons();
}

function chooseModel(id) {
  ref.modelId = id;
  for (const button of byId("kortModels").querySelectorAll("[data-model]")) {
    button.setAttribute("aria-pressed", String(Number(button.dataset.model) === id));
  }
  byId("kortSourceCaption").textContent = `Reference model ${id}`;
  clearPlan();
  setStatus("");
  source.show({ modelIds: [id], source: "reference" });
}

async function openObject(entry) {
  const mine = ++ref.generation;
  byId("kortDetail").dataset.state = "loading";
  setStatus("Loading…");
  try {
    const detail = await backend().CacheGetReferenceObject(entry.id);
    if (mine !== ref.generation) return;
    ref.object = detail;
    byId("kortTitle").textContent = `Kort object ${detail.id}${detail.fields?.name ? ` · ${detail.fields.name}` : ""}`;
    const ids = (Array.isArray(detail.fields?.modelIds) ? detail.fields.modelIds : []).filter((id) => Number.isInteger(id));
    setHTML(
      byId("kortModels"),
      ids.length
        ? html`${ids.map((id) => html`<button type="button" class="button button-ghost" data-model="${id}" aria-pressed="false">Model ${id}</button>`)}`
        : html`<span class="hint">This object has no models.</span>`,
    );
    byId("kortDetail").dataset.state = "ready";
    setStatus("");
    ref.modelId = null;
    clearPlan();
    if (ids.length) chooseModel(ids[0]);
  } catch (error) {
    if (mine !== ref.generation) return;
    byId("kortDetail").dataset.state = "failed";
    setStatus(errorText(error), true);
  }
}

async function previewImport() {
  const mode = byId("kortMode").value;
  const target = mode === "replace" ? targetId() : -1;
  ref.busy = true;
  clearPlan();
  setStatus("Verifying the import…");
  try {
    const plan = await backend().CachePreviewModelImport(ref.object.id, ref.modelId, mode, target);
    if (plan?.safe_to_publish !== true || !plan?.plan_token) {
      setStatus(IMPORT_NOT_VALID, true);
      return;
    }
    ref.plan = plan;
    setHTML(
      byId("kortPlan"),
      html`<dt>Source</dt><dd>${plan.source_name} · object ${plan.source_object_id} · model ${plan.source_model_id}</dd>
        <dt>Target</dt><dd>${plan.mode === "new" ? "new model" : "replaces model"} ${plan.target_model_id}</dd>
        <dt>SHA-256</dt><dd>${plan.sha256}</dd>`,
    );
    meshes.source = plan.mesh;
    meshes.existing = plan.existing_mesh;
    source.show({ modelIds: [plan.source_model_id], key: "source" });
    if (plan.existing_mesh) {
      byId("kortExistingFigure").classList.remove("hide");
      existing.show({ modelIds: [plan.target_model_id], key: "existing" });
    }
    setStatus(plan.identical ? `Model ${plan.target_model_id} already holds this geometry; there is nothing to publish.` : "The import is verified. Publish writes it into the game's cache.");
  } catch (error) {
    setStatus(errorText(error), true);
  } finally {
    ref.busy = false;
    paintButtons();
  }
}

async function publishImport() {
  if (!ref.plan || ref.plan.identical) return;
  ref.busy = true;
  paintButtons();
  setStatus("Publishing the import…");
  try {
    const result = await backend().CachePublishModelImport(ref.plan.plan_token);
    clearPlan();
    setStatus(result?.published ? `Imported as model ${result.target_model_id}.` : "The import was not published.", !result?.published);
  } catch (error) {
    setStatus(errorText(error), true);
  } finally {
    ref.busy = false;
    paintButtons();
  }
}

function showFetched(list) {
  if (list?.fetched_at) byId("kortFetched").textContent = `Reference cache fetched ${list.fetched_at}`;
}

export function mountReference() {
  // Both previews draw the plan's meshes once there is a plan; before that
  // the reference model comes from the service by id.
  const fromPlan = (which) => async (part) => {
    const mesh = meshes[which];
    if (ref.plan && mesh) return modelFromRuntime(mesh);
    return modelFromRuntime(await backend().CacheGetReferenceModel(part.modelId));
  };
  source = mountPreview(byId("kortSource"), { loadModel: fromPlan("source") });
  existing = mountPreview(byId("kortExisting"), { loadModel: fromPlan("existing") });
  list = createStaffList(byId("kortList"), {
    label: "Kort World objects",
    fetchPage: async (search, page, per) => {
      const result = await backend().CacheListReferenceObjects(search, page, per);
      showFetched(result);
      return result;
    },
    row: (entry) => html`<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.name || "—"}</span>`,
    select: openObject,
  });
  byId("kortModels").addEventListener("click", (event) => {
    const button = event.target.closest("[data-model]");
    if (button) chooseModel(Number(button.dataset.model));
  });
  byId("kortMode").addEventListener("change", clearPlan);
  byId("kortTarget").addEventListener("input", clearPlan);
  byId("kortPreviewImport").addEventListener("click", previewImport);
  byId("kortPublish").addEventListener("click", publishImport);
  byId("kortRefresh").addEventListener("click", async () => {
    byId("kortRefresh").disabled = true;
    try {
      showFetched(await backend().CacheRefreshReferenceObjects());
      await list.load();
    } catch (error) {
      setStatus(errorText(error), true);
    } finally {
      byId("kortRefresh").disabled = false;
    }
  });
  return list;
}
