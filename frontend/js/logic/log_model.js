// The log window's model: the lines shown for the client log and the
// launcher log, built from the snapshots the backend reads. No DOM here.
//
// Each source remembers the path and offset of its last answer so the next
// read asks only for what is new. A snapshot with `full_reset` replaces the
// source's lines; otherwise its content extends them. A read may end inside
// a line: that last piece is kept as a "partial" entry and joined with the
// start of the next read. Every change is reported as the entries removed
// and the entries added, so a view can update incrementally.

export const POLL_INTERVAL_MS = 2000;
export const CLIENT_DELTA_BYTES = 262144;
export const LAUNCHER_DELTA_BYTES = 131072;
export const COMBINED_CLIENT_BYTES = 262144;
export const COMBINED_LAUNCHER_BYTES = 65536;
export const DEFAULT_MAX_LINES = 20000;

export const SOURCES = Object.freeze(["client", "launcher"]);

/** What a tab polls: [source, maximum bytes] for each source it reads. */
export function readsForTab(tab) {
  if (tab === "client") return [["client", CLIENT_DELTA_BYTES]];
  if (tab === "launcher") return [["launcher", LAUNCHER_DELTA_BYTES]];
  return [
    ["client", COMBINED_CLIENT_BYTES],
    ["launcher", COMBINED_LAUNCHER_BYTES],
  ];
}

/** Whether a tab shows a source's lines. */
export function tabShows(tab, source) {
  return tab === "combined" || tab === source;
}

function splitLines(text) {
  return text.split("\n").map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
}

export class LogModel {
  constructor({ maxLines = DEFAULT_MAX_LINES } = {}) {
    this.maxLines = Math.max(1, maxLines);
    this.seq = 0;
    this.sources = {};
    for (const name of SOURCES) this.sources[name] = LogModel.emptySource();
  }

  static emptySource() {
    // entries: {seq, source, text, partial}; the last one may be partial.
    return { entries: [], path: "", name: "", offset: 0, size: 0, modifiedAt: "", trimmed: 0 };
  }

  /** Forgets everything (a new sign-in). */
  clear() {
    for (const name of SOURCES) this.sources[name] = LogModel.emptySource();
  }

  /** The arguments of the next delta read for `source`. */
  cursor(source) {
    const state = this.sources[source];
    return { path: state.path, offset: state.offset };
  }

  /**
   * Applies one snapshot to `source`. Returns {reset, removed, added}:
   * the entries that left the source and those that joined it, in order.
   */
  apply(source, snapshot) {
    const state = this.sources[source];
    if (!state) throw new Error(`unknown log source ${source}`);
    const removed = [];
    const added = [];
    const snap = snapshot ?? {};
    const reset = Boolean(snap.full_reset);
    if (reset) {
      removed.push(...state.entries);
      state.entries = [];
      state.trimmed = 0;
    }
    state.path = typeof snap.path === "string" ? snap.path : state.path;
    if (typeof snap.source === "string") state.name = snap.source;
    if (Number.isFinite(Number(snap.to_offset))) state.offset = Number(snap.to_offset);
    if (Number.isFinite(Number(snap.size))) state.size = Number(snap.size);
    if (typeof snap.modified_at === "string") state.modifiedAt = snap.modified_at;

    let content = typeof snap.content === "string" ? snap.content : "";
    if (content === "") return { reset, removed, added };

    const last = state.entries.at(-1);
    if (last?.partial) {
      state.entries.pop();
      removed.push(last);
      content = last.text + content;
    }
    const endsWithBreak = content.endsWith("\n");
    const lines = splitLines(endsWithBreak ? content.slice(0, -1) : content);
    lines.forEach((text, i) => {
      const entry = { seq: ++this.seq, source, text, partial: !endsWithBreak && i === lines.length - 1 };
      state.entries.push(entry);
      added.push(entry);
    });

    const excess = state.entries.length - this.maxLines;
    if (excess > 0) {
      const dropped = state.entries.splice(0, excess);
      state.trimmed += excess;
      // Entries that arrived and left in the same read never reach the view.
      const addedSet = new Set(added);
      for (const entry of dropped) {
        if (addedSet.has(entry)) addedSet.delete(entry);
        else removed.push(entry);
      }
      return { reset, removed, added: added.filter((entry) => addedSet.has(entry)) };
    }
    return { reset, removed, added };
  }

  /** The entries a tab shows, oldest first (combined: in arrival order). */
  entriesFor(tab) {
    if (tab !== "combined") return this.sources[tab]?.entries.slice() ?? [];
    return mergeBySeq(this.sources.client.entries, this.sources.launcher.entries);
  }

  /** The shown text of a tab, one line each; combined lines name their source. */
  textFor(tab) {
    const entries = this.entriesFor(tab);
    if (tab !== "combined") return entries.map((entry) => entry.text).join("\n");
    return entries.map((entry) => `[${entry.source}] ${entry.text}`).join("\n");
  }

  /** Lines dropped from the start of a tab's sources to stay within the cap. */
  trimmedFor(tab) {
    return SOURCES.filter((name) => tabShows(tab, name)).reduce((sum, name) => sum + this.sources[name].trimmed, 0);
  }
}

function mergeBySeq(a, b) {
  const out = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (j >= b.length || (i < a.length && a[i].seq < b[j].seq)) out.push(a[i++]);
    else out.push(b[j++]);
  }
  return out;
}

/** A log line's level, for colouring: "error", "warn", "debug" or "". */
export function lineLevel(text) {
  const match = /\b(ERROR|SEVERE|FATAL|WARN(?:ING)?|DEBUG|TRACE)\b/.exec(text.slice(0, 160));
  // Stack traces: the exception line, its frames and its causes.
  if (!match) return /^\s+at\s|^\s*Caused by:|^\s+\.\.\. \d+ more$|^[\w.$]+(?:Exception|Error)(?::|$)/.test(text) ? "error" : "";
  const word = match[1];
  if (word === "ERROR" || word === "SEVERE" || word === "FATAL") return "error";
  if (word.startsWith("WARN")) return "warn";
  return "debug";
}

/** "1.2 KB"-style size for the status line and the crash list. */
export function formatBytes(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return "";
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}
