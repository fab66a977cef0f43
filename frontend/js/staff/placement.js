// The placement editor: the list of placements with its filters, the map of
// where they stand on the live terrain, the editor of one placement (check it,
// stage a creation, an update or a deletion as a draft), and the drafts:
// preview a set of them and publish the verified plan (for holders of
// "game.cache-deploy").
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { createPlacementMap } from "./placement_canvas.js";
import {
  DEPLOY_PERMISSION,
  defaultFilters,
  draftText,
  formChanged,
  formTexts,
  gateList,
  listArguments,
  planeNumber,
  pointMatches,
  previewVerdict,
  publishText,
  readPlacementForm,
  stageArguments,
  terrainPlane,
} from "./placement_model.js";
import { runOneAction } from "./staff_action.js";
import { createStaffList } from "./staff_list.js";

const ZOOM_STEP = 1.5;
const SEARCH_DELAY_MS = 250;

// mode: "empty" (nothing open), "edit" (a live placement) or "create".
const ed = {
  mode: "empty",
  key: "",
  revision: "",
  draft: null,
  original: null,
  busy: false,
  guard: null,
  picking: false,
  filters: defaultFilters(),
  drafts: [],
  unchecked: new Set(),
  plan: null,
  mapGeneration: 0,
  mapError: "",
  terrain: { text: "", failed: false },
};
let list = null;
let map = null;

const canDeploy = () => Boolean(window.halvoUserHasPermission?.(DEPLOY_PERMISSION));

function setStatus(text, failed = false) {
  byId("placementStatus").textContent = text;
  byId("placementStatus").classList.toggle("error-line", failed);
}

function setPlanStatus(text, failed = false) {
  byId("placementPlanStatus").textContent = text;
  byId("placementPlanStatus").classList.toggle("error-line", failed);
}

function formInputs() {
  return [...byId("placementForm").querySelectorAll("[data-key]")];
}

function currentTexts() {
  const texts = {};
  for (const input of formInputs()) texts[input.dataset.key] = input.value;
  return texts;
}

function isDirty() {
  return ed.mode !== "empty" && formChanged(currentTexts(), ed.original);
}

function checkedDrafts() {
  return ed.drafts.filter((draft) => !ed.unchecked.has(draft.draft_id));
}

function paint() {
  const open = ed.mode !== "empty";
  const dirty = isDirty();
  const { invalid } = open ? readPlacementForm(currentTexts()) : { invalid: [] };
  byId("placementEditor").dataset.state = ed.mode;
  byId("placementDirty").classList.toggle("hide", !dirty);
  byId("placementValidate").disabled = ed.busy || !open;
  byId("placementStage").disabled = ed.busy || !open || invalid.length > 0 || (!dirty && ed.mode === "edit" && ed.draft?.operation !== "delete");
  byId("placementStageDelete").disabled = ed.busy || ed.mode !== "edit" || ed.draft?.operation === "delete";
  byId("placementRevert").disabled = ed.busy || !dirty;
  byId("placementPick").disabled = !open;
  byId("placementNew").disabled = ed.busy;
  for (const input of formInputs()) input.disabled = !open;
  byId("placementPreview").disabled = ed.busy || checkedDrafts().length === 0;
  const publish = byId("placementPublish");
  publish.classList.toggle("hide", !canDeploy());
  publish.disabled = ed.busy || !previewVerdict(ed.plan, canDeploy()).canPublish;
}

const run = (label, work) => runOneAction(ed, { paint, setStatus }, label, work);
const runPlan = (label, work) => runOneAction(ed, { paint, setStatus: setPlanStatus }, label, work);

// ---- The map ---------------------------------------------------------------

function createdPoints(plane) {
  return ed.drafts
    .filter((draft) => draft.operation === "create" && draft.placement)
    .map((draft) => ({ ...draft.placement, key: draft.draft_id }))
    .filter((point) => plane < 0 || Number(point.plane) === plane);
}

async function refreshMap() {
  const generation = ++ed.mapGeneration;
  const plane = planeNumber(ed.filters.plane);
  map.setPlane(terrainPlane(ed.filters));
  try {
    const reply = await backend().NpcPlacementMap(plane);
    if (generation !== ed.mapGeneration) return;
    const points = (Array.isArray(reply?.points) ? reply.points : []).filter((point) => pointMatches(point, ed.filters));
    map.setPoints(points, createdPoints(plane));
    setMapError("");
  } catch (error) {
    if (generation !== ed.mapGeneration) return;
    setMapError(errorText(error));
  }
}

