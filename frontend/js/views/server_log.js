// The "Server" tab of the log window: the game server's and the login
// server's logs, for accounts with "view server logs". While the tab is
// shown it reads what is new in the chosen source every two seconds; each
// source keeps its own cursor and offset, so switching between them (or
// away and back) goes on where it stopped.
import { byId, show } from "../shell/dom.js";
import { formatBytes, lineLevel } from "../logic/log_model.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { SERVER_LOG_POLL_MS, ServerLogModel } from "../logic/server_log_model.js";
import { createPoller } from "../staff/server_model.js";
import { viewShown } from "../staff/server_visibility.js";

export const SERVER_LOG_PERMISSION = "view server logs";
const FOLLOW_SLACK_PX = 24;
const UNAVAILABLE_TEXT = "This server log is unavailable.";

const model = new ServerLogModel();
const sl = { source: "game", follow: true, error: "", lastRead: null, wired: false };

const poller = createPoller(async (token) => {
  const app = backend();
  // Signed out or sent to another pane since the last read: stop here.
  if (!app || !viewShown("client-logs")) {
    poller.stop();
    paintMeta();
    return;
  }
  const asked = model.request(sl.source);
  try {
    const snapshot = await app.GetServerLogDelta(...asked);
    if (!poller.isCurrent(token)) return;
    const change = model.apply(asked, snapshot);
    sl.error = "";
    sl.lastRead = new Date();
    if (!change.stale && asked[0] === sl.source) paintChange(change);
  } catch (error) {
    if (!poller.isCurrent(token)) return;
    sl.error = errorText(error);
  }
  paintMeta();
}, SERVER_LOG_POLL_MS);

export function mayReadServerLogs() {
  return window.halvoUserHasPermission?.(SERVER_LOG_PERMISSION) === true;
}

function lineElement(text) {
  const line = document.createElement("div");
  const level = lineLevel(text);
  line.className = level ? `logs-line level-${level}` : "logs-line";
  line.textContent = text || " ";
  return line;
}

function paintPartial(text) {
  const lines = byId("serverLogLines");
  let partial = lines.querySelector(".logs-line-partial");
  if (!text) {
    partial?.remove();
    return;
  }
  if (!partial) {
    partial = lineElement("");
    partial.classList.add("logs-line-partial");
  }
  partial.textContent = text;
  lines.append(partial);
}

function paintAll() {
  const state = model.source(sl.source);
  const fragment = document.createDocumentFragment();
  for (const text of state.lines) fragment.append(lineElement(text));
  byId("serverLogLines").replaceChildren(fragment);
  paintPartial(state.partial);
  paintMeta();
  scrollToEnd();
}

function paintChange({ reset, added, partial }) {
  if (reset) {
    byId("serverLogLines").replaceChildren();
  } else {
    // Lines trimmed from the model's start leave the view too.
    const lines = byId("serverLogLines");
    const kept = model.source(sl.source).lines.length;
    let extra = lines.querySelectorAll(".logs-line:not(.logs-line-partial)").length + added.length - kept;
    while (extra-- > 0) lines.firstElementChild?.remove();
  }
  byId("serverLogLines").querySelector(".logs-line-partial")?.remove();
  if (added.length) {
    const fragment = document.createDocumentFragment();
    for (const text of added) fragment.append(lineElement(text));
    byId("serverLogLines").append(fragment);
  }
  paintPartial(partial);
  if (sl.follow) scrollToEnd();
}

function paintMeta() {
  const state = model.source(sl.source);
  const live = byId("serverLogLive");
  if (live) live.dataset.state = sl.error || state.available === false ? "error" : poller.running ? "live" : "paused";
  const parts = [];
  if (state.available === false) parts.push(`${state.label || sl.source} · unavailable`);
  else if (state.cursor) parts.push(`${state.label || sl.source} · ${formatBytes(state.size)}`);
  if (state.trimmed > 0) parts.push(`${state.trimmed.toLocaleString()} older lines not kept`);
  if (sl.lastRead) parts.push(poller.running ? `updated ${sl.lastRead.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" })}` : "paused");
  byId("serverLogMetaText").textContent = parts.join(" · ") || "Waiting for the first read…";
  const empty = byId("serverLogEmpty");
  const nothing = state.lines.length === 0 && !state.partial;
  empty.textContent = state.available === false ? UNAVAILABLE_TEXT : sl.lastRead || sl.error ? "No lines in this log yet." : "Reading the log…";
  show(empty, nothing || state.available === false);
  const status = byId("serverLogStatus");
  status.textContent = sl.error;
  status.classList.toggle("error-line", Boolean(sl.error));
}

function scrollToEnd() {
  const output = byId("serverLogOutput");
  if (output) output.scrollTop = output.scrollHeight;
}

function selectSource(source) {
  if (source === sl.source) return;
  sl.source = source;
  for (const button of document.querySelectorAll("[data-server-log]")) {
    const active = button.dataset.serverLog === source;
    button.classList.toggle("active", active);
    button.setAttribute("aria-pressed", String(active));
  }
  sl.follow = true;
  show(byId("serverLogJump"), false);
  paintAll();
  if (poller.running) {
    poller.stop();
    poller.start();
  }
}

function wire() {
  if (sl.wired) return;
  sl.wired = true;
  for (const button of document.querySelectorAll("[data-server-log]")) {
    button.addEventListener("click", () => selectSource(button.dataset.serverLog));
  }
  const output = byId("serverLogOutput");
  output.addEventListener("scroll", () => {
    const atEnd = output.scrollHeight - output.scrollTop - output.clientHeight <= FOLLOW_SLACK_PX;
    sl.follow = atEnd;
    show(byId("serverLogJump"), !atEnd);
  });
  byId("serverLogJump").addEventListener("click", () => {
    sl.follow = true;
    scrollToEnd();
    show(byId("serverLogJump"), false);
    output.focus();
  });
}

/** The tab is on screen: read now and every two seconds. */
export function startServerLog() {
  wire();
  if (!mayReadServerLogs()) return;
  if (!poller.running) paintAll();
  poller.start();
  paintMeta();
}

/** The tab or the view is off screen. */
export function stopServerLog() {
  if (!poller.running) return;
  poller.stop();
  if (sl.wired) paintMeta();
}

/** Forgets what was read (another user). */
export function clearServerLog() {
  poller.stop();
  model.clear();
  sl.error = "";
  sl.lastRead = null;
  sl.follow = true;
  if (sl.wired) paintAll();
}

/** The shown source's text, for copying and saving. */
export function serverLogText() {
  return model.text(sl.source);
}

export function serverLogLabel() {
  return `${sl.source} server log`;
}
