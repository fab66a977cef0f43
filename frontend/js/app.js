// Page start-up: partials, title bar, the wait for the backend, the update
// check, then the sign-in pane and the page-wide reactions to events. The
// dashboard (sidebar and views) is built by enterDashboard after sign-in.
import { WEB_HOST, WEB_ORIGIN } from "./build-settings.js";
import { byId, clampPercent, insertPartial, setPane, setText } from "./shell/dom.js";
import { initializeNativeBackend, NATIVE_BACKEND_UNAVAILABLE } from "./shell/native.js";
import {
  clearPendingSignIn,
  currentView,
  enterDashboard,
  forgetLoadedViews,
  openLink,
  resetSignInPane,
  showView,
  state,
} from "./shell/context.js";
import {
  applyLauncherStatus,
  applyPermissions,
  applyUpdateStatus,
  backgroundUpdateCheck,
  setUpdating,
  setUpdatingProgress,
  showVersion,
} from "./shell/page.js";
import { App, errorText, nativeBridge, on, windowControls } from "./shell/runtime.js";
import { refreshAppIcons, startAppIconClock } from "./shell/seasons.js";
import { waitWhileReporting } from "./shell/update_wait.js";
import { downloadLimitFrom, withLimitNote } from "./logic/download_limit.js";

const AUTH_EXPIRED_MESSAGE =
  "Your eight-hour launcher authorization expired. Sign in again to continue; after your password, choose Device key, Authenticator app, or Recovery code.";
const STATUS_POLL_MS = 300_000;

// Stops start-up after the maintenance notice: nothing else is built.
class StartupHalted extends Error {}

function isInteractive(target) {
  return Boolean(target.closest("button, a, input, select, textarea, label, [role=button]"));
}

function wireTitlebar() {
  const bar = byId("titlebar");
  if (!bar) return;
  bar.addEventListener("dblclick", (event) => {
    if (event.button === 0 && !isInteractive(event.target)) windowControls.toggleMaximise().catch(() => {});
  });
  // The window moves once the pointer travels with the button held, so a
  // double click still reaches the handler above.
  let press = null;
  bar.addEventListener("mousedown", (event) => {
    press = event.button === 0 && !isInteractive(event.target) ? { x: event.screenX, y: event.screenY } : null;
  });
  bar.addEventListener("mousemove", (event) => {
    if (!press || (event.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(event.screenX - press.x) + Math.abs(event.screenY - press.y) < 4) return;
    press = null;
    windowControls.beginDrag().catch(() => {});
  });
  window.addEventListener("mouseup", () => {
    press = null;
  });
  byId("titlebarMinimise")?.addEventListener("click", () => {
    windowControls.minimise().catch(() => {});
  });
  byId("titlebarMaximise")?.addEventListener("click", () => {
    windowControls.toggleMaximise().catch(() => {});
  });
  byId("titlebarClose")?.addEventListener("click", async () => {
    let answer = "quit";
    try {
      answer = await App.RequestClose();
    } catch {
      answer = "quit";
    }
    if (answer === "quit") windowControls.quit().catch(() => window.close());
  });
}

function ensureUpdatingPane() {
  if (byId("updatingTitle")) return;
  const pane = document.createElement("section");
  pane.className = "pane pane-updating";
  pane.id = "updatingPane";
  pane.innerHTML = `<div class="updating-card"><h1 class="updating-title" id="updatingTitle"></h1>
    <p class="updating-detail" id="updatingDetail"></p>
    <div class="progress"><div class="progress-bar" id="updatingBar"></div></div>
    <p class="updating-pct" id="updatingPct"></p></div><p class="updating-footer" id="updatingFooter"></p>`;
  document.body.append(pane);
}

function showStartupFailure(error, backendReachable) {
  ensureUpdatingPane();
  setPane("updating");
  const native = error?.code === NATIVE_BACKEND_UNAVAILABLE;
  setText("updatingTitle", native ? "Launcher connection unavailable" : "Launcher startup failed");
  setText(
    "updatingDetail",
    native ? error.message : `Close the launcher and download the current release again from ${WEB_HOST}.`,
  );
  setText("updatingPct", "Repair required");
  const bar = byId("updatingBar");
  if (bar) bar.style.width = "0%";
  setText("updatingFooter", "The launcher could not finish starting. Sign-in is unavailable until it reconnects.");
  document.body.classList.add("startup-failed");
  if (backendReachable) App.LogFrontendError(errorText(error) || "unknown startup error").catch(() => {});
}

function wireDeveloperToolsKey() {
  document.addEventListener(
    "keydown",
    (event) => {
      const isI = event.key === "I" || event.key === "i" || event.code === "KeyI";
      if (!(event.ctrlKey && event.shiftKey && isI) || event.altKey || event.metaKey) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.repeat) return;
      App.OpenDeveloperTools().catch((error) => console.warn("[devtools] unable to open inspector", error));
    },
    true,
  );
}

