// What the item and NPC balance views work out without the DOM: how each
// field of a definition is edited and read back, which fields differ from
// the live definition, keeping a user's edits over a newer revision, and
// what a publication plan and a publish reply allow.

export const CUTOVER_FAILED = "publisher did not confirm the CFG cutover";

export const PUBLISH_TEXTS = Object.freeze({
  safe: "Every gate passed. Publishing switches the server to the new definitions.",
  blocked: "Publishing is not allowed: not every gate passed.",
  noToken: "Publishing is not allowed: the service handed out no plan token.",
});

/** Equality of two JSON values (key order of objects does not matter). */
export function sameValue(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((value, i) => sameValue(value, b[i]));
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]));
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

/**
 * How a field is edited, judged from its working and live values: "boolean",
 * "integer", "number", "json" (lists and objects) or "text"; `nullable` when
 * either value is null, so that an empty input means null.
 */
export function fieldKind(working, live) {
  const values = [working, live].filter((value) => value !== null && value !== undefined);
  const nullable = working === null || live === null;
  let kind = "text";
  if (values.some((value) => typeof value === "boolean")) kind = "boolean";
  else if (values.some((value) => typeof value === "object")) kind = "json";
  else if (values.length > 0 && values.every((value) => typeof value === "number"))
    kind = values.every(Number.isInteger) ? "integer" : "number";
  else if (values.length === 0) kind = "any";
  return { kind, nullable };
}

/** The rows of the editor: every key of the working definition, then live-only keys. */
export function definitionRows(definition, liveDefinition) {
  const working = isObject(definition) ? definition : {};
  const live = isObject(liveDefinition) ? liveDefinition : {};
  const keys = [...Object.keys(working), ...Object.keys(live).filter((key) => !Object.hasOwn(working, key))];
  return keys.map((key) => {
    const value = Object.hasOwn(working, key) ? working[key] : null;
    const liveValue = Object.hasOwn(live, key) ? live[key] : undefined;
    return { key, value, live: liveValue, ...fieldKind(value, liveValue ?? null) };
  });
}

/** The text an input shows for a value. */
export function fieldText(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

const INTEGER = /^-?\d+$/;
const NUMBER = /^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;

/**
 * Reads an input's text back as the field's value: {value} or {problem}.
 * Booleans come from a check box and are passed as true or false.
 */
export function parseField({ kind, nullable }, input) {
  if (kind === "boolean") return { value: input === true || input === "true" };
  const text = String(input ?? "").trim();
  if (text === "" && nullable) return { value: null };
  switch (kind) {
    case "integer":
      if (!INTEGER.test(text)) return { problem: "a whole number" };
      if (!Number.isSafeInteger(Number(text))) return { problem: "a whole number within range" };
      return { value: Number(text) };
    case "number":
      return NUMBER.test(text) ? { value: Number(text) } : { problem: "a number" };
    case "json":
      try {
        return { value: JSON.parse(text) };
      } catch {
        return { problem: "JSON" };
      }
    case "any":
      if (INTEGER.test(text) && Number.isSafeInteger(Number(text))) return { value: Number(text) };
      if (text === "true" || text === "false") return { value: text === "true" };
      return { value: String(input ?? "") };
    default:
      return { value: String(input ?? "") };
  }
}

/** Keys whose value in `definition` differs from `live` (either side's keys). */
export function changedKeys(definition, live) {
  const a = isObject(definition) ? definition : {};
  const b = isObject(live) ? live : {};
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].filter((key) => !sameValue(a[key], b[key]));
}

/**
 * The definition to show after reloading a newer revision: the new working
 * definition with the fields the user had edited (those where `edited`
 * differs from the definition the edit started from) put back on top.
 * `kept` names those fields.
 */
export function rebaseEdits(startedFrom, edited, newer) {
  const kept = changedKeys(edited, startedFrom).filter((key) => isObject(edited) && Object.hasOwn(edited, key));
  const definition = { ...(isObject(newer) ? newer : {}) };
  for (const key of kept) definition[key] = edited[key];
  return { definition, kept };
}

/** Whether Preview may be asked for: a definition on screen, staged, without unsaved edits. */
export function canPreview(detail, dirty) {
  return Boolean(detail) && detail.status === "staged" && !dirty;
}

/**
 * What a publication plan allows: {canPublish, message, failed}, where
 * `failed` lists each failed gate's name and detail. Publishing needs the
 * plan called safe and a plan token.
 */