async function loadCatalog() {
  try {
    const catalog = await backend().NpcPlacementUnderlay();
    map.setCatalog({ revision: catalog?.revision, regions: Array.isArray(catalog?.regions) ? catalog.regions : [] });
    return "";
  } catch (error) {
    map.setCatalog(null);
    return errorText(error);
  }
}

// The map's status line: a failure to read the catalog or the placements
// first, else what the terrain is doing (loading, hidden, a tile's failure).
function paintMapStatus() {
  const status = byId("placementMapStatus");
  const text = ed.mapError || ed.terrain.text;
  const failed = Boolean(ed.mapError) || ed.terrain.failed;
  if (status.textContent !== text) status.textContent = text;
  status.classList.toggle("error-line", failed);
  byId("placementRetry").classList.toggle("hide", !failed);
}

function setMapError(text) {
  ed.mapError = text;
  paintMapStatus();
}

function showTerrainStatus(text, failed) {
  ed.terrain = { text, failed };
  paintMapStatus();
  byId("placementScale").textContent = `${map.view.scale.toFixed(2)} px per square`;
}

// ---- The editor ------------------------------------------------------------

function fillForm(placement) {
  const texts = formTexts(placement);
  for (const input of formInputs()) {
    input.value = texts[input.dataset.key];
    input.removeAttribute("aria-invalid");
  }
  setHTML(byId("placementIssues"), html``);
}

function markerFromForm() {
  if (ed.mode === "empty") return map.setMarker(null);
  const { placement } = readPlacementForm(currentTexts());
  map.setMarker(Number.isInteger(placement.x) && Number.isInteger(placement.y) ? placement : null);
}

function setPicking(on) {
  ed.picking = on;
  byId("placementPick").setAttribute("aria-pressed", String(on));
  byId("placementPick").classList.toggle("active", on);
}

function showDraftState() {
  const pill = byId("placementDraftState");
  const text = ed.mode === "create" ? (ed.draft ? `draft ${ed.draft.draft_id} · create` : "new") : ed.draft ? `draft ${ed.draft.draft_id} · ${ed.draft.operation}` : "live";
  pill.textContent = text;
  pill.classList.toggle("hide", ed.mode === "empty");
  pill.classList.toggle("pill-warning", Boolean(ed.draft));
}

function openEditor({ mode, key = "", revision = "", draft = null, placement, title }) {
  Object.assign(ed, { mode, key, revision, draft, original: placement });
  byId("placementTitle").textContent = title;
  fillForm(placement);
  showDraftState();
  setPicking(mode === "create");
  map.setSelected(key);
  markerFromForm();
  paint();
}

function askDiscard() {
  byId("placementGuardText").textContent = `You have unsaved changes to ${ed.mode === "create" ? "the new placement" : `placement ${ed.key}`}.`;
  byId("placementGuard").classList.remove("hide");
  byId("placementGuard").querySelector('[data-guard="keep"]').focus();
  return new Promise((resolve) => (ed.guard = resolve));
}

async function mayLeave() {
  if (ed.guard) return false;
  return !isDirty() || (await askDiscard());
}

function titleOf(placement, key) {
  return `${key} · ${placement?.name || "NPC"} (${placement?.npc_id ?? "?"})`;
}

/** Opens the live placement `key` (with its draft, when it has one). */
async function openPlacement(key, { center = true } = {}) {
  if (key === ed.key && ed.mode === "edit") return true;
  if (!(await mayLeave())) return false;
  setStatus("Loading…");
  try {
    const detail = await backend().NpcPlacementGet(key);
    const draft = detail?.draft ?? null;
    const placement = draft?.placement ?? detail?.placement ?? {};
    openEditor({ mode: "edit", key, revision: detail?.revision ?? "", draft, placement, title: `Placement ${titleOf(detail?.placement, key)}` });
    if (center) map.centreOn(placement.x, placement.y);
    setStatus("");
  } catch (error) {
    setStatus(errorText(error), true);
  }
  return true;
}

async function openDraft(draft) {
  if (draft.operation !== "create") return openPlacement(draft.source_key);
  if (!(await mayLeave())) return false;
  openEditor({ mode: "create", draft, placement: draft.placement ?? {}, title: `New placement (${draft.draft_id})` });
  map.centreOn(draft.placement?.x, draft.placement?.y);
  setStatus("");
  return true;
}

async function newPlacement() {
  if (!(await mayLeave())) return;
  const { cx, cy } = map.view;
  const plane = terrainPlane(ed.filters);
  openEditor({ mode: "create", placement: { x: Math.floor(cx), y: Math.floor(cy), plane: Math.min(plane, 3), movement: "static", source: "spawn", walk_radius: 0 }, title: "New placement" });
  setStatus("Pick the square on the map, fill in the NPC, then stage the draft.");
  byId("placementForm").querySelector('[data-key="npc_id"]').focus();
}

