// The support tickets' shared half: the view's state, the player's ticket
// records, the ticket list and the sidebar's Support badge (tickets waiting
// for the player), which the dashboard keeps fresh without loading the
// ticket form and conversation (support.js).
import { byId, html, setHTML, show } from "../shell/dom.js";
import { backend, state } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";

// The badge follows staff replies without every launcher asking the service
// more than once every two minutes.
const REFRESH_MS = 120_000;
const AWAITING_STATUS = /^(?:awaiting|waiting|pending)[ _-]?(?:on[ _-]?)?(?:player|user|customer|reply|response)$|^answered$/i;

export const ui = {
  wired: false,
  tickets: [],
  mode: "new", // "new" or "ticket"
  reference: "",
  ticket: null,
  busy: false,
  draft: null,
  reply: { requestId: "", body: "" },
  replyShots: [],
  listSeq: 0,
  ticketSeq: 0,
};

export function newDraft() {
  return { requestId: "", ticketId: "", shots: [] };
}
ui.draft = newDraft();

// --- Ticket records ---------------------------------------------------------

function ticketList(result) {
  const data = result?.tickets?.data ?? result?.tickets ?? result?.data ?? result;
  return Array.isArray(data) ? data.filter((t) => t && typeof t === "object") : [];
}

function awaitsPlayer(ticket) {
  return Number(ticket.unread) > 0 || AWAITING_STATUS.test(String(ticket.status ?? ""));
}

export function isClosed(status) {
  return status === "closed" || status === "merged";
}

export function statusLabel(status) {
  const text = String(status || "open").replace(/[_-]+/g, " ");
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function statusClass(status) {
  const s = String(status ?? "");
  if (isClosed(s)) return "pill support-pill-closed";
  if (AWAITING_STATUS.test(s)) return "pill pill-warning";
  if (/^(resolved|solved)$/i.test(s)) return "pill pill-success";
  return "pill";
}

function timeOf(value) {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function agoText(value) {
  const date = timeOf(value);
  if (!date) return "";
  const seconds = (Date.now() - date.getTime()) / 1000;
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  if (seconds < 172800) return "yesterday";
  return date.toLocaleDateString();
}

export function stampText(value) {
  const date = timeOf(value);
  return date ? date.toLocaleString([], { dateStyle: "medium", timeStyle: "short" }) : "";
}

// --- The list and the badge ---------------------------------------------

export function updateBadge() {
  const badge = byId("supportBadge");
  if (!badge) return;
  const count = state.user ? Math.min(99, ui.tickets.filter(awaitsPlayer).length) : 0;
  badge.textContent = String(count);
  badge.classList.toggle("hide", count === 0);
}

export function renderList() {
  const list = byId("supportTickets");
  if (!list) return;
  list.removeAttribute("aria-busy");
  if (ui.tickets.length === 0) {
    setHTML(list, html`<li class="empty-state support-empty">No tickets yet. Your tickets and staff replies appear here.</li>`);
    return;
  }
  setHTML(
    list,
    html`${ui.tickets.map((ticket) => {
      const active = ui.mode === "ticket" && ticket.reference === ui.reference;
      const unread = Number(ticket.unread) > 0 ? Number(ticket.unread) : 0;
      const awaiting = awaitsPlayer(ticket);
      return html`<li>
        <button type="button" class="support-ticket${active ? " active" : ""}${awaiting ? " awaiting" : ""}"
          data-ticket="${ticket.reference}" ${active ? html`aria-current="true"` : ""}>
          <span class="support-ticket-top">
            <span class="support-ticket-subject">${ticket.subject || "(no subject)"}</span>
            ${unread ? html`<span class="support-unread" title="Unread replies">${unread} new</span>` : ""}
          </span>
          <span class="support-ticket-bottom">
            <span class="${statusClass(ticket.status)}">${statusLabel(ticket.status)}</span>
            ${awaiting && !unread ? html`<span class="support-awaiting">Your turn</span>` : ""}
            <span class="support-ticket-ref mono">${ticket.reference}</span>
            <span class="support-ticket-time" title="${stampText(ticket.updated_at)}">${agoText(ticket.updated_at)}</span>
          </span>
        </button>
      </li>`;
    })}`,
  );
}

/** Reads the ticket list; updates the badge always and the list when built. */
export async function refreshTickets({ quiet = false } = {}) {
  const app = backend();
  if (!app || !state.user) return;
  const seq = ++ui.listSeq;
  try {
    const result = await app.GetSupportTickets();
    if (seq !== ui.listSeq) return;
    ui.tickets = ticketList(result).sort(
      (a, b) => (timeOf(b.updated_at)?.getTime() ?? 0) - (timeOf(a.updated_at)?.getTime() ?? 0),
    );
    show(byId("supportListError"), false);
    renderList();
  } catch (error) {
    if (seq !== ui.listSeq) return;
    if (!quiet) {
      const line = byId("supportListError");
      if (line) line.textContent = errorText(error) || "Could not load your tickets.";
      show(line, true);
      if (!ui.tickets.length) renderList();
    }
  }
  updateBadge();
}

let badgeStarted = false;

/** Keeps the Support badge fresh while the dashboard shows (called when the sidebar is built). */
export function startSupportBadge() {
  if (badgeStarted) return;
  badgeStarted = true;
  window.addEventListener("halvo:authority-change", () => {
    forgetUser();
    if (state.user) refreshTickets({ quiet: true });
  });
  setInterval(() => {
    if (document.body.dataset.pane === "dashboard" && state.user) refreshTickets({ quiet: true });
  }, REFRESH_MS);
  if (state.user) refreshTickets({ quiet: true });
}

function forgetUser() {
  ui.tickets = [];
  ui.ticket = null;
  ui.reference = "";
  ui.mode = "new";
  ui.draft = newDraft();
  ui.replyShots = [];
  ui.reply = { requestId: "", body: "" };
  updateBadge();
  if (ui.wired) viewReset();
}

// The view's own reset (its form and panes), set by support.js once it is wired.
let viewReset = () => {};

/** support.js hands over how its form and panes go back to a new ticket. */
export function setViewReset(reset) {
  viewReset = reset;
}
