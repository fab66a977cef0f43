// The appearance editor in the settings view: applying and saving changes,
// refusing bad input, importing, copying and exporting theme files.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, openPage, test } from "./webshell.mjs";

const SAVED = "Appearance saved.";

// Each test signs in and starts the page afresh, which takes a while on a
// busy machine.
test.describe.configure({ timeout: 60_000 });

async function openEditor(page, launcher) {
  const login = await launcher.call("Login", ["player@halvo.test", "player-password", "", true]);
  expect(login.body.result?.success).toBe(true);
  await openPage(page, launcher);
  await page.locator("[data-view=settings]").first().click();
  const editor = page.locator("#appearanceEditor .appearance-editor");
  await editor.waitFor();
  return { editor, status: editor.locator("[data-appearance-status]") };
}

function rootVariable(page, name) {
  return page.evaluate((variable) => document.documentElement.style.getPropertyValue(variable), name);
}

async function storedAppearance(launcher) {
  return (await launcher.call("LoadConfig")).body.result.appearance;
}

// The canonical theme file of an appearance, as the launcher writes it.
function themeText(appearance) {
  return JSON.stringify({ version: 1, appearance }, null, 2);
}

test("mode and palette apply at once, are saved, and come back at start-up", async ({ page, launcher }) => {
  await page.emulateMedia({ colorScheme: "light" });
  const { editor, status } = await openEditor(page, launcher);

  // Without a stored appearance the older theme keys give dark mode, even
  // though the system prefers light.
  await expect(page.locator("html")).toHaveAttribute("data-color-mode", "dark");
  await expect(editor.locator('[data-global="mode"][value="dark"]')).toBeChecked();
  await editor.locator(".appearance-segmented label", { hasText: "Light" }).click();
  await expect(page.locator("html")).toHaveAttribute("data-color-mode", "light");
  expect(await rootVariable(page, "--bg")).toBe("#F5F1FD");

  await editor.locator(".appearance-preset", { hasText: "Tide" }).click();
  await expect(status).toHaveText(SAVED);
  expect(await rootVariable(page, "--bg")).toBe("#EAF8F7");
  expect(await rootVariable(page, "--palette-accent")).toBe("#147577");
  expect(await rootVariable(page, "--palette-on-accent")).toBe("#FFFFFF");
  await expect.poll(async () => (await storedAppearance(launcher))?.profile?.preset).toBe("tide");
  expect((await storedAppearance(launcher)).mode).toBe("light");

  // Separate themes: the line names the mode whose profile the controls change.
  await editor.locator(".appearance-switch", { hasText: "Separate light and dark themes" }).click();
  await expect(editor.locator("[data-appearance-editing]")).toHaveText("Editing light mode");
  await expect(status).toHaveText(SAVED);
  const stored = await storedAppearance(launcher);
  expect([stored.separate, stored.light.preset, stored.dark.preset]).toEqual([true, "tide", "tide"]);

  // A new page applies the stored appearance during start-up.
  await openPage(page, launcher);
  await expect(page.locator("html")).toHaveAttribute("data-color-mode", "light");
  expect(await rootVariable(page, "--bg")).toBe("#EAF8F7");
});

test("colour and size fields refuse bad values and save good ones", async ({ page, launcher }) => {
  const { editor, status } = await openEditor(page, launcher);
  const accent = editor.locator('[data-color-hex="accent"]');

  await accent.fill("#12345");
  await accent.press("Enter");
  await expect(status).toHaveText("Enter a three- or six-digit hex color, such as #9B5CF6.");
  await expect(accent).toHaveAttribute("aria-invalid", "true");

  await accent.fill("f0a");
  await accent.press("Enter");
  await expect(status).toHaveText(SAVED);
  expect(await rootVariable(page, "--palette-accent")).toBe("#FF00AA");
  expect((await storedAppearance(launcher)).profile.accent).toBe("#FF00AA");
  const reset = editor.locator('[data-color-reset="accent"]');
  await expect(reset).toBeEnabled();
  await reset.click();
  await expect(status).toHaveText(SAVED);
  await expect(reset).toBeDisabled();
  expect((await storedAppearance(launcher)).profile.accent).toBe("");

  const size = editor.locator('[data-profile="ui_size"]');
  await size.fill("21");
  await size.press("Enter");
  await expect(status).toHaveText("Enter a whole number from 10 to 20.");
  expect((await storedAppearance(launcher)).profile.ui_size).toBe(13);
  await size.fill("15");
  await size.press("Enter");
  await expect(status).toHaveText(SAVED);
  expect(await rootVariable(page, "--ui-size")).toBe("15px");
});

