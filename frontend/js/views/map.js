// The world map view: the public web site's "/map" page in a frame, and the
// small status protocol it speaks ("halvo:map-status").
import { WEB_ORIGIN } from "../build-settings.js";
import { byId, clampPercent, setText, show } from "../shell/dom.js";
import { backend } from "../shell/context.js";

const MAP_URL = `${WEB_ORIGIN}/map`;
const ANSWER_LIMIT_MS = 45_000;
const REQUEST_EVERY_MS = 1000;

let frame = null;
let requestTimer = null;
let limitTimer = null;
let answered = false;
let wired = false;

function stopTimers() {
  clearInterval(requestTimer);
  clearTimeout(limitTimer);
  requestTimer = null;
  limitTimer = null;
}

function setBusy(busy) {
  byId("mapStage")?.setAttribute("aria-busy", String(busy));
}

function setNotice(text) {
  const notice = byId("mapNotice");
  if (!notice) return;
  notice.textContent = text ?? "";
  show(notice, Boolean(text));
}

function unavailable() {
  stopTimers();
  setText("mapStatus", "World map unavailable");
  setNotice("The map could not connect. Select Reload to try again.");
  setBusy(false);
}

function requestStatus() {
  frame?.contentWindow?.postMessage({ type: "halvo:map-status-request" }, WEB_ORIGIN);
}

/** Applies one status message; false when the message is not for us. */
export function applyMapStatus(message) {
  if (!message || message.type !== "halvo:map-status") return false;
  const { state, progress } = message;
  if (!["loading", "ready", "error"].includes(state)) return false;
  if (!answered) {
    answered = true;
    stopTimers();
    setNotice("");
  }
  if (state === "error") setText("mapStatus", "Map could not load. Use the map’s Retry button or select Reload.");
  else if (state === "ready") setText("mapStatus", "Explore terrain, objects and NPCs");
  else {
    const pct = Math.round(clampPercent(progress));
    setText("mapStatus", pct > 0 ? `Loading world map… ${pct}%` : "Loading world map…");
  }
  setBusy(state === "loading");
  return true;
}

function buildFrame() {
  stopTimers();
  frame?.remove();
  answered = false;
  const stage = byId("mapStage");
  if (!stage) return;
  frame = document.createElement("iframe");
  frame.className = "map-frame";
  frame.title = "Halvo World Map";
  frame.setAttribute("sandbox", "allow-scripts allow-same-origin allow-pointer-lock");
  frame.setAttribute("allow", "cross-origin-isolated; fullscreen");
  frame.setAttribute("referrerpolicy", "origin");
  frame.addEventListener("load", () => {
    if (answered) return;
    requestStatus();
    clearInterval(requestTimer);
    requestTimer = setInterval(requestStatus, REQUEST_EVERY_MS);
  });
  frame.addEventListener("error", unavailable);
  setText("mapStatus", "Loading world map…");
  setNotice("Connecting to the world map…");
  setBusy(true);
  limitTimer = setTimeout(() => {
    if (!answered) unavailable();
  }, ANSWER_LIMIT_MS);
  frame.src = MAP_URL;
  stage.append(frame);
}

/** The view's loader: builds the frame and wires the buttons once. */
export function loadMap() {
  if (!wired) {
    wired = true;
    window.addEventListener("message", (event) => {
      if (event.origin !== WEB_ORIGIN || !frame || event.source !== frame.contentWindow) return;
      applyMapStatus(event.data);
    });
    byId("mapReload")?.addEventListener("click", buildFrame);
    byId("mapOpenBrowser")?.addEventListener("click", async () => {
      const app = backend();
      if (!app) {
        setText("mapStatus", "The launcher connection is unavailable. Restart the launcher.");
        return;
      }
      try {
        await app.OpenExternal(MAP_URL);
      } catch {
        setText("mapStatus", "Could not open the world map in your browser. Try again.");
      }
    });
  }
  buildFrame();
}
