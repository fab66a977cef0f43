// The music view: the Spotify link's state (not set up, not allowed,
// disconnected, waiting for the browser, connected) and, when connected,
// the current track with its controls. The track is polled every 3 seconds
// only while the view is showing, and again 400 ms after a skip; a poll is
// armed only once the previous reply arrived, and a reply overtaken by a
// newer request or a local change is dropped. Between polls the progress
// bar moves by itself. A sign-in ends with an event either way (connected,
// or failed, the watchdog's end included), which ends the wait. The logic
// is in music_model.js.
import { byId, setText, show } from "../shell/dom.js";
import {
  albumArtSource,
  CALLBACK_FAILURE_PREFIX,
  createPoller,
  createReplyOrder,
  formatTime,
  musicPhase,
  progressAt,
  progressPercent,
  SKIP_REFRESH_MS,
  START_FAILURE_PREFIX,
  trackLines,
} from "../logic/music_model.js";
import { backend, currentView } from "../shell/context.js";
import { errorText, on } from "../shell/runtime.js";

const NOT_CONFIGURED =
  'Spotify Client ID is not configured. Register an app at developer.spotify.com and drop the Client ID into ~/Halvo/spotify.json as {"client_id":"…"}.';
const TICK_MS = 250;

const view = {
  status: null,
  authorising: false,
  track: null,
  sampledAt: 0,
  error: "",
};
let poller = null;
let ticker = null;
const replies = createReplyOrder();

/** Once, when the view's partial is in the page. */
export function mountMusic() {
  poller = createPoller({ run: refreshTrack });
  byId("musicConnect")?.addEventListener("click", startAuth);
  byId("musicRestart")?.addEventListener("click", startAuth);
  byId("musicRecheck")?.addEventListener("click", refreshStatus);
  byId("musicPlayPause")?.addEventListener("click", playPause);
  byId("musicNext")?.addEventListener("click", () => skip("SpotifyNext"));
  byId("musicPrev")?.addEventListener("click", () => skip("SpotifyPrev"));
  byId("musicOpen")?.addEventListener("click", openInSpotify);
  byId("musicDisconnect")?.addEventListener("click", disconnect);
  byId("musicArt")?.addEventListener("error", (event) => show(event.target, false));
  setText("musicConfigureText", NOT_CONFIGURED);

  on("spotify:connected", () => {
    view.authorising = false;
    setError("");
    refreshStatus();
  });
  on("spotify:auth-error", (text) => {
    view.authorising = false;
    setError(CALLBACK_FAILURE_PREFIX + errorText(text));
    render();
  });
  // Polling follows what the player sees: this view, on the dashboard, in a
  // window that is not hidden.
  document.addEventListener("halvo:view-shown", syncPolling);
  document.addEventListener("visibilitychange", syncPolling);
  new MutationObserver(syncPolling).observe(document.body, { attributes: true, attributeFilter: ["data-pane"] });
}

/** On every show of the view. */
export async function loadMusic() {
  await refreshStatus();
}

function visible() {
  return document.body.dataset.pane === "dashboard" && currentView() === "music" && !document.hidden;
}

// Without a status (not asked yet, or the call failed: the error line says
// why) the card keeps its loading look.
function phase() {
  return view.status === null ? "loading" : musicPhase(view.status, view);
}

function syncPolling() {
  if (!poller) return;
  const polling = visible() && phase() === "connected";
  if (polling) poller.start();
  else poller.stop();
  if (polling && ticker === null) ticker = setInterval(paintProgress, TICK_MS);
  if (!polling && ticker !== null) {
    clearInterval(ticker);
    ticker = null;
  }
}

function setError(text) {
  view.error = text;
  const line = byId("musicError");
  if (!line) return;
  line.textContent = text;
  show(line, Boolean(text));
}

async function refreshStatus() {
  const app = backend();
  if (!app) return;
  try {
    view.status = await app.SpotifyStatus();
  } catch (error) {
    view.status = null;
    setError(errorText(error));
  }
  if (view.status?.connected) view.authorising = false;
  render();
  syncPolling();
}

async function refreshTrack() {
  const app = backend();
  if (!app || phase() !== "connected") return;
  const ticket = replies.next();
  try {
    const track = await app.SpotifyNowPlaying();
    if (!replies.current(ticket)) return;
    view.track = track;
    view.sampledAt = Date.now();
    if (view.error && !view.error.startsWith(CALLBACK_FAILURE_PREFIX)) setError("");
    renderTrack();
  } catch (error) {
    if (!replies.current(ticket)) return;
    setError(errorText(error));
    // A rejected refresh disconnects: the status says so.
    await refreshStatus();
  }
}

