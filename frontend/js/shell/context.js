// What the shell hands its views: the bound backend, the page's shared state,
// the sign-in pane's hooks and the navigation the shell carries out. Views
// import this module and never the shell's page.js, which loads them: so the
// import graph has no circle and a view can be loaded (or tested) without the
// page that shows it. page.js hands its navigation over when it is loaded.
import { WEB_HOST } from "../build-settings.js";
import { getNativeBackend } from "./native.js";
import { App } from "./runtime.js";

export const state = {
  user: null,
  loadedViews: new Set(),
  version: "",
  status: null,
  update: { current: "", server: "", needed: false },
  lastMotd: null,
  maintenance: false,
  authRequired: false,
  // The download speed limit in KB/s (0: off), as last loaded or saved; the
  // progress of a running download shows it beside the bar.
  downloadLimitKBps: 0,
};

export const webHost = WEB_HOST;

/** The bound backend once the start-up wait succeeded, else null. */
export function backend() {
  return getNativeBackend() ? App : null;
}

/** Opens a link: web addresses in the browser, site paths through the hand-off. */
export function openLink(target) {
  const app = backend();
  if (!app || !target) return;
  const call = /^https?:/i.test(target) ? app.OpenExternal(target) : app.OpenWithHandoff(target);
  call.catch(() => {});
}

/** The name of the view on screen, or "" before the dashboard. */
export function currentView() {
  return document.querySelector(".view.active")?.dataset.view ?? "";
}

/** Forgets which loaders ran (all, or only `name`'s). */
export function forgetLoadedViews(name) {
  if (name === undefined) state.loadedViews.clear();
  else state.loadedViews.delete(name);
}

export function setFolderOpen(folder, open) {
  folder.classList.toggle("open", open);
  folder.querySelector(":scope > .nav-folder-toggle")?.setAttribute("aria-expanded", String(open));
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

// The navigation page.js carries out. Until it has handed it over (it does so
// as it loads, before any view exists) a call is a programming error.
const navigation = {};

/** Called once by page.js with its showView, enterDashboard and leaveDashboard. */
export function handNavigation(operations) {
  Object.assign(navigation, operations);
}

function navigate(name, args) {
  const operation = navigation[name];
  if (!operation) throw new Error(`the page has not handed over ${name}`);
  return operation(...args);
}

export const showView = (...args) => navigate("showView", args);
export const enterDashboard = (...args) => navigate("enterDashboard", args);
export const leaveDashboard = (...args) => navigate("leaveDashboard", args);
