// What the game-data views show, worked out from the service's records
// without the DOM: paging, a model file's header rows, decoded fields as rows,
// deploy gates and verdicts, counts, and which history entries may be
// reverted. The views (staff/*.js) only place these on the page.

/** Rows the list views ask for at a time. */
export const PER_PAGE = 200;

const number = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);
const grouped = (value) => number(value).toLocaleString("en-US");

/** Pages needed for `total` rows (at least 1, so "page 1 of 1" for none). */
export function pageCount(total, per = PER_PAGE) {
  const size = number(per) > 0 ? number(per) : PER_PAGE;
  return Math.max(1, Math.ceil(Math.max(0, number(total)) / size));
}

/** "201–400 of 1,234", or "No matches" for an empty list. */
export function pagingText({ total, page, per }) {
  const count = Math.max(0, number(total));
  if (count === 0) return "No matches";
  const size = number(per) > 0 ? number(per) : PER_PAGE;
  const first = (Math.max(1, number(page)) - 1) * size + 1;
  const last = Math.min(count, first + size - 1);
  if (first > count) return `${grouped(count)} in all`;
  return `${grouped(first)}–${grouped(last)} of ${grouped(count)}`;
}

/** A count of the cache summary: a dash for a count that could not be read. */
export function countText(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n < 0) return "–";
  return grouped(n);
}

/** "1,204 bytes" */
export function bytesText(value) {
  const n = number(value);
  return `${grouped(n)} ${n === 1 ? "byte" : "bytes"}`;
}

const TRAILER_ROWS = [
  ["format", "Format"],
  ["vertexCount", "Vertices"],
  ["triangleCount", "Triangles"],
  ["texturedTriangleCount", "Textured triangles"],
  ["useTextures", "Textures"],
  ["useTrianglePriority", "Priority"],
  ["useAlpha", "Alpha"],
  ["useTriangleSkins", "Triangle skins"],
  ["useVertexSkins", "Vertex skins"],
  ["useAnimaya", "Animaya"],
  ["useFaceTextures", "Face textures"],
  ["dataLengthX", "X data"],
  ["dataLengthY", "Y data"],
  ["dataLengthZ", "Z data"],
  ["dataLengthTriangle", "Triangle data"],
  ["dataLengthVertexBundle", "Vertex bundle data"],
  ["dataLengthFaceBundle", "Face bundle data"],
];

/**
 * The rows of a model file's header as [label, text]: the priority 255 reads
 * "per-triangle" and any other value one global priority, flags read "yes"
 * for 1 and "no" otherwise, lengths in bytes. Keys the header leaves out
 * are left out; no header gives no rows.
 */
export function trailerRows(trailer) {
  if (!trailer || typeof trailer !== "object") return [];
  const rows = [];
  for (const [key, label] of TRAILER_ROWS) {
    if (!Object.hasOwn(trailer, key)) continue;
    const value = trailer[key];
    let text;
    if (key === "format") text = String(value ?? "");
    else if (key === "useTrianglePriority") text = number(value) === 255 ? "per-triangle" : `global (${number(value)})`;
    else if (key.startsWith("use")) text = number(value) === 1 ? "yes" : "no";
    else if (key.startsWith("dataLength")) text = bytesText(value);
    else text = grouped(value);
    rows.push([label, text]);
  }
  return rows;
}

