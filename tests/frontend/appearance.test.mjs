import assert from "node:assert/strict";
import { test } from "node:test";

import {
  appearanceFromSettings,
  appearanceStyle,
  checkImportedTheme,
  defaultAppearance,
  defaultProfile,
  normalizeAppearance,
  normalizeProfile,
  onAccentColor,
  parseColor,
  relativeLuminance,
  resolveColors,
  themeFileText,
} from "../../frontend/js/logic/appearance_model.js";

test("colours are trimmed, expanded and upper-cased; anything else is empty", () => {
  const cases = [
    ["#9b5cf6", "#9B5CF6"],
    ["  9B5CF6 ", "#9B5CF6"],
    ["#abc", "#AABBCC"],
    ["f0a", "#FF00AA"],
    ["#9B5CF", ""],
    ["#9B5CF6A", ""],
    ["##9B5CF6", ""],
    ["#GGGGGG", ""],
    ["", ""],
    [null, ""],
    [0x9b5cf6, ""],
  ];
  for (const [input, expected] of cases) assert.equal(parseColor(input), expected, `parseColor(${JSON.stringify(input)})`);
});

test("a profile keeps allowed values and falls back field by field", () => {
  const profile = normalizeProfile({
    preset: "tide",
    accent: "#abc",
    background: "12345",
    ui_font: "inherit", // only the content font may inherit
    content_font: "inherit",
    code_font: "Inter", // not a code font
    ui_size: 20,
    content_size: 25,
    code_size: 8,
    contrast: 12.5,
    shadow: "40",
    ui_style: "bold",
    content_style: "heavy",
    dynamic_accent: "true",
  });
  assert.deepEqual(profile, {
    ...defaultProfile(),
    preset: "tide",
    accent: "#AABBCC",
    ui_size: 20,
    ui_style: "bold",
  });
  assert.deepEqual(Object.keys(profile), Object.keys(defaultProfile()), "field order");
  assert.equal(normalizeProfile({ content_font: "Cinzel", code_size: 9, contrast: 0 }).content_font, "Cinzel");
  assert.equal(normalizeProfile({ dynamic_accent: true }).dynamic_accent, true);
});

test("an appearance keeps allowed globals, in field order, and defaults the rest", () => {
  const appearance = normalizeAppearance({
    pointer_cursors: false,
    mode: "auto",
    motion: "off",
    diff_markers: "none",
    separate: 1,
    full_width: true,
    dark: { preset: "ember" },
    extra: "dropped",
  });
  assert.deepEqual(appearance, {
    ...defaultAppearance(),
    motion: "off",
    full_width: true,
    pointer_cursors: false,
    dark: { ...defaultProfile(), preset: "ember" },
  });
  assert.deepEqual(Object.keys(appearance), Object.keys(defaultAppearance()));
  assert.deepEqual(normalizeAppearance("nonsense"), defaultAppearance());
});

test("older theme settings become one dark profile for every mode", () => {
  const appearance = appearanceFromSettings({
    theme_color: "#3a7",
    theme_accent_color: "#D4A34A",
    font: "Cinzel",
    font_size: 16,
    font_shadow: 30,
    dynamic_accent: true,
    animations: false,
  });
  const profile = {
    ...defaultProfile(),
    accent: "#33AA77",
    secondary: "", // the preset's own secondary
    ui_font: "Cinzel",
    ui_size: 16,
    shadow: 30,
    dynamic_accent: true,
  };
  assert.deepEqual(appearance, { ...defaultAppearance(), mode: "dark", motion: "on", profile, light: profile, dark: profile });

  // The launcher's own defaults are the Halvo palette: nothing overrides it.
  const plain = appearanceFromSettings({ theme_color: "#9b5cf6", theme_accent_color: "#D4A34A", font: "Inter", animations: true });
  assert.deepEqual(plain.profile, defaultProfile());
  assert.equal(plain.motion, "system");
  assert.equal(plain.mode, "dark");

  // A stored appearance wins over the older keys; no settings give the defaults.
  assert.equal(appearanceFromSettings({ theme_color: "#123456", appearance: { mode: "light" } }).mode, "light");
  assert.deepEqual(appearanceFromSettings(null), defaultAppearance());
});

test("luminance and the text colour on the accent", () => {
  assert.equal(relativeLuminance("#000000"), 0);
  assert.equal(relativeLuminance("#FFFFFF"), 1);
  assert.ok(Math.abs(relativeLuminance("#808080") - 0.2159) < 1e-4);
  // Around the 0.179 threshold: #757575 is just below it, #767676 above.
  assert.equal(onAccentColor("#757575"), "#FFFFFF");
  assert.equal(onAccentColor("#767676"), "#000000");
  assert.equal(onAccentColor("#673ABB"), "#FFFFFF");
  assert.equal(onAccentColor("#59C7C4"), "#000000");
});

