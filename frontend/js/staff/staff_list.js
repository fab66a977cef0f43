// The list column of the game-data views: a search box, one page of rows
// (200 at a time) and paging buttons. Rows are buttons; the list is one Tab
// stop (the row last moved to), and the arrow keys, Home, End, PageUp and
// PageDown move through it, Enter opening the row as a click does, so
// through the view's own "unsaved changes" question. A reply that arrives
// after a newer request is dropped, so typing fast never shows an older
// search. Creating a list makes its view answer the staff shortcuts.
import { html, setHTML } from "../shell/dom.js";
import { errorText } from "../shell/runtime.js";
import { listMove } from "./shortcut_keys.js";
import { registerStaffView, viewOf } from "./shortcuts.js";
import { PER_PAGE, pageCount, pagingText } from "./staff_model.js";

const SEARCH_DELAY_MS = 250;

/**
 * `root` is an empty element; `fetchPage(search, page, per)` resolves to a
 * paged list ({total, page, per, items}); `row(entry)` gives a row's inner
 * markup (html`…`); `select(entry)` runs when a row is chosen and may
 * resolve to false to keep the current selection.
 */
export function createStaffList(root, { label, placeholder = "Search by name or id", fetchPage, row, select }) {
  const id = root.id || "staffList";
  setHTML(
    root,
    html`<div class="staff-list">
      <label class="sr-only" for="${id}-search">${label}</label>
      <input class="input staff-list-search" id="${id}-search" type="search" placeholder="${placeholder}" autocomplete="off" spellcheck="false" />
      <p class="staff-list-status" role="status" aria-live="polite"></p>
      <ul class="staff-list-rows" role="list" aria-label="${label}"></ul>
      <div class="staff-list-paging">
        <button type="button" class="button button-ghost" data-page="prev" aria-label="Previous page">‹</button>
        <span class="staff-list-page"></span>
        <button type="button" class="button button-ghost" data-page="next" aria-label="Next page">›</button>
      </div>
    </div>`,
  );
  const search = root.querySelector(".staff-list-search");
  const status = root.querySelector(".staff-list-status");
  const rows = root.querySelector(".staff-list-rows");
  const pageText = root.querySelector(".staff-list-page");
  const prev = root.querySelector('[data-page="prev"]');
  const next = root.querySelector('[data-page="next"]');
  const state = { search: "", page: 1, total: 0, per: PER_PAGE, items: [], selected: null, generation: 0, current: null };
  let timer = 0;
  registerStaffView(viewOf(root));

  // The row Tab lands on: the one last moved to, else the chosen one, else the first.
  function rove() {
    const buttons = [...rows.querySelectorAll(".staff-list-row")];
    const wanted =
      buttons.find((button) => button.dataset.id === state.current) ??
      buttons.find((button) => button.dataset.id === String(state.selected)) ??
      buttons[0];
    for (const button of buttons) button.tabIndex = button === wanted ? 0 : -1;
    return wanted ?? null;
  }

  function paint() {
    // Drawing the rows again (a reply to a search, a reload) keeps the focus
    // of someone moving through them with the keys.
    const hadFocus = rows.contains(document.activeElement);
    setHTML(
      rows,
      html`${state.items.map(
        (entry) =>
          html`<li><button type="button" class="staff-list-row${entry.id === state.selected ? " active" : ""}" data-id="${entry.id}" aria-pressed="${entry.id === state.selected}">${row(entry)}</button></li>`,
      )}`,
    );
    const wanted = rove();
    if (hadFocus) wanted?.focus();
    const pages = pageCount(state.total, state.per);
    pageText.textContent = `Page ${state.page} of ${pages}`;
    prev.disabled = state.page <= 1;
    next.disabled = state.page >= pages;
  }

  async function load() {
    const generation = ++state.generation;
    root.setAttribute("aria-busy", "true");
    status.textContent = "Loading…";
    try {
      const list = await fetchPage(state.search, state.page, PER_PAGE);
      if (generation !== state.generation) return;
      state.items = Array.isArray(list?.items) ? list.items : [];
      state.total = Number(list?.total) || 0;
      state.per = Number(list?.per) > 0 ? Number(list.per) : PER_PAGE;
      status.textContent = pagingText({ total: state.total, page: state.page, per: state.per });
      status.classList.remove("error-line");
    } catch (error) {
      if (generation !== state.generation) return;
      state.items = [];
      status.textContent = errorText(error);
      status.classList.add("error-line");
    } finally {
      if (generation === state.generation) root.removeAttribute("aria-busy");
    }
    paint();
  }

  search.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      state.search = search.value.trim();
      state.page = 1;
      load();
    }, SEARCH_DELAY_MS);
  });
  search.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown") {
      rove()?.focus();
      event.preventDefault();
    }
  });
  prev.addEventListener("click", () => {
    if (state.page > 1) (state.page--, load());
  });
  next.addEventListener("click", () => {
    state.page++;
    load();
  });
  rows.addEventListener("click", async (event) => {
    const button = event.target.closest(".staff-list-row");
    if (!button) return;
    const entry = state.items.find((item) => String(item.id) === button.dataset.id);
    if (!entry) return;
    if ((await select(entry)) === false) return;
    // Marked by id: a search reply may have drawn the rows again meanwhile.
    state.selected = entry.id;
    for (const other of rows.querySelectorAll(".staff-list-row")) {
      const on = other.dataset.id === String(entry.id);
      other.classList.toggle("active", on);
      other.setAttribute("aria-pressed", String(on));
    }
  });
  rows.addEventListener("focusin", (event) => {
    const button = event.target.closest(".staff-list-row");
    if (!button) return;
    state.current = button.dataset.id;
    rove();
  });
  rows.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
    const buttons = [...rows.querySelectorAll(".staff-list-row")];
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    const to = listMove(event.key, at, buttons.length);
    if (to === null) return;
    event.preventDefault();
    if (to === "before") search.focus();
    else buttons[to].focus();
  });

  return {
    load,
    /** Marks `id` as chosen without running `select`. */
    mark(idValue) {
      state.selected = idValue;
      paint();
    },
    reload: () => load(),
  };
}
