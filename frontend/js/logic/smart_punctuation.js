// Smart punctuation for prose fields: typographic quotes chosen by what comes
// before the cursor, and a few two- and three-character sequences turned into
// their single character ("--" → "—"). The replacement itself is pure; the
// small DOM helper at the end hooks it to a field's typing.

const SEQUENCES = new Map([
  ["--", "—"],
  ["->", "→"],
  ["<-", "←"],
  [">=", "≥"],
  ["<=", "≤"],
  ["!=", "≠"],
  ["+-", "±"],
]);
const QUOTES = { '"': ["“", "”"], "'": ["‘", "’"] };
const OPENERS = /[\s([{]/;

/**
 * What typing `typed` after `before` (the text left of the cursor) becomes:
 * {remove, insert} (characters taken back from `before`, text put in place
 * of the typed one), or null when the character stays as typed.
 */
export function smartReplacement(before, typed) {
  if (QUOTES[typed]) {
    const last = before.slice(-1);
    const opening = last === "" || OPENERS.test(last);
    return { remove: 0, insert: QUOTES[typed][opening ? 0 : 1] };
  }
  if (before.slice(-2) + typed === "...") return { remove: 2, insert: "…" };
  const pair = SEQUENCES.get(before.slice(-1) + typed);
  return pair ? { remove: 1, insert: pair } : null;
}

/**
 * Typing one character into a field's value: {value, caret} when smart
 * punctuation changes it, else null. `start`/`end` are the selection that the
 * character replaces; `maxLength` below 0 means no limit. A replacement that
 * would make the value longer than the limit is not made.
 */
export function smartType({ value, start, end, typed, maxLength = -1 }) {
  if (typeof typed !== "string" || [...typed].length !== 1) return null;
  const before = value.slice(0, start);
  const change = smartReplacement(before, typed);
  if (!change) return null;
  const head = before.slice(0, before.length - change.remove) + change.insert;
  const next = head + value.slice(end);
  if (maxLength >= 0 && next.length > maxLength) return null;
  return { value: next, caret: head.length };
}

/**
 * Applies smart punctuation to a text field or text area while `isOn()` says
 * so. Returns a function that detaches it again.
 */
export function attachSmartPunctuation(field, isOn) {
  const onBeforeInput = (event) => {
    if (event.inputType !== "insertText" || event.isComposing || !isOn()) return;
    const start = field.selectionStart;
    const end = field.selectionEnd;
    if (start == null || end == null) return;
    const result = smartType({ value: field.value, start, end, typed: event.data, maxLength: field.maxLength });
    if (!result) return;
    event.preventDefault();
    // Through the editing command the change joins the field's undo history,
    // so one undo brings back what was typed.
    const change = smartReplacement(field.value.slice(0, start), event.data);
    field.setSelectionRange(start - change.remove, end);
    if (!document.execCommand?.("insertText", false, change.insert)) {
      field.value = result.value;
      field.setSelectionRange(result.caret, result.caret);
      field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: change.insert }));
    }
  };
  field.addEventListener("beforeinput", onBeforeInput);
  return () => field.removeEventListener("beforeinput", onBeforeInput);
}
