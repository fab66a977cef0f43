// The settings view: one control per launcher setting, each saved on change,
// the appearance editor and the reset to defaults.
import { byId, setText } from "../shell/dom.js";
import { backend, state } from "../shell/context.js";
import { DOWNLOAD_LIMIT_STEPS, downloadLimitFrom, formatDownloadLimit } from "../logic/download_limit.js";
import { errorText } from "../shell/runtime.js";

export const SETTINGS_DEFAULTS = Object.freeze({
  theme_color: "#9B5CF6",
  theme_accent_color: "#D4A34A",
  dynamic_accent: false,
  font: "Inter",
  font_size: 13,
  font_shadow: 0,
  animations: true,
  music_volume: 35,
  sfx_volume: 80,
  close_action: "",
  remember_me: true,
  heap_min_mb: 1024,
  heap_max_mb: 2048,
  performance_hotkey: "F3",
  dev_overlay_details: false,
  keyboard_shortcuts: true,
  viewport_fps: "Fps 30",
  model_tweening: false,
  download_limit_kbps: 0,
});

const RESET_QUESTION = "Reset every setting on this page to its default?";
const SAVED_HINT_MS = 1400;

const numberOr = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

// Each control: its key, element, kind and the value shown for a `LauncherSettings`.
const CONTROLS = [
  { key: "music_volume", id: "settingMusicVolume", kind: "slider", shown: (s) => numberOr(s.music_volume, 35) },
  { key: "sfx_volume", id: "settingSfxVolume", kind: "slider", shown: (s) => numberOr(s.sfx_volume, 80) },
  { key: "close_action", id: "settingCloseAction", kind: "choice", shown: (s) => s.close_action ?? "" },
  { key: "remember_me", id: "settingRememberMe", kind: "check", shown: (s) => s.remember_me !== false },
  { key: "heap_min_mb", id: "settingHeapMin", kind: "number", shown: (s) => numberOr(s.heap_min_mb, 1024) },
  { key: "heap_max_mb", id: "settingHeapMax", kind: "number", shown: (s) => numberOr(s.heap_max_mb, 2048) },
  { key: "performance_hotkey", id: "settingPerformanceHotkey", kind: "text", shown: (s) => s.performance_hotkey || "F3" },
  { key: "dev_overlay_details", id: "settingDevOverlay", kind: "check", shown: (s) => s.dev_overlay_details === true },
  { key: "keyboard_shortcuts", id: "settingKeyboardShortcuts", kind: "check", shown: (s) => s.keyboard_shortcuts !== false },
  { key: "viewport_fps", id: "settingViewportFps", kind: "choice", shown: (s) => s.viewport_fps || "Fps 30" },
  { key: "model_tweening", id: "settingModelTweening", kind: "check", shown: (s) => s.model_tweening === true },
  {
    key: "download_limit_kbps",
    id: "settingDownloadLimit",
    kind: "limit",
    shown: (s) => downloadLimitFrom(s.download_limit_kbps),
  },
];

const view = {
  wired: false,
  editorLoaded: false,
  appearance: null,
  hintTimers: new Map(),
};

function sliderLabel(control) {
  return byId(`${control.id}Value`);
}

function showValue(control, value) {
  const element = byId(control.id);
  if (!element) return;
  if (control.kind === "check") {
    element.checked = Boolean(value);
  } else if (control.kind === "limit") {
    showLimit(element, value);
  } else if (control.kind === "choice") {
    element.value = String(value);
    if (element.selectedIndex === -1) element.value = String(SETTINGS_DEFAULTS[control.key]);
  } else {
    element.value = String(value);
  }
  if (control.kind === "slider") {
    const label = sliderLabel(control);
    if (label) label.textContent = element.value;
  }
}

// A stored limit that is not one of the offered steps (set by an older page
// or by hand) is offered as it is, so that showing it does not change it.
function showLimit(select, kbps) {
  const value = String(kbps);
  if (![...select.options].some((option) => option.value === value)) {
    select.append(new Option(formatDownloadLimit(kbps), value));
  }
  select.value = value;
  state.downloadLimitKBps = kbps;
}

function fill(settings) {
  for (const control of CONTROLS) showValue(control, control.shown(settings ?? {}));
  setText("settingInstallUUID", settings?.install_uuid_configured ? "Configured (kept private)" : "(not yet generated)");
}

/** The value a control sends, or undefined when there is nothing to send. */
function sentValue(control, element) {
  switch (control.kind) {
    case "check":
      return element.checked;
    case "limit":
      return downloadLimitFrom(Number(element.value));
    case "slider":
    case "number": {
      const value = Number(element.value);
      return element.value.trim() !== "" && Number.isFinite(value) ? value : undefined;
    }
    default:
      return element.value;
  }
}

