// The texture editor's settings form without the DOM: each setting is a
// whole number within its field's min and max; what differs from the live
// texture is marked. Pure.

/** A whole number within [min, max] from the text typed, else null. */
export function parseSetting(text, field) {
  const trimmed = String(text ?? "").trim();
  if (!/^-?\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  if (!Number.isSafeInteger(n)) return null;
  const min = Number.isFinite(field?.min) ? field.min : -Infinity;
  const max = Number.isFinite(field?.max) ? field.max : Infinity;
  return n >= min && n <= max ? n : null;
}

/** "from MIN to MAX" as the form's hint and error text. */
export function rangeText(field) {
  return `a whole number from ${field?.min} to ${field?.max}`;
}

/**
 * The settings from the typed texts: {values, invalid} where `values` maps
 * every schema key to its number (the draft's value where the text is not
 * valid) and `invalid` lists the keys whose text is not valid.
 */
export function readSettings(schema, texts, draft) {
  const values = {};
  const invalid = [];
  for (const field of Array.isArray(schema) ? schema : []) {
    const parsed = parseSetting(texts[field.key], field);
    if (parsed === null) invalid.push(field.key);
    values[field.key] = parsed ?? draft?.[field.key] ?? 0;
  }
  return { values, invalid };
}

/** Keys whose value differs from the live texture's. */
export function changedFromLive(values, live) {
  return Object.keys(values).filter((key) => (live ?? {})[key] !== values[key]);
}
