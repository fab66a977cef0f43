// The record editor of the game-data views (items, objects, sequences): the
// definition as TOML text beside its decoded fields, and Save, which sends
// the whole text and shows the stored record's size and SHA-256. An edited
// text is never dropped silently: opening another record first asks whether
// to discard the edits.
import { html, setHTML } from "../shell/dom.js";
import { errorText } from "../shell/runtime.js";
import { fieldRows, saveSummary } from "./staff_model.js";

export function fieldsTable(fields) {
  const rows = fieldRows(fields);
  if (rows.length === 0) return html`<p class="hint">No decoded fields.</p>`;
  return html`<table class="staff-fields"><tbody>${rows.map(
    ([key, value]) => html`<tr><th scope="row">${key}</th><td>${value}</td></tr>`,
  )}</tbody></table>`;
}

/**
 * `root` is an empty element. `get(id)` resolves to {id, toml, fields};
 * `save(id, toml)` to {id, size, sha256, fields}. `loaded(detail)` and
 * `saved(result)` let the view follow (preview, deploy).
 */
export function createRecordEditor(root, { noun, get, save, loaded = () => {}, saved = () => {}, textLabel = "Definition (TOML)" }) {
  const prefix = root.id || "staffRecord";
  setHTML(
    root,
    html`<div class="staff-record" data-state="empty">
      <p class="staff-record-empty hint">Choose a ${noun} from the list.</p>
      <div class="staff-record-guard hide" role="alertdialog" aria-labelledby="${prefix}-guard-text">
        <p id="${prefix}-guard-text"></p>
        <button type="button" class="button button-danger" data-guard="discard">Discard changes</button>
        <button type="button" class="button" data-guard="keep">Keep editing</button>
      </div>
      <div class="staff-record-body">
        <div class="staff-record-head">
          <h2 class="card-title staff-record-title"></h2>
          <span class="pill pill-warning staff-record-dirty hide">Unsaved</span>
          <button type="button" class="button button-primary staff-record-save" data-shortcut="save" aria-keyshortcuts="Control+S" disabled>Save</button>
        </div>
        <p class="staff-record-status status-line" role="status" aria-live="polite"></p>
        <dl class="staff-record-stored hide">
          <dt>Stored size</dt><dd class="staff-record-size"></dd>
          <dt>SHA-256</dt><dd class="staff-record-sha"></dd>
        </dl>
        <div class="staff-record-columns">
          <div class="staff-record-text">
            <label class="field-label" for="${prefix}-toml">${textLabel}</label>
            <textarea class="textarea staff-record-toml" id="${prefix}-toml" spellcheck="false" autocomplete="off"></textarea>
          </div>
          <div class="staff-record-fields">
            <p class="field-label">Decoded fields</p>
            <div class="staff-record-table"></div>
          </div>
        </div>
      </div>
    </div>`,
  );
  const box = root.querySelector(".staff-record");
  const guard = root.querySelector(".staff-record-guard");
  const title = root.querySelector(".staff-record-title");
  const dirtyPill = root.querySelector(".staff-record-dirty");
  const saveButton = root.querySelector(".staff-record-save");
  const status = root.querySelector(".staff-record-status");
  const stored = root.querySelector(".staff-record-stored");
  const text = root.querySelector(".staff-record-toml");
  const table = root.querySelector(".staff-record-table");
  const state = { id: null, original: "", busy: false, generation: 0, pendingGuard: null };

  const isDirty = () => state.id !== null && text.value !== state.original;
  function paintDirty() {
    const dirty = isDirty();
    dirtyPill.classList.toggle("hide", !dirty);
    saveButton.disabled = state.busy || !dirty;
  }
  function setStatus(message, failed = false) {
    status.textContent = message;
    status.classList.toggle("error-line", failed);
  }

  function askDiscard() {
    guard.querySelector("p").textContent = `You have unsaved changes to ${noun} ${state.id}.`;
    guard.classList.remove("hide");
    guard.querySelector('[data-guard="keep"]').focus();
    return new Promise((resolve) => {
      state.pendingGuard = resolve;
    });
  }
  guard.addEventListener("click", (event) => {
    const choice = event.target.closest("[data-guard]")?.dataset.guard;
    if (!choice || !state.pendingGuard) return;
    guard.classList.add("hide");
    const resolve = state.pendingGuard;
    state.pendingGuard = null;
    resolve(choice === "discard");
    if (choice === "keep") text.focus();
  });

  async function open(id) {
    if (state.pendingGuard) return false;
    if (isDirty() && id !== state.id && !(await askDiscard())) return false;
    const generation = ++state.generation;
    box.dataset.state = "loading";
    setStatus("Loading…");
    stored.classList.add("hide");
    try {
      const detail = await get(id);
      if (generation !== state.generation) return false;
      state.id = detail?.id ?? id;
      state.original = String(detail?.toml ?? "");
      text.value = state.original;
      title.textContent = `${noun[0].toUpperCase()}${noun.slice(1)} ${state.id}`;
      setHTML(table, fieldsTable(detail?.fields));
      box.dataset.state = "ready";
      setStatus("");
      paintDirty();
      loaded(detail);
      return true;
    } catch (error) {
      if (generation !== state.generation) return false;
      state.id = null;
      box.dataset.state = "failed";
      setStatus(errorText(error), true);
      paintDirty();
      return true;
    }
  }

  async function doSave() {
    if (state.busy || !isDirty()) return;
    const id = state.id;
    const toml = text.value;
    state.busy = true;
    paintDirty();
    setStatus("Saving…");
    try {
      const result = await save(id, toml);
      if (id !== state.id) return;
      state.original = toml;
      const summary = saveSummary(result);
      root.querySelector(".staff-record-size").textContent = summary.size;
      root.querySelector(".staff-record-sha").textContent = summary.sha256;
      stored.classList.remove("hide");
      setHTML(table, fieldsTable(result?.fields));
      setStatus(`Saved ${noun} ${id} to staging.`);
      saved(result);
    } catch (error) {
      setStatus(errorText(error), true);
    } finally {
      state.busy = false;
      paintDirty();
    }
  }

  // Ctrl+S reaches doSave through the Save button (shortcuts.js).
  text.addEventListener("input", paintDirty);
  saveButton.addEventListener("click", doSave);

  return {
    open,
    isDirty,
    currentId: () => state.id,
    /** The text in the editor, edited or not. */
    text: () => text.value,
    /** Replaces the text as an edit of the user's (Save stores it). */
    setText(value) {
      if (state.id === null) return;
      text.value = value;
      paintDirty();
    },
  };
}
