// The shell's page: panes, views and their loading, permissions, the
// dashboard entry, and the launcher status shown across the page. Views reach
// the shell through context.js, which this module hands its navigation to.
import { byId, clampPercent, fetchPartial, html, insertPartial, setHTML, setPane, setText, ymd } from "./dom.js";
import {
  backend,
  clearPendingSignIn,
  currentView,
  forgetLoadedViews,
  handNavigation,
  setFolderOpen,
  state,
} from "./context.js";
import { getNativeBackend } from "./native.js";
import { App, errorText } from "./runtime.js";
import { refreshAppIcons } from "./seasons.js";
import { VIEW_NAMES, viewEntry } from "./view_registry.js";

export { setPane, VIEW_NAMES };

handNavigation({ showView, enterDashboard, leaveDashboard });

// ---- Views: loaded on first show (see view_registry.js). ----

const VIEW_LOADING_TEXT = "Loading…";
const VIEW_FAILED_TEXT = "This page could not be loaded.";
const VIEW_RETRY_TEXT = "Try again";
const MODEL_FAILED_PREFIX = "Failed to load model editor: ";

// Name → promise of the view's module (null for a view without one). A
// failed load is forgotten, so the next show tries again.
const viewLoads = new Map();
// Style sheet address → promise settled when it has loaded.
const styleLoads = new Map();
// The registry names view modules relative to its own folder. The address is
// made from the page's, not from this module's: the launcher embeds the page's
// modules bundled, and there this code runs from another file than
// js/shell/page.js while the views keep their own addresses.
const VIEW_MODULE_BASE = new URL("js/shell/", document.baseURI);

function viewSection(name) {
  return document.querySelector(`#main > .view[data-view="${CSS.escape(name)}"]`);
}

function showPending(section) {
  section.setAttribute("aria-busy", "true");
  setHTML(section, html`<p class="view-loading" role="status">${VIEW_LOADING_TEXT}</p>`);
}

/** The stand-in shown in the view's place until its partial is in. */
function pendingSection(name) {
  const section = document.createElement("section");
  section.className = "view view-pending";
  section.dataset.view = name;
  showPending(section);
  byId("main")?.append(section);
  return section;
}

function showLoadFailure(name, error) {
  const section = viewSection(name);
  if (!section?.classList.contains("view-pending")) return;
  section.removeAttribute("aria-busy");
  setHTML(
    section,
    html`<div class="card view-failed" role="alert">
      <p class="view-failed-title">${VIEW_FAILED_TEXT}</p>
      <p class="view-failed-detail">${name === "model" ? `${MODEL_FAILED_PREFIX}${errorText(error)}` : errorText(error)}</p>
      <button type="button" class="button button-ghost" data-view-retry>${VIEW_RETRY_TEXT}</button>
    </div>`,
  );
  section.querySelector("[data-view-retry]").addEventListener("click", () => showView(name));
}

/** Adds a style sheet to the page once; settles when it has loaded. */
function addStyleSheet(href) {
  let loading = styleLoads.get(href);
  if (loading) return loading;
  loading = new Promise((resolve, reject) => {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener(
      "error",
      () => {
        link.remove();
        reject(new Error(`${href} could not be loaded`));
      },
      { once: true },
    );
    document.head.append(link);
  });
  styleLoads.set(href, loading);
  loading.catch(() => styleLoads.delete(href));
  return loading;
}

/** What the page shows in every view it builds: gating, version, user and status. */
function decorate(root) {
  gateElements(root, state.user);
  if (state.version) {
    for (const element of root.querySelectorAll("[data-version-text]")) element.textContent = `v${state.version}`;
  }
  refreshAppIcons();
  showUser(state.user, root);
  paintLauncherStatus(root);
}

async function loadView(name, entry) {
  const [markup, module] = await Promise.all([
    fetchPartial(entry.partial),
    entry.module ? import(new URL(entry.module, VIEW_MODULE_BASE).href) : null,
    ...entry.styles.map(addStyleSheet),
    ...Object.entries(entry.slots ?? {}).map(([slot, file]) => insertPartial(slot, file)),
  ]);
  const template = document.createElement("template");
  template.innerHTML = markup;
  const section = template.content.querySelector(`.view[data-view="${CSS.escape(name)}"]`);
  if (!section) throw new Error(`views/${entry.partial} holds no view "${name}"`);
  const pending = viewSection(name);
  section.classList.toggle("active", Boolean(pending?.classList.contains("active")));
  if (pending) pending.replaceWith(section);
  else byId("main")?.append(section);
  decorate(section);
  if (entry.mount) module[entry.mount]();
  return module;
}

/**
 * Loads the view's partial, style sheets and module the first time it is
 * asked for (showing a loading state, or an error with a retry, in its
 * place); resolves to its module.
 */