function formPlacement() {
  const { placement, invalid } = readPlacementForm(currentTexts(), ed.mode === "edit" ? ed.original ?? {} : {});
  for (const input of formInputs()) input.setAttribute("aria-invalid", String(invalid.includes(input.dataset.key)));
  if (invalid.length) {
    setStatus(`Check ${invalid.join(", ")}.`, true);
    return null;
  }
  // The key is the service's; it is named by the source key instead.
  delete placement.key;
  return placement;
}

function showIssues(issues) {
  setHTML(
    byId("placementIssues"),
    html`${(Array.isArray(issues) ? issues : []).map((issue) => html`<li><code>${issue?.path ?? ""}</code> ${issue?.message ?? ""}</li>`)}`,
  );
}

function validate() {
  const placement = formPlacement();
  if (!placement) return;
  return run("Checking the placement…", async () => {
    const result = await backend().NpcPlacementValidate(placement, ed.mode === "edit" ? ed.key : "");
    showIssues(result?.issues);
    if (result?.ok === true) setStatus("The placement is valid.");
    else setStatus("The placement has issues.", true);
  });
}

async function staged(result, text) {
  const draft = result?.draft ?? null;
  await refreshAll();
  if (ed.mode === "create" && draft) {
    ed.draft = draft;
    byId("placementTitle").textContent = `New placement (${draft.draft_id})`;
  } else {
    ed.draft = draft;
  }
  ed.original = draft?.placement ?? ed.original;
  fillForm(ed.original ?? {});
  showDraftState();
  markerFromForm();
  setStatus(text);
}

function stage() {
  const placement = formPlacement();
  if (!placement) return;
  const operation = ed.mode === "create" ? "create" : "update";
  // A pending deletion is replaced by an update of the same draft.
  return run("Staging the draft…", async () => {
    const args = stageArguments(operation, { sourceKey: ed.key, placement, revision: ed.revision, draft: ed.draft });
    const result = await backend().NpcPlacementStage(...args);
    await staged(result, `Draft staged (${result?.draft?.draft_id ?? ""}).`);
  });
}

function stageDelete() {
  if (ed.mode !== "edit") return;
  return run("Staging the deletion…", async () => {
    const args = stageArguments("delete", { sourceKey: ed.key, revision: ed.revision, draft: ed.draft });
    const result = await backend().NpcPlacementStage(...args);
    await staged(result, `Deletion staged (${result?.draft?.draft_id ?? ""}).`);
  });
}

function revert() {
  fillForm(ed.original ?? {});
  markerFromForm();
  setStatus("");
  paint();
}

function closeEditor() {
  Object.assign(ed, { mode: "empty", key: "", revision: "", draft: null, original: null });
  byId("placementTitle").textContent = "No placement open";
  fillForm({});
  showDraftState();
  setPicking(false);
  map.setSelected("");
  map.setMarker(null);
  paint();
}

// ---- Drafts, preview, publish ---------------------------------------------

function paintDrafts() {
  byId("placementDraftCount").textContent = String(ed.drafts.length);
  byId("placementDraftsEmpty").classList.toggle("hide", ed.drafts.length > 0);
  setHTML(
    byId("placementDrafts"),
    html`${ed.drafts.map(
      (draft) => html`<li class="placement-draft" data-draft="${draft.draft_id}">
        <label class="check-inline"><input type="checkbox" data-check="${draft.draft_id}" ${ed.unchecked.has(draft.draft_id) ? html`` : html`checked`} />
          <span class="sr-only">Include ${draft.draft_id} in the plan</span></label>
        <button type="button" class="placement-draft-open" data-open="${draft.draft_id}">
          <span class="placement-draft-op op-${draft.operation}">${draft.operation}</span>
          <span class="placement-draft-text">${draftText(draft)}</span>
          <span class="placement-draft-meta">${draft.draft_id} · ${draft.actor_name ?? ""}</span>
        </button>
        <button type="button" class="button button-ghost" data-discard="${draft.draft_id}" aria-label="Discard ${draft.draft_id}">Discard</button>
      </li>`,
    )}`,
  );
}

function clearPlan() {
  ed.plan = null;
  setHTML(byId("placementGates"), html``);
  setHTML(byId("placementPlan"), html``);
}

async function refreshDrafts() {
  const reply = await backend().NpcPlacementStaging();
  ed.drafts = Array.isArray(reply?.drafts) ? reply.drafts : [];
  const ids = new Set(ed.drafts.map((draft) => draft.draft_id));
  for (const id of ed.unchecked) if (!ids.has(id)) ed.unchecked.delete(id);
  clearPlan();
  paintDrafts();
  paint();
}

