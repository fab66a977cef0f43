// Appearance: applies the stored theme to the page and runs the editor in the
// settings view. The record's rules live in appearance_model.js; this module
// only reads the system's preferences, writes the document root and wires
// the controls.
//
// One appearance is "current" (what the page shows and the editor edits) and
// one is "saved" (what the backend last accepted). Every change is saved at
// once; saves run one after another, and a failed one brings back the saved
// appearance.

import { html, setHTML } from "../shell/dom.js";
import {
  activeProfileKey,
  appearanceFromSettings,
  appearanceStyle,
  checkImportedTheme,
  CODE_FONTS,
  COLOR_KEYS,
  CONTENT_FONTS,
  defaultAppearance,
  defaultProfile,
  effectiveMode,
  HEX_MESSAGE,
  IMPORT_MESSAGES,
  isHexInput,
  motionReduced,
  normalizeAppearance,
  parseColor,
  PRESET_NAMES,
  PRESETS,
  RANGES,
  rangeMessage,
  resolveColors,
  STYLES,
  THEME_FILE_LIMIT,
  themeFileText,
  UI_FONTS,
} from "../logic/appearance_model.js";
import { setClipboardText } from "../shell/runtime.js";

const MESSAGES = {
  saving: "Saving appearance…",
  saved: "Appearance saved.",
  saveFailed: "Could not save appearance. Try again.",
  reset: "Appearance reset.",
  imported: "Theme imported.",
  copied: "Theme copied.",
  exported: "Theme exported.",
  actionFailed: (action) => `Could not ${action} the theme. Try again.`,
};

const COLOR_LABELS = { background: "Background", foreground: "Text", accent: "Accent", secondary: "Secondary" };
const FAMILY_LABELS = { ui: "Interface", content: "Content", code: "Code" };
const FONT_LABELS = { "system-ui": "System", inherit: "Same as interface", monospace: "System monospace" };
const STYLE_LABELS = { regular: "Regular", medium: "Medium", bold: "Bold", italic: "Italic" };
const MODE_LABELS = { system: "System", light: "Light", dark: "Dark" };
const MOTION_LABELS = { system: "Follow system", on: "On", off: "Off" };
const DIFF_LABELS = { color: "Colors", symbols: "Symbols" };
const SWITCHES = [
  ["profile", "dynamic_accent", "Dynamic accent", "A slow glow in the accent color."],
  ["global", "translucent_sidebar", "Translucent sidebar", "Blur the view behind the sidebar."],
  ["global", "full_width", "Full width", "Let views use the whole window."],
  ["global", "smart_punctuation", "Smart punctuation", "Curly quotes, dashes and arrows in support messages."],
  ["global", "pointer_cursors", "Pointer cursors", "Show a hand over buttons."],
];

let current = defaultAppearance();
let saved = defaultAppearance();
let preview = null;
let saveChain = Promise.resolve();
let pendingSaves = 0;
let editor = null;
let darkQuery = null;
let motionQuery = null;

const clone = (value) => structuredClone(value);

function systemPrefersDark() {
  return Boolean(darkQuery?.matches);
}

function currentMode() {
  return effectiveMode(current, systemPrefersDark());
}

function editedKey() {
  return activeProfileKey(current, currentMode());
}

function applyToDocument() {
  const root = document.documentElement;
  const mode = currentMode();
  const style = appearanceStyle(current, {
    mode,
    reducedMotion: motionReduced(current, Boolean(motionQuery?.matches)),
    preview,
  });
  for (const [name, value] of Object.entries(style.attributes)) root.setAttribute(name, value);
  for (const [name, on] of Object.entries(style.classes)) root.classList.toggle(name, on);
  for (const [name, value] of Object.entries(style.variables)) root.style.setProperty(name, value);
}

