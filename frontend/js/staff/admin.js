// The Admin view: the game server's state (asked again every 5 s while the
// view is shown) and the service's statistics cards. A card whose call
// failed reads "Unavailable"; the failure's text is shown below the cards.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { serverStatusWord, statsCards, uptimeText, utcTimeText, UNAVAILABLE } from "./admin_model.js";
import { POLL_MS, createPoller } from "./server_model.js";
import { followVisibility } from "./server_visibility.js";
import { registerStaffView } from "./shortcuts.js";

const VIEW = "admin";
const ad = { stateError: "", statsError: "", sync: () => {} };

const poller = createPoller(async (token) => {
  await readState(() => poller.isCurrent(token));
}, POLL_MS);

function paintStatus() {
  const text = [ad.stateError, ad.statsError].filter(Boolean).join(" · ");
  byId("adminStatus").textContent = text;
  byId("adminStatus").classList.toggle("error-line", Boolean(text));
}

function paintState(state) {
  const card = byId("adminServer");
  const word = serverStatusWord(state);
  card.dataset.state = word.toLowerCase();
  byId("adminServerState").textContent = word;
  const up = state?.game_server_up === true;
  byId("adminPlayers").textContent = state ? (up ? Number(state.online_players ?? 0).toLocaleString("en-US") : "0") : UNAVAILABLE;
  byId("adminUptime").textContent = state ? uptimeText(up ? state.game_uptime_s : 0) : UNAVAILABLE;
  byId("adminCdn").textContent = state ? (state.cache_cdn_up === true ? "Up" : "Down") : UNAVAILABLE;
  const at = state ? utcTimeText(state.fetched_at) : "";
  byId("adminFetched").textContent = at ? `Measured at ${at}` : "";
}

// `stats` null: the call failed; undefined: it has not answered yet.
function paintStats(stats) {
  const box = byId("adminStats");
  if (stats === undefined) box.setAttribute("aria-busy", "true");
  else box.removeAttribute("aria-busy");
  setHTML(
    box,
    html`${statsCards(stats).map(
      (card) => html`<section class="card admin-card" data-card="${card.id}" data-state="${stats === undefined ? "loading" : card.unavailable ? "unavailable" : "ok"}">
        <h2 class="card-title">${card.title}</h2>
        ${card.unavailable
          ? html`<p class="admin-unavailable">${stats === undefined ? "…" : UNAVAILABLE}</p>`
          : html`<dl class="admin-figures">${card.rows.map(([label, value]) => html`<div><dt>${label}</dt><dd>${value}</dd></div>`)}</dl>`}
      </section>`,
    )}`,
  );
}

async function readState(current = () => true) {
  const app = backend();
  if (!app) return;
  try {
    const state = await app.GetServerState();
    if (!current()) return;
    ad.stateError = "";
    paintState(state ?? {});
  } catch (error) {
    if (!current()) return;
    ad.stateError = errorText(error);
    paintState(null);
  }
  paintStatus();
}

async function readStats() {
  const app = backend();
  if (!app) return;
  try {
    const stats = await app.GetAdminStats();
    ad.statsError = "";
    paintStats(stats ?? {});
  } catch (error) {
    ad.statsError = errorText(error);
    paintStats(null);
  }
  paintStatus();
}

async function refresh() {
  const button = byId("adminRefresh");
  if (button.disabled) return;
  button.disabled = true;
  try {
    // The poll reads the state at once and then every 5 s from now.
    poller.stop();
    await Promise.all([readStats(), ad.sync()]);
  } finally {
    button.disabled = false;
  }
}

export function mountAdmin() {
  registerStaffView("admin");
  paintStats(undefined);
  byId("adminRefresh").addEventListener("click", refresh);
  ad.sync = followVisibility(VIEW, poller);
}

/** On the first show after a sign-in: the state (then every 5 s) and the statistics. */
export async function loadAdmin() {
  poller.stop();
  ad.sync();
  await readStats();
}
