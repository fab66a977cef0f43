// The key mapping of the staff views' shortcuts, kept free of the page so the
// node tests can run it: which command a key press asks for, and where a key
// moves the focus in a list of rows. shortcuts.js carries the commands out.

/** Rows a PageUp or PageDown moves over in a list. */
export const PAGE_ROWS = 10;

/**
 * The shortcuts of the staff views, as the help dialog lists them. `needs`
 * names what a view must have for the line to apply: "list" (a staff list
 * with its search box) or "save" (a draft to save).
 */
export const COMMON_KEYS = Object.freeze([
  { keys: ["↑", "↓"], what: "Move through the list", needs: "list" },
  { keys: ["Home", "End"], what: "First or last row of the list", needs: "list" },
  { keys: ["PgUp", "PgDn"], what: "Ten rows up or down the list", needs: "list" },
  { keys: ["Enter"], what: "Open the row", needs: "list" },
  { keys: ["Ctrl+F", "/"], what: "Search the list", needs: "list" },
  { keys: ["Ctrl+S"], what: "Save the open draft", needs: "save" },
  { keys: ["Esc"], what: "Close a question, or leave the field you type in" },
  { keys: ["?"], what: "Show these shortcuts" },
]);

/** The lines of COMMON_KEYS that apply to a view with `has` ({list, save}). */
export function keysFor(has) {
  return COMMON_KEYS.filter((line) => !line.needs || has[line.needs]);
}

// Text typed into these is text, not a command; Ctrl and Escape still count.
const TEXT_INPUT_TYPES = new Set(["text", "search", "email", "password", "number", "url", "tel", ""]);

/** Whether `target` (an element or null) takes typed text. */
export function isTextField(target) {
  if (!target || typeof target.tagName !== "string") return false;
  const tag = target.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  if (tag === "input") return TEXT_INPUT_TYPES.has(String(target.type ?? "").toLowerCase());
  return target.isContentEditable === true;
}

/**
 * The command a key press asks for, or null. `event` needs key, ctrlKey,
 * metaKey, altKey; `inText` says whether focus is in a text field, where
 * the plain keys ("/" and "?") are typed rather than obeyed.
 */
export function commandFor(event, inText) {
  const key = String(event.key ?? "");
  const command = Boolean(event.ctrlKey || event.metaKey);
  if (event.altKey) return null;
  if (command) {
    const letter = key.toLowerCase();
    if (letter === "f") return "search";
    if (letter === "s") return "save";
    return null;
  }
  if (key === "Escape") return "escape";
  if (inText) return null;
  if (key === "/") return "search";
  if (key === "?") return "help";
  return null;
}

/**
 * Where a key moves the focus in a list of `count` rows with the focus on
 * row `at`: the new row's index, "before" to leave the list upwards (to its
 * search box), or null when the key is not a list key.
 */
export function listMove(key, at, count) {
  if (count <= 0) return null;
  const last = count - 1;
  switch (key) {
    case "ArrowDown":
      return Math.min(at + 1, last);
    case "ArrowUp":
      return at <= 0 ? "before" : at - 1;
    case "Home":
      return 0;
    case "End":
      return last;
    case "PageDown":
      return Math.min(at + PAGE_ROWS, last);
    case "PageUp":
      return Math.max(at - PAGE_ROWS, 0);
    default:
      return null;
  }
}
