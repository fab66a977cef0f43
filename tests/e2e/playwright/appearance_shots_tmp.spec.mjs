import { expect, openPage, test } from "./webshell.mjs";
test.setTimeout(120000);
for (const scheme of ["dark", "light"]) {
  test(`shot ${scheme}`, async ({ page, launcher }) => {
    const t0 = Date.now(); const mark = (s) => console.log(s, Date.now() - t0);
    await page.emulateMedia({ colorScheme: scheme });
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    await launcher.call("Login", ["player@halvo.test", "player-password", "", true]);
    mark("login");
    await openPage(page, launcher);
    mark("open");
    await page.locator("[data-view=settings]").first().click();
    await page.locator("#appearanceEditor .appearance-editor").waitFor();
    mark("settings");
    if (scheme === "light") { await page.locator("#appearanceEditor [data-global=mode][value=light]").check({force: true}); await page.waitForTimeout(500); }
    await page.screenshot({ path: `/tmp/appearance/settings-${scheme}.png` });
    mark("shot");
    await page.locator("#appearanceEditor").evaluate((el) => el.scrollIntoView({block: "start"}));
    await page.screenshot({ path: `/tmp/appearance/editor-${scheme}.png` });
    await page.locator("#appearanceEditor [data-profile=contrast]").evaluate((el) => el.scrollIntoView({block: "center"}));
    await page.screenshot({ path: `/tmp/appearance/editor2-${scheme}.png` });
    await page.locator("[data-view=home]").first().click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: `/tmp/appearance/home-${scheme}.png` });
    mark("done");
    console.log(errors.join("\n"), await page.locator("[data-appearance-status]").textContent());
  });
}
