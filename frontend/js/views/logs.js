// The log window ("client-logs"): live tails of the client and launcher logs,
// copy/save/upload, and the crash files list.
//
// While the view is visible it polls every two seconds for what is new in
// the tab's sources; another view stops the polling and showing this one
// again resumes it from the offsets already read. The view follows the end
// of the log unless the reader scrolled up.
import { byId, html, keepFocusInside, setHTML, setText, show } from "../shell/dom.js";
import {
  LogModel,
  POLL_INTERVAL_MS,
  formatBytes,
  lineLevel,
  readsForTab,
  tabShows,
} from "../logic/log_model.js";
import { backend } from "../shell/context.js";
import { errorText, setClipboardText } from "../shell/runtime.js";
import { clearServerLog, mayReadServerLogs, serverLogText, startServerLog, stopServerLog } from "./server_log.js";

const VIEW = "client-logs";
const FOLLOW_SLACK_PX = 24;
const TAB_LABELS = { client: "client log", launcher: "launcher log", combined: "client and launcher logs", server: "server log" };
const EMPTY_TEXTS = {
  client: "No client log yet. Start the game and its log appears here.",
  launcher: "The launcher log is empty.",
  combined: "No log lines yet.",
};

const model = new LogModel();
const ui = {
  wired: false,
  tab: "client",
  polling: false,
  loop: 0,
  timer: null,
  follow: true,
  readError: "",
  lastRead: null,
  rendered: new Map(),
  crashes: [],
  crashShown: null,
  crashReturnFocus: null,
};

/** Runs when the view is first shown after a sign-in. */
export function loadClientLogs() {
  wire();
  if (ui.tab === "server" && !mayReadServerLogs()) selectTab("client");
  model.clear();
  ui.readError = "";
  ui.lastRead = null;
  ui.follow = true;
  renderAll();
  refreshCrashes();
  restartPolling();
}

// Other views stop the polling; this view's own show resumes it. The first
// show after a sign-in is started by the loader above.
document.addEventListener("halvo:view-shown", (event) => {
  if (!ui.wired) return;
  if (event.detail === VIEW) startPolling();
  else stopPolling();
});
// A new user (or none) starts from empty logs.
window.addEventListener("halvo:authority-change", () => {
  if (!ui.wired) return;
  stopPolling();
  clearServerLog();
  if (ui.tab === "server" && !mayReadServerLogs()) selectTab("client");
  model.clear();
  ui.lastRead = null;
  ui.readError = "";
  renderAll();
  if (viewVisible()) startPolling();
});

function viewVisible() {
  return (
    document.body.dataset.pane === "dashboard" &&
    Boolean(document.querySelector(`.view.active[data-view="${VIEW}"]`))
  );
}

function startPolling() {
  // The server tab reads its own logs (server_log.js).
  if (ui.tab === "server") {
    startServerLog();
    return;
  }
  if (ui.polling) return;
  ui.polling = true;
  const loop = ++ui.loop;
  poll(loop);
}

function stopPolling() {
  stopServerLog();
  ui.polling = false;
  ui.loop++;
  clearTimeout(ui.timer);
  ui.timer = null;
  updateMeta();
}

function restartPolling() {
  stopPolling();
  startPolling();
}

function readSource(app, source, maximum) {
  const { path, offset } = model.cursor(source);
  const request =
    source === "client" ? app.GetClientLogDelta(path, offset, maximum) : app.GetLauncherLogDelta(offset, maximum);
  return request.then(
    (snapshot) => ({ source, path, offset, snapshot }),
    (error) => ({ source, path, offset, error }),
  );
}

async function poll(loop) {
  ui.timer = null;
  if (loop !== ui.loop) return;
  if (!viewVisible()) {
    stopPolling();
    return;
  }
  const app = backend();
  if (app) {
    const tab = ui.tab;
    const results = await Promise.all(readsForTab(tab).map(([source, maximum]) => readSource(app, source, maximum)));
    const errors = [];
    for (const result of results) {
      // An answer to a read made from an older cursor (a tab switch or a
      // resume overlapped it) would repeat lines: drop it.
      const cursor = model.cursor(result.source);
      if (cursor.path !== result.path || cursor.offset !== result.offset) continue;
      if (result.error) {
        errors.push(errorText(result.error));
        continue;
      }
      renderChanges(result.source, model.apply(result.source, result.snapshot));
    }
    ui.readError = errors.join(" · ");
    ui.lastRead = new Date();
    if (ui.tab === tab) updateEmpty();
    updateMeta();
  }
  if (loop === ui.loop && ui.polling) ui.timer = setTimeout(() => poll(loop), POLL_INTERVAL_MS);
}