test("a theme file is imported only when every setting is present and canonical", async ({ page, launcher }) => {
  const { editor, status } = await openEditor(page, launcher);
  const input = editor.locator("[data-appearance-import]");
  expect(await storedAppearance(launcher)).toBeUndefined();

  const appearance = JSON.parse(await page.evaluate(async () => {
    const model = await import("/js/logic/appearance_model.js");
    return JSON.stringify({ ...model.defaultAppearance(), mode: "dark" });
  }));
  appearance.profile = { ...appearance.profile, preset: "ember", accent: "#9b5cf6" };
  const file = (text) => ({ name: "theme.json", mimeType: "application/json", buffer: Buffer.from(text) });

  await input.setInputFiles(file(themeText(appearance)));
  await expect(status).toHaveText("This theme contains unsupported or missing settings.");
  await input.setInputFiles(file("{ not json"));
  await expect(status).toHaveText("Choose a valid Halvo theme JSON file.");
  await input.setInputFiles(file(" ".repeat(16385)));
  await expect(status).toHaveText("Choose a Halvo theme file under 16 KB.");
  expect(await storedAppearance(launcher)).toBeUndefined();

  appearance.profile.accent = "#9B5CF6";
  await input.setInputFiles(file(themeText(appearance)));
  await expect(status).toHaveText("Theme imported.");
  expect(await storedAppearance(launcher)).toEqual(appearance);
  expect(await rootVariable(page, "--bg")).toBe("#1E1211");
  expect(await rootVariable(page, "--palette-accent")).toBe("#9B5CF6");
});

test("copy puts the theme on the clipboard and export saves it through the dialog", async ({ page, launcher }) => {
  const { editor, status } = await openEditor(page, launcher);
  await editor.locator(".appearance-preset", { hasText: "Obsidian" }).click();
  await expect(status).toHaveText(SAVED);
  // The stored record comes back with sorted keys; the theme file keeps field order.
  const stored = await storedAppearance(launcher);
  expect(stored.profile.preset).toBe("obsidian");
  const expected = await page.evaluate(async (appearance) => (await import("/js/logic/appearance_model.js")).themeFileText(appearance), stored);
  expect(expected).toMatch(/^\{\n  "version": 1,\n  "appearance": \{\n    "mode": /);

  const target = join(launcher.home, "exported-theme.json");
  await launcher.setAnswers({ saveFile: [target, ""] });
  await editor.getByRole("button", { name: "Copy theme" }).click();
  await expect(status).toHaveText("Theme copied.");
  await editor.getByRole("button", { name: "Export" }).click();
  await expect(status).toHaveText("Theme exported.");
  expect(readFileSync(target, "utf8")).toBe(expected);

  const record = await launcher.record();
  expect(record.find((op) => op.op === "clipboard")?.text).toBe(expected);
  expect(record.find((op) => op.op === "saveFileDialog")).toMatchObject({
    title: "Save Halvo appearance theme",
    default_filename: "halvo-theme.json",
  });

  // A cancelled dialog saves nothing and says nothing.
  writeFileSync(target, "before");
  await editor.getByRole("button", { name: "Export" }).click();
  await expect(status).toHaveText("");
  expect(readFileSync(target, "utf8")).toBe("before");

  await editor.getByRole("button", { name: "Reset appearance" }).click();
  await expect(status).toHaveText("Appearance reset.");
  expect((await storedAppearance(launcher)).profile.preset).toBe("halvo");
  await expect(editor.locator('[data-profile="preset"][value="halvo"]')).toBeChecked();

  // The default mode follows the system, also when its preference changes.
  await page.emulateMedia({ colorScheme: "dark" });
  await expect(page.locator("html")).toHaveAttribute("data-color-mode", "dark");
  await page.emulateMedia({ colorScheme: "light" });
  await expect(page.locator("html")).toHaveAttribute("data-color-mode", "light");
  expect(await rootVariable(page, "--bg")).toBe("#F5F1FD");
});

test("a failed save brings back the saved appearance", async ({ page, launcher }) => {
  await page.emulateMedia({ colorScheme: "dark" });
  const { editor, status } = await openEditor(page, launcher);
  await page.route("**/_halvo/ipc", (route) =>
    route.request().postDataJSON()?.method === "SaveSettings"
      ? route.fulfill({ contentType: "application/json", body: JSON.stringify({ error: "write launcher configuration: read-only file system" }) })
      : route.continue(),
  );
  await editor.locator(".appearance-preset", { hasText: "Ember" }).click();
  await expect(status).toHaveText("Could not save appearance. Try again.");
  await expect(editor.locator('[data-profile="preset"][value="halvo"]')).toBeChecked();
  expect(await rootVariable(page, "--bg")).toBe("#0D0A14");
  expect(await storedAppearance(launcher)).toBeUndefined();
});

test("smart punctuation follows the editor's switch", async ({ page, launcher }) => {
  const { editor, status } = await openEditor(page, launcher);
  await page.evaluate(async () => {
    const { attachSmartPunctuation } = await import("/js/logic/smart_punctuation.js");
    const { smartPunctuationEnabled } = await import("/js/views/appearance.js");
    const field = document.createElement("textarea");
    field.id = "prose";
    document.querySelector("#appearanceEditor").prepend(field);
    attachSmartPunctuation(field, smartPunctuationEnabled);
  });
  const field = page.locator("#prose");
  await field.pressSequentially(`"Hi" -- ok...`);
  await expect(field).toHaveValue(`"Hi" -- ok...`);

  await editor.locator(".appearance-switch", { hasText: "Smart punctuation" }).click();
  await expect(status).toHaveText(SAVED);
  expect((await storedAppearance(launcher)).smart_punctuation).toBe(true);
  await field.fill("");
  await field.pressSequentially(`"Hi" -- it's 5 +- 1 -> ok...`);
  await expect(field).toHaveValue("“Hi” — it’s 5 ± 1 → ok…");
  // One undo brings back what was typed before the last replacement.
  await field.press("Control+z");
  await expect(field).toHaveValue("“Hi” — it’s 5 ± 1 → ok..");
});
