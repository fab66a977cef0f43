// The music view's logic without the DOM: which state the view is in, the
// texts it shows, the track's clock between two polls, and the poll timer.
// The node tests import this module.

export const POLL_INTERVAL_MS = 3000;
export const SKIP_REFRESH_MS = 400;
export const START_FAILURE_PREFIX = "Could not start Spotify sign-in: ";
export const CALLBACK_FAILURE_PREFIX = "Spotify sign-in failed: ";
export const ALBUM_ART_PATH = "/_halvo/album-art";

/**
 * The view's state from the backend's `SpotifyStatus` and whether a sign-in
 * is pending in the browser: "restricted", "unconfigured", "disconnected",
 * "authorising" or "connected".
 */
export function musicPhase(status, { authorising = false } = {}) {
  if (!status || status.restricted) return "restricted";
  if (status.connected) return "connected";
  if (!status.configured) return "unconfigured";
  return authorising ? "authorising" : "disconnected";
}

/** "m:ss" (or "h:mm:ss") of a duration in milliseconds; "0:00" for anything else. */
export function formatTime(ms) {
  const total = Math.floor(Math.max(0, Number(ms) || 0) / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

/**
 * Where the track is at `now` when the backend said `track.progress_ms` at
 * `sampledAt` (both in milliseconds of the same clock): it moves only while
 * playing, and never past the track's end.
 */
export function progressAt(track, sampledAt, now) {
  const duration = Math.max(0, Number(track?.duration_ms) || 0);
  let progress = Math.max(0, Number(track?.progress_ms) || 0);
  if (track?.is_playing) progress += Math.max(0, now - sampledAt);
  return duration > 0 ? Math.min(progress, duration) : progress;
}

/** 0..100: how much of the track has played. */
export function progressPercent(progress, duration) {
  const d = Number(duration) || 0;
  if (d <= 0) return 0;
  return Math.min(100, Math.max(0, (Number(progress) / d) * 100));
}

/** The local path the page loads an album image from (the page may load only its own origin). */
export function albumArtSource(url) {
  return url ? `${ALBUM_ART_PATH}?u=${encodeURIComponent(url)}` : "";
}

/** The texts of the track's lines; `null` when nothing is playing. */
export function trackLines(track) {
  if (!track?.has_active) return null;
  const device = track.device ? `${track.device}${track.volume_pct ? ` · ${track.volume_pct}%` : ""}` : "";
  return {
    title: track.title ?? "",
    artist: track.artist ?? "",
    album: track.album ?? "",
    device,
  };
}

/**
 * The poll clock: `run` every `interval` ms while started, and once more
 * `delay` ms after `soon(delay)` (which also restarts the interval from
 * there). Runs never overlap: when `run` returns a promise, the next run is
 * armed only once it has settled, so a slow reply delays the next poll
 * instead of stacking another beside it; a run that falls due meanwhile
 * (from `soon` or a restart) happens right after it. Timer functions are
 * handed in, so tests drive a fake clock.
 */
export function createPoller({
  run,
  interval = POLL_INTERVAL_MS,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (id) => clearTimeout(id),
}) {
  let timer = null;
  let active = false;
  let running = false;
  let due = false; // a run fell due while another was running
  const arm = (ms) => {
    if (timer !== null) clearTimer(timer);
    timer = setTimer(tick, ms);
  };
  const settled = () => {
    running = false;
    if (!active) return;
    if (due) {
      due = false;
      if (timer !== null) clearTimer(timer);
      timer = null;
      tick();
    } else if (timer === null) {
      arm(interval);
    }
  };
  function tick() {
    timer = null;
    if (!active) return;
    if (running) {
      due = true;
      return;
    }
    running = true;
    let result;
    try {
      result = run();
    } catch {
      result = null;
    }
    if (result && typeof result.then === "function") result.then(settled, settled);
    else settled();
  }
  return {
    get active() {
      return active;
    },
    /** Runs now and then every interval; does nothing when already started. */
    start() {
      if (active) return;
      active = true;
      tick();
    },
    stop() {
      active = false;
      due = false;
      if (timer !== null) clearTimer(timer);
      timer = null;
    },
    /** One run after `delay` ms (while started). */
    soon(delay) {
      if (!active) return;
      due = false;
      arm(delay);
    },
  };
}

/**
 * Tells a reply that is still the newest from one that was overtaken: each
 * request takes a ticket, and `invalidate()` (a local change such as a
 * pause, or a disconnect) overtakes every request still out. A late reply
 * then never overwrites what is newer than it.
 */
export function createReplyOrder() {
  let issued = 0;
  let floor = 0;
  return {
    /** A ticket for a request about to be sent. */
    next() {
      issued += 1;
      return issued;
    },
    /** True when no later request, and no invalidate(), came after `ticket`. */
    current(ticket) {
      return ticket === issued && ticket > floor;
    },
    invalidate() {
      floor = issued;
    },
  };
}
