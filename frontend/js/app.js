// Page start-up: partials, title bar, the wait for the backend, version.
import { WEB_HOST } from "./build-settings.js";
import { insertPartial, setPane, setText } from "./dom.js";
import { initializeNativeBackend, NATIVE_BACKEND_UNAVAILABLE } from "./native.js";
import { App, errorText, nativeBridge, windowControls } from "./runtime.js";
import { refreshAppIcons, startAppIconClock } from "./seasons.js";

function isInteractive(target) {
  return Boolean(target.closest("button, a, input, select, textarea, label, [role=button]"));
}

function wireTitlebar() {
  const bar = document.getElementById("titlebar");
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
  document.getElementById("titlebarMinimise")?.addEventListener("click", () => {
    windowControls.minimise().catch(() => {});
  });
  document.getElementById("titlebarMaximise")?.addEventListener("click", () => {
    windowControls.toggleMaximise().catch(() => {});
  });
  document.getElementById("titlebarClose")?.addEventListener("click", async () => {
    let answer = "quit";
    try {
      answer = await App.RequestClose();
    } catch {
      answer = "quit";
    }
    if (answer === "quit") windowControls.quit().catch(() => window.close());
  });
}

function showVersion(version) {
  for (const element of document.querySelectorAll("[data-version-text]")) {
    element.textContent = `v${version}`;
  }
}

function showStartupFailure(error, backendReachable) {
  setPane("updating");
  const native = error?.code === NATIVE_BACKEND_UNAVAILABLE;
  setText("updatingTitle", native ? "Launcher connection unavailable" : "Launcher startup failed");
  setText(
    "updatingDetail",
    native ? error.message : `Close the launcher and download the current release again from ${WEB_HOST}.`,
  );
  setText("updatingPct", "Repair required");
  const bar = document.getElementById("updatingBar");
  if (bar) bar.style.width = "0%";
  setText("updatingFooter", "The launcher could not finish starting. Sign-in is unavailable until it reconnects.");
  document.body.classList.add("startup-failed");
  if (backendReachable) App.LogFrontendError(errorText(error) || "unknown startup error").catch(() => {});
}

async function start() {
  startAppIconClock();
  await Promise.all([insertPartial("titlebar", "_titlebar.html"), insertPartial("updating", "_updating.html")]);
  refreshAppIcons();
  wireTitlebar();

  try {
    const backend = await initializeNativeBackend({ probe: nativeBridge, webHost: WEB_HOST });
    showVersion(backend.version);
    setText("updatingTitle", "Halvo Launcher");
    setText("updatingDetail", `v${backend.version}`);
    document.body.dataset.ready = "true";
  } catch (error) {
    showStartupFailure(error, nativeBridge() !== null);
  }
}

start().catch((error) => showStartupFailure(error, false));
