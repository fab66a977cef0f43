// The keyboard shortcuts of the staff views, in one place: Ctrl+F and "/"
// focus the view's search, Ctrl+S saves the open draft, Escape answers an
// open "unsaved changes" question with Keep editing or leaves the field being
// typed in, and "?" shows the list of shortcuts. One listener on the document
// serves every view; a view takes part by registering its name, and a key
// only ever acts on the view on screen (currentView()), so a view the user
// has left never reacts to keys meant for another.
//
// What a command acts on is found in the view's markup: its search box is
// the staff list's (or the element marked data-shortcut="search"), its Save
// is the button marked data-shortcut="save". A shortcut never discards an
// edit: Ctrl+S clicks the same Save the mouse would (disabled while nothing
// is to be saved), Escape only moves the focus, and opening another row goes
// through the view's own question.
import { currentView } from "../shell/context.js";
import { DIRECTIONS, TOGGLES } from "./preview_controls.js";
import { commandFor, isTextField, keysFor } from "./shortcut_keys.js";

// View name → its extra help lines ({keys, what}).
const views = new Map();
let listening = false;

/**
 * Makes view `name` (its section's data-view) answer the shortcuts. `keys`
 * adds lines of its own to the help dialog. Registering again replaces them.
 */
export function registerStaffView(name, { keys = [] } = {}) {
  if (!name) return;
  views.set(name, keys);
  if (!listening) {
    listening = true;
    document.addEventListener("keydown", onKeyDown);
  }
}

/** The view name of the section holding `element`, or "". */
export function viewOf(element) {
  return element?.closest?.(".view")?.dataset.view ?? "";
}

function shown(element) {
  return Boolean(element) && element.getClientRects().length > 0;
}

function activeSection() {
  const name = currentView();
  if (!views.has(name)) return null;
  return document.querySelector(`.view.active[data-view="${CSS.escape(name)}"]`);
}

function firstShown(section, selector) {
  return [...section.querySelectorAll(selector)].find(shown) ?? null;
}

function focusSearch(section) {
  const search = firstShown(section, '[data-shortcut="search"], .staff-list-search');
  if (!search) return false;
  search.focus();
  search.select?.();
  return true;
}

function save(section) {
  // Fields that report their edits on "change" report them as they lose the
  // focus; the focus goes straight back so typing can carry on.
  const field = document.activeElement;
  if (isTextField(field) && section.contains(field)) {
    field.blur();
    field.focus();
  }
  const button = firstShown(section, '[data-shortcut="save"]');
  if (button && !button.disabled) button.click();
}

// The "unsaved changes" questions all offer a Keep editing button.
function openQuestion(section) {
  return firstShown(section, '[data-guard="keep"]');
}

function leaveField(section, field) {
  // Back to the list: on the open record's row (the text left belongs to
  // it), else on the row the list remembers, else nowhere.
  const row = [section.querySelector(".staff-list-row.active"), section.querySelector('.staff-list-row[tabindex="0"]')].find(shown);
  if (row) row.focus();
  else field.blur();
}

function onKeyDown(event) {
  if (event.defaultPrevented || event.isComposing) return;
  const section = activeSection();
  if (!section) return;
  // While the help (or any other modal dialog) is open, the dialog has the keys.
  if (document.querySelector("dialog[open]")) return;
  const target = event.target instanceof Element ? event.target : null;
  const inText = isTextField(target);
  const command = commandFor(event, inText);
  if (!command) return;
  // Keys typed into a field outside the view (the sidebar, a window-wide
  // dialog) are not the view's.
  if (target && target !== document.body && !section.contains(target) && !target.closest(".sidebar")) return;

  switch (command) {
    case "search":
      if (focusSearch(section)) event.preventDefault();
      return;
    case "save":
      event.preventDefault();
      save(section);
      return;
    case "escape": {
      const keep = openQuestion(section);
      if (keep) {
        event.preventDefault();
        keep.click();
      } else if (inText && section.contains(target)) {
        // Escape in a search box would empty it; the text stays.
        event.preventDefault();
        leaveField(section, target);
      }
      return;
    }
    case "help":
      event.preventDefault();
      showHelp(section);
      return;
  }
}

function keyLine(keys, what) {
  const row = document.createElement("div");
  row.className = "shortcut-row";
  const term = document.createElement("dt");
  for (const key of keys) {
    const kbd = document.createElement("kbd");
    kbd.textContent = key;
    term.append(kbd);
  }
  const detail = document.createElement("dd");
  detail.textContent = what;
  row.append(term, detail);
  return row;
}

function helpGroup(title, lines) {
  const group = document.createElement("section");
  group.className = "shortcut-group";
  const heading = document.createElement("h3");
  heading.textContent = title;
  const list = document.createElement("dl");
  list.append(...lines.map(({ keys, what }) => keyLine(keys, what)));
  group.append(heading, list);
  return group;
}

/** The help dialog's lines for `section`, in groups: [{title, lines}]. */
export function helpGroups(section) {
  const has = {
    list: Boolean(section.querySelector('.staff-list, [data-shortcut="search"]')),
    save: Boolean(section.querySelector('[data-shortcut="save"]')),
  };
  const groups = [{ title: "In this view", lines: [...keysFor(has), ...(views.get(viewOf(section)) ?? [])] }];
  if (section.querySelector(".preview-controls")) {
    groups.push({
      title: "With the focus in the 3D preview",
      lines: [
        { keys: [`${DIRECTIONS[0].key}–${DIRECTIONS.at(-1).key}`], what: DIRECTIONS.map((entry) => entry.label).join(", ") },
        ...TOGGLES.map((toggle) => ({ keys: [toggle.key.toUpperCase()], what: toggle.what })),
      ],
    });
  }
  return groups;
}

let dialog = null;
let returnFocus = null;

function helpDialog() {
  if (dialog) return dialog;
  dialog = document.createElement("dialog");
  dialog.className = "modal-dialog shortcut-help";
  dialog.id = "staffShortcutHelp";
  dialog.setAttribute("aria-labelledby", "staffShortcutHelpTitle");
  const title = document.createElement("h2");
  title.className = "card-title";
  title.id = "staffShortcutHelpTitle";
  title.textContent = "Keyboard shortcuts";
  const body = document.createElement("div");
  body.className = "shortcut-groups";
  const close = document.createElement("button");
  close.type = "button";
  close.className = "button";
  close.textContent = "Close";
  close.addEventListener("click", () => dialog.close());
  dialog.append(title, body, close);
  dialog.addEventListener("close", () => {
    const { element, section } = returnFocus ?? {};
    returnFocus = null;
    if (element?.isConnected) element.focus();
    // A list drawn again while the help was open has new rows: the same row's.
    else if (element?.dataset?.id !== undefined)
      section?.querySelector(`.staff-list-row[data-id="${CSS.escape(element.dataset.id)}"]`)?.focus();
  });
  document.body.append(dialog);
  return dialog;
}

function showHelp(section) {
  const help = helpDialog();
  help.querySelector(".shortcut-groups").replaceChildren(...helpGroups(section).map(({ title, lines }) => helpGroup(title, lines)));
  returnFocus = { element: document.activeElement, section };
  help.showModal();
  help.querySelector("button").focus();
}
