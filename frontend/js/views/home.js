// The home view: the Play button, the loader rows of the post-login flow,
// the purge buttons and the Android card.
import { SERVICE_ORIGIN } from "../build-settings.js";
import { byId, clampPercent, html, setHTML, setText } from "../shell/dom.js";
import {
  loaderStateText,
  PURGE_NEEDS_DESKTOP_TEXT,
  PURGE_RUNNING_TEXT,
  purgeResultText,
  purgeThrewText,
} from "../logic/home_texts.js";
import { backend, openLink, state } from "../shell/context.js";
import { withLimitNote } from "../logic/download_limit.js";
import { encodeQR } from "../logic/qr.js";
import { errorText, on, setClipboardText } from "../shell/runtime.js";

const LOADER_KEYS = ["launcher", "jre", "client", "cache"];

const home = {
  started: false,
  playWired: false,
  purgeWired: false,
  loaderSubscribed: false,
  gameRunning: false,
  purging: false,
};

function loaderRow(key) {
  if (!LOADER_KEYS.includes(key)) return null;
  return document.querySelector(`.view-home .loader-row[data-loader="${key}"]`);
}

function setRow(row, { text, pct, done = false, failed = false }) {
  const value = clampPercent(pct);
  const state = row.querySelector(".loader-state");
  if (state.textContent !== text) state.textContent = text;
  state.title = text;
  row.querySelector(".loader-fill").style.width = `${value}%`;
  row.querySelector(".loader-track").setAttribute("aria-valuenow", String(Math.round(value)));
  row.querySelector(".loader-pct").textContent = `${Math.round(value)}%`;
  row.classList.toggle("done", done);
  row.classList.toggle("failed", failed);
}

function resetLoaderRows() {
  for (const key of LOADER_KEYS) {
    const row = loaderRow(key);
    if (row) setRow(row, { text: "Waiting…", pct: 0 });
  }
}

function onLoaderProgress(event) {
  const row = loaderRow(event?.loader);
  if (!row) return;
  setRow(row, {
    text: withLimitNote(loaderStateText(event), event, state.downloadLimitKBps),
    pct: event.pct,
    done: Boolean(event.done),
    failed: Boolean(event.err),
  });
}

/** Called by `enterDashboard`: resets the rows and runs the post-login flow. */
export function startLoaderFlow(app) {
  resetLoaderRows();
  if (!home.loaderSubscribed) {
    home.loaderSubscribed = true;
    on("loader:progress", onLoaderProgress);
  }
  wirePurgeButtons();
  if (!app) return;
  app.RunPostLoginFlow().catch((error) => console.error("[home] post-login flow failed", error));
}

// ---- Game state: Play button and purge lock follow the running game. ----

function setPlayLabel(text) {
  setText("playLabel", text);
}

function showGameRunning() {
  home.gameRunning = true;
  const button = byId("playButton");
  if (button) {
    button.disabled = false;
    button.classList.add("playing");
    button.removeAttribute("aria-busy");
  }
  setPlayLabel("Stop");
  setText("playCaption", "Game running · click Stop to quit");
  updatePurgeLock();
}

function showGameStopped() {
  home.gameRunning = false;
  const button = byId("playButton");
  if (button) {
    button.disabled = false;
    button.classList.remove("playing");
    button.removeAttribute("aria-busy");
  }
  setPlayLabel("Play");
  setText("playCaption", "Ready · click to launch");
  updatePurgeLock();
}

/** Wires the Play button (once per page). */
function wirePlayButton() {
  const button = byId("playButton");
  if (!button || home.playWired) return;
  home.playWired = true;
  button.addEventListener("click", async () => {
    if (button.disabled) return;
    const app = backend();
    if (!app) {
      setText("playCaption", "Playing needs the desktop launcher.");
      return;
    }
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
    if (home.gameRunning) {
      setPlayLabel("Stopping…");
      try {
        await app.StopGame();
      } catch (error) {
        console.error("[home] StopGame failed", error);
        // The game still runs: offer Stop again.
        if (home.gameRunning) showGameRunning();
      }
      return;
    }
    setPlayLabel("Launching…");
    try {
      await app.PlayGame();
      // The button waits on "Launching…" for "game:started".
    } catch (error) {
      if (home.gameRunning) return;
      setText("playCaption", errorText(error) || "Could not launch — check log");
      setPlayLabel("Play");
      button.disabled = false;
      button.removeAttribute("aria-busy");
    }
  });
}