function flashSaved(control) {
  const hint = byId(control.id)?.closest(".setting-row")?.querySelector(".setting-saved");
  if (!hint) return;
  hint.textContent = "saved";
  hint.classList.add("show");
  clearTimeout(view.hintTimers.get(hint));
  view.hintTimers.set(
    hint,
    setTimeout(() => {
      hint.classList.remove("show");
      hint.textContent = "";
    }, SAVED_HINT_MS),
  );
}

// Saves are numbered: a reply overtaken by a later save (a select stepped
// through with the arrow keys saves at every step) is not shown, so that an
// early reply arriving last cannot put back a value the player moved past.
let lastSave = 0;

async function save(control, value) {
  const app = backend();
  if (!app) return;
  const mine = ++lastSave;
  try {
    const settings = await app.SaveSettings({ [control.key]: value });
    // The backend clamps (and keeps the heap minimum under the maximum): show what it stored.
    if (settings && mine === lastSave) {
      for (const other of CONTROLS) {
        if (other === control || other.kind === "number") showValue(other, other.shown(settings));
      }
    }
    flashSaved(control);
  } catch (error) {
    console.error(`[settings] saving ${control.key} failed`, error);
  }
}

// The limit's steps come from one list, shared with the texts beside the progress.
function offerLimitSteps() {
  const select = byId("settingDownloadLimit");
  if (!select) return;
  select.replaceChildren(...DOWNLOAD_LIMIT_STEPS.map((kbps) => new Option(formatDownloadLimit(kbps), String(kbps))));
}

function wireControls() {
  offerLimitSteps();
  for (const control of CONTROLS) {
    const element = byId(control.id);
    if (!element) continue;
    if (control.kind === "slider") {
      element.addEventListener("input", () => {
        const label = sliderLabel(control);
        if (label) label.textContent = element.value;
      });
    }
    element.addEventListener("change", () => {
      const value = sentValue(control, element);
      if (value !== undefined) save(control, value);
    });
  }
  byId("settingsReset")?.addEventListener("click", resetAll);
}

async function loadAppearanceModule() {
  try {
    return await import("./appearance.js");
  } catch (error) {
    console.error("[settings] appearance module unavailable", error);
    return null;
  }
}

async function mountEditor(settings) {
  const appearance = await loadAppearanceModule();
  view.appearance = appearance;
  if (!appearance) return;
  try {
    appearance.initializeAppearance?.(settings);
  } catch (error) {
    console.error("[settings] could not apply the appearance", error);
  }
  const container = byId("appearanceEditor");
  if (!container || typeof appearance.mountAppearance !== "function") return;
  try {
    await appearance.mountAppearance(container, backend());
    view.editorLoaded = true;
  } catch (error) {
    view.editorLoaded = false;
    console.error("[settings] appearance editor failed to mount", error);
  }
}

async function defaultAppearance() {
  if (!view.editorLoaded || typeof view.appearance?.resetAppearance !== "function") return null;
  try {
    return (await view.appearance.resetAppearance(false)) ?? null;
  } catch (error) {
    console.error("[settings] appearance reset failed", error);
    return null;
  }
}

async function resetAll() {
  const button = byId("settingsReset");
  const app = backend();
  if (!app || !button || button.disabled) return;
  if (!window.confirm(RESET_QUESTION)) return;
  button.disabled = true;
  try {
    await app.SaveSettings({ ...SETTINGS_DEFAULTS, appearance: await defaultAppearance() });
    const settings = await app.LoadConfig();
    fill(settings);
    try {
      view.appearance?.initializeAppearance?.(settings);
    } catch (error) {
      console.error("[settings] could not apply the appearance", error);
    }
    setText("settingsStatus", "Every setting on this page is back to its default.");
  } catch (error) {
    console.error("[settings] reset failed", error);
    setText("settingsStatus", `Reset failed: ${errorText(error)}`);
  } finally {
    button.disabled = false;
  }
}

/** The view's loader: runs on the first show after each sign-in. */
export async function loadSettings() {
  if (!view.wired) {
    view.wired = true;
    wireControls();
  }
  const app = backend();
  if (!app) return;
  let settings;
  try {
    settings = await app.LoadConfig();
  } catch (error) {
    // The form stays closed: saving what it shows would replace the stored settings.
    setText("settingsStatus", `Settings could not be loaded: ${errorText(error)}`);
    return;
  }
  fill(settings);
  // The controls take input only once they show the stored values.
  const form = byId("settingsForm");
  form?.removeAttribute("aria-busy");
  form?.removeAttribute("inert");
  setText("settingsStatus", "");
  await mountEditor(settings);
}