function listenToSystem() {
  if (darkQuery || typeof window.matchMedia !== "function") return;
  darkQuery = window.matchMedia("(prefers-color-scheme: dark)");
  motionQuery = window.matchMedia("(prefers-reduced-motion: reduce)");
  const reapply = () => {
    applyToDocument();
    refreshEditor();
  };
  darkQuery.addEventListener("change", reapply);
  motionQuery.addEventListener("change", reapply);
}

/**
 * Applies the appearance held by `settings` (a `LauncherSettings` record;
 * older theme keys when it holds none, the defaults when there are no
 * settings) and follows the system's colour and motion preferences from then on.
 */
export function initializeAppearance(settings) {
  listenToSystem();
  current = appearanceFromSettings(settings);
  saved = clone(current);
  preview = null;
  applyToDocument();
  refreshEditor();
}

/** Whether smart punctuation is on, for the prose fields that offer it. */
export function smartPunctuationEnabled() {
  return current.smart_punctuation === true;
}

function setStatus(text, isError = false) {
  const line = editor?.root.querySelector("[data-appearance-status]");
  if (!line) return;
  line.textContent = text;
  line.classList.toggle("is-error", isError);
}

// Saves run strictly one after another in the order they were asked for.
function queueSave(record, doneText, save) {
  pendingSaves += 1;
  setStatus(MESSAGES.saving);
  const run = saveChain.then(async () => {
    try {
      const result = await save(clone(record));
      saved = clone(record);
      pendingSaves -= 1;
      if (pendingSaves === 0) setStatus(doneText);
      return result;
    } catch (error) {
      pendingSaves -= 1;
      current = clone(saved);
      preview = null;
      applyToDocument();
      refreshEditor();
      setStatus(MESSAGES.saveFailed, true);
      throw error;
    }
  });
  saveChain = run.catch(() => {});
  return run;
}

function commit(next, doneText = MESSAGES.saved) {
  preview = null;
  current = normalizeAppearance(next);
  applyToDocument();
  refreshEditor();
  return queueSave(current, doneText, (record) => editor.app.SaveSettings({ appearance: record })).catch(() => {});
}

/**
 * Saves the default appearance through `save` (called with the record; the
 * settings page sends it together with its own defaults) after any save
 * still under way. Resolves with what `save` returned; rejects when it
 * failed, after the last saved appearance has been brought back. Without a
 * function it resolves with the default record for the caller to save.
 */
export function resetAppearance(save) {
  if (typeof save !== "function") return resetWithoutSaving();
  preview = null;
  current = defaultAppearance();
  applyToDocument();
  refreshEditor();
  return queueSave(current, MESSAGES.reset, save);
}

// Without a save function the caller stores the record itself: it gets the
// default appearance once every pending save has finished, and shows it
// already. Its own reload (initializeAppearance) settles what was stored.
async function resetWithoutSaving() {
  await saveChain;
  setStatus("");
  preview = null;
  current = defaultAppearance();
  applyToDocument();
  refreshEditor();
  return clone(current);
}

// ---- The editor ----

function options(values, labels, extra = {}) {
  return values.map((value) => html`<option value="${value}">${extra[value] ?? labels[value] ?? value}</option>`);
}

function sizeField(family) {
  const key = `${family}_size`;
  const [min, max] = RANGES[key];
  return html`<label class="appearance-size">
    <input class="input" type="number" inputmode="numeric" min="${min}" max="${max}" step="1" data-profile="${key}"
      aria-label="${FAMILY_LABELS[family]} size in pixels"><span class="hint">px</span></label>`;
}

function typeRow(family, fonts) {
  return html`<div class="appearance-type-row">
    <span class="appearance-label" id="appearanceType-${family}">${FAMILY_LABELS[family]}</span>
    <select class="select" data-profile="${family}_font" aria-labelledby="appearanceType-${family}">
      ${options(fonts, FONT_LABELS)}
    </select>
    ${sizeField(family)}
    <select class="select" data-profile="${family}_style" aria-label="${FAMILY_LABELS[family]} style">
      ${options(STYLES, STYLE_LABELS)}
    </select>
  </div>`;
}

