// The download speed limit as the page shows it: the steps the settings view
// offers, a limit's text ("512 KB/s", "2 MB/s") and the note shown beside a
// download's progress ("limited to 2 MB/s"). Limits are whole KB/s (1 KB is
// 1024 bytes, as in every size the launcher shows); 0 is off.

/** The steps the settings view offers, in KB/s; 0 is off. */
export const DOWNLOAD_LIMIT_STEPS = Object.freeze([0, 256, 512, 1024, 2048, 5120, 10240, 25600, 51200]);

// The range the launcher keeps; anything outside it is read as off, as the
// backend reads it.
const LOWEST_KBPS = 16;
const HIGHEST_KBPS = 1024 * 1024;

/** A limit from settings or an input: whole KB/s within range, else 0 (off). */
export function downloadLimitFrom(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  const kbps = Math.trunc(value);
  return kbps >= LOWEST_KBPS && kbps <= HIGHEST_KBPS ? kbps : 0;
}

/** "Off", "512 KB/s", "2 MB/s", "1.5 MB/s". */
export function formatDownloadLimit(kbps) {
  const limit = downloadLimitFrom(kbps);
  if (limit === 0) return "Off";
  if (limit < 1024) return `${limit} KB/s`;
  const mb = limit / 1024;
  return `${Number.isInteger(mb) ? mb : Number(mb.toFixed(1))} MB/s`;
}

/** The note beside a download's progress: "limited to 2 MB/s", or "" when off. */
export function limitNote(kbps) {
  const limit = downloadLimitFrom(kbps);
  return limit === 0 ? "" : `limited to ${formatDownloadLimit(limit)}`;
}

/** True for a progress report of a running download ("Downloading …", not yet at its end). */
export function isDownloading(report) {
  return /^Downloading\b/.test(String(report?.title ?? "")) && !report?.done && !report?.err && Number(report?.pct) < 100;
}

/** `text` and `note` side by side ("3.0 / 40.0 MB · limited to 2 MB/s"); either may be empty. */
export function withNote(text, note) {
  if (!note) return text;
  return text ? `${text} · ${note}` : note;
}

/** `text` with the limit note beside it while a download runs under a limit. */
export function withLimitNote(text, report, kbps) {
  return withNote(text, isDownloading(report) ? limitNote(kbps) : "");
}