test("the style of an appearance: colours by mode, fonts, shadow and classes", () => {
  const appearance = normalizeAppearance({
    separate: true,
    profile: { preset: "tide" },
    light: { preset: "ember", accent: "#112233", content_font: "inherit", code_font: "JetBrains Mono", code_style: "bold" },
    dark: { preset: "obsidian", shadow: 35, ui_style: "italic", dynamic_accent: true },
    translucent_sidebar: true,
    pointer_cursors: false,
    diff_markers: "symbols",
  });
  const light = appearanceStyle(appearance, { mode: "light", reducedMotion: false });
  assert.deepEqual(light.attributes, { "data-color-mode": "light", "data-diff-markers": "symbols" });
  assert.equal(light.variables["--bg"], "#FFF4E7");
  assert.equal(light.variables["--palette-accent"], "#112233");
  assert.equal(light.variables["--palette-on-accent"], "#FFFFFF");
  assert.equal(light.variables["--content-font"], "var(--ui-font)");
  assert.equal(light.variables["--code-font"], '"JetBrains Mono", Consolas, monospace');
  assert.equal(light.variables["--code-weight"], "700");
  assert.equal(light.variables["--ui-text-shadow"], "none");
  assert.equal(light.classes["appearance-translucent"], true);
  assert.equal(light.classes["appearance-default-cursor"], true);

  const dark = appearanceStyle(appearance, { mode: "dark", reducedMotion: false });
  assert.equal(dark.variables["--gold"], "#E1B970");
  assert.equal(dark.variables["--ui-style"], "italic");
  assert.equal(dark.variables["--ui-weight"], "400");
  assert.equal(dark.variables["--ui-text-shadow"], "0 1px 2px rgba(0, 0, 0, 0.35)");
  assert.equal(dark.variables["--ui-size"], "13px");
  assert.equal(dark.variables["--appearance-contrast"], "60");
  assert.equal(dark.classes["appearance-dynamic-accent"], true);
  // Reduced motion and a live preview both stop the dynamic accent.
  assert.equal(appearanceStyle(appearance, { mode: "dark", reducedMotion: true }).classes["appearance-dynamic-accent"], false);
  const preview = { ...appearance.dark, contrast: 90 };
  const dragged = appearanceStyle(appearance, { mode: "dark", reducedMotion: false, preview });
  assert.equal(dragged.variables["--appearance-contrast"], "90");
  assert.equal(dragged.classes["appearance-dynamic-accent"], false);

  // Without separate themes "profile" is used whatever the mode.
  assert.deepEqual(resolveColors({ ...appearance, separate: false }, "dark"), {
    background: "#0A1A22",
    foreground: "#E2F2F7",
    accent: "#59C7C4",
    secondary: "#ACB9FF",
  });
});

test("the theme file is version 1 with two-blank indentation and no final line feed", () => {
  const text = themeFileText({ ...defaultAppearance(), mode: "dark" });
  assert.ok(text.startsWith('{\n  "version": 1,\n  "appearance": {\n    "mode": "dark",\n    "separate": false,\n    "profile": {\n      "preset": "halvo",\n      "accent": "",'));
  assert.ok(text.endsWith('    "diff_markers": "color",\n    "pointer_cursors": true\n  }\n}'));
  assert.deepEqual(checkImportedTheme(text), { appearance: { ...defaultAppearance(), mode: "dark" } });
});

test("importing a theme: size, JSON, version and canonical fields", () => {
  const withAccent = (accent) => {
    const appearance = defaultAppearance();
    appearance.dark.accent = accent;
    return appearance;
  };
  const file = (appearance, version = 1) => JSON.stringify({ version, appearance }, null, 2);
  const missing = defaultAppearance();
  delete missing.light.code_size;
  const padded = file(defaultAppearance()).replace("{", `{"note": "${"x".repeat(16384)}",`);

  const cases = [
    ["upper-case accent", file(withAccent("#9B5CF6")), null],
    ["unknown keys are ignored", file({ ...defaultAppearance(), future: 1 }).replace("{", '{"author": "me",'), null],
    ["lower-case accent", file(withAccent("#9b5cf6")), "This theme contains unsupported or missing settings."],
    ["three-digit accent", file(withAccent("#ABC")), "This theme contains unsupported or missing settings."],
    ["a missing size", file(missing), "This theme contains unsupported or missing settings."],
    ["a size out of range", file({ ...defaultAppearance(), profile: { ...defaultProfile(), ui_size: 21 } }), "This theme contains unsupported or missing settings."],
    ["over 16384 bytes", padded, "Choose a Halvo theme file under 16 KB."],
    ["not JSON", "{version: 1", "Choose a valid Halvo theme JSON file."],
    ["version 2", file(defaultAppearance(), 2), "Choose a Halvo theme file."],
    ["version as text", file(defaultAppearance(), "1"), "Choose a Halvo theme file."],
    ["no appearance", JSON.stringify({ version: 1 }), "Choose a Halvo theme file."],
    ["a list", "[1]", "Choose a Halvo theme file."],
  ];
  for (const [name, text, error] of cases) {
    const result = checkImportedTheme(text);
    if (error) assert.deepEqual(result, { error }, name);
    else assert.ok(result.appearance && !result.error, name);
  }
  assert.equal(checkImportedTheme(file(withAccent("#9B5CF6"))).appearance.dark.accent, "#9B5CF6");
  // The limit counts bytes, not characters.
  const multiByte = file(defaultAppearance()).replace("{", `{"note": "${"é".repeat(8000)}",`);
  assert.ok(multiByte.length <= 16384);
  assert.deepEqual(checkImportedTheme(multiByte), { error: "Choose a Halvo theme file under 16 KB." });
});
