// The Admin view's figures without the DOM: the server's status word, its
// uptime, the time of a measurement in UTC and the statistics cards. Pure.

export const UNAVAILABLE = "Unavailable";
export const DASH = "—";

/** "Online" or "Offline" for a state that arrived, "Unavailable" without one. */
export function serverStatusWord(state) {
  if (!state) return UNAVAILABLE;
  return state.game_server_up === true ? "Online" : "Offline";
}

/**
 * Whole days and hours from a day on ("2d 3h"), hours and minutes from an
 * hour on ("5h 4m"), else minutes ("12m"); a dash for 0 or less.
 */
export function uptimeText(seconds) {
  const total = Math.floor(Number(seconds));
  if (!Number.isFinite(total) || total <= 0) return DASH;
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

/** "HH:MM:SS UTC" of a service time stamp, or "" for one that does not parse. */
export function utcTimeText(stamp) {
  if (typeof stamp !== "string" || stamp === "") return "";
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return "";
  return `${date.toISOString().slice(11, 19)} UTC`;
}

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n.toLocaleString("en-US") : DASH;
}

function version(versions, key) {
  const text = versions && typeof versions === "object" ? versions[key] : undefined;
  return typeof text === "string" && text !== "" ? text : DASH;
}

/**
 * The statistics cards, each {id, title, rows: [[label, value]]}; without
 * stats (the call failed) every value is "Unavailable".
 */
export function statsCards(stats) {
  const cards = [
    { id: "versions", title: "Versions", rows: [["Client", (s) => version(s.versions, "client")], ["Android", (s) => version(s.versions, "android")], ["Launcher", (s) => version(s.versions, "launcher_next")]] },
    { id: "moderation", title: "Moderation", rows: [["Open appeals", (s) => count(s.open_appeals)], ["Active bans", (s) => count(s.active_bans)]] },
    { id: "diagnostics", title: "Diagnostics", rows: [["Client logs today", (s) => count(s.client_logs_today)], ["Diagnostic bundles this week", (s) => count(s.diagnostic_bundles)]] },
    { id: "access", title: "Access", rows: [["Permissions", (s) => count(s.permissions_count)], ["Roles", (s) => count(s.roles_count)]] },
  ];
  return cards.map((card) => ({
    id: card.id,
    title: card.title,
    unavailable: !stats,
    rows: card.rows.map(([label, value]) => [label, stats ? value(stats) : UNAVAILABLE]),
  }));
}
