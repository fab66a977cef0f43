// The appearance record as the page understands it: defaults, the allowed
// values, the four palettes, font stacks, reading stored or imported records,
// the theme file text and the style variables a record stands for.
//
// Pure functions only (no DOM), so node tests load this module directly.
// Records are plain objects whose keys are the stored JSON keys, always built
// in field order so that JSON.stringify writes the canonical theme file.

export const MODES = ["system", "light", "dark"];
export const MOTIONS = ["system", "on", "off"];
export const DIFF_MARKERS = ["color", "symbols"];
export const PRESET_NAMES = ["halvo", "obsidian", "ember", "tide"];
export const UI_FONTS = ["system-ui", "Inter", "Segoe UI", "Cinzel", "Instrument Serif", "JetBrains Mono"];
export const CONTENT_FONTS = ["inherit", ...UI_FONTS];
export const CODE_FONTS = ["monospace", "Consolas", "JetBrains Mono"];
export const STYLES = ["regular", "medium", "bold", "italic"];
export const COLOR_KEYS = ["background", "foreground", "accent", "secondary"];

/** Inclusive ranges of the profile's whole-number fields. */
export const RANGES = {
  ui_size: [10, 20],
  content_size: [10, 24],
  code_size: [9, 22],
  contrast: [0, 100],
  shadow: [0, 100],
};

export const THEME_FILE_LIMIT = 16384;

/** Colours of each palette, by effective mode. */
export const PRESETS = {
  halvo: {
    label: "Halvo",
    dark: { background: "#0D0A14", foreground: "#E8E6F2", accent: "#9B5CF6", secondary: "#D4A34A" },
    light: { background: "#F5F1FD", foreground: "#211433", accent: "#673ABB", secondary: "#79571A" },
  },
  obsidian: {
    label: "Obsidian",
    dark: { background: "#14161A", foreground: "#EFF0F3", accent: "#A3B2CB", secondary: "#E1B970" },
    light: { background: "#F3F4F7", foreground: "#1B2130", accent: "#475F87", secondary: "#79581C" },
  },
  ember: {
    label: "Ember",
    dark: { background: "#1E1211", foreground: "#FAECE2", accent: "#F09A69", secondary: "#E4B65B" },
    light: { background: "#FFF4E7", foreground: "#3A211A", accent: "#A04120", secondary: "#775518" },
  },
  tide: {
    label: "Tide",
    dark: { background: "#0A1A22", foreground: "#E2F2F7", accent: "#59C7C4", secondary: "#ACB9FF" },
    light: { background: "#EAF8F7", foreground: "#112B35", accent: "#147577", secondary: "#5048AC" },
  },
};

/** The CSS font-family list for each font choice ("inherit" is handled by the caller). */
export const FONT_STACKS = {
  "system-ui": "system-ui, sans-serif",
  Inter: "Inter, system-ui, sans-serif",
  "Segoe UI": '"Segoe UI", system-ui, sans-serif',
  Cinzel: "Cinzel, Georgia, serif",
  "Instrument Serif": '"Instrument Serif", Georgia, serif',
  "JetBrains Mono": '"JetBrains Mono", Consolas, monospace',
  monospace: 'ui-monospace, "Cascadia Code", Consolas, monospace',
  Consolas: "Consolas, ui-monospace, monospace",
};

const WEIGHTS = { medium: "500", bold: "700" };

export function defaultProfile() {
  return {
    preset: "halvo",
    accent: "",
    secondary: "",
    background: "",
    foreground: "",
    ui_font: "Inter",
    ui_size: 13,
    ui_style: "regular",
    content_font: "inherit",
    content_size: 13,
    content_style: "regular",
    code_font: "monospace",
    code_size: 12,
    code_style: "regular",
    contrast: 60,
    shadow: 0,
    dynamic_accent: false,
  };
}