function subscribeUpdateProgress() {
  on("update:progress", (payload) => {
    if (!payload) return;
    if (payload.title) setText("updatingTitle", payload.title);
    if (payload.detail) setText("updatingDetail", withLimitNote(payload.detail, payload, state.downloadLimitKBps));
    if (typeof payload.pct === "number") setUpdatingProgress(clampPercent(payload.pct));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function checkForUpdateAtStart() {
  setUpdating("Checking for updates…", `Contacting ${WEB_HOST}`);
  let status;
  try {
    status = await App.CheckForUpdate();
  } catch {
    setPane("login");
    return;
  }
  if (status?.maintenance) {
    setUpdating("Server maintenance", status.maintenance_message || "Try again shortly.");
    throw new StartupHalted();
  }
  if (status?.needs_update) {
    setUpdating("Updating launcher…", `v${status.current_version} → v${status.server_version}`);
    await loadDownloadLimit();
    try {
      await waitWhileReporting(App.PerformSelfUpdate(), on, "update:progress");
    } catch (error) {
      setUpdating("Update failed", "Continuing with current version…");
      const reason = errorText(error);
      setText("updatingFooter", reason);
      // Long enough to read the reason (say, "update it with your package manager").
      await sleep(Math.min(8000, Math.max(1500, reason.length * 60)));
      setText("updatingFooter", "");
    }
  }
  setPane("login");
}

async function buildSignIn(version) {
  await insertPartial("login", "_login.html");
  refreshAppIcons();
  showVersion(version);
}

// The stored download speed limit, for the note beside the update's progress.
async function loadDownloadLimit() {
  try {
    state.downloadLimitKBps = downloadLimitFrom((await App.LoadConfig())?.download_limit_kbps);
  } catch {
    state.downloadLimitKBps = 0;
  }
}

async function applyStoredAppearance() {
  try {
    const appearance = await import("./views/appearance.js");
    const settings = await App.LoadConfig();
    state.downloadLimitKBps = downloadLimitFrom(settings?.download_limit_kbps);
    appearance.initializeAppearance(settings);
  } catch (error) {
    console.error("[appearance] could not apply the stored appearance", error);
  }
}

// Controls that views share, handled for every view whenever it is built.
function wireGenericControls() {
  document.addEventListener("click", (event) => {
    const target = event.target;
    const toggle = target.closest?.("[data-collapse-toggle]");
    if (toggle) {
      const card = toggle.closest(".collapsible");
      if (!card) return;
      const collapsed = card.classList.toggle("collapsed");
      toggle.setAttribute("aria-expanded", String(!collapsed));
      return;
    }
    const box = target.closest?.(".check[data-generic]");
    if (box) {
      const checked = box.classList.toggle("on");
      box.setAttribute("aria-checked", String(checked));
      return;
    }
    const button = target.closest?.("[data-show-view]");
    if (button) showView(button.dataset.showView);
  });
}

function wireExternalLinks() {
  byId("forgotPassword")?.addEventListener("click", (event) => {
    event.preventDefault();
    openLink(`${WEB_ORIGIN}/forgot-password`);
  });
  byId("loginSiteLink")?.addEventListener("click", (event) => {
    event.preventDefault();
    openLink(`${WEB_ORIGIN}/`);
  });
  document.addEventListener("click", (event) => {
    const link = event.target.closest?.("[data-href]");
    if (!link) return;
    event.preventDefault();
    openLink(link.dataset.href);
  });
}

function wireUpdateButton() {
  const button = byId("titlebarUpdate");
  if (!button) return;
  button.disabled = false;
  button.addEventListener("click", async () => {
    button.disabled = true;
    try {
      if (state.update.needed) {
        button.textContent = "Updating…";
        try {
          await App.PerformSelfUpdate();
          button.textContent = "Check";
        } catch {
          button.textContent = "Update failed — retry";
        }
        return;
      }
      button.textContent = "Checking…";
      try {
        applyUpdateStatus(await App.CheckForUpdate());
      } catch {
        button.textContent = "Offline — retry";
        return;
      }
      if (state.update.needed) {
        button.textContent = "Updating…";
        await App.PerformSelfUpdate().catch(() => {});
      }
    } finally {
      button.disabled = false;
    }
  });
}

async function onAuthRequired() {
  if (state.authRequired) return;
  state.authRequired = true;
  const email = state.user?.email ?? "";
  forgetLoadedViews(currentView());
  clearPendingSignIn();
  applyPermissions(null);
  resetSignInPane(email, AUTH_EXPIRED_MESSAGE);
  setPane("login");
  App.Logout().catch(() => {});
  if (!email) {
    try {
      const config = await App.LoadConfig();
      const field = byId("loginEmail");
      if (field && config?.username) field.value = config.username;
    } catch {
      // The field stays empty.
    }
  }
}

async function consumeDeepLink() {
  try {
    const result = await App.ConsumeDeepLink();
    if (result?.success && result.user) {
      await enterDashboard(result.user);
      return true;
    }
  } catch {
    // No pending link, or it could not be used.
  }
  return false;
}

async function refreshStatus() {
  try {
    applyLauncherStatus(await App.GetLauncherStatus());
  } catch {
    // Shown again at the next poll.
  }
}

async function start() {
  startAppIconClock();
  // The wait for the backend runs while the first partials load.
  const backendReady = initializeNativeBackend({ probe: nativeBridge, webHost: WEB_HOST });
  backendReady.catch(() => {}); // awaited below; a failure is handled there
  await Promise.all([insertPartial("titlebar", "_titlebar.html"), insertPartial("updating", "_updating.html")]);
  refreshAppIcons();
  wireTitlebar();

  const backend = await backendReady;
  showVersion(backend.version);
  wireDeveloperToolsKey();
  subscribeUpdateProgress();
  await checkForUpdateAtStart();

  await buildSignIn(backend.version);
  await applyStoredAppearance();

  const login = await import("./views/login.js");
  login.wireLogin();
  on("auth:required", () => {
    onAuthRequired().catch((error) => console.error("[auth] handling failed", error));
  });
  wireGenericControls();
  wireExternalLinks();
  wireUpdateButton();
  on("deep-link:ready", () => {
    consumeDeepLink();
  });

  await refreshStatus();
  setInterval(() => {
    if (document.body.dataset.pane !== "dashboard") return;
    refreshStatus();
    backgroundUpdateCheck();
  }, STATUS_POLL_MS);
  setTimeout(backgroundUpdateCheck, 5000);
  document.body.dataset.ready = "true";

  if (document.body.dataset.pane === "login" && (await consumeDeepLink())) return;
  if (document.body.dataset.pane !== "login") return;
  try {
    const result = await App.RevalidateStoredToken();
    if (result?.success && result.user) {
      await enterDashboard(result.user);
      const field = byId("loginEmail");
      if (field) field.value = result.user.email ?? "";
      return;
    }
  } catch {
    // Fall through to the stored e-mail address.
  }
  try {
    const config = await App.LoadConfig();
    const field = byId("loginEmail");
    // What the player typed while this loaded stays.
    if (field && config?.username && !field.value) field.value = config.username;
    login.setRememberMe(config?.remember_me === true);
  } catch {
    // Nothing stored.
  }
}

start().catch((error) => {
  if (error instanceof StartupHalted) {
    document.body.dataset.ready = "true";
    return;
  }
  showStartupFailure(error, error?.code !== NATIVE_BACKEND_UNAVAILABLE && nativeBridge() !== null);
});
