// Texts of the home view that follow from data alone (no DOM): purge
// results, sizes and loader row states.

export const PURGE_RUNNING_TEXT = "Close the running game before purging client files.";
export const PURGE_NEEDS_DESKTOP_TEXT = "Purging client files needs the desktop launcher.";

/** Bytes as "512 B", "1.5 KB", "20.0 MB" or "1.25 GB". */
export function formatSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

/** The status line after a purge answered with a `PurgeResult`. */
export function purgeResultText(name, result) {
  if (!result?.ok) return `Purge ${name} failed: ${result?.error || "unknown error"}`;
  if (result.notFound) return `Nothing to purge — ${name} not present at ${result.path || "install path"}.`;
  const count = Number(result.filesRemoved) || 0;
  if (count === 0) return `Nothing to purge — no matching files in ${name}.`;
  return `Purged ${name}: ${count} file${count === 1 ? "" : "s"} (${formatSize(result.bytesFreed)}).`;
}

/** The status line when the purge call itself failed. */
export function purgeThrewText(name, message) {
  return `Purge ${name} threw: ${message}`;
}

/** A loader row's state text for one "loader:progress" event. */
export function loaderStateText(event) {
  if (event?.err) return `Error — ${event.err}`;
  return String(event?.detail || event?.title || "");
}
