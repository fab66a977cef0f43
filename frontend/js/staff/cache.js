// The Client Cache Browser: the live cache's record counts (a dash where a
// count could not be read) and its version history, 30 commits at a time,
// with a revert of a single file where that is allowed.
import { byId, html, setHTML, show } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { loadRepack, mountRepack } from "./repack.js";
import { registerStaffView } from "./shortcuts.js";
import { countText, HISTORY_PER_PAGE, revertableFile } from "./staff_model.js";

const history = { entries: [], cursor: "", hasMore: false, path: "", generation: 0, busy: false };
let pathTimer = 0;

async function loadStats() {
  const counts = byId("cacheCounts");
  counts.setAttribute("aria-busy", "true");
  const stats = await backend().CacheGetStats().catch((error) => ({ error: errorText(error) }));
  for (const cell of counts.querySelectorAll("[data-count]")) {
    cell.textContent = Object.hasOwn(stats, cell.dataset.count) ? countText(stats[cell.dataset.count]) : "–";
  }
  counts.removeAttribute("aria-busy");
  byId("cacheStatsError").textContent = stats.error ?? "";
  byId("cacheStatsError").classList.toggle("error-line", Boolean(stats.error));
  if (stats.source?.name) byId("cacheSource").textContent = `${stats.source.name} · ${stats.source.url ?? ""}`;
}

function entryMarkup(entry, index) {
  const file = revertableFile(entry);
  const files = Array.isArray(entry.files) ? entry.files : [];
  const more = Number(entry.file_count) - files.length;
  return html`<li class="cache-commit" data-sha="${entry.sha}">
    <div class="cache-commit-top">
      <code class="cache-commit-sha">${entry.short_sha}</code>
      <span class="cache-commit-subject">${entry.subject}</span>
      ${file ? html`<button type="button" class="button button-ghost cache-revert" data-index="${index}">Revert ${file}</button>` : html``}
    </div>
    <div class="cache-commit-meta">${entry.author_name} · ${entry.when}</div>
    <div class="cache-commit-files">${files.join(", ")}${more > 0 ? ` and ${more} more` : ""}</div>
  </li>`;
}

function paintHistory() {
  setHTML(byId("cacheHistory"), html`${history.entries.map(entryMarkup)}`);
  show(byId("cacheHistoryMore"), history.hasMore);
  for (const button of document.querySelectorAll("#cacheHistory .cache-revert, #cacheHistoryMore")) button.disabled = history.busy;
}

async function loadHistory({ more = false } = {}) {
  const mine = ++history.generation;
  if (!more) {
    history.entries = [];
    history.cursor = "";
  }
  const status = byId("cacheHistoryStatus");
  status.textContent = "Loading…";
  status.classList.remove("error-line");
  try {
    const log = await backend().CacheGetVcsLog(history.path, HISTORY_PER_PAGE, more ? history.cursor : "");
    if (mine !== history.generation) return;
    history.entries = history.entries.concat(Array.isArray(log?.entries) ? log.entries : []);
    history.hasMore = log?.has_more === true && Boolean(log?.next_cursor);
    history.cursor = log?.next_cursor ?? "";
    byId("cacheHead").textContent = log?.head ? `Head ${String(log.head).slice(0, 12)}` : "";
    status.textContent = history.entries.length ? "" : "No changes.";
  } catch (error) {
    if (mine !== history.generation) return;
    status.textContent = errorText(error);
    status.classList.add("error-line");
  }
  paintHistory();
}

async function revert(index) {
  const entry = history.entries[index];
  const file = revertableFile(entry);
  if (!file || history.busy) return;
  history.busy = true;
  paintHistory();
  const status = byId("cacheHistoryStatus");
  status.textContent = `Reverting ${file} to before ${entry.short_sha}…`;
  status.classList.remove("error-line");
  try {
    const result = await backend().CacheRevertFile(entry.sha, file);
    if (result?.ok) {
      history.busy = false;
      await loadHistory();
      status.textContent = `Reverted ${file} to before ${entry.short_sha}.`;
      loadStats();
    } else {
      status.textContent = result?.error || "The revert was not made.";
      status.classList.add("error-line");
    }
  } catch (error) {
    status.textContent = errorText(error);
    status.classList.add("error-line");
  } finally {
    history.busy = false;
    paintHistory();
  }
}

export function mountCache() {
  registerStaffView("cache");
  mountRepack();
  byId("cacheRefresh").addEventListener("click", () => {
    loadStats();
    loadHistory();
  });
  byId("cacheHistoryMore").addEventListener("click", () => loadHistory({ more: true }));
  byId("cacheHistory").addEventListener("click", (event) => {
    const button = event.target.closest(".cache-revert");
    if (button) revert(Number(button.dataset.index));
  });
  byId("cacheHistoryPath").addEventListener("input", (event) => {
    clearTimeout(pathTimer);
    pathTimer = setTimeout(() => {
      history.path = event.target.value.trim();
      loadHistory();
    }, 300);
  });
}

export function loadCache() {
  return Promise.all([loadStats(), loadHistory(), loadRepack()]);
}
