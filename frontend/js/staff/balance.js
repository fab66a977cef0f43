// The balance views of the game server's own definitions ("CFG"), one for
// items and one for NPCs: the list with search and paging, the working
// definition beside the live one with the changed fields marked, saves
// pinned to the revision the edit started from, discarding the draft, and
// publishing staged definitions through a checked plan: the one on screen,
// or up to a hundred chosen from the staged list.
//
// Edits are never dropped silently: choosing another definition asks first,
// and reloading after a conflict keeps the edited fields on top of the newer
// revision.
import { html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { runOneAction } from "./staff_action.js";
import {
  canPreview,
  changedKeys,
  definitionRows,
  fieldText,
  itemIconPath,
  onlineText,
  parseField,
  publicationOutcome,
  publicationVerdict,
  rebaseEdits,
  sameValue,
} from "./balance_model.js";
import { createStaffList } from "./staff_list.js";
import { createStagingPanel } from "./balance_staging.js";

const NOUNS = { item: "item", npc: "NPC" };
// What the publication card says before a plan is asked for.
const STATUS_HINTS = {
  live: "Nothing is staged: save a draft to publish it.",
  stale: "The live definition changed after this draft was saved: save the draft again to pin it to the current revision.",
};

function editorMarkup(p, noun) {
  return html`<div class="balance-editor" data-state="empty">
    <p class="balance-empty hint">Choose an ${noun} from the list.</p>
    <div class="staff-record-guard hide" id="${p}Guard" role="alertdialog" aria-labelledby="${p}GuardText">
      <p id="${p}GuardText"></p>
      <button type="button" class="button button-danger" data-guard="discard">Discard changes</button>
      <button type="button" class="button" data-guard="keep">Keep editing</button>
    </div>
    <div class="balance-body">
      <div class="balance-head">
        <img class="balance-icon hide" id="${p}Icon" alt="" width="36" height="32" />
        <h2 class="card-title" id="${p}Title"></h2>
        <span class="pill balance-status" id="${p}DraftStatus"></span>
        <span class="pill pill-warning hide" id="${p}Dirty">Unsaved</span>
      </div>
      <div class="balance-actions">
        <button type="button" class="button button-primary" id="${p}Save" data-shortcut="save" aria-keyshortcuts="Control+S" disabled>Save draft</button>
        <button type="button" class="button" id="${p}Undo" disabled>Undo edits</button>
        <button type="button" class="button" id="${p}Discard" disabled>Discard draft</button>
        <button type="button" class="button" id="${p}Reload" disabled>Reload</button>
      </div>
      <p class="status-line balance-status-line" id="${p}Status" role="status" aria-live="polite"></p>
      <dl class="staff-detail" id="${p}Meta"></dl>
      <table class="balance-fields">
        <thead><tr><th scope="col">Field</th><th scope="col">Working</th><th scope="col">Live</th></tr></thead>
        <tbody id="${p}Fields"></tbody>
      </table>
    </div>
  </div>`;
}

function publishMarkup(p) {
  return html`<div class="balance-publish" data-state="idle">
    <p class="hint" id="${p}Effect"></p>
    <div class="staff-deploy-actions">
      <button type="button" class="button" id="${p}Preview" disabled>Preview publication</button>
      <button type="button" class="button button-primary" id="${p}Publish" disabled>Publish</button>
    </div>
    <p class="status-line balance-status-line" id="${p}PublishStatus" role="status" aria-live="polite"></p>
    <p class="hint" id="${p}Online"></p>
    <ul class="staff-deploy-gates balance-gates" id="${p}Gates" aria-label="Publication gates"></ul>
    <div class="balance-changes" id="${p}Changes"></div>
  </div>`;
}

function inputFor(p, row) {
  const id = `${p}Field-${row.key}`;
  if (row.kind === "boolean")
    return html`<input type="checkbox" class="balance-check" id="${id}" data-key="${row.key}" ${row.value === true ? html`checked` : html``} />`;
  const numeric = row.kind === "integer" || row.kind === "number";
  return html`<input class="input balance-input${numeric ? " numeric" : ""}" id="${id}" data-key="${row.key}" value="${fieldText(row.value)}" ${numeric ? html`inputmode="numeric"` : html``} placeholder="${row.nullable ? "none" : ""}" spellcheck="false" autocomplete="off" />`;
}

/**
 * Mounts one balance view. `kind` is "item" or "npc"; `p` prefixes the
 * ids of the partial's containers (`${p}List`, `${p}Editor`, `${p}Side`).
 */
export function createBalanceView(kind, p) {
  const noun = NOUNS[kind];
  const $ = (suffix) => document.getElementById(`${p}${suffix}`);
  setHTML($("Editor"), editorMarkup(p, noun));
  setHTML($("Side"), publishMarkup(p));
  // `plan` is the last publication plan shown; `batch` tells that it was made
  // from the staged list rather than for the definition on screen.
  const ed = { detail: null, rows: [], busy: false, guard: null, plan: null, batch: false, generation: 0 };
  let staging = null;

  function setStatus(text, failed = false) {
    $("Status").textContent = text;
    $("Status").classList.toggle("error-line", failed);
  }
  function setPublishStatus(text, failed = false) {
    $("PublishStatus").textContent = text;
    $("PublishStatus").classList.toggle("error-line", failed);
  }

  /** The form read back: {definition, invalid}. */
  function readForm() {
    const definition = {};
    const invalid = [];
    for (const row of ed.rows) {
      const input = $(`Field-${row.key}`);
      if (!input) continue;
      const parsed = parseField(row, row.kind === "boolean" ? input.checked : input.value);
      if ("problem" in parsed) {
        invalid.push(row.key);
        definition[row.key] = row.value;
      } else definition[row.key] = parsed.value;
      input.setAttribute("aria-invalid", String("problem" in parsed));
      if ("problem" in parsed) input.title = `Must be ${parsed.problem}`;
      else input.removeAttribute("title");
    }
    return { definition, invalid };
  }

  function isDirty() {
    if (!ed.detail) return false;
    const { definition, invalid } = readForm();
    return invalid.length > 0 || !sameValue(definition, ed.detail.definition);
  }

  function paint() {
    const loaded = Boolean(ed.detail);
    const { definition, invalid } = loaded ? readForm() : { definition: null, invalid: [] };
    const dirty = loaded && (invalid.length > 0 || !sameValue(definition, ed.detail.definition));
    $("Dirty").classList.toggle("hide", !dirty);
    $("Save").disabled = ed.busy || !dirty || invalid.length > 0;
    $("Undo").disabled = ed.busy || !dirty;
    $("Discard").disabled = ed.busy || !loaded || dirty || !ed.detail.draft;
    $("Reload").disabled = ed.busy || !loaded;
    $("Preview").disabled = ed.busy || !canPreview(ed.detail, dirty);
    // Unsaved edits to a definition the plan covers are not in the plan: save them first.
    $("Publish").disabled = ed.busy || (dirty && planCovers(ed.detail.id)) || !publicationVerdict(ed.plan).canPublish;
    staging?.refreshButtons();
    if (!loaded) return;
    const changed = new Set(changedKeys(definition, ed.detail.liveDefinition));
    for (const row of ed.rows) {
      const tr = $("Fields").querySelector(`tr[data-key="${CSS.escape(row.key)}"]`);
      tr?.classList.toggle("changed", changed.has(row.key));
      const mark = tr?.querySelector(".balance-mark");
      if (mark) mark.textContent = changed.has(row.key) ? "changed" : "";
    }
  }

  function planCovers(id) {
    return Boolean(ed.plan) && (Array.isArray(ed.plan.ids) ? ed.plan.ids.includes(id) : !ed.batch);
  }

  function clearPlan() {
    ed.plan = null;
    ed.batch = false;
    setHTML($("Gates"), html``);
    setHTML($("Changes"), html``);
    $("Online").textContent = "";
  }

  /**
   * Shows `detail`, with `definition` (edits kept over it) in the form. A
   * plan for the definition on screen ends with it; a plan from the staged
   * list stays while definitions are only looked at (`changed` false).
   */
  function applyDetail(detail, definition = detail.definition, changed = true) {
    const keepBatch = ed.batch && !(changed && planCovers(detail.id));
    ed.detail = detail;
    ed.rows = definitionRows(definition, detail.liveDefinition);
    ed.generation++;
    if (!keepBatch) {
      clearPlan();
      setPublishStatus(STATUS_HINTS[detail.status] ?? "");
    }
    const name = detail.definition?.name ?? "";
    $("Title").textContent = `${noun[0].toUpperCase()}${noun.slice(1)} ${detail.id}${name ? ` · ${name}` : ""}`;
    $("DraftStatus").textContent = detail.status ?? "";
    $("DraftStatus").dataset.status = detail.status ?? "";
    const icon = $("Icon");
    icon.classList.toggle("hide", kind !== "item");
    if (kind === "item") icon.src = itemIconPath(detail.id);
    const draft = detail.draft;
    setHTML(
      $("Meta"),
      html`<dt>Revision</dt><dd>${detail.revision ?? ""}</dd>
        <dt>Live record</dt><dd>${detail.liveRecordRevision ?? ""}</dd>
        <dt>Sources</dt><dd>${detail.sourceRevision ?? ""} · ${(detail.sourceFiles ?? []).map((file) => file.path).join(", ")}</dd>
        ${draft ? html`<dt>Draft</dt><dd>${draft.actorName ?? ""} · ${draft.savedAt ?? ""}</dd>` : html``}`,
    );
    if (!keepBatch) $("Effect").textContent = detail.publicationEffect ?? "";
    setHTML(
      $("Fields"),
      html`${ed.rows.map(
        (row) => html`<tr data-key="${row.key}">
          <th scope="row"><label for="${p}Field-${row.key}">${row.key}</label> <span class="balance-mark"></span></th>
          <td>${inputFor(p, row)}</td>
          <td class="balance-live">${row.live === undefined ? "—" : fieldText(row.live) || "none"}</td>
        </tr>`,
      )}`,
    );
    $("Editor").firstElementChild.dataset.state = "ready";
    paint();
  }

  function askDiscard() {
    $("GuardText").textContent = `You have unsaved changes to ${noun} ${ed.detail.id}.`;
    $("Guard").classList.remove("hide");
    $("Guard").querySelector('[data-guard="keep"]').focus();
    return new Promise((resolve) => (ed.guard = resolve));
  }
  $("Guard").addEventListener("click", (event) => {
    const choice = event.target.closest("[data-guard]")?.dataset.guard;
    if (!choice || !ed.guard) return;
    $("Guard").classList.add("hide");
    const resolve = ed.guard;
    ed.guard = null;
    resolve(choice === "discard");
  });

  async function open(entry) {
    if (ed.guard || ed.busy) return false;
    if (isDirty() && entry.id !== ed.detail?.id && !(await askDiscard())) return false;
    const generation = ++ed.generation;
    $("Editor").firstElementChild.dataset.state = ed.detail ? "loading" : "empty";
    setStatus("Loading…");
    try {
      const detail = await backend().HalvoDefinitionGet(kind, entry.id);
      if (generation !== ed.generation) return false;
      applyDetail(detail, detail.definition, false);
      setStatus("");
    } catch (error) {
      if (generation !== ed.generation) return false;
      setStatus(errorText(error), true);
      if (ed.detail) $("Editor").firstElementChild.dataset.state = "ready";
    }
    return true;
  }

  const run = (label, work) => runOneAction(ed, { paint, setStatus }, label, work);

  function save() {
    const { definition, invalid } = readForm();
    if (invalid.length || !ed.detail) return;
    return run("Saving…", async () => {
      const detail = await backend().HalvoDefinitionSave(kind, ed.detail.id, definition, ed.detail.revision ?? "");
      applyDetail(detail);
      setStatus(detail.draft ? `Draft saved (revision ${detail.revision}).` : "Saved: the definition equals the live one, so no draft is kept.");
      list.reload();
      staging.load();
    });
  }

  function reload() {
    if (!ed.detail) return;
    const startedFrom = ed.detail.definition;
    const { definition: edited } = readForm();
    return run("Reloading…", async () => {
      const detail = await backend().HalvoDefinitionGet(kind, ed.detail.id);
      const { definition, kept } = rebaseEdits(startedFrom, edited, detail.definition);
      applyDetail(detail, definition);
      setStatus(kept.length ? `Reloaded revision ${detail.revision}; your edits to ${kept.join(", ")} are kept.` : `Reloaded revision ${detail.revision}.`);
    });
  }

  function discard() {
    if (!ed.detail?.draft) return;
    return run("Discarding the draft…", async () => {
      applyDetail(await backend().HalvoDefinitionDiscard(kind, ed.detail.id, ed.detail.revision ?? ""));
      setStatus("Draft discarded.");
      list.reload();
      staging.load();
    });
  }

  function undo() {
    if (!ed.detail) return;
    applyDetail(ed.detail, ed.detail.definition, false);
    setStatus("Edits undone.");
  }

  function paintPlan(plan) {
    const verdict = publicationVerdict(plan);
    $("Online").textContent = onlineText(plan.onlinePlayers);
    setHTML(
      $("Gates"),
      html`${(plan.gates ?? []).map((gate) => {
        const passed = gate?.passed === true;
        return html`<li class="staff-gate ${passed ? "passed" : "failed"}" data-gate="${gate?.name ?? ""}"><span aria-hidden="true">${passed ? "✓" : "✗"}</span> ${gate?.name ?? ""}<span class="sr-only">${passed ? " passed" : " failed"}</span>${passed ? html`` : html`<span class="balance-gate-detail">${gate?.detail ?? ""}</span>`}</li>`;
      })}`,
    );
    setHTML(
      $("Changes"),
      html`${(plan.changes ?? []).map(
        (change) => html`<p class="balance-change">${noun} ${change.id} · ${change.name ?? ""}: ${(change.changedFields ?? []).map(
          (key) => html`<span class="balance-change-field">${key} ${fieldText(change.before?.[key]) || "none"} → ${fieldText(change.after?.[key]) || "none"}</span>`,
        )}</p>`,
      )}`,
    );
    $("Effect").textContent = plan.publicationEffect ?? $("Effect").textContent;
    setPublishStatus(verdict.message, !verdict.canPublish);
  }

  /** Asks for one plan over `ids` and shows it; `batch` when they come from the staged list. */
  function previewIds(ids, batch) {
    const generation = ed.generation;
    return runOneAction(ed, { paint, setStatus: setPublishStatus }, "Checking the publication gates…", async () => {
      clearPlan();
      const plan = await backend().HalvoDefinitionPreview(kind, ids);
      // A single definition's plan belongs to it: another one opened meanwhile drops it.
      if (!batch && generation !== ed.generation) return;
      ed.plan = plan;
      ed.batch = batch;
      paintPlan(plan);
    });
  }

  function preview() {
    if (!canPreview(ed.detail, isDirty())) return;
    return previewIds([ed.detail.id], false);
  }

  function publish() {
    const plan = ed.plan;
    if (!publicationVerdict(plan).canPublish || $("Publish").disabled) return;
    return runOneAction(ed, { paint, setStatus: setPublishStatus }, "Publishing… the server switches over and is checked; this can take a few minutes.", async () => {
      clearPlan();
      const result = await backend().HalvoDefinitionPublish(plan.planToken);
      const outcome = publicationOutcome(result);
      if (outcome.ok) {
        const shown = ed.detail?.id;
        const ids = Array.isArray(result.ids) ? result.ids : Array.isArray(plan.ids) ? plan.ids : [shown];
        list.reload();
        staging.load();
        if (shown !== undefined && ids.includes(shown) && !isDirty()) applyDetail(await backend().HalvoDefinitionGet(kind, shown));
      }
      setPublishStatus(outcome.text, !outcome.ok);
    });
  }

  const list = createStaffList($("List"), {
    label: kind === "item" ? "Item definitions" : "NPC definitions",
    fetchPage: (search, page, per) => backend().HalvoDefinitionList(kind, search, page, per),
    row: (entry) =>
      html`${kind === "item" ? html`<img class="staff-row-icon balance-row-icon" src="${itemIconPath(entry.id)}" alt="" loading="lazy" width="32" height="32" />` : html``}<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.name || "—"}</span>${entry.status && entry.status !== "live" ? html`<span class="pill pill-warning" data-status="${entry.status}">${entry.status}</span>` : html``}`,
    select: open,
  });
  // An icon that does not load leaves its place empty rather than a broken image.
  $("List").addEventListener("error", (event) => event.target.classList?.add("icon-missing"), true);
  $("Icon").addEventListener("error", () => $("Icon").classList.add("icon-missing"));
  $("Icon").addEventListener("load", () => $("Icon").classList.remove("icon-missing"));

  $("Fields").addEventListener("input", () => {
    if (planCovers(ed.detail?.id)) clearPlan(), setPublishStatus("");
    paint();
  });
  $("Fields").addEventListener("change", paint);
  $("Editor").addEventListener("keydown", (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key === "s") {
      event.preventDefault();
      if (!$("Save").disabled) save();
    }
  });
  $("Save").addEventListener("click", save);
  $("Undo").addEventListener("click", undo);
  $("Discard").addEventListener("click", discard);
  $("Reload").addEventListener("click", reload);
  $("Preview").addEventListener("click", preview);
  $("Publish").addEventListener("click", publish);

  staging = createStagingPanel(kind, p, noun, {
    open: (id) => open({ id }),
    preview: (ids) => previewIds(ids, true),
    busy: () => ed.busy,
  });

  return { load: () => Promise.all([list.load(), staging.load()]), isDirty };
}