// --- Rendering -----------------------------------------------------------

function lineElement(entry) {
  const line = document.createElement("div");
  const level = lineLevel(entry.text);
  line.className = level ? `logs-line level-${level}` : "logs-line";
  if (ui.tab === "combined") {
    const tag = document.createElement("span");
    tag.className = `logs-source logs-source-${entry.source}`;
    tag.textContent = entry.source === "client" ? "client" : "launcher";
    line.append(tag);
  }
  line.append(document.createTextNode(entry.text || " "));
  return line;
}

function renderAll() {
  const container = byId("logsLines");
  if (!container) return;
  ui.rendered.clear();
  const fragment = document.createDocumentFragment();
  for (const entry of model.entriesFor(ui.tab)) {
    const element = lineElement(entry);
    ui.rendered.set(entry, element);
    fragment.append(element);
  }
  container.replaceChildren(fragment);
  updateEmpty();
  updateMeta();
  scrollToEnd();
}

function renderChanges(source, { removed, added }) {
  if (!tabShows(ui.tab, source)) return;
  const container = byId("logsLines");
  if (!container) return;
  for (const entry of removed) {
    ui.rendered.get(entry)?.remove();
    ui.rendered.delete(entry);
  }
  if (added.length) {
    const fragment = document.createDocumentFragment();
    for (const entry of added) {
      const element = lineElement(entry);
      ui.rendered.set(entry, element);
      fragment.append(element);
    }
    container.append(fragment);
  }
  if (ui.follow) scrollToEnd();
}

function updateEmpty() {
  const empty = byId("logsEmpty");
  if (!empty) return;
  const none = ui.rendered.size === 0;
  empty.textContent = ui.lastRead || ui.readError ? EMPTY_TEXTS[ui.tab] : "Reading the log…";
  show(empty, none);
}

function timeText(date) {
  return date ? date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" }) : "";
}

function updateMeta() {
  const live = byId("logsLive");
  if (!live) return;
  live.dataset.state = ui.readError ? "error" : ui.polling ? "live" : "paused";
  const parts = [];
  for (const source of ["client", "launcher"]) {
    if (!tabShows(ui.tab, source)) continue;
    const state = model.sources[source];
    if (state.path) parts.push(`${state.name || source} · ${formatBytes(state.size)}`);
    else if (ui.lastRead) parts.push(source === "client" ? "no client log" : "no launcher log");
  }
  const trimmed = model.trimmedFor(ui.tab);
  if (trimmed > 0) parts.push(`${trimmed.toLocaleString()} older lines not kept`);
  if (ui.lastRead) parts.push(ui.polling ? `updated ${timeText(ui.lastRead)}` : "paused");
  setText("logsMetaText", parts.join(" · ") || "Waiting for the first read…");
  const status = byId("logsStatus");
  if (status && (ui.readError || status.dataset.kind === "read")) {
    setStatus(ui.readError, ui.readError ? "error" : "", "read");
  }
}

function scrollToEnd() {
  const output = byId("logsOutput");
  if (output) output.scrollTop = output.scrollHeight;
}

function setStatus(text, tone = "", kind = "action") {
  const status = byId("logsStatus");
  if (!status) return;
  status.textContent = text;
  status.classList.toggle("error-line", tone === "error");
  status.dataset.kind = text ? kind : "";
}

// --- Tabs and following ----------------------------------------------------

function selectTab(tab) {
  if (tab === ui.tab) return;
  ui.tab = tab;
  for (const button of document.querySelectorAll("[data-log-tab]")) {
    const active = button.dataset.logTab === tab;
    button.classList.toggle("active", active);
    button.setAttribute("aria-selected", String(active));
    button.tabIndex = active ? 0 : -1;
    if (active) byId("logsOutput")?.setAttribute("aria-labelledby", button.id);
  }
  ui.follow = true;
  show(byId("logsJump"), false);
  const server = tab === "server";
  for (const id of ["logsMeta", "logsStage", "logsLinkRow"]) byId(id)?.classList.toggle("server-tab-off", server);
  for (const id of ["serverLogMeta", "serverLogStage"]) show(byId(id), server);
  show(byId("logsUpload"), !server);
  if (!server) renderAll();
  if (viewVisible()) restartPolling();
  else stopPolling();
}