function colorRow(key) {
  return html`<div class="appearance-color">
    <span class="appearance-label" id="appearanceColor-${key}">${COLOR_LABELS[key]}</span>
    <input type="color" class="appearance-picker" data-color-picker="${key}" aria-label="${COLOR_LABELS[key]} color picker">
    <input class="input appearance-hex" type="text" spellcheck="false" autocomplete="off" maxlength="7"
      data-color-hex="${key}" aria-labelledby="appearanceColor-${key}">
    <button type="button" class="button button-ghost appearance-reset-color" data-color-reset="${key}"
      aria-label="Use the palette's ${COLOR_LABELS[key].toLowerCase()} color" title="Use the palette's color">
      <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3.5 8a4.5 4.5 0 1 0 1.4-3.3M3.5 2.5v2.6h2.6"/></svg>
    </button>
  </div>`;
}

function sliderRow(key, label) {
  return html`<label class="appearance-slider">
    <span class="appearance-label">${label}</span>
    <input type="range" min="${RANGES[key][0]}" max="${RANGES[key][1]}" step="1" data-profile="${key}">
    <output class="appearance-slider-value" data-slider-value="${key}"></output>
  </label>`;
}

function switchRow([scope, key, label, hint]) {
  const binding = scope === "profile" ? html`data-profile="${key}"` : html`data-global="${key}"`;
  return html`<label class="appearance-switch">
    <input type="checkbox" role="switch" ${binding}>
    <span class="appearance-switch-text"><span>${label}</span><span class="hint">${hint}</span></span>
  </label>`;
}

function editorMarkup() {
  return html`<div class="appearance-editor">
    <div class="appearance-head">
      <p class="status-line appearance-status" data-appearance-status role="status" aria-live="polite"></p>
      <div class="appearance-actions">
        <button type="button" class="button button-ghost" data-appearance-action="import">Import</button>
        <input type="file" class="hide" accept=".json,application/json" data-appearance-import tabindex="-1" aria-hidden="true">
        <button type="button" class="button button-ghost" data-appearance-action="copy">Copy theme</button>
        <button type="button" class="button button-ghost" data-appearance-action="export">Export</button>
        <button type="button" class="button" data-appearance-action="reset">Reset appearance</button>
      </div>
    </div>

    <section class="appearance-section" aria-label="Theme">
      <div class="appearance-mode-row">
        <div class="appearance-segmented" role="radiogroup" aria-label="Color mode">
          ${Object.keys(MODE_LABELS).map(
            (mode) => html`<label><input type="radio" name="appearanceMode" value="${mode}" data-global="mode"><span>${MODE_LABELS[mode]}</span></label>`,
          )}
        </div>
        <label class="appearance-switch appearance-switch-inline">
          <input type="checkbox" role="switch" data-global="separate">
          <span class="appearance-switch-text"><span>Separate light and dark themes</span></span>
        </label>
        <span class="pill appearance-editing" data-appearance-editing></span>
      </div>
      <div class="appearance-presets" role="radiogroup" aria-label="Palette">
        ${PRESET_NAMES.map(
          (name) => html`<label class="appearance-preset">
            <input type="radio" name="appearancePreset" value="${name}" data-profile="preset">
            <span class="appearance-preset-sample" data-preset-sample="${name}">
              <span class="appearance-preset-text">Aa</span>
              <span class="appearance-preset-dots">${COLOR_KEYS.map((key) => html`<i data-swatch="${key}"></i>`)}</span>
            </span>
            <span class="appearance-preset-name">${PRESETS[name].label}</span>
          </label>`,
        )}
      </div>
      <div class="appearance-colors">${COLOR_KEYS.map(colorRow)}</div>
    </section>

    <section class="appearance-section" aria-label="Type">
      <h3 class="appearance-section-title">Type</h3>
      ${typeRow("ui", UI_FONTS)} ${typeRow("content", CONTENT_FONTS)} ${typeRow("code", CODE_FONTS)}
    </section>

    <section class="appearance-section appearance-grid" aria-label="Effects">
      ${sliderRow("contrast", "Contrast")} ${sliderRow("shadow", "Text shadow")}
      <label class="appearance-select-row">
        <span class="appearance-label">Reduce motion</span>
        <select class="select" data-global="motion">${options(Object.keys(MOTION_LABELS), MOTION_LABELS)}</select>
      </label>
      <label class="appearance-select-row">
        <span class="appearance-label">Diff markers</span>
        <select class="select" data-global="diff_markers">${options(Object.keys(DIFF_LABELS), DIFF_LABELS)}</select>
      </label>
    </section>

    <section class="appearance-section appearance-switches" aria-label="Behaviour">${SWITCHES.map(switchRow)}</section>
  </div>`;
}