export function defaultAppearance() {
  return {
    mode: "system",
    separate: false,
    profile: defaultProfile(),
    light: defaultProfile(),
    dark: defaultProfile(),
    motion: "system",
    translucent_sidebar: false,
    full_width: false,
    smart_punctuation: false,
    diff_markers: "color",
    pointer_cursors: true,
  };
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const pick = (value, allowed, fallback) => (allowed.includes(value) ? value : fallback);
const flag = (value, fallback) => (typeof value === "boolean" ? value : fallback);

/**
 * A colour as the page stores it: "#" and six upper-case digits, or "" for
 * anything that is not a three- or six-digit hex colour (with or without "#").
 */
export function parseColor(value) {
  if (typeof value !== "string") return "";
  let digits = value.trim();
  if (digits.startsWith("#")) digits = digits.slice(1);
  if (/^[0-9a-f]{3}$/i.test(digits)) digits = [...digits].map((d) => d + d).join("");
  return /^[0-9a-f]{6}$/i.test(digits) ? `#${digits.toUpperCase()}` : "";
}

/** True when the text is a colour the hex fields accept (three or six digits, "#" optional). */
export function isHexInput(text) {
  return typeof text === "string" && /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.test(text.trim());
}

/** The value when it is a whole number within the field's range, else null. */
export function wholeInRange(value, key) {
  const [min, max] = RANGES[key];
  return Number.isInteger(value) && value >= min && value <= max ? value : null;
}

export function normalizeProfile(value) {
  const out = defaultProfile();
  if (!isObject(value)) return out;
  out.preset = pick(value.preset, PRESET_NAMES, out.preset);
  for (const key of COLOR_KEYS) out[key] = parseColor(value[key]);
  out.ui_font = pick(value.ui_font, UI_FONTS, out.ui_font);
  out.content_font = pick(value.content_font, CONTENT_FONTS, out.content_font);
  out.code_font = pick(value.code_font, CODE_FONTS, out.code_font);
  for (const key of ["ui_style", "content_style", "code_style"]) out[key] = pick(value[key], STYLES, out[key]);
  for (const key of Object.keys(RANGES)) out[key] = wholeInRange(value[key], key) ?? out[key];
  out.dynamic_accent = value.dynamic_accent === true;
  // Re-build in field order whatever order the assignments above used.
  return Object.fromEntries(Object.keys(defaultProfile()).map((key) => [key, out[key]]));
}

/** Any value → a complete, allowed appearance record in field order. */
export function normalizeAppearance(value) {
  const out = defaultAppearance();
  if (!isObject(value)) return out;
  out.mode = pick(value.mode, MODES, out.mode);
  out.separate = flag(value.separate, out.separate);
  out.profile = normalizeProfile(value.profile);
  out.light = normalizeProfile(value.light);
  out.dark = normalizeProfile(value.dark);
  out.motion = pick(value.motion, MOTIONS, out.motion);
  out.translucent_sidebar = flag(value.translucent_sidebar, out.translucent_sidebar);
  out.full_width = flag(value.full_width, out.full_width);
  out.smart_punctuation = flag(value.smart_punctuation, out.smart_punctuation);
  out.diff_markers = pick(value.diff_markers, DIFF_MARKERS, out.diff_markers);
  out.pointer_cursors = flag(value.pointer_cursors, out.pointer_cursors);
  return out;
}

/**
 * The appearance of settings written before themes existed: the old theme
 * keys become one dark-mode profile used for every mode.
 */
export function legacyAppearance(settings) {
  const profile = normalizeProfile({
    ...defaultProfile(),
    accent: settings.theme_color,
    secondary: settings.theme_accent_color,
    ui_font: settings.font,
    ui_size: settings.font_size,
    shadow: settings.font_shadow,
    dynamic_accent: settings.dynamic_accent,
  });
  if (profile.accent === PRESETS.halvo.dark.accent) profile.accent = "";
  if (profile.secondary === PRESETS.halvo.dark.secondary) profile.secondary = "";
  const appearance = defaultAppearance();
  appearance.mode = "dark";
  appearance.profile = profile;
  appearance.light = { ...profile };
  appearance.dark = { ...profile };
  if (settings.animations === false) appearance.motion = "on";
  return appearance;
}

/** The appearance a `LauncherSettings` record stands for. */
export function appearanceFromSettings(settings) {
  if (!isObject(settings)) return defaultAppearance();
  if (isObject(settings.appearance)) return normalizeAppearance(settings.appearance);
  return legacyAppearance(settings);
}

/** "system" resolves through the system's dark preference. */
export function effectiveMode(appearance, systemPrefersDark) {
  if (appearance.mode === "light" || appearance.mode === "dark") return appearance.mode;
  return systemPrefersDark ? "dark" : "light";
}

/** The key of the profile the page shows and the editor changes. */
export function activeProfileKey(appearance, mode) {
  return appearance.separate ? mode : "profile";
}

/** The four colours in effect: the profile's own, else its preset's for the mode. */
export function resolveColors(appearance, mode, preview = null) {
  const profile = preview ?? appearance[activeProfileKey(appearance, mode)];
  const preset = (PRESETS[profile.preset] ?? PRESETS.halvo)[mode === "light" ? "light" : "dark"];
  return Object.fromEntries(COLOR_KEYS.map((key) => [key, profile[key] || preset[key]]));
}

function linear(channel) {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance of a "#RRGGBB" colour (0 black … 1 white). */
export function relativeLuminance(color) {
  const hex = parseColor(color).slice(1) || "000000";
  const [r, g, b] = [0, 2, 4].map((i) => linear(parseInt(hex.slice(i, i + 2), 16)));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** Text colour on top of the accent. */
export function onAccentColor(accent) {
  return relativeLuminance(accent) > 0.179 ? "#000000" : "#FFFFFF";
}

function fontStack(font, uiVariable) {
  if (font === "inherit") return uiVariable;
  return FONT_STACKS[font] ?? FONT_STACKS.Inter;
}

/**
 * What applying an appearance puts on the document root: the attributes, the
 * classes (name → on/off) and the style variables.
 *
 * `context`: {mode} (effective), {reducedMotion} (after following the
 * system) and {preview} (a profile being dragged, or null).
 */
export function appearanceStyle(appearance, { mode, reducedMotion, preview = null }) {
  const profile = preview ?? appearance[activeProfileKey(appearance, mode)];
  const colors = resolveColors(appearance, mode, preview);
  const variables = {
    "--bg": colors.background,
    "--text": colors.foreground,
    "--palette-accent": colors.accent,
    "--palette-on-accent": onAccentColor(colors.accent),
    "--gold": colors.secondary,
    "--appearance-contrast": String(profile.contrast),
    "--ui-text-shadow": profile.shadow === 0 ? "none" : `0 1px 2px rgba(0, 0, 0, ${profile.shadow / 100})`,
  };
  for (const family of ["ui", "content", "code"]) {
    const style = profile[`${family}_style`];
    variables[`--${family}-font`] = fontStack(profile[`${family}_font`], "var(--ui-font)");
    variables[`--${family}-size`] = `${profile[`${family}_size`]}px`;
    variables[`--${family}-weight`] = WEIGHTS[style] ?? "400";
    variables[`--${family}-style`] = style === "italic" ? "italic" : "normal";
  }
  return {
    attributes: { "data-color-mode": mode, "data-diff-markers": appearance.diff_markers },
    classes: {
      "appearance-translucent": appearance.translucent_sidebar,
      "appearance-full-width": appearance.full_width,
      "appearance-default-cursor": !appearance.pointer_cursors,
      "appearance-reduced-motion": reducedMotion,
      "appearance-dynamic-accent": profile.dynamic_accent && !reducedMotion && !preview,
    },
    variables,
  };
}

/** Reduce motion: "on", or "system" when the system asks for it. */
export function motionReduced(appearance, systemReducesMotion) {
  return appearance.motion === "on" || (appearance.motion === "system" && systemReducesMotion);
}

/** The theme file for an appearance: version 1, two-blank indentation, field order, no final line feed. */
export function themeFileText(appearance) {
  return JSON.stringify({ version: 1, appearance: normalizeAppearance(appearance) }, null, 2);
}

export const IMPORT_MESSAGES = {
  tooLarge: "Choose a Halvo theme file under 16 KB.",
  notJSON: "Choose a valid Halvo theme JSON file.",
  notTheme: "Choose a Halvo theme file.",
  unsupported: "This theme contains unsupported or missing settings.",
};

function sameValue(a, b) {
  if (isObject(a) && isObject(b)) {
    return Object.keys(a).every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]));
  }
  return a === b;
}

export function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

/**
 * Checks a theme file's text before import. Every field must be present,
 * allowed and already canonical (colours in upper case); keys the launcher
 * does not know are ignored. Returns {appearance} or {error} (the text shown).
 */
export function checkImportedTheme(text) {
  if (typeof text !== "string" || utf8Length(text) > THEME_FILE_LIMIT) return { error: IMPORT_MESSAGES.tooLarge };
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: IMPORT_MESSAGES.notJSON };
  }
  if (!isObject(parsed) || parsed.version !== 1 || !isObject(parsed.appearance)) return { error: IMPORT_MESSAGES.notTheme };
  const appearance = normalizeAppearance(parsed.appearance);
  if (!sameValue(appearance, parsed.appearance)) return { error: IMPORT_MESSAGES.unsupported };
  return { appearance };
}

/** The text refusing a number outside a field's range. */
export function rangeMessage(key) {
  const [min, max] = RANGES[key];
  return `Enter a whole number from ${min} to ${max}.`;
}

export const HEX_MESSAGE = "Enter a three- or six-digit hex color, such as #9B5CF6.";
