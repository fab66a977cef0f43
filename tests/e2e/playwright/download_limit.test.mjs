// The download speed limit in the page: chosen in Settings with the keyboard,
// saved in the configuration, and shown beside the progress of a running
// download (home's loader rows and the launcher update pane).
import { expect, openPage, test } from "./webshell.mjs";

const PLAYER = ["player@halvo.test", "player-password", "", true];
const SHOTS = process.env.HALVO_ARTIFACTS ? `${process.env.HALVO_ARTIFACTS}/download-limit` : "/tmp/download-limit-shots";

/** Keeps the post-login flow from installing anything (it is slow and not looked at here). */
async function withoutInstalls(dev) {
  for (const path of ["/api/launcher", "/runtimes/jre-linux-x64.zip"]) {
    await dev.control("POST", "/_dev/faults", { path, count: 100, status: 503 });
  }
}

async function openSignedIn(page, shell) {
  const login = await shell.call("Login", PLAYER);
  expect(login.body.result?.success).toBe(true);
  await openPage(page, shell);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
}

test("a limit chosen with the keyboard is saved and shown beside the download progress", async ({ page, dev, launcher }) => {
  test.setTimeout(60_000);
  await withoutInstalls(dev);
  await openSignedIn(page, launcher);
  expect((await launcher.call("LoadConfig")).body.result.download_limit_kbps).toBe(0);

  await page.locator('.sidebar [data-view="settings"]').first().click();
  await expect(page.locator("#settingsForm")).not.toHaveAttribute("aria-busy", /.*/);
  const limit = page.getByLabel("Download speed limit");
  await expect(limit).toHaveValue("0");
  await expect(limit.locator("option")).toHaveText([
    "Off", "256 KB/s", "512 KB/s", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s", "50 MB/s",
  ]);

  // Keyboard only: move focus onto the list from the control before it, then step down to 1 MB/s.
  await page.getByLabel("Remember me on startup").focus();
  await page.keyboard.press("Tab");
  await expect(limit).toBeFocused();
  for (let i = 0; i < 3; i += 1) await page.keyboard.press("ArrowDown");
  await expect(limit).toHaveValue("1024");
  await expect(page.locator('[data-setting="download_limit_kbps"] .setting-saved')).toHaveText("saved");
  await expect.poll(async () => (await launcher.call("LoadConfig")).body.result.download_limit_kbps).toBe(1024);
  await page.screenshot({ path: `${SHOTS}/settings-limit.png` });

  // Home's loader rows: a running download carries the note, its end and other steps do not.
  await page.locator('.sidebar [data-view="home"]').first().click();
  const client = page.locator('.loader-row[data-loader="client"] .loader-state');
  await launcher.emit("loader:progress", { loader: "client", title: "Downloading protected client", detail: "3.0 / 40.0 MB", pct: 7 });
  await expect(client).toHaveText("3.0 / 40.0 MB · limited to 1 MB/s");
  await page.screenshot({ path: `${SHOTS}/home-limited.png` });
  await launcher.emit("loader:progress", { loader: "jre", title: "Extracting", detail: "3 / 9 files", pct: 33 });
  await expect(page.locator('.loader-row[data-loader="jre"] .loader-state')).toHaveText("3 / 9 files");
  await launcher.emit("loader:progress", { loader: "client", title: "Downloading protected client", detail: "40.0 / 40.0 MB", pct: 100 });
  await expect(client).toHaveText("40.0 / 40.0 MB");

  // The launcher update pane: the same note while the update downloads.
  await launcher.emit("update:progress", { pct: 40, title: "Downloading launcher update", detail: "4.0 MB of 10.0 MB" });
  await expect(page.locator("#updatingDetail")).toHaveText("4.0 MB of 10.0 MB · limited to 1 MB/s");
  await launcher.emit("update:progress", { pct: 100, title: "Downloading launcher update", detail: "Download verified" });
  await expect(page.locator("#updatingDetail")).toHaveText("Download verified");

  // Turned off again: no note.
  await page.locator('.sidebar [data-view="settings"]').first().click();
  await limit.selectOption("0");
  await expect.poll(async () => (await launcher.call("LoadConfig")).body.result.download_limit_kbps).toBe(0);
  await page.locator('.sidebar [data-view="home"]').first().click();
  await launcher.emit("loader:progress", { loader: "client", title: "Downloading protected client", detail: "5.0 / 40.0 MB", pct: 12 });
  await expect(client).toHaveText("5.0 / 40.0 MB");
});

test("a stored value that is not a sensible limit reads as off", async ({ page, dev, launcher }) => {
  await withoutInstalls(dev);
  for (const value of [-5, "2048", 1e12, 3]) {
    const saved = await launcher.call("SaveSettings", [{ download_limit_kbps: value }]);
    expect(saved.body.result.download_limit_kbps, String(value)).toBe(0);
  }
  // A limit outside the offered steps (an older page, an edited file) is shown as it is.
  await launcher.call("SaveSettings", [{ download_limit_kbps: 300 }]);
  await openSignedIn(page, launcher);
  await page.locator('.sidebar [data-view="settings"]').first().click();
  await expect(page.getByLabel("Download speed limit")).toHaveValue("300");
  await expect(page.getByLabel("Download speed limit").locator("option:checked")).toHaveText("300 KB/s");
});