async function startAuth() {
  const app = backend();
  if (!app) return;
  setError("");
  for (const id of ["musicConnect", "musicRestart"]) byId(id)?.setAttribute("disabled", "");
  try {
    await app.SpotifyStartAuth();
    view.authorising = true;
  } catch (error) {
    view.authorising = false;
    setError(START_FAILURE_PREFIX + errorText(error));
  } finally {
    for (const id of ["musicConnect", "musicRestart"]) byId(id)?.removeAttribute("disabled");
  }
  render();
}

async function playPause() {
  const app = backend();
  if (!app) return;
  const button = byId("musicPlayPause");
  button?.setAttribute("disabled", "");
  try {
    await app.SpotifyPlayPause();
    // Show the new state at once; the next poll confirms it, and one asked
    // before the change does not undo it.
    replies.invalidate();
    if (view.track?.has_active) {
      view.track = { ...view.track, progress_ms: progressAt(view.track, view.sampledAt, Date.now()), is_playing: !view.track.is_playing };
      view.sampledAt = Date.now();
      renderTrack();
    }
    setError("");
  } catch (error) {
    setError(errorText(error));
  } finally {
    button?.removeAttribute("disabled");
  }
}

async function skip(method) {
  const app = backend();
  if (!app) return;
  try {
    await app[method]();
    // A poll asked before the skip would show the old track.
    replies.invalidate();
    setError("");
  } catch (error) {
    setError(errorText(error));
  }
  // Spotify needs a moment before the player state names the new track.
  poller?.soon(SKIP_REFRESH_MS);
}

function openInSpotify() {
  const url = view.track?.track_url;
  if (url) backend()?.OpenExternal(url).catch((error) => setError(errorText(error)));
}

async function disconnect() {
  const app = backend();
  if (!app) return;
  await app.SpotifyDisconnect().catch(() => {});
  replies.invalidate();
  view.track = null;
  setError("");
  await refreshStatus();
}

function render() {
  const card = byId("musicCard");
  if (!card) return;
  const current = phase();
  card.dataset.musicPhase = current;
  const lastAccount = byId("musicLastAccount");
  if (lastAccount) {
    const name = view.status?.display_name ?? "";
    lastAccount.textContent = name ? `Last connected as ${name}.` : "";
    show(lastAccount, Boolean(name));
  }
  setText("musicAccount", view.status?.display_name ? `Connected as ${view.status.display_name}` : "Connected");
  if (current === "connected") renderTrack();
}

function renderTrack() {
  const lines = trackLines(view.track);
  show(byId("musicIdle"), !lines);
  show(byId("musicTrack"), Boolean(lines));
  show(byId("musicProgressRow"), Boolean(lines));
  for (const id of ["musicPlayPause", "musicOpen"]) {
    const button = byId(id);
    if (button) button.disabled = id === "musicOpen" ? !view.track?.track_url : false;
  }
  setText("musicTitle", lines?.title ?? "");
  setText("musicArtist", lines?.artist ?? "");
  setText("musicAlbum", lines?.album ?? "");
  setText("musicDevice", lines?.device ?? "");
  const playing = Boolean(view.track?.is_playing);
  const play = byId("musicPlayPause");
  if (play) {
    show(play.querySelector('[data-music-icon="play"]'), !playing);
    show(play.querySelector('[data-music-icon="pause"]'), playing);
    play.setAttribute("aria-label", playing ? "Pause" : "Play");
    play.title = playing ? "Pause" : "Play";
  }
  const art = byId("musicArt");
  if (art) {
    const source = lines ? albumArtSource(view.track.album_art_url) : "";
    if (art.getAttribute("src") !== source) {
      if (source) art.setAttribute("src", source);
      else art.removeAttribute("src");
    }
    show(art, Boolean(source));
  }
  paintProgress();
}

function paintProgress() {
  const track = view.track;
  if (!track?.has_active) return;
  const progress = progressAt(track, view.sampledAt, Date.now());
  const percent = progressPercent(progress, track.duration_ms);
  setText("musicElapsed", formatTime(progress));
  setText("musicDuration", formatTime(track.duration_ms));
  const fill = byId("musicBarFill");
  if (fill) fill.style.width = `${percent}%`;
  byId("musicBar")?.setAttribute("aria-valuenow", String(Math.round(percent)));
}
