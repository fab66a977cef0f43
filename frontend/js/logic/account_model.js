// What the account view shows, computed from the service's records without
// touching the page: the profile summary, session rows (titles, detail
// lines, order) and relative times. Times are ISO texts from the service;
// `now` is milliseconds since the epoch so tests can pin the clock.

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;

/** Milliseconds since the epoch, or NaN for a missing or unreadable time. */
export function timeOf(value) {
  if (value === null || value === undefined || value === "") return Number.NaN;
  const ms = value instanceof Date ? value.getTime() : Date.parse(String(value));
  return Number.isNaN(ms) ? Number.NaN : ms;
}

function counted(count, unit) {
  return `${count} ${count === 1 ? unit : `${unit}s`} ago`;
}

/** "active now", "3 minutes ago", "1 day ago" … or "unknown time". */
export function relativeTime(value, now = Date.now()) {
  const at = timeOf(value);
  if (Number.isNaN(at)) return "unknown time";
  const elapsed = now - at;
  if (elapsed < MINUTE_MS) return "active now";
  if (elapsed < HOUR_MS) return counted(Math.floor(elapsed / MINUTE_MS), "minute");
  if (elapsed < DAY_MS) return counted(Math.floor(elapsed / HOUR_MS), "hour");
  return counted(Math.floor(elapsed / DAY_MS), "day");
}

/** The local calendar date of a time, or "" when it is not a valid time. */
export function localDate(value) {
  const at = timeOf(value);
  return Number.isNaN(at) ? "" : new Date(at).toLocaleDateString();
}

/** The exact local date and time, for tooltips, or "" when unknown. */
export function localDateTime(value) {
  const at = timeOf(value);
  return Number.isNaN(at) ? "" : new Date(at).toLocaleString();
}

export function launcherSessionTitle(session) {
  if (session?.current === true) return "This launcher";
  const name = String(session?.name ?? "");
  if (name.startsWith("launcher-pair-")) return "Halvo launcher · Browser sign-in";
  if (name.startsWith("launcher-refresh-")) return "Halvo launcher · Refreshed sign-in";
  return "Halvo launcher · Password sign-in";
}

export function browserSessionTitle(session) {
  const browser = session?.browser || "Unknown browser";
  const platform = session?.platform || "Unknown OS";
  return `Web dashboard · ${browser} · ${platform}`;
}

function launcherRow(session, now) {
  const current = session.current === true;
  const neverUsed = session.last_used_at === null || session.last_used_at === undefined || session.last_used_at === "";
  const activity = neverUsed ? session.created_at : session.last_used_at;
  const parts = [];
  if (session.ip_address) parts.push(session.ip_address);
  if (current) parts.push("active now");
  else parts.push(`${neverUsed ? "Created" : "Last used"} ${relativeTime(activity, now)}`);
  const expires = localDate(session.expires_at);
  if (expires) parts.push(`Expires ${expires}`);
  return {
    kind: "launcher",
    handle: String(session.handle ?? ""),
    title: launcherSessionTitle(session),
    detail: parts.join(" · "),
    tooltip: localDateTime(activity),
    current,
    activity: timeOf(activity),
  };
}

function browserRow(session, now) {
  const parts = [];
  if (session.ip_address) parts.push(session.ip_address);
  parts.push(`Last active ${relativeTime(session.last_active_at, now)}`);
  return {
    kind: "browser",
    handle: String(session.handle ?? ""),
    title: browserSessionTitle(session),
    detail: parts.join(" · "),
    tooltip: localDateTime(session.last_active_at),
    current: false,
    activity: timeOf(session.last_active_at),
  };
}

/**
 * One row per session of an `AccountSessions` record: the current launcher
 * first, then by activity, newest first (unknown times last).
 */
export function sessionRows(sessions, now = Date.now()) {
  const launchers = Array.isArray(sessions?.launcher_sessions) ? sessions.launcher_sessions : [];
  const browsers = Array.isArray(sessions?.browser_sessions) ? sessions.browser_sessions : [];
  const rows = [
    ...launchers.filter(Boolean).map((s) => launcherRow(s, now)),
    ...browsers.filter(Boolean).map((s) => browserRow(s, now)),
  ];
  const rank = (row) => (Number.isNaN(row.activity) ? Number.NEGATIVE_INFINITY : row.activity);
  return rows.sort((a, b) => Number(b.current) - Number(a.current) || rank(b) - rank(a));
}

/**
 * The profile as the view shows it, from the account record (or null when
 * it could not be read), the revalidated user (or null) and the name stored
 * in the configuration (used when there is no user).
 */
export function profileSummary(account, user, storedName = "") {
  const fallbackName = user ? user.name : storedName;
  if (!account) {
    return { known: false, name: fallbackName || "—", email: user?.email || "" };
  }
  const discordName = account.discord?.username || "";
  return {
    known: true,
    name: account.name || fallbackName || "—",
    email: account.email || user?.email || "",
    memberSince: localYmd(account.created_at) || "—",
    twoFactor: account.two_factor_enabled === true,
    discord: discordName,
  };
}

function localYmd(value) {
  const at = timeOf(value);
  if (Number.isNaN(at)) return "";
  const date = new Date(at);
  const pad = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}