// ---- Purge buttons. ----

const PURGES = {
  purgeJar: { name: "Halvo.jar", method: "PurgeClientJar" },
  purgeCache: { name: "game cache", method: "PurgeClientCache" },
};

function purgeButtons() {
  return Object.keys(PURGES).map(byId).filter(Boolean);
}

function updatePurgeLock() {
  for (const button of purgeButtons()) button.disabled = home.gameRunning || home.purging;
  const status = byId("purgeStatus");
  if (!status) return;
  if (home.gameRunning) status.textContent = PURGE_RUNNING_TEXT;
  else if (status.textContent === PURGE_RUNNING_TEXT) status.textContent = "";
}

async function purge(id) {
  const { name, method } = PURGES[id];
  if (home.gameRunning) {
    setText("purgeStatus", PURGE_RUNNING_TEXT);
    return;
  }
  const app = backend();
  if (!app) {
    setText("purgeStatus", PURGE_NEEDS_DESKTOP_TEXT);
    return;
  }
  home.purging = true;
  updatePurgeLock();
  setText("purgeStatus", `Purging ${name}…`);
  try {
    setText("purgeStatus", purgeResultText(name, await app[method]()));
  } catch (error) {
    const message = errorText(error);
    setText("purgeStatus", /^unknown method /.test(message) ? PURGE_NEEDS_DESKTOP_TEXT : purgeThrewText(name, message));
  } finally {
    home.purging = false;
    updatePurgeLock();
  }
}

function wirePurgeButtons() {
  if (home.purgeWired) return;
  home.purgeWired = true;
  for (const id of Object.keys(PURGES)) byId(id)?.addEventListener("click", () => purge(id));
}

// ---- Android card. ----

function wireAndroidCard() {
  byId("androidButton")?.addEventListener("click", () => openLink(`${SERVICE_ORIGIN}/Halvo.apk`));
  byId("androidCopy")?.addEventListener("click", async () => {
    const url = byId("androidButton")?.dataset.url;
    if (!url) {
      setText("androidStatus", "The download link is not known yet.");
      return;
    }
    try {
      await setClipboardText(url);
      setText("androidStatus", "Link copied.");
    } catch (error) {
      setText("androidStatus", `Could not copy the link: ${errorText(error)}`);
    }
  });
}

/** Draws the QR code of the Android download; leaves the box as it is when the URL cannot be encoded. */
export function renderAndroidQR(url) {
  const box = byId("androidQR");
  if (!box || !url) return;
  let symbol;
  try {
    symbol = encodeQR(url);
  } catch (error) {
    console.warn("[home] QR code not drawn", error);
    return;
  }
  const squares = [];
  symbol.modules.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) squares.push(html`<rect x="${x}" y="${y}" width="1" height="1" fill="#e6e7ea"/>`);
    }),
  );
  const n = symbol.size;
  setHTML(
    box,
    html`<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 ${n} ${n}" shape-rendering="crispEdges" role="img" aria-label="Android APK QR code"><rect width="${n}" height="${n}" fill="#0f0c10"/>${squares}</svg>`,
  );
  box.classList.add("drawn");
}

/** Wires the home view once it is in the page (once per page). */
export function mountHome() {
  if (home.started) return;
  home.started = true;
  wirePlayButton();
  wirePurgeButtons();
  wireAndroidCard();
  on("game:started", () => showGameRunning());
  on("game:stopped", () => showGameStopped());
  const app = backend();
  if (!app) return;
  app
    .IsGameRunning()
    .then((running) => {
      if (running) showGameRunning();
    })
    .catch(() => {});
}
