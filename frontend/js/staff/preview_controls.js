// The control strip under every 3D model preview of the staff views: the six
// view directions and the preview's display toggles as labelled buttons, with
// keys of their own while focus is in the preview area. The strip only holds
// the wanted settings and reports changes; staff_preview.js hands them to
// the preview, which may load later than the strip appears.

/** The view directions, in the order of their keys 1 to 6. */
export const DIRECTIONS = Object.freeze([
  { view: "perspective", label: "Perspective", key: "1" },
  { view: "front", label: "Front", key: "2" },
  { view: "back", label: "Back", key: "3" },
  { view: "left", label: "Left", key: "4" },
  { view: "right", label: "Right", key: "5" },
  { view: "top", label: "Top", key: "6" },
]);

// A toggle is either a boolean setting or one of the two colour modes; the
// colour modes exclude each other, and turning the active one off returns
// the model's own colours.
export const TOGGLES = Object.freeze([
  { id: "grid", label: "Grid", key: "g", what: "Floor grid" },
  { id: "wireframe", label: "Wireframe", key: "w", what: "Wireframe overlay" },
  { id: "points", label: "Vertices", key: "v", what: "Vertex points" },
  { id: "shaded", label: "Shaded", key: "l", what: "Shaded light instead of flat colour" },
  { id: "spin", label: "Spin", key: "s", what: "Spin the model" },
  { id: "priority", label: "Priorities", key: "p", what: "Colour by triangle priority", colorMode: true },
  { id: "skin", label: "Skins", key: "k", what: "Colour by skin group", colorMode: true },
]);

/** Whether toggle `id` is on in `settings`. */
export function toggleOn(settings, id) {
  const toggle = TOGGLES.find((entry) => entry.id === id);
  if (!toggle) return false;
  return toggle.colorMode ? settings.colorMode === id : Boolean(settings[id]);
}

/** The settings change that flipping toggle `id` makes, or null for an unknown id. */
export function toggleChange(settings, id) {
  const toggle = TOGGLES.find((entry) => entry.id === id);
  if (!toggle) return null;
  if (toggle.colorMode) return { colorMode: settings.colorMode === id ? "model" : id };
  return { [id]: !settings[id] };
}

/**
 * The settings change a key press asks for (`key` as KeyboardEvent.key), or
 * null when the key is not one of the strip's. Letters count in either case.
 */
export function keyChange(settings, key) {
  const pressed = String(key).toLowerCase();
  const direction = DIRECTIONS.find((entry) => entry.key === pressed);
  if (direction) return { view: direction.view };
  const toggle = TOGGLES.find((entry) => entry.key === pressed);
  return toggle ? toggleChange(settings, toggle.id) : null;
}

// Keys typed into a field of the preview area are text, not commands.
function typingTarget(target) {
  return Boolean(target?.closest?.("input, textarea, select, [contenteditable='true']"));
}

function button(label, title, data) {
  const element = document.createElement("button");
  element.type = "button";
  element.className = "button button-ghost preview-control";
  element.textContent = label;
  element.title = title;
  element.setAttribute("aria-pressed", "false");
  Object.assign(element.dataset, data);
  return element;
}

function group(label, className, children) {
  const element = document.createElement("div");
  element.setAttribute("role", "group");
  element.setAttribute("aria-label", label);
  element.className = className;
  element.append(...children);
  return element;
}

/**
 * A strip of controls for `settings` (the preview's view and toggles; the
 * object is changed in place). `onChange(changes)` is called after each
 * change. `keysFrom` is the element whose key presses the strip answers (the
 * preview area: the preview and the strip). Returns {element, sync()}; sync
 * repaints the pressed states from `settings`.
 */
export function createPreviewControls(settings, onChange, keysFrom) {
  const directions = DIRECTIONS.map((entry) => button(entry.label, `${entry.label} view (key ${entry.key})`, { view: entry.view }));
  const toggles = TOGGLES.map((entry) => button(entry.label, `${entry.what} (key ${entry.key.toUpperCase()})`, { toggle: entry.id }));
  const element = document.createElement("div");
  element.className = "preview-controls";
  element.append(group("View direction", "preview-controls__views", directions), group("Display", "preview-controls__toggles", toggles));

  const sync = () => {
    for (const entry of directions) entry.setAttribute("aria-pressed", String(settings.view === entry.dataset.view));
    for (const entry of toggles) entry.setAttribute("aria-pressed", String(toggleOn(settings, entry.dataset.toggle)));
  };
  const change = (changes) => {
    if (!changes) return false;
    Object.assign(settings, changes);
    sync();
    onChange(changes);
    return true;
  };

  element.addEventListener("click", (event) => {
    const target = event.target.closest?.("[data-view], [data-toggle]");
    if (!target) return;
    change(target.dataset.view ? { view: target.dataset.view } : toggleChange(settings, target.dataset.toggle));
  });
  keysFrom?.addEventListener("keydown", (event) => {
    if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey || typingTarget(event.target)) return;
    if (change(keyChange(settings, event.key))) event.preventDefault();
  });
  sync();
  return { element, sync };
}
