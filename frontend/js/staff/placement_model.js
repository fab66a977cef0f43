// The placement editor's rules, without the DOM: list and map filters, the
// editor form read back into a placement, the staging call's arguments and
// the texts the drafts and plans show.

export const MOVEMENTS = Object.freeze(["static", "wander", "patrol"]);
export const SOURCES = Object.freeze(["spawn", "cfg"]);
export const MAP_SIZE = 16384;
export const DEPLOY_PERMISSION = "game.cache-deploy";

/** The filters as the page starts: everything shown. */
export function defaultFilters() {
  return { search: "", plane: "all", movement: "all", source: "all", draft: "all" };
}

/** A plane filter as a number, or -1 for "all" (and anything that is not 0 to 15). */
export function planeNumber(plane) {
  const text = String(plane ?? "").trim();
  if (!/^[0-9]{1,2}$/.test(text)) return -1;
  const n = Number(text);
  return n <= 15 ? n : -1;
}

/** The arguments of `NpcPlacementList` for the filters and a page. */
export function listArguments(filters, page, per) {
  return [filters.search ?? "", page, per, planeNumber(filters.plane), filters.movement ?? "all", filters.source ?? "all", filters.draft ?? "all"];
}

/** The plane whose terrain the map draws: the filtered plane, or 0 when every plane is shown. */
export function terrainPlane(filters) {
  const plane = planeNumber(filters.plane);
  return plane < 0 ? 0 : plane;
}

/**
 * Whether a map point passes the filters the map can apply to it: the search
 * (in its name, NPC id or key) and the draft state. The plane is asked of
 * the service; movement and source are not on map points.
 */
export function pointMatches(point, filters) {
  const search = String(filters.search ?? "").trim().toLowerCase();
  if (search) {
    const haystack = [point.name, point.npc_id, point.key].map((v) => String(v ?? "").toLowerCase());
    if (!haystack.some((text) => text.includes(search))) return false;
  }
  if (filters.draft === "staged" && !point.drafted) return false;
  if (filters.draft === "clean" && point.drafted) return false;
  return true;
}

export const FORM_KEYS = Object.freeze(["npc_id", "name", "x", "y", "plane", "movement", "walk_radius", "source"]);

/** The form's texts for a placement (or a new one at a position). */
export function formTexts(placement = {}) {
  const texts = {};
  for (const key of FORM_KEYS) texts[key] = placement[key] === undefined || placement[key] === null ? "" : String(placement[key]);
  texts.movement ||= "static";
  texts.source ||= "spawn";
  texts.walk_radius ||= "0";
  return texts;
}

function wholeNumber(text, min, max) {
  const trimmed = String(text ?? "").trim();
  if (!/^-?[0-9]+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) && n >= min && n <= max ? n : null;
}

const NUMBER_RULES = Object.freeze({
  npc_id: [0, 2 ** 31 - 1],
  x: [0, MAP_SIZE - 1],
  y: [0, MAP_SIZE - 1],
  plane: [0, 3],
  walk_radius: [0, 255],
});

/**
 * The placement the form's texts describe, kept on top of `base` (so keys
 * the form does not show travel unchanged), and the keys whose text is not
 * valid.
 */
export function readPlacementForm(texts, base = {}) {
  const placement = { ...base };
  const invalid = [];
  for (const [key, [min, max]] of Object.entries(NUMBER_RULES)) {
    const n = wholeNumber(texts[key], min, max);
    if (n === null) invalid.push(key);
    else placement[key] = n;
  }
  placement.name = String(texts.name ?? "").trim();
  if (MOVEMENTS.includes(texts.movement)) placement.movement = texts.movement;
  else invalid.push("movement");
  placement.source = String(texts.source ?? "").trim() || "spawn";
  return { placement, invalid };
}

/** Whether the form's texts differ from the placement they started from. */
export function formChanged(texts, original) {
  const start = formTexts(original ?? {});
  return FORM_KEYS.some((key) => String(texts[key] ?? "").trim() !== start[key]);
}

/**
 * The arguments of `NpcPlacementStage`: the operation, the placement's key
 * (empty for a creation), the placement (null for a deletion), the revision
 * the edit started from, and the draft being changed with its revision.
 */
export function stageArguments(operation, { sourceKey = "", placement = null, revision = "", draft = null }) {
  const creating = operation === "create";
  return [
    operation,
    creating ? "" : sourceKey,
    operation === "delete" ? null : placement,
    creating ? "" : revision,
    draft?.draft_id ?? "",
    draft?.draft_id ? (draft.draft_revision ?? "") : "",
  ];
}

function where(placement) {
  if (!placement) return "";
  return ` at ${placement.x}, ${placement.y}, plane ${placement.plane}`;
}

/** One line for a draft: what it does to which placement. */
export function draftText(draft) {
  const placement = draft?.placement;
  const who = placement ? `${placement.name || "NPC"} (${placement.npc_id})` : draft?.source_key || "placement";
  if (draft?.operation === "create") return `Create ${who}${where(placement)}`;
  if (draft?.operation === "delete") return `Delete ${draft.source_key}`;
  return `Update ${draft?.source_key ?? ""}: ${who}${where(placement)}`;
}

/**
 * What the page says of a preview: whether it may be published and the
 * status text. A plan is publishable only when the service called it safe,
 * gave a plan token, and the user may deploy.
 */
export function previewVerdict(preview, canDeploy) {
  const conflicts = Array.isArray(preview?.conflicts) ? preview.conflicts.length : 0;
  const safe = preview?.ok === true && typeof preview?.plan_token === "string" && preview.plan_token !== "";
  if (!safe) {
    return { canPublish: false, text: conflicts ? `The plan is blocked: ${conflicts} draft(s) conflict with the live placements.` : "The plan is blocked." };
  }
  if (!canDeploy) return { canPublish: false, text: "Plan ready. Publishing needs the game.cache-deploy permission." };
  return { canPublish: true, text: "Plan ready. Publish applies exactly this plan." };
}

/** The gate rows of a preview: [{name, passed}]. */
export function gateList(preview) {
  const gates = preview?.gates;
  if (!gates || typeof gates !== "object" || Array.isArray(gates)) return [];
  return Object.entries(gates).map(([name, passed]) => ({ name, passed: passed === true }));
}

/** The status text after a publish. */
export function publishText(result) {
  const published = Array.isArray(result?.published) ? result.published.length : 0;
  if (result?.ok !== true) return { ok: false, text: "Nothing was published." };
  return { ok: true, text: `Published ${published} change(s).` };
}
