// The page's shared state and the operations every module may use: panes,
// views and their loaders, permissions, the dashboard entry, and the
// launcher status shown across the page.
import { WEB_HOST } from "./build-settings.js";
import { byId, clampPercent, setPane, setText, ymd } from "./dom.js";
import { getNativeBackend } from "./native.js";
import { App } from "./runtime.js";

export { setPane };

export const VIEW_NAMES = Object.freeze([
  "home", "news", "account", "support", "music", "admin", "client-logs", "server", "cache", "sprite-group",
  "model", "item", "stores", "npc", "npc-placement", "npc-drops", "object", "anim", "texture", "interface",
  "map", "settings",
]);

export const state = {
  user: null,
  loadedViews: new Set(),
  update: { current: "", server: "", needed: false },
  lastMotd: null,
  maintenance: false,
  authRequired: false,
};

/** The bound backend once the start-up wait succeeded, else null. */
export function backend() {
  return getNativeBackend() ? App : null;
}

// View loaders: run when the view is shown, once per sign-in unless the view
// is listed in EVERY_SHOW. A module that fails to load leaves its view empty.
const LOADERS = {
  news: () => import("./news.js").then((m) => m.loadNews()),
  settings: () => import("./settings.js").then((m) => m.loadSettings()),
  account: () => import("./account.js").then((m) => m.loadAccount()),
  support: () => import("./support.js").then((m) => m.loadSupport()),
  "client-logs": () => import("./logs.js").then((m) => m.loadClientLogs()),
  map: () => import("./map.js").then((m) => m.loadMap()),
};
const EVERY_SHOW = new Set(["account", "support"]);

function runLoader(name) {
  const loader = LOADERS[name];
  if (!loader) return;
  Promise.resolve()
    .then(loader)
    .catch((error) => console.error(`[view] ${name} failed to load`, error));
}

export function currentView() {
  return document.querySelector(".view.active")?.dataset.view ?? "";
}

export function showView(name) {
  const view = document.querySelector(`.view[data-view="${CSS.escape(name)}"]`);
  if (!view) return;
  for (const section of document.querySelectorAll(".view")) section.classList.toggle("active", section === view);
  for (const entry of document.querySelectorAll(".sidebar [data-view]")) {
    const active = entry.dataset.view === name;
    entry.classList.toggle("active", active);
    if (active) entry.setAttribute("aria-current", "page");
    else entry.removeAttribute("aria-current");
    if (active) {
      for (let folder = entry.closest(".nav-folder"); folder; folder = folder.parentElement?.closest(".nav-folder")) {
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
  if (LOADERS[name] && (EVERY_SHOW.has(name) || !state.loadedViews.has(name))) {
    state.loadedViews.add(name);
    runLoader(name);
  }
  document.dispatchEvent(new CustomEvent("halvo:view-shown", { detail: name }));
  if (getNativeBackend()) App.SetLastTab(name).catch(() => {});
}

export function setFolderOpen(folder, open) {
  folder.classList.toggle("open", open);
  folder.querySelector(":scope > .nav-folder-toggle")?.setAttribute("aria-expanded", String(open));
}

/** Forgets which loaders ran (all, or only `name`'s). */
export function forgetLoadedViews(name) {
  if (name === undefined) state.loadedViews.clear();
  else state.loadedViews.delete(name);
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

/** Shows the gated elements the user may see and hides the rest. */
export function applyPermissions(user) {
  state.user = user ?? null;
  window.halvoAuthorityUserId = user?.id ?? null;
  window.dispatchEvent(new CustomEvent("halvo:authority-change", { detail: window.halvoAuthorityUserId }));
  const permissions = new Set(user?.permissions ?? []);
  const roles = new Set(user?.roles ?? []);
  for (const element of document.querySelectorAll("[data-requires-permission]")) {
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

// The sign-in pane registers how the shell clears and resets it.
const signIn = { clear: () => {}, reset: () => {} };
export function registerSignInPane({ clear, reset }) {
  signIn.clear = clear;
  signIn.reset = reset;
}
export function clearPendingSignIn() {
  signIn.clear();
}
export function resetSignInPane(email, message) {
  signIn.reset(email, message);
}

/** After any successful sign-in, deep link or revalidation. */
export async function enterDashboard(user) {
  state.authRequired = false;
  setText("homeUserName", user?.name ?? "");
  setText("accountName", user?.name || "—");
  const email = byId("accountEmail");
  if (email) email.value = user?.email ?? "";
  applyPermissions(user);
  setPane("dashboard");
  const app = backend();
  if (app) {
    await app.ShowPrivacyNoticeIfNeeded().catch(() => {});
    app.ObserveDevice().catch(() => {});
    const last = await app.LastTab().catch(() => "");
    if (last && last !== "home") showView(last);
  }
  try {
    const home = await import("./home.js");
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

/** Shows a `LauncherStatus` across the page. */
export function applyLauncherStatus(status) {
  if (!status) return;
  if (status.version) showVersion(status.version);
  if (status.motd) {
    if (state.lastMotd !== null && state.lastMotd !== status.motd) toast("Halvo update", status.motd);
    state.lastMotd = status.motd;
    setText("homeMotd", status.motd);
    setText("motdText", status.motd);
    setText("motdDate", ymd(new Date()));
  }
  if (status.maintenance && !state.maintenance) {
    toast("Halvo is entering maintenance", status.maintenance_text || "The server is going down shortly.");
  }
  state.maintenance = Boolean(status.maintenance);
  if (status.client_version) {
    let caption = `Client v${status.client_version}`;
    if (status.client_size) caption += ` · ${formatMiB(status.client_size)}`;
    setText("playCaption", `${caption} · ready`);
  }
  if (status.android_url) {
    const button = byId("androidButton");
    if (button) button.dataset.url = status.android_url;
    import("./home.js")
      .then((home) => home.renderAndroidQR(status.android_url))
      .catch(() => {});
  }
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

/** Opens a link: web addresses in the browser, site paths through the hand-off. */
export function openLink(target) {
  const app = backend();
  if (!app || !target) return;
  const call = /^https?:/i.test(target) ? app.OpenExternal(target) : app.OpenWithHandoff(target);
  call.catch(() => {});
}

export const webHost = WEB_HOST;
