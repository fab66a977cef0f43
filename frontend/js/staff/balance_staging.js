// The staged list of a balance view: every draft of the kind that waits for
// publication, with who saved it and when, its changed fields, its status and
// a mark when it went stale. The staff member ticks up to PLAN_LIMIT of them
// and asks for one publication plan over all; the view that owns the panel
// makes the plan and publishes it, so a batch and a single definition go
// through the same gates and the same Publish.
import { html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { PLAN_LIMIT, chooseAll, chosenText, keepChosen, savedText, stagedRows, toggleChosen } from "./balance_model.js";

const CAP_TEXT = `At most ${PLAN_LIMIT} definitions go into one plan.`;
const STALE_TEXT = "Stale: the live definition changed after this draft was saved. Open it and save it again.";

function panelMarkup(p, noun) {
  return html`<div class="balance-staging" data-state="idle">
    <div class="balance-staging-tools">
      <button type="button" class="button" id="${p}StageAll">Select all</button>
      <button type="button" class="button" id="${p}StageNone">Select none</button>
      <button type="button" class="button button-ghost" id="${p}StageReload" title="Read the staged list again">Refresh</button>
      <span class="balance-staging-count" id="${p}StageCount" aria-live="polite">${chosenText(0)}</span>
    </div>
    <p class="hint balance-staging-status" id="${p}StageStatus" role="status" aria-live="polite"></p>
    <ul class="balance-staging-list" id="${p}Staging" aria-label="Staged ${noun} definitions"></ul>
    <button type="button" class="button" id="${p}StagePreview" disabled>Preview chosen</button>
  </div>`;
}

function rowMarkup(p, noun, row, chosen, full) {
  const ticked = chosen.has(row.id);
  const blocked = row.stale || (!ticked && full);
  return html`<li class="balance-staged${ticked ? " chosen" : ""}" data-id="${row.id}" data-stale="${row.stale}">
    <input type="checkbox" id="${p}Stage-${row.id}" data-id="${row.id}" ${ticked ? html`checked` : html``} ${blocked ? html`disabled` : html``}
      title="${row.stale ? STALE_TEXT : !ticked && full ? CAP_TEXT : ""}" />
    <label class="balance-staged-title" for="${p}Stage-${row.id}"><span class="staff-row-id">${row.id}</span> <span class="balance-staged-name">${row.name || "—"}</span></label>
    <span class="pill balance-status" data-status="${row.status}">${row.status}</span>
    <button type="button" class="button button-ghost balance-staged-open" data-open="${row.id}" aria-label="Open ${noun} ${row.id}">Open</button>
    <p class="balance-staged-meta">${row.actorName || "unknown"} · <time datetime="${row.savedAt}">${savedText(row.savedAt)}</time></p>
    <p class="balance-staged-fields">${row.changedFields.length ? `Changed: ${row.changedFields.join(", ")}` : "No field differs from live"}</p>
    ${row.stale ? html`<p class="balance-staged-stale">${STALE_TEXT}</p>` : html``}
  </li>`;
}

/**
 * Mounts the staged list into `${p}Stage` for `kind`. `open(id)` shows a
 * definition in the editor; `preview(ids)` asks for and shows one plan over
 * the chosen ids; `busy()` tells whether the view runs an action.
 */
export function createStagingPanel(kind, p, noun, { open, preview, busy }) {
  const $ = (suffix) => document.getElementById(`${p}${suffix}`);
  setHTML($("Stage"), panelMarkup(p, noun));
  const panel = { rows: [], chosen: new Set(), generation: 0 };

  function setStatus(text, failed = false) {
    $("StageStatus").textContent = text;
    $("StageStatus").classList.toggle("error-line", failed);
  }

  function paint() {
    const full = panel.chosen.size >= PLAN_LIMIT;
    setHTML($("Staging"), html`${panel.rows.map((row) => rowMarkup(p, noun, row, panel.chosen, full))}`);
    $("StageCount").textContent = chosenText(panel.chosen.size);
    $("StageCount").classList.toggle("full", full);
    refreshButtons();
  }

  function refreshButtons() {
    const idle = !busy();
    $("StagePreview").disabled = !idle || panel.chosen.size === 0;
    $("StageAll").disabled = !idle || panel.rows.every((row) => row.stale);
    $("StageNone").disabled = !idle || panel.chosen.size === 0;
  }

  async function load() {
    const generation = ++panel.generation;
    $("Stage").firstElementChild.dataset.state = "loading";
    try {
      const staging = await backend().HalvoDefinitionStaging(kind);
      if (generation !== panel.generation) return;
      panel.rows = stagedRows(staging);
      panel.chosen = keepChosen(panel.chosen, panel.rows);
      setStatus(panel.rows.length ? "" : `No ${noun} definition is staged.`);
      paint();
    } catch (error) {
      if (generation === panel.generation) setStatus(errorText(error), true);
    } finally {
      if (generation === panel.generation) $("Stage").firstElementChild.dataset.state = "ready";
    }
  }

  $("Staging").addEventListener("change", (event) => {
    const box = event.target.closest('input[type="checkbox"][data-id]');
    if (!box) return;
    const { chosen, refused } = toggleChosen(panel.chosen, panel.rows, Number(box.dataset.id), box.checked);
    panel.chosen = chosen;
    setStatus(refused ? CAP_TEXT : "", refused);
    paint();
    $(`Stage-${box.dataset.id}`)?.focus();
  });
  $("Staging").addEventListener("click", (event) => {
    const button = event.target.closest("[data-open]");
    if (button && !busy()) open(Number(button.dataset.open));
  });
  $("StageAll").addEventListener("click", () => {
    panel.chosen = chooseAll(panel.rows);
    const choosable = panel.rows.filter((row) => !row.stale).length;
    setStatus(choosable > PLAN_LIMIT ? `${CAP_TEXT} The first ${PLAN_LIMIT} are chosen.` : "");
    paint();
  });
  $("StageNone").addEventListener("click", () => {
    panel.chosen = new Set();
    setStatus("");
    paint();
  });
  $("StageReload").addEventListener("click", () => load());
  $("StagePreview").addEventListener("click", () => {
    if (panel.chosen.size === 0 || busy()) return;
    preview([...panel.chosen].sort((a, b) => a - b));
  });

  return { load, refreshButtons, chosen: () => [...panel.chosen] };
}