function controlValue(control, value) {
  if (control.type === "radio") control.checked = control.value === value;
  else if (control.type === "checkbox") control.checked = value === true;
  else if (document.activeElement !== control || control.type === "range") control.value = String(value);
}

function refreshEditor() {
  const root = editor?.root;
  if (!root) return;
  const mode = currentMode();
  const profile = current[editedKey()];
  const shown = preview ?? profile;
  for (const control of root.querySelectorAll("[data-global]")) controlValue(control, current[control.dataset.global]);
  for (const control of root.querySelectorAll("[data-profile]")) {
    control.removeAttribute("aria-invalid");
    controlValue(control, shown[control.dataset.profile]);
  }
  for (const output of root.querySelectorAll("[data-slider-value]")) output.textContent = String(shown[output.dataset.sliderValue]);

  const editing = root.querySelector("[data-appearance-editing]");
  editing.textContent = `Editing ${mode} mode`;
  editing.classList.toggle("hide", !current.separate);

  for (const sample of root.querySelectorAll("[data-preset-sample]")) {
    const colors = PRESETS[sample.dataset.presetSample][mode];
    sample.style.background = colors.background;
    sample.style.color = colors.foreground;
    for (const dot of sample.querySelectorAll("[data-swatch]")) dot.style.background = colors[dot.dataset.swatch];
  }

  const colors = resolveColors(current, mode, preview);
  for (const key of COLOR_KEYS) {
    const picker = root.querySelector(`[data-color-picker="${key}"]`);
    const hex = root.querySelector(`[data-color-hex="${key}"]`);
    if (document.activeElement !== picker) picker.value = colors[key].toLowerCase();
    if (document.activeElement !== hex) hex.value = profile[key];
    hex.removeAttribute("aria-invalid");
    hex.placeholder = resolveColors(current, mode, { ...profile, [key]: "" })[key];
    root.querySelector(`[data-color-reset="${key}"]`).disabled = profile[key] === "";
  }
}

function withProfile(change) {
  const next = clone(current);
  const key = editedKey();
  next[key] = { ...next[key], ...change };
  return next;
}

function refuse(control, message) {
  control.setAttribute("aria-invalid", "true");
  setStatus(message, true);
}

function onGlobalChange(control) {
  const key = control.dataset.global;
  const next = clone(current);
  next[key] = control.type === "checkbox" ? control.checked : control.value;
  // Turning separate themes on starts both modes from the shared theme, as
  // long as neither has been set up yet.
  const untouched = JSON.stringify(defaultProfile());
  if (key === "separate" && next.separate && JSON.stringify(next.light) === untouched && JSON.stringify(next.dark) === untouched) {
    next.light = clone(next.profile);
    next.dark = clone(next.profile);
  }
  commit(next);
}

function onProfileChange(control) {
  const key = control.dataset.profile;
  if (key === "preset") {
    commit(withProfile({ preset: control.value, accent: "", secondary: "", background: "", foreground: "" }));
  } else if (control.type === "checkbox") {
    commit(withProfile({ [key]: control.checked }));
  } else if (RANGES[key]) {
    const text = control.value.trim();
    const number = /^-?\d+$/.test(text) ? Number(text) : NaN;
    if (!(number >= RANGES[key][0] && number <= RANGES[key][1])) return refuse(control, rangeMessage(key));
    commit(withProfile({ [key]: number }));
  } else {
    commit(withProfile({ [key]: control.value }));
  }
}

