// The Server view: the players online (asked every 5 s while the view is
// shown) with a kick and a ban per player, the maintenance switch and the
// message of the day. The buttons follow the user's permissions; the
// service checks them again on every action, so a refusal is shown as the
// text it came with.
import { byId, html, setHTML, show } from "../shell/dom.js";
import { backend, state as page } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import {
  MAINTENANCE_QUESTION,
  MOTD_QUESTION,
  REFETCH_AFTER_MS,
  banQuestion,
  banReason,
  bannedText,
  createPoller,
  onlineText,
  parseBanHours,
  positionText,
  rankMark,
} from "./server_model.js";
import { followVisibility } from "./server_visibility.js";
import { registerStaffView } from "./shortcuts.js";
import { runOneAction } from "./staff_action.js";

const VIEW = "server";
const sv = { players: [], shownKey: null, busy: false, switching: false, refetch: 0, sync: () => {} };
const may = (permission) => window.halvoUserHasPermission?.(permission) === true;

const poller = createPoller(async (token) => {
  const app = backend();
  if (!app) return;
  try {
    const players = await app.GetLivePlayers();
    if (!poller.isCurrent(token)) return;
    sv.players = Array.isArray(players) ? players : [];
    paintPlayers();
    byId("serverUpdated").textContent = `updated ${new Date().toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" })}`;
    if (byId("serverStatus").dataset.kind === "read") setStatus("");
  } catch (error) {
    if (poller.isCurrent(token)) setStatus(errorText(error), true, "read");
  }
});

function setStatus(text, failed = false, kind = "action", detail = "") {
  const status = byId("serverStatus");
  setHTML(status, detail ? html`${text} <span class="hint">${detail}</span>` : html`${text}`);
  status.classList.toggle("error-line", failed);
  status.dataset.kind = text ? kind : "";
}

function setSyncStatus(text, failed = false) {
  const status = byId("serverSyncStatus");
  status.textContent = text;
  status.classList.toggle("error-line", failed);
}

function rankPill(rank) {
  const mark = rankMark(rank);
  const tone = mark === "warning" ? "pill-warning" : mark === "staff" ? "pill-staff" : "pill-plain";
  return html`<span class="pill ${tone}" data-rank-mark="${mark}">${rank || "player"}</span>`;
}

function playerRow(player) {
  const name = String(player?.username ?? "");
  const kick = may("game.command.kick");
  const ban = may("game.moderation.punish");
  return html`<tr data-player="${name}">
    <td class="server-name" title="${name}">${name}</td>
    <td>${rankPill(player?.rank)}</td>
    <td class="server-pos">${positionText(player)}</td>
    <td class="server-num">${player?.combat_level ?? ""}</td>
    <td class="server-actions">
      ${kick ? html`<button type="button" class="button button-ghost" data-action="kick" data-user="${name}" aria-label="Kick ${name}">Kick</button>` : ""}
      ${ban ? html`<button type="button" class="button button-danger" data-action="ban" data-user="${name}" aria-label="Ban ${name}">Ban</button>` : ""}
    </td>
  </tr>`;
}

// Redrawn only when the list or the permissions changed, so a poll never
// takes the focus from a button the keyboard is on.
function paintPlayers() {
  const key = JSON.stringify([sv.players, may("game.command.kick"), may("game.moderation.punish")]);
  const body = byId("serverPlayers");
  if (key !== sv.shownKey) {
    sv.shownKey = key;
    const focused = body.contains(document.activeElement) ? document.activeElement : null;
    const again = focused && { action: focused.dataset.action, user: focused.dataset.user };
    setHTML(body, html`${sv.players.map(playerRow)}`);
    if (again) {
      const same = [...body.querySelectorAll("[data-action]")].find((b) => b.dataset.action === again.action && b.dataset.user === again.user);
      (same ?? body.querySelector("[data-action]") ?? byId("serverRefresh")).focus();
    }
  }
  byId("serverCount").textContent = onlineText(sv.players.length);
  show(byId("serverEmpty"), sv.players.length === 0);
  for (const button of body.querySelectorAll("[data-action]")) button.disabled = sv.busy;
}