async function refreshAll() {
  await Promise.all([
    refreshDrafts().catch((error) => setPlanStatus(errorText(error), true)),
    list.reload(),
  ]);
  await refreshMap();
}

function discardDraft(id) {
  const draft = ed.drafts.find((entry) => entry.draft_id === id);
  if (!draft) return;
  return runPlan(`Discarding ${id}…`, async () => {
    await backend().NpcPlacementDiscard(draft.draft_id, draft.draft_revision ?? "");
    if (ed.draft?.draft_id === id) {
      if (ed.mode === "create") closeEditor();
      else {
        const key = ed.key;
        closeEditor();
        await openPlacement(key, { center: false });
      }
    }
    await refreshAll();
    setPlanStatus(`Draft ${id} discarded.`);
  });
}

function paintPlan(preview) {
  setHTML(
    byId("placementGates"),
    html`${gateList(preview).map(
      (gate) =>
        html`<li class="staff-gate ${gate.passed ? "passed" : "failed"}" data-gate="${gate.name}"><span aria-hidden="true">${gate.passed ? "✓" : "✗"}</span> ${gate.name}<span class="sr-only">${gate.passed ? " passed" : " failed"}</span></li>`,
    )}`,
  );
  const conflicts = new Set((Array.isArray(preview?.conflicts) ? preview.conflicts : []).map((c) => c?.draft_id));
  setHTML(
    byId("placementPlan"),
    html`${(Array.isArray(preview?.changes) ? preview.changes : []).map(
      (change) =>
        html`<li class="${conflicts.has(change?.draft_id) ? "conflict" : ""}"><span class="placement-draft-op op-${change?.operation ?? ""}">${change?.operation ?? ""}</span> ${change?.draft_id ?? ""}${change?.source_key ? ` · ${change.source_key}` : ""}${conflicts.has(change?.draft_id) ? " · conflicts with the live placement" : ""}</li>`,
    )}`,
  );
}

function previewPlan() {
  const ids = checkedDrafts().map((draft) => draft.draft_id);
  if (ids.length === 0) return;
  return runPlan("Building the publication plan…", async () => {
    clearPlan();
    const preview = await backend().NpcPlacementPreview(ids);
    ed.plan = preview;
    paintPlan(preview);
    const verdict = previewVerdict(preview, canDeploy());
    setPlanStatus(verdict.text, !preview?.ok);
  });
}

function publish() {
  if (!previewVerdict(ed.plan, canDeploy()).canPublish) return;
  const token = ed.plan.plan_token;
  const planned = new Set((Array.isArray(ed.plan.changes) ? ed.plan.changes : []).map((change) => change?.draft_id));
  return runPlan("Publishing…", async () => {
    const result = await backend().NpcPlacementPublish(token, true);
    const outcome = publishText(result);
    const key = ed.mode === "edit" ? ed.key : "";
    // The open draft went live: show the placement as it is now, unless the
    // form holds edits not staged yet (those stay, to be staged again).
    if (ed.draft && planned.has(ed.draft.draft_id)) {
      if (isDirty()) {
        ed.draft = null;
        showDraftState();
      } else closeEditor();
    }
    await refreshAll();
    if (key && ed.mode === "empty") await openPlacement(key, { center: false });
    else if (key && ed.mode === "edit" && !ed.draft) {
      // Kept edits now start from the published revision.
      try {
        const detail = await backend().NpcPlacementGet(key);
        ed.revision = detail?.revision ?? "";
        ed.original = detail?.placement ?? ed.original;
        paint();
      } catch (error) {
        setStatus(errorText(error), true);
      }
    }
    setPlanStatus(outcome.text, !outcome.ok);
  });
}

// ---- Wiring ----------------------------------------------------------------

function readFilters() {
  ed.filters = {
    search: byId("placementList-search")?.value.trim() ?? "",
    plane: byId("placementPlane").value,
    movement: byId("placementMovement").value,
    source: byId("placementSource").value,
    draft: byId("placementDraftFilter").value,
  };
}