function previewProfile(change) {
  preview = { ...current[editedKey()], ...change };
  applyToDocument();
}

function onInput(event) {
  const control = event.target;
  if (control.type === "range" && control.dataset.profile) {
    const key = control.dataset.profile;
    previewProfile({ [key]: Number(control.value) });
    const output = editor.root.querySelector(`[data-slider-value="${key}"]`);
    if (output) output.textContent = control.value;
  } else if (control.dataset.colorPicker) {
    previewProfile({ [control.dataset.colorPicker]: parseColor(control.value) });
  }
}

function onChange(event) {
  const control = event.target;
  if (control.matches("[data-appearance-import]")) return importChosenFile(control);
  if (control.dataset.global) return onGlobalChange(control);
  if (control.dataset.profile) return onProfileChange(control);
  if (control.dataset.colorPicker) return commit(withProfile({ [control.dataset.colorPicker]: parseColor(control.value) }));
  if (control.dataset.colorHex) {
    if (!isHexInput(control.value)) return refuse(control, HEX_MESSAGE);
    return commit(withProfile({ [control.dataset.colorHex]: parseColor(control.value) }));
  }
  return undefined;
}

async function importChosenFile(input) {
  const file = input.files?.[0];
  input.value = "";
  if (!file) return;
  if (file.size > THEME_FILE_LIMIT) return setStatus(IMPORT_MESSAGES.tooLarge, true);
  let text;
  try {
    text = await file.text();
  } catch {
    return setStatus(IMPORT_MESSAGES.notJSON, true);
  }
  const checked = checkImportedTheme(text);
  if (checked.error) return setStatus(checked.error, true);
  return commit(checked.appearance, MESSAGES.imported);
}

async function copyTheme() {
  try {
    await setClipboardText(themeFileText(current));
    setStatus(MESSAGES.copied);
  } catch {
    setStatus(MESSAGES.actionFailed("copy"), true);
  }
}

async function exportTheme(button) {
  button.disabled = true;
  try {
    const path = await editor.app.SaveAppearanceTheme(themeFileText(current));
    setStatus(path ? MESSAGES.exported : "");
  } catch {
    setStatus(MESSAGES.actionFailed("export"), true);
  } finally {
    button.disabled = false;
  }
}

function onClick(event) {
  const reset = event.target.closest("[data-color-reset]");
  if (reset) return commit(withProfile({ [reset.dataset.colorReset]: "" }));
  const action = event.target.closest("[data-appearance-action]");
  if (!action) return undefined;
  switch (action.dataset.appearanceAction) {
    case "import":
      return editor.root.querySelector("[data-appearance-import]").click();
    case "copy":
      return copyTheme();
    case "export":
      return exportTheme(action);
    case "reset":
      return commit(defaultAppearance(), MESSAGES.reset);
    default:
      return undefined;
  }
}

/**
 * Builds the editor into `container` (once per page; a second call for the
 * same container only refreshes it). `app` is the backend (`SaveSettings`,
 * `SaveAppearanceTheme`).
 */
export function mountAppearance(container, app) {
  if (!container) return;
  listenToSystem();
  if (editor?.root === container && container.querySelector(".appearance-editor")) {
    editor.app = app;
    refreshEditor();
    return;
  }
  editor = { root: container, app };
  setHTML(container, editorMarkup());
  container.addEventListener("input", onInput);
  container.addEventListener("change", onChange);
  container.addEventListener("click", onClick);
  // A preview that no release or pick ended (a drag abandoned outside the
  // window, a picker closed unchanged) ends when its control loses focus.
  container.addEventListener("focusout", (event) => {
    if (preview && (event.target.type === "range" || event.target.type === "color")) {
      preview = null;
      applyToDocument();
      refreshEditor();
    }
  });
  refreshEditor();
}
