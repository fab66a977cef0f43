// The server-log tab's model: the game and login server logs, read in
// stretches. No DOM here.
//
// Each source keeps the service's cursor (its handle for the log file) and
// the offset its last stretch ended at, and passes both to the next read.
// A stretch with `full_reset` (the log was replaced) empties the source
// first. An answer without a cursor means the log is unavailable: the source
// says so and keeps the cursor and offset it had, so lines already shown are
// not read again when the log comes back. A stretch may end inside a line;
// that piece is joined with the start of the next one.

export const SERVER_LOG_SOURCES = Object.freeze(["game", "login"]);
export const SERVER_LOG_LIMIT = 131072;
export const SERVER_LOG_POLL_MS = 2000;
export const SERVER_LOG_MAX_LINES = 20000;

function emptySource(name) {
  return { name, label: "", cursor: "", offset: 0, size: 0, modifiedAt: "", available: null, lines: [], partial: "", trimmed: 0 };
}

export class ServerLogModel {
  constructor({ maxLines = SERVER_LOG_MAX_LINES } = {}) {
    this.maxLines = Math.max(1, maxLines);
    this.clear();
  }

  /** Forgets every source (another user). */
  clear() {
    this.sources = Object.fromEntries(SERVER_LOG_SOURCES.map((name) => [name, emptySource(name)]));
  }

  source(name) {
    const state = this.sources[name];
    if (!state) throw new Error(`unknown server log source ${name}`);
    return state;
  }

  /** The arguments of the next read: [source, cursor, offset, limit]. */
  request(name) {
    const state = this.source(name);
    return [name, state.cursor, state.offset, SERVER_LOG_LIMIT];
  }

  /**
   * Applies the answer to a read made with `asked` (the request's
   * arguments). Returns {stale} when the source moved on meanwhile (the
   * answer is dropped), else {reset, added: [complete lines], partial}.
   */
  apply(asked, snapshot) {
    const [name, cursor, offset] = asked;
    const state = this.source(name);
    if (state.cursor !== cursor || state.offset !== offset) return { stale: true };
    const snap = snapshot ?? {};
    if (typeof snap.label === "string" && snap.label) state.label = snap.label;
    if (typeof snap.cursor !== "string" || snap.cursor === "") {
      state.available = false;
      return { reset: false, added: [], partial: state.partial };
    }
    state.available = true;
    const reset = snap.full_reset === true;
    if (reset) {
      state.lines = [];
      state.partial = "";
      state.trimmed = 0;
    }
    state.cursor = snap.cursor;
    const end = Number(snap.to_offset);
    if (Number.isSafeInteger(end) && end >= 0) state.offset = end;
    if (Number.isFinite(Number(snap.size))) state.size = Number(snap.size);
    if (typeof snap.modified_at === "string") state.modifiedAt = snap.modified_at;

    const content = state.partial + (typeof snap.content === "string" ? snap.content : "");
    const pieces = content.split("\n");
    state.partial = pieces.pop();
    const added = pieces.map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
    state.lines.push(...added);
    const excess = state.lines.length - this.maxLines;
    if (excess > 0) {
      state.lines.splice(0, excess);
      state.trimmed += excess;
    }
    return { reset, added: added.slice(Math.max(0, added.length - this.maxLines)), partial: state.partial };
  }

  /** Every line of a source as one text, the unfinished last one included. */
  text(name) {
    const state = this.source(name);
    return [...state.lines, ...(state.partial ? [state.partial] : [])].join("\n");
  }
}