export function publicationVerdict(preview) {
  if (!preview) return { canPublish: false, message: "", failed: [] };
  const gates = Array.isArray(preview.gates) ? preview.gates : [];
  const failed = gates.filter((gate) => gate?.passed !== true).map((gate) => ({ name: String(gate?.name ?? ""), detail: String(gate?.detail ?? "") }));
  if (preview.safeToPublish !== true) return { canPublish: false, message: PUBLISH_TEXTS.blocked, failed };
  if (typeof preview.planToken !== "string" || preview.planToken === "") return { canPublish: false, message: PUBLISH_TEXTS.noToken, failed };
  return { canPublish: true, message: PUBLISH_TEXTS.safe, failed };
}

/** The players-online line of a plan. */
export function onlineText(online) {
  if (!online || online.available !== true) return `Players online: unknown${online?.error ? ` (${online.error})` : ""}`;
  return `Players online: ${Number(online.count) || 0}`;
}

/** The outcome of a publish: only `published` true counts as done. */
export function publicationOutcome(result) {
  if (result?.published !== true) return { ok: false, text: CUTOVER_FAILED };
  const ids = Array.isArray(result.ids) ? result.ids.join(", ") : "";
  const receipt = result.auditReceiptId ?? null;
  return { ok: true, text: `Published ${result.kind ?? ""} ${ids}${receipt === null ? "" : ` · audit receipt ${receipt}`}.`.replace(/\s+/g, " ") };
}

/** The local path of an item's icon (served by the launcher itself). */
export function itemIconPath(id) {
  const n = typeof id === "number" ? id : /^\d+$/.test(String(id)) ? Number(id) : NaN;
  return Number.isSafeInteger(n) && n >= 0 && n <= 2147483647 ? `/_halvo/item-icons/${n}.png` : "";
}

// --- staged definitions and the batch plan -------------------------------

/** The most definitions one publication plan may cover (the service's and the launcher's bound). */
export const PLAN_LIMIT = 100;

const textList = (value) => (Array.isArray(value) ? value.map((entry) => String(entry)) : []);

/**
 * One entry of the staged list as the view shows it. A draft is stale when
 * the live record moved on after the draft was made from it: the service
 * says so in `status`, and the record shows it too when the draft's base
 * revision differs from the live record's revision. A stale draft cannot
 * pass the digest gate, so it is never chosen for a plan.
 */
export function stagedRow(item) {
  const base = String(item?.baseRecordRevision ?? "");
  const live = String(item?.liveRecordRevision ?? "");
  const status = String(item?.status ?? "");
  return {
    id: item?.id,
    name: String(item?.name ?? ""),
    changedFields: textList(item?.changedFields),
    actorName: String(item?.actorName ?? ""),
    savedAt: String(item?.savedAt ?? ""),
    status,
    stale: status === "stale" || (live !== "" && base !== live),
  };
}

/** The staged list of a `HalvoDefinitionStaging` record, by id (entries without a whole-number id are left out). */
export function stagedRows(staging) {
  const items = Array.isArray(staging?.items) ? staging.items : [];
  return items
    .filter((item) => Number.isSafeInteger(item?.id))
    .map(stagedRow)
    .sort((a, b) => a.id - b.id);
}

/** When a draft was saved, as "YYYY-MM-DD HH:MM" in UTC (the text as sent when it is not a time). */
export function savedText(savedAt) {
  const time = Date.parse(savedAt);
  if (!Number.isFinite(time)) return String(savedAt ?? "");
  return `${new Date(time).toISOString().slice(0, 16).replace("T", " ")} UTC`;
}

const choosable = (rows) => new Set(rows.filter((row) => !row.stale).map((row) => row.id));

/**
 * The chosen ids after ticking (`on`) or unticking `id`: a stale or unknown
 * id is never chosen, and a tick beyond PLAN_LIMIT is refused
 * (`refused` true, the choice unchanged).
 */
export function toggleChosen(chosen, rows, id, on) {
  const next = new Set(chosen);
  if (!on) {
    next.delete(id);
    return { chosen: next, refused: false };
  }
  if (!choosable(rows).has(id)) return { chosen: next, refused: false };
  if (!next.has(id) && next.size >= PLAN_LIMIT) return { chosen: next, refused: true };
  next.add(id);
  return { chosen: next, refused: false };
}

/** "Select all": the first PLAN_LIMIT drafts that are not stale, in list order. */
export function chooseAll(rows) {
  return new Set([...choosable(rows)].slice(0, PLAN_LIMIT));
}

/** The chosen ids still on a reloaded list (and still not stale). */
export function keepChosen(chosen, rows) {
  const ok = choosable(rows);
  return new Set([...chosen].filter((id) => ok.has(id)));
}

/** The count beside the staged list. */
export function chosenText(count) {
  return `${count} of ${PLAN_LIMIT}`;
}
