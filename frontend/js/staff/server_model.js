// The server console's rules without the DOM: how a player's rank is marked,
// how a row's position reads, the hours a ban may last, and a poller that
// runs only while its view is shown. Pure.

export const POLL_MS = 5000;
// After a kick or a ban the service needs a moment before the list shows it.
export const REFETCH_AFTER_MS = 800;
export const BAN_MAX_HOURS = 8760;
export const BAN_HOURS_INVALID = "Enter a number of hours (1–8760) or leave blank for permanent.";
export const BAN_REASON_FALLBACK = "Staff action via Server tab";
export const MAINTENANCE_QUESTION = "Maintenance message (shown on every launcher):";
export const MOTD_QUESTION = "New MOTD (broadcast to every launcher Home tab):";

const WARNING_RANKS = new Set(["server-admin", "game-manager", "game-admin", "player-admin"]);
const STAFF_RANKS = new Set(["moderator", "helper"]);

/** "warning" for the ranks that run the server, "staff" for moderators and helpers, else "". */
export function rankMark(rank) {
  const name = String(rank ?? "");
  if (WARNING_RANKS.has(name)) return "warning";
  if (STAFF_RANKS.has(name)) return "staff";
  return "";
}

/** "x, y", and the plane after them when it is not 0. */
export function positionText(player) {
  const text = `${player?.x ?? 0}, ${player?.y ?? 0}`;
  const plane = Number(player?.height ?? 0);
  return plane ? `${text}, plane ${plane}` : text;
}

export function onlineText(count) {
  return `${count} online`;
}

/**
 * The ban's duration from the hours typed: {hours} (0 for a blank answer,
 * which bans for good) or {error} for anything but a whole number from 1 to
 * 8760.
 */
export function parseBanHours(text) {
  const typed = String(text ?? "").trim();
  if (typed === "") return { hours: 0 };
  if (!/^\d+$/.test(typed)) return { error: BAN_HOURS_INVALID };
  const hours = Number(typed);
  if (hours < 1 || hours > BAN_MAX_HOURS) return { error: BAN_HOURS_INVALID };
  return { hours };
}

/** The reason sent with a ban: what was typed, or the console's own when blank. */
export function banReason(text) {
  const typed = String(text ?? "").trim();
  return typed || BAN_REASON_FALLBACK;
}

export function banQuestion(username, hours, reason) {
  const length = hours > 0 ? `for ${hours} hour${hours === 1 ? "" : "s"}` : "permanently";
  return `Ban ${username} ${length}?\nReason: ${reason}`;
}

export function bannedText(username, hours) {
  return hours > 0 ? `Banned ${username} for ${hours} hour${hours === 1 ? "" : "s"}.` : `Banned ${username} permanently.`;
}

/**
 * Runs `task` now and then every `intervalMs` while started; a run that is
 * still going delays the next one rather than overlapping it. `timers`
 * ({setTimeout, clearTimeout}) is there for tests. `stop` also makes the
 * answer of a run still in flight stale: `isCurrent(token)` tells a run
 * whether it may still show what it got.
 */
export function createPoller(task, intervalMs = POLL_MS, timers = globalThis) {
  let running = false;
  let timer = null;
  let generation = 0;
  const schedule = (mine) => {
    if (running && mine === generation) timer = timers.setTimeout(() => tick(mine), intervalMs);
  };
  const tick = async (mine) => {
    timer = null;
    if (!running || mine !== generation) return;
    try {
      await task(mine);
    } finally {
      schedule(mine);
    }
  };
  return {
    start() {
      if (running) return;
      running = true;
      tick(++generation);
    },
    stop() {
      running = false;
      generation++;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
    get running() {
      return running;
    },
    isCurrent(token) {
      return running && token === generation;
    },
  };
}