function valueText(value) {
  if (value === null || value === undefined) return "—";
  if (Array.isArray(value)) {
    if (value.every((item) => item === null || typeof item !== "object")) return value.map((item) => (item === null ? "null" : String(item))).join(", ");
    return JSON.stringify(value);
  }
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

/**
 * A definition's decoded fields as [key, text] rows in the service's order;
 * nested objects (one level) become "outer.inner" rows, lists of plain values
 * are joined with commas, anything deeper is shown as JSON.
 */
export function fieldRows(fields) {
  if (!fields || typeof fields !== "object" || Array.isArray(fields)) return [];
  const rows = [];
  for (const [key, value] of Object.entries(fields)) {
    if (value && typeof value === "object" && !Array.isArray(value)) {
      const inner = Object.entries(value);
      if (inner.length === 0) rows.push([key, "{}"]);
      for (const [innerKey, innerValue] of inner) rows.push([`${key}.${innerKey}`, valueText(innerValue)]);
    } else {
      rows.push([key, valueText(value)]);
    }
  }
  return rows;
}

/** "Saved: 412 bytes · SHA-256 ab12…" parts of a save reply. */
export function saveSummary(result) {
  return { size: bytesText(result?.size), sha256: String(result?.sha256 ?? "") };
}

// The gates the views list, by deploy type. An entry of several names passes
// when any of them does (an interface's current text is either text only or
// a known bootstrap).
export const DEPLOY_GATES = Object.freeze({
  loc: Object.freeze([["rebuild_faithful"], ["archive_decodes"], ["semantic_ok"], ["manifest_matches_live"]]),
  interface: Object.freeze([
    ["base_round_trip"],
    ["current_text_only", "known_bootstrap"],
    ["candidate_text_only"],
    ["candidate_round_trip"],
    ["manifest_matches_live"],
  ]),
});

/**
 * The deploy gates of `type` as {name, passed, known}: `known` is false when
 * the reply names none of the entry's gates (it then counts as not passed).
 */
export function gateRows(result, type) {
  const gates = result?.gates && typeof result.gates === "object" ? result.gates : {};
  return (DEPLOY_GATES[type] ?? []).map((names) => {
    const present = names.filter((name) => Object.hasOwn(gates, name));
    const passed = present.some((name) => gates[name] === true);
    const name = present.length === 1 ? present[0] : names.join(" or ");
    return { name, passed, known: present.length > 0 };
  });
}

export const DEPLOY_TEXTS = Object.freeze({
  alreadyLive: "Already live: nothing is waiting to be deployed.",
  notSafe: "Publishing is not allowed: not every safety gate passed.",
  safe: "Every gate passed. Publishing writes the archive live.",
  planRequired: "verified publish plan is required",
});

/**
 * What a deploy preview allows: `canPublish` only when the service says it
 * is safe, there are edits to deploy and, for interfaces, a plan token came
 * with it; `message` says why not (the service's blocker when it gave one).
 */
export function deployVerdict(result, type) {
  if (!result) return { canPublish: false, message: "" };
  if (result.pending_edits === 0) return { canPublish: false, message: DEPLOY_TEXTS.alreadyLive };
  if (result.safe_to_publish !== true) {
    const blocker = typeof result.publish_blocker === "string" && result.publish_blocker ? result.publish_blocker : "";
    return { canPublish: false, message: blocker ? `${DEPLOY_TEXTS.notSafe} ${blocker}` : DEPLOY_TEXTS.notSafe };
  }
  if (type === "interface" && !(typeof result.plan_token === "string" && result.plan_token))
    return { canPublish: false, message: DEPLOY_TEXTS.planRequired };
  return { canPublish: true, message: DEPLOY_TEXTS.safe };
}

/** The outcome of a publish as {ok, text}. */
export function publishOutcome(result) {
  if (result?.published === true) return { ok: true, text: `Published in ${grouped(result.elapsed_ms)} ms.` };
  if (result?.refused === true) {
    const why = result.publish_blocker || result.error || "";
    return { ok: false, text: why ? `The service refused to publish: ${why}` : "The service refused to publish." };
  }
  return { ok: false, text: String(result?.error || "Nothing was published.") };
}

/** Rows of a version history page. */
export const HISTORY_PER_PAGE = 30;

/**
 * The one file a history entry may be reverted, or "" when it may not:
 * only a revertable entry that is not an "initial:" commit and changed
 * exactly one file, which is listed.
 */
export function revertableFile(entry) {
  if (!entry || entry.revertable !== true) return "";
  if (String(entry.subject ?? "").startsWith("initial:")) return "";
  const files = Array.isArray(entry.files) ? entry.files : [];
  if (number(entry.file_count) !== 1 || files.length !== 1 || entry.files_truncated === true) return "";
  return typeof files[0] === "string" ? files[0] : "";
}