export function ensureView(name) {
  const entry = viewEntry(name);
  if (!entry) return Promise.reject(new Error(`there is no view "${name}"`));
  let loading = viewLoads.get(name);
  if (loading) return loading;
  const section = viewSection(name);
  if (section?.classList.contains("view-pending")) showPending(section);
  else if (!section) pendingSection(name);
  loading = loadView(name, entry);
  viewLoads.set(name, loading);
  loading.catch((error) => {
    viewLoads.delete(name);
    console.error(`[view] ${name} could not be loaded`, error);
    showLoadFailure(name, error);
  });
  return loading;
}

/** Makes `name` the active view and loads it; false when there is no such view. */
function activateView(name) {
  const entry = viewEntry(name);
  if (!entry || !byId("main")) return false;
  const view = viewSection(name) ?? pendingSection(name);
  for (const section of document.querySelectorAll(".view")) section.classList.toggle("active", section === view);
  for (const item of document.querySelectorAll(".sidebar [data-view]")) {
    const active = item.dataset.view === name;
    item.classList.toggle("active", active);
    if (active) item.setAttribute("aria-current", "page");
    else item.removeAttribute("aria-current");
    if (active) {
      for (let folder = item.closest(".nav-folder"); folder; folder = folder.parentElement?.closest(".nav-folder")) {
        setFolderOpen(folder, true);
        folder.querySelector(":scope > .nav-folder-toggle")?.classList.add("active");
      }
    }
  }
  for (const toggle of document.querySelectorAll(".nav-folder-toggle")) {
    const folder = toggle.closest(".nav-folder");
    if (!folder.querySelector(`[data-view="${CSS.escape(name)}"]`)) toggle.classList.remove("active");
  }
  byId("main")?.scrollTo?.(0, 0);
  // The loader runs once per sign-in unless the view asks for every show; a
  // view that could not be loaded runs it when a later show loads it.
  const runLoader = Boolean(entry.load) && (entry.everyShow || !state.loadedViews.has(name));
  if (runLoader) state.loadedViews.add(name);
  ensureView(name).then(
    (module) => {
      if (!runLoader) return;
      Promise.resolve()
        .then(() => module[entry.load]())
        .catch((error) => console.error(`[view] ${name} failed to load`, error));
    },
    () => {
      if (runLoader) state.loadedViews.delete(name);
    },
  );
  return true;
}

export function showView(name) {
  if (!activateView(name)) return;
  document.dispatchEvent(new CustomEvent("halvo:view-shown", { detail: name }));
  if (getNativeBackend()) App.SetLastTab(name).catch(() => {});
}

// Page-wide names for view modules.
window.halvoUserHasPermission = (permission) => Boolean(state.user?.permissions?.includes(permission));
window.halvoUserHasRole = (role) => Boolean(state.user?.roles?.includes(role));
window.halvoAuthorityUserId = null;

function listOf(text) {
  return String(text ?? "")
    .split(",")
    .map((item) => item.trim())
    .filter(Boolean);
}

function gateElements(root, user) {
  const permissions = new Set(user?.permissions ?? []);
  const roles = new Set(user?.roles ?? []);
  for (const element of root.querySelectorAll("[data-requires-permission]")) {
    let visible = false;
    if (user) {
      const needed = listOf(element.dataset.requiresPermission);
      visible = needed.length === 0 || needed.some((permission) => permissions.has(permission));
      const role = element.dataset.requiresRole;
      if (visible && role !== undefined && role !== "") visible = roles.has(role);
    }
    element.classList.toggle("hide", !visible);
  }
}

/** Shows the gated elements the user may see and hides the rest. */
export function applyPermissions(user) {
  state.user = user ?? null;
  window.halvoAuthorityUserId = user?.id ?? null;
  window.dispatchEvent(new CustomEvent("halvo:authority-change", { detail: window.halvoAuthorityUserId }));
  gateElements(document, state.user);
}

/** The signed-in player's name and address in the views built so far (or in `root`). */
function showUser(user, root = document) {
  const find = (id) => root.querySelector(`#${id}`);
  const greeting = find("homeUserName");
  if (greeting && greeting.textContent !== (user?.name ?? "")) greeting.textContent = user?.name ?? "";
  const name = find("accountName");
  if (name) name.textContent = user?.name || "—";
  const email = find("accountEmail");
  if (email) email.value = user?.email ?? "";
}

// The sidebar is built on the first entry to the dashboard.
let sidebarBuilt = null;

function ensureSidebar() {
  sidebarBuilt ??= import("./sidebar.js")
    .then((sidebar) => sidebar.buildSidebar())
    .then((root) => {
      if (root) decorate(root);
    });
  sidebarBuilt.catch(() => {
    sidebarBuilt = null;
  });
  return sidebarBuilt;
}

/** After any successful sign-in, deep link or revalidation. */
export async function enterDashboard(user) {
  state.authRequired = false;
  try {
    await ensureSidebar();
  } catch (error) {
    console.error("[dashboard] the sidebar could not be built", error);
  }
  showUser(user);
  applyPermissions(user);
  // The dashboard opens on home; the module also carries the post-login flow.
  if (!currentView()) activateView("home");
  const homeLoaded = ensureView("home");
  setPane("dashboard");
  const app = backend();
  if (app) {
    await app.ShowPrivacyNoticeIfNeeded().catch(() => {});
    app.ObserveDevice().catch(() => {});
    const last = await app.LastTab().catch(() => "");
    if (last && last !== "home") showView(last);
  }
  try {
    const home = await homeLoaded;
    home.startLoaderFlow(app);
  } catch (error) {
    console.error("[home] could not start the post-login flow", error);
  }
}