function wireTabs() {
  const tabs = [...document.querySelectorAll("[data-log-tab]")];
  for (const button of tabs) {
    button.addEventListener("click", () => selectTab(button.dataset.logTab));
    button.addEventListener("keydown", (event) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
      if (!step) return;
      event.preventDefault();
      const shown = tabs.filter((tab) => !tab.classList.contains("hide"));
      const next = shown[(shown.indexOf(button) + step + shown.length) % shown.length];
      next.focus();
      selectTab(next.dataset.logTab);
    });
  }
}

function wireFollow() {
  const output = byId("logsOutput");
  output?.addEventListener("scroll", () => {
    const atEnd = output.scrollHeight - output.scrollTop - output.clientHeight <= FOLLOW_SLACK_PX;
    ui.follow = atEnd;
    show(byId("logsJump"), !atEnd);
  });
  byId("logsJump")?.addEventListener("click", () => {
    ui.follow = true;
    scrollToEnd();
    show(byId("logsJump"), false);
    output?.focus();
  });
}

// --- Copy, save, upload ----------------------------------------------------

async function withButton(id, work) {
  const button = byId(id);
  if (button?.disabled) return;
  if (button) button.disabled = true;
  try {
    await work();
  } catch (error) {
    setStatus(errorText(error) || "Something went wrong. Try again.", "error");
  } finally {
    if (button) button.disabled = false;
  }
}

async function fullText(app, tab) {
  if (tab === "server") return serverLogText();
  if (tab === "client") return (await app.GetClientLogFull())?.content ?? "";
  if (tab === "launcher") return (await app.GetLauncherLogFull())?.content ?? "";
  const [client, launcher] = await Promise.all([app.GetClientLogFull(), app.GetLauncherLogFull()]);
  const parts = [];
  if (client?.content) parts.push(`===== Client log: ${client.path} =====\n${client.content}`);
  if (launcher?.content) parts.push(`===== Launcher log: ${launcher.path} =====\n${launcher.content}`);
  return parts.join("\n");
}

function copyLog() {
  return withButton("logsCopy", async () => {
    const app = backend();
    if (!app) return;
    const tab = ui.tab;
    setStatus(`Copying the ${TAB_LABELS[tab]}…`);
    const text = await fullText(app, tab);
    if (!text) {
      setStatus("Nothing to copy yet: the log is empty.");
      return;
    }
    await setClipboardText(text);
    setStatus(`Copied the ${TAB_LABELS[tab]} (${formatBytes(new TextEncoder().encode(text).length)}).`);
  });
}

function saveLog() {
  return withButton("logsSave", async () => {
    const app = backend();
    if (!app) return;
    const text = ui.tab === "server" ? serverLogText() : model.textFor(ui.tab);
    if (!text) {
      setStatus("Nothing to save yet: no lines are shown.");
      return;
    }
    const path = await app.SaveLogTail(text);
    setStatus(path ? `Saved to ${path}.` : "");
  });
}

function uploadLog() {
  return withButton("logsUpload", async () => {
    const app = backend();
    if (!app) return;
    const button = byId("logsUpload");
    button?.setAttribute("aria-busy", "true");
    setStatus("Uploading the client log…");
    try {
      const link = await app.UploadClientLog();
      const field = byId("logsLink");
      if (field) field.value = link;
      show(byId("logsLinkRow"), Boolean(link));
      try {
        await setClipboardText(link);
        setStatus("Client log uploaded. The link is on the clipboard.");
      } catch {
        setStatus("Client log uploaded. Copy the link below.");
      }
    } finally {
      button?.removeAttribute("aria-busy");
    }
  });
}

// --- Crash files -----------------------------------------------------------

const CRASH_KINDS = { hs_err: "Fatal error", replay: "Compiler replay", session_previous: "Previous session" };

function dateText(value) {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? String(value ?? "") : date.toLocaleString();
}