export function mountNpcPlacement() {
  map = createPlacementMap(byId("placementMap"), {
    fetchTile: (region, plane, revision) => backend().NpcPlacementUnderlayTile(region, plane, revision),
    onStatus: showTerrainStatus,
    onSelect: (point) => {
      if (ed.picking && ed.mode !== "empty") return pickSquare([Number(point.x), Number(point.y)]);
      if (String(point.key).startsWith("draft-")) {
        const draft = ed.drafts.find((entry) => entry.draft_id === point.key);
        if (draft) openDraft(draft);
      } else openPlacement(point.key, { center: false }).then((opened) => opened && list.mark(point.key));
    },
    onSquare: (square) => {
      if (ed.picking && ed.mode !== "empty") pickSquare(square);
    },
  });
  list = createStaffList(byId("placementList"), {
    label: "Placements",
    placeholder: "Search by NPC name or id",
    fetchPage: async (search, page, per) => {
      readFilters();
      const reply = await backend().NpcPlacementList(...listArguments({ ...ed.filters, search }, page, per));
      // Rows are named by the placement's key.
      return { ...reply, items: (Array.isArray(reply?.items) ? reply.items : []).map((item) => ({ ...item, id: item?.key })) };
    },
    row: (entry) =>
      html`<span class="staff-row-id">${entry.npc_id}</span><span class="staff-row-name">${entry.name || "—"}<span class="placement-row-where">${entry.x}, ${entry.y} · p${entry.plane}</span></span>${entry.drafted ? html`<span class="pill pill-warning">draft</span>` : html``}`,
    select: (entry) => openPlacement(String(entry.id)),
  });
  for (const id of ["placementPlane", "placementMovement", "placementSource", "placementDraftFilter"]) {
    byId(id).addEventListener("change", () => {
      readFilters();
      list.load();
      refreshMap();
    });
  }
  // The map follows the list's search, after the same pause in typing.
  let searchTimer = 0;
  byId("placementList-search").addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      readFilters();
      refreshMap();
    }, SEARCH_DELAY_MS);
  });
  byId("placementGuard").addEventListener("click", (event) => {
    const choice = event.target.closest("[data-guard]")?.dataset.guard;
    if (!choice || !ed.guard) return;
    byId("placementGuard").classList.add("hide");
    const resolve = ed.guard;
    ed.guard = null;
    resolve(choice === "discard");
  });
  byId("placementForm").addEventListener("input", (event) => {
    event.target.removeAttribute?.("aria-invalid");
    if (event.target.dataset?.key === "x" || event.target.dataset?.key === "y") markerFromForm();
    paint();
  });
  byId("placementForm").addEventListener("submit", (event) => event.preventDefault());
  byId("placementZoomIn").addEventListener("click", () => map.zoomBy(ZOOM_STEP));
  byId("placementZoomOut").addEventListener("click", () => map.zoomBy(1 / ZOOM_STEP));
  byId("placementFit").addEventListener("click", () => map.fit());
  // Tiles may fail because the terrain was rebuilt: the catalog is read again.
  byId("placementRetry").addEventListener("click", async () => {
    if (ed.mapError) return reload();
    const error = await loadCatalog();
    setMapError(error);
    map.retry();
  });
  byId("placementNew").addEventListener("click", newPlacement);
  byId("placementPick").addEventListener("click", () => setPicking(!ed.picking));
  byId("placementValidate").addEventListener("click", validate);
  byId("placementStage").addEventListener("click", stage);
  byId("placementStageDelete").addEventListener("click", stageDelete);
  byId("placementRevert").addEventListener("click", revert);
  byId("placementPreview").addEventListener("click", previewPlan);
  byId("placementPublish").addEventListener("click", publish);
  byId("placementDrafts").addEventListener("click", (event) => {
    const discard = event.target.closest("[data-discard]");
    if (discard) return discardDraft(discard.dataset.discard);
    const open = event.target.closest("[data-open]");
    const draft = open && ed.drafts.find((entry) => entry.draft_id === open.dataset.open);
    if (draft) openDraft(draft);
  });
  byId("placementDrafts").addEventListener("change", (event) => {
    const box = event.target.closest("[data-check]");
    if (!box) return;
    if (box.checked) ed.unchecked.delete(box.dataset.check);
    else ed.unchecked.add(box.dataset.check);
    clearPlan();
    setPlanStatus("");
    paint();
  });
  paint();
}

function pickSquare([x, y]) {
  const inputs = byId("placementForm");
  inputs.querySelector('[data-key="x"]').value = String(x);
  inputs.querySelector('[data-key="y"]').value = String(y);
  markerFromForm();
  paint();
}

async function reload() {
  const catalogError = await loadCatalog();
  await Promise.all([list.load(), refreshDrafts().catch((error) => setPlanStatus(errorText(error), true))]);
  await refreshMap();
  if (catalogError) setMapError(catalogError);
}

export function loadNpcPlacement() {
  // Runs once per sign-in: nothing of the last account's editing stays open.
  if (!ed.busy && !ed.guard) closeEditor();
  return reload();
}