/** Back to the sign-in pane after a log-out or revoking every session. */
export function leaveDashboard() {
  clearPendingSignIn();
  applyPermissions(null);
  forgetLoadedViews();
  setPane("login");
}

export function showVersion(version) {
  state.version = version;
  for (const element of document.querySelectorAll("[data-version-text]")) {
    element.textContent = `v${version}`;
  }
}

export function setUpdating(title, detail) {
  if (title !== undefined) setText("updatingTitle", title);
  if (detail !== undefined) setText("updatingDetail", detail);
}

export function setUpdatingProgress(pct) {
  const value = clampPercent(pct);
  const bar = byId("updatingBar");
  if (bar) bar.style.width = `${value}%`;
  byId("updatingBar")?.parentElement?.setAttribute("aria-valuenow", String(Math.round(value)));
  setText("updatingPct", `${Math.round(value)}%`);
}

function formatMiB(bytes) {
  return `${(Number(bytes) / 1048576).toFixed(1)} MB`;
}

function toast(title, body) {
  const app = backend();
  if (app) app.ShowToast(title, body).catch(() => {});
}

/**
 * Writes what the launcher status put on the page into the views built so far
 * (or into `root`, a view just built): the message of the day, the Play
 * caption and the Android link.
 */
function paintLauncherStatus(root = document, shown = state.status) {
  if (!shown) return;
  const put = (id, text) => {
    const element = root.querySelector(`#${id}`);
    if (element && element.textContent !== text) element.textContent = text;
  };
  if (shown.motd) {
    put("homeMotd", shown.motd);
    put("motdText", shown.motd);
    put("motdDate", shown.motdDate);
  }
  if (shown.caption) put("playCaption", shown.caption);
  if (shown.androidUrl) {
    const button = root.querySelector("#androidButton");
    if (button) button.dataset.url = shown.androidUrl;
    if (root.querySelector("#androidQR")) {
      import("../views/home.js")
        .then((home) => home.renderAndroidQR(shown.androidUrl))
        .catch(() => {});
    }
  }
}

/** Shows a `LauncherStatus` across the page. */
export function applyLauncherStatus(status) {
  if (!status) return;
  if (status.version) showVersion(status.version);
  const shown = { ...(state.status ?? {}) };
  if (status.motd) {
    if (state.lastMotd !== null && state.lastMotd !== status.motd) toast("Halvo update", status.motd);
    state.lastMotd = status.motd;
    shown.motd = status.motd;
    shown.motdDate = ymd(new Date());
  }
  if (status.maintenance && !state.maintenance) {
    toast("Halvo is entering maintenance", status.maintenance_text || "The server is going down shortly.");
  }
  state.maintenance = Boolean(status.maintenance);
  if (status.client_version) {
    let caption = `Client v${status.client_version}`;
    if (status.client_size) caption += ` · ${formatMiB(status.client_size)}`;
    shown.caption = `${caption} · ready`;
  }
  if (status.android_url) shown.androidUrl = status.android_url;
  state.status = shown;
  // The page shows only what this status carries anew; a view built later
  // shows everything kept in `state.status`.
  paintLauncherStatus(document, {
    motd: status.motd ? shown.motd : "",
    motdDate: shown.motdDate,
    caption: status.client_version ? shown.caption : "",
    androidUrl: status.android_url ? shown.androidUrl : "",
  });
  if (status.maintenance) {
    setUpdating("Server maintenance", status.maintenance_text || "Try again shortly.");
    setPane("updating");
  }
}

let upToDateTimer = null;

/** Shows an `UpdateStatus` in the title bar. */
export function applyUpdateStatus(status) {
  if (!status) return;
  state.update = {
    current: status.current_version ?? "",
    server: status.server_version ?? "",
    needed: Boolean(status.needs_update),
  };
  const version = document.querySelector(".titlebar [data-version-text]");
  const button = byId("titlebarUpdate");
  clearTimeout(upToDateTimer);
  if (state.update.needed) {
    if (version) version.textContent = `v${state.update.current} → v${state.update.server}`;
    if (button) {
      button.textContent = "Update now";
      button.classList.add("update-available");
    }
    return;
  }
  if (version && state.update.current) version.textContent = `v${state.update.current}`;
  if (button) {
    button.textContent = "Up to date";
    button.classList.remove("update-available");
    upToDateTimer = setTimeout(() => {
      if (button.textContent === "Up to date" && !state.update.needed) button.textContent = "Check";
    }, 3000);
  }
}

export async function backgroundUpdateCheck() {
  const app = backend();
  if (!app) return;
  try {
    applyUpdateStatus(await app.CheckForUpdate());
  } catch {
    // Offline or the service is down: the next check tries again.
  }
}