async function refreshCrashes() {
  const list = byId("logsCrashList");
  const app = backend();
  if (!list || !app) return;
  list.setAttribute("aria-busy", "true");
  let crashes = [];
  try {
    crashes = (await app.ListCrashLogs()) ?? [];
  } catch (error) {
    setHTML(list, html`<p class="error-line">${errorText(error)}</p>`);
    list.removeAttribute("aria-busy");
    return;
  }
  ui.crashes = Array.isArray(crashes) ? crashes : [];
  list.removeAttribute("aria-busy");
  if (ui.crashes.length === 0) {
    setHTML(list, html`<p class="empty-state logs-crash-empty">No crash files. The client has not crashed on this computer.</p>`);
    return;
  }
  setHTML(
    list,
    html`${ui.crashes.map(
      (crash, index) => html`<div class="logs-crash-row">
        <span class="pill ${crash.kind === "hs_err" ? "pill-warning" : ""}">${CRASH_KINDS[crash.kind] ?? crash.kind}</span>
        <div class="logs-crash-name">
          <span class="mono">${crash.name}</span>
          <span class="hint">${dateText(crash.modified_at)} · ${formatBytes(crash.size)}${crash.pid ? ` · PID ${crash.pid}` : ""}</span>
        </div>
        <div class="view-actions">
          <button type="button" class="button button-ghost" data-crash-view="${index}" aria-label="View ${crash.name}">View</button>
          <button type="button" class="button button-ghost" data-crash-copy="${index}" aria-label="Copy ${crash.name}">Copy</button>
        </div>
      </div>`,
    )}`,
  );
}

async function readCrash(index) {
  const crash = ui.crashes[index];
  if (!crash) throw new Error("That crash file is no longer listed. Refresh the list.");
  return backend().GetCrashLog(crash.path);
}

async function viewCrash(index, opener) {
  const modal = byId("logsCrashModal");
  if (!modal) return;
  ui.crashReturnFocus = opener ?? null;
  setText("logsCrashModalTitle", ui.crashes[index]?.name ?? "Crash file");
  setText("logsCrashModalPath", ui.crashes[index]?.path ?? "");
  setText("logsCrashContent", "Loading…");
  setText("logsCrashStatus", "");
  show(byId("logsCrashTruncated"), false);
  show(modal, true);
  byId("logsCrashClose")?.focus();
  try {
    const content = await readCrash(index);
    ui.crashShown = content;
    setText("logsCrashContent", content?.content || "(empty file)");
    show(byId("logsCrashTruncated"), Boolean(content?.truncated));
  } catch (error) {
    ui.crashShown = null;
    setText("logsCrashContent", "");
    setText("logsCrashStatus", errorText(error));
  }
}

function closeCrash() {
  show(byId("logsCrashModal"), false);
  ui.crashShown = null;
  ui.crashReturnFocus?.focus?.();
}

async function copyCrash(content) {
  if (!content?.content) {
    setStatus("That crash file is empty.");
    return;
  }
  await setClipboardText(content.content);
  setStatus(`Copied ${content.name}${content.truncated ? " (its first 1 MB)" : ""}.`);
}

function wireCrashes() {
  byId("logsCrashRefresh")?.addEventListener("click", () => refreshCrashes());
  byId("logsCrashList")?.addEventListener("click", (event) => {
    const viewButton = event.target.closest("[data-crash-view]");
    if (viewButton) {
      viewCrash(Number(viewButton.dataset.crashView), viewButton);
      return;
    }
    const copyButton = event.target.closest("[data-crash-copy]");
    if (copyButton) {
      const index = Number(copyButton.dataset.crashCopy);
      withButton(null, async () => copyCrash(await readCrash(index)));
    }
  });
  byId("logsCrashClose")?.addEventListener("click", closeCrash);
  byId("logsCrashCopy")?.addEventListener("click", async () => {
    try {
      await copyCrash(ui.crashShown);
      setText("logsCrashStatus", ui.crashShown?.content ? "Copied." : "");
    } catch (error) {
      setText("logsCrashStatus", errorText(error));
    }
  });
  const modal = byId("logsCrashModal");
  // On the document, so Escape and Tab work even when focus has left the
  // dialog (a click on its background); Tab wraps around inside it.
  document.addEventListener("keydown", (event) => {
    if (!modal || modal.classList.contains("hide")) return;
    if (event.key === "Escape") {
      event.preventDefault();
      closeCrash();
    } else if (event.key === "Tab") {
      keepFocusInside(modal.querySelector(".modal-dialog") ?? modal, event);
    }
  });
  modal?.addEventListener("click", (event) => {
    if (event.target === modal) closeCrash();
  });
}

function wire() {
  if (ui.wired) return;
  ui.wired = true;
  wireTabs();
  wireFollow();
  wireCrashes();
  byId("logsCopy")?.addEventListener("click", copyLog);
  byId("logsSave")?.addEventListener("click", saveLog);
  byId("logsUpload")?.addEventListener("click", uploadLog);
  byId("logsLinkCopy")?.addEventListener("click", () => {
    const link = byId("logsLink")?.value;
    if (link) setClipboardText(link).then(() => setStatus("Link copied."), () => setStatus("Could not copy the link.", "error"));
  });
}