function refetchSoon() {
  clearTimeout(sv.refetch);
  sv.refetch = setTimeout(() => {
    if (!poller.running) return;
    poller.stop();
    sv.sync();
  }, REFETCH_AFTER_MS);
}

const act = (label, work) => runOneAction(sv, { paint: paintPlayers, setStatus }, label, work);

function kick(name) {
  if (!window.confirm(`Kick ${name} from the game?`)) return;
  act(`Kicking ${name}…`, async () => {
    const message = await backend().KickPlayer(name);
    setStatus("Kicked", false, "action", message || "");
    refetchSoon();
  });
}

function ban(name) {
  const typed = window.prompt(`Ban ${name} for how many hours? (blank = permanent)`, "");
  if (typed === null) return;
  const { hours, error } = parseBanHours(typed);
  if (error) {
    setStatus(error, true);
    return;
  }
  const typedReason = window.prompt(`Reason for banning ${name}:`, "");
  if (typedReason === null) return;
  const reason = banReason(typedReason);
  if (!window.confirm(banQuestion(name, hours, reason))) return;
  act(`Banning ${name}…`, async () => {
    await backend().BanPlayer(name, reason, hours);
    setStatus(bannedText(name, hours));
    refetchSoon();
  });
}

function paintSwitch(on) {
  byId("serverMaintenance").checked = on;
}

async function switchMaintenance() {
  const box = byId("serverMaintenance");
  const wanted = box.checked;
  if (sv.switching) return;
  let message = "";
  if (wanted) {
    const typed = window.prompt(MAINTENANCE_QUESTION, "");
    if (typed === null) {
      paintSwitch(false);
      return;
    }
    message = typed;
  }
  sv.switching = true;
  box.disabled = true;
  setSyncStatus(wanted ? "Turning maintenance on…" : "Turning maintenance off…");
  try {
    await backend().SetMaintenance(wanted, message);
    paintSwitch(wanted);
    setSyncStatus(`Maintenance is ${wanted ? "on" : "off"}. Every launcher picks this up within 30 seconds.`);
  } catch (error) {
    paintSwitch(!wanted);
    setSyncStatus(errorText(error), true);
  } finally {
    sv.switching = false;
    box.disabled = false;
  }
}

async function broadcastMotd() {
  const button = byId("serverMotd");
  if (button.disabled) return;
  const message = window.prompt(MOTD_QUESTION, "");
  if (message === null) return;
  button.disabled = true;
  setSyncStatus("Sending the message of the day…");
  try {
    await backend().BroadcastMOTD(message);
    setSyncStatus("Message of the day sent. Every launcher's Home tab shows it within 30 seconds.");
  } catch (error) {
    setSyncStatus(errorText(error), true);
  } finally {
    button.disabled = false;
  }
}

export function mountServer() {
  registerStaffView("server");
  byId("serverPlayers").addEventListener("click", (event) => {
    const button = event.target.closest("[data-action]");
    if (!button || button.disabled || sv.busy) return;
    if (button.dataset.action === "kick") kick(button.dataset.user);
    else ban(button.dataset.user);
  });
  byId("serverRefresh").addEventListener("click", () => {
    poller.stop();
    sv.sync();
  });
  byId("serverMaintenance").addEventListener("change", switchMaintenance);
  byId("serverMotd").addEventListener("click", broadcastMotd);
  // Another user (or none): nothing of the last one's list stays.
  window.addEventListener("halvo:authority-change", () => {
    sv.players = [];
    sv.shownKey = null;
    paintPlayers();
    byId("serverCount").textContent = "…";
  });
  sv.sync = followVisibility(VIEW, poller);
}

/** On the first show after a sign-in: the switch from the launcher status, then the list. */
export async function loadServer() {
  setStatus("");
  setSyncStatus("");
  sv.sync();
  const app = backend();
  const box = byId("serverMaintenance");
  if (!app) return;
  let on = page.maintenance;
  try {
    on = (await app.GetLauncherStatus())?.maintenance === true;
  } catch {
    // The status never fails; without it the last one the page saw holds.
  }
  if (!sv.switching) paintSwitch(on);
  box.disabled = false;
}
