// What the drop editor works out without the DOM: a rule's chance from its
// weight, the table sent for a preview (without the keys only the editor
// shows), new tables, the owner types, and how history entries read.

export const OWNER_TYPES = Object.freeze(["npc", "system", "all"]);
/** New tables roll against 1300, as the game's tables do. */
export const NEW_TABLE_ROLL_MAX = 1300;
/** Tables asked for per page. */
export const DROPS_PER_PAGE = 100;
/** Keys the editor adds to each rule for display; never sent. */
const DISPLAY_KEYS = ["item_name", "effective_chance"];

/** A rule's chance per roll: weight over the roll maximum, at most 1; null when either does not read. */
export function effectiveChance(weight, rollMax) {
  const w = Number(weight);
  const max = Number(rollMax);
  if (!Number.isFinite(w) || !Number.isFinite(max) || max <= 0 || w < 0) return null;
  return Math.min(1, w / max);
}

/** "100%", "30.77% · 1 in 3.3", "0.38% · 1 in 260", or "—". */
export function chanceText(chance) {
  if (chance === null) return "—";
  if (chance >= 1) return "100%";
  if (chance <= 0) return "0%";
  const percent = chance * 100;
  const shown = percent >= 10 ? percent.toFixed(1) : percent >= 0.01 ? percent.toFixed(2) : percent.toPrecision(2);
  const oneIn = 1 / chance;
  return `${shown.replace(/\.?0+$/, "")}% · 1 in ${oneIn >= 10 ? Math.round(oneIn).toLocaleString("en-US") : oneIn.toFixed(1).replace(/\.0$/, "")}`;
}

/** The rules with the editor's display keys added. */
export function displayRules(table, names = new Map()) {
  const rollMax = table?.weighted_roll_max;
  return (Array.isArray(table?.rules) ? table.rules : []).map((rule) => ({
    ...rule,
    item_name: names.get(Number(rule?.item_id)) ?? "",
    effective_chance: effectiveChance(rule?.weight, rollMax),
  }));
}

/** The table as a preview sends it: each rule without the display keys. */
export function previewTable(table) {
  const out = { ...table };
  if (Array.isArray(table?.rules)) {
    out.rules = table.rules.map((rule) => {
      const copy = { ...rule };
      for (const key of DISPLAY_KEYS) delete copy[key];
      return copy;
    });
  }
  return out;
}

/** What a deletion sends: the owner alone. */
export function deletionTable(ownerId) {
  return { owner_id: ownerId };
}

/** A new, empty table for an owner. */
export function newTable(ownerId, name) {
  return { owner_id: ownerId, npc_name_snapshot: String(name ?? ""), weighted_roll_max: NEW_TABLE_ROLL_MAX, rules: [] };
}

/** The owner type the list asks for: one of the three, else "npc". */
export function ownerType(value) {
  return OWNER_TYPES.includes(value) ? value : "npc";
}

const INTEGER = /^-?\d+$/;

/** A whole number typed into a field, or null. */
export function wholeNumber(text) {
  const trimmed = String(text ?? "").trim();
  return INTEGER.test(trimmed) && Number.isSafeInteger(Number(trimmed)) ? Number(trimmed) : null;
}

/**
 * Problems the editor can see before the service does: rules whose numbers
 * do not read or do not fit (min 1 to max, weight 1 to the roll maximum).
 * The service stays the judge; this only marks fields.
 */
export function ruleProblems(rule, rollMax) {
  const problems = [];
  for (const key of ["item_id", "min", "max", "weight"]) if (!Number.isSafeInteger(rule?.[key])) problems.push(key);
  if (!problems.includes("min") && !problems.includes("max") && (rule.min < 1 || rule.min > rule.max)) problems.push("min");
  if (!problems.includes("weight") && (rule.weight < 1 || (Number.isSafeInteger(rollMax) && rule.weight > rollMax))) problems.push("weight");
  if (!problems.includes("item_id") && rule.item_id < 0) problems.push("item_id");
  return problems;
}

/** A history entry as the editor lists it. */
export function historyLine(entry) {
  const receipt = entry?.audit_receipt_id;
  return {
    revision: String(entry?.new_revision ?? ""),
    summary: String(entry?.summary ?? ""),
    who: String(entry?.actor_name ?? ""),
    when: String(entry?.published_at ?? ""),
    receipt: receipt === null || receipt === undefined ? "migration" : `receipt ${receipt}`,
  };
}

/** The outcome of a publish. */
export function dropPublishOutcome(result) {
  if (result?.published === true || (result?.ok === true && result?.published !== false)) {
    return { ok: true, text: `Published revision ${result.new_revision ?? ""}${result.audit_receipt_id != null ? ` · receipt ${result.audit_receipt_id}` : ""}.` };
  }
  return { ok: false, text: String(result?.error || result?.message || "Nothing was published.") };
}
