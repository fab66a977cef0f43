// The player views: home (loader rows, Play, purge, Android card), news and settings.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { expect, openPage, startWebshell, test } from "./webshell.mjs";

const PLAYER = ["player@halvo.test", "player-password", "", true];
const RUNNING_TEXT = "Close the running game before purging client files.";

/** Signs in through the backend, then opens the page (start-up revalidates into the dashboard). */
async function openSignedIn(page, shell) {
  const login = await shell.call("Login", PLAYER);
  expect(login.body.result?.success).toBe(true);
  await openPage(page, shell);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
}

/** Tests that do not look at the rows keep the post-login flow from installing anything (it is slow). */
async function withoutInstalls(dev) {
  for (const path of ["/api/launcher", "/runtimes/jre-linux-x64.zip"]) {
    await dev.control("POST", "/_dev/faults", { path, count: 100, status: 503 });
  }
}

async function waitForLoaderRows(page) {
  for (const key of ["launcher", "jre", "client", "cache"]) {
    const row = page.locator(`.loader-row[data-loader="${key}"]`);
    await expect(row).toHaveClass(/\bdone\b/, { timeout: 45_000 });
    await expect(row.locator(".loader-pct")).toHaveText("100%");
  }
}

test.describe("home", () => {
  test("the loader rows finish after sign-in and the status fills the page", async ({ page, launcher }) => {
    test.setTimeout(60_000);
    await openSignedIn(page, launcher);
    await expect(page.locator("#homeUserName")).not.toHaveText("");
    await waitForLoaderRows(page);
    const state = (key) => page.locator(`.loader-row[data-loader="${key}"] .loader-state`);
    await expect(state("launcher")).toHaveText("Up to date · v3.10");
    await expect(state("jre")).toHaveText("Installed · Temurin 21");
    await expect(state("client")).toHaveText(/^Ready · v\d+(\.\d+)+$/);
    await expect(state("cache")).toHaveText(/^Client-managed · /);
    await expect(page.locator("#playCaption")).toHaveText(/^Client v\d+(\.\d+)+ · \d+\.\d MB · ready$/);
    await expect(page.locator("#motdText")).not.toHaveText("");
    await expect(page.locator("#motdDate")).toHaveText(/^\d{4}-\d{2}-\d{2}$/);

    // The Android card: the QR code as drawn, and "Copy link" puts the link on the clipboard.
    const svg = page.locator("#androidQR svg");
    await expect(svg).toHaveAttribute("aria-label", "Android APK QR code");
    const drawn = await svg.evaluate((element) => ({
      width: element.getAttribute("width"),
      height: element.getAttribute("height"),
      viewBox: element.getAttribute("viewBox"),
      crisp: element.getAttribute("shape-rendering"),
      background: element.querySelector("rect").getAttribute("fill"),
      squares: [...element.querySelectorAll("rect")].slice(1).every(
        (r) => r.getAttribute("width") === "1" && r.getAttribute("height") === "1" && r.getAttribute("fill") === "#e6e7ea",
      ),
    }));
    expect(drawn).toMatchObject({ width: "128", height: "128", crisp: "crispEdges", background: "#0f0c10", squares: true });
    const modules = Number(drawn.viewBox.split(" ")[2]);
    expect((modules - 17) % 4).toBe(0);
    expect(drawn.viewBox).toBe(`0 0 ${modules} ${modules}`);
    const url = await page.locator("#androidButton").getAttribute("data-url");
    expect(url).toMatch(/^https:\/\//);
    await launcher.setAnswers({});
    await page.getByRole("button", { name: "Copy link" }).click();
    await expect.poll(async () => (await launcher.record()).filter((op) => op.op === "clipboard")).toEqual([
      { op: "clipboard", text: url },
    ]);
  });

  test("a progress event of the cleanup loader changes nothing on the page", async ({ page, launcher }) => {
    test.setTimeout(60_000);
    await openSignedIn(page, launcher);
    await waitForLoaderRows(page);
    const before = await page.locator(".view-home").innerHTML();
    const seen = page.evaluate(
      () =>
        new Promise((resolve) => {
          import("/js/shell/runtime.js").then((runtime) =>
            runtime.on("loader:progress", (event) => event?.loader === "cleanup" && resolve(true)),
          );
        }),
    );
    await page.waitForTimeout(100);
    await launcher.emit("loader:progress", { loader: "cleanup", title: "Cleanup", detail: "3 file(s) removed", pct: 100, done: true });
    expect(await seen).toBe(true);
    expect(await page.locator(".view-home").innerHTML()).toBe(before);

    // A row's own event does reach it: error text first, then done.
    await launcher.emit("loader:progress", { loader: "cache", title: "Game cache", detail: "disk full", err: "disk full", pct: 140, done: true });
    const cache = page.locator('.loader-row[data-loader="cache"]');
    await expect(cache.locator(".loader-state")).toHaveText("Error — disk full");
    await expect(cache.locator(".loader-pct")).toHaveText("100%");
  });

  test("purge results, and a second purge finds nothing", async ({ page, launcher }) => {
    test.setTimeout(60_000);
    await openSignedIn(page, launcher);
    await waitForLoaderRows(page);
    const status = page.locator("#purgeStatus");
    await page.getByRole("button", { name: "Purge Halvo.jar" }).click();
    await expect(status).toHaveText(/^Purged Halvo\.jar: 1 file \(\d+(\.\d)? (B|KB|MB)\)\.$/);
    await page.getByRole("button", { name: "Purge Halvo.jar" }).click();
    await expect(status).toHaveText(/^Nothing to purge — Halvo\.jar not present at .*Halvo\.jar\.$/);
    await page.getByRole("button", { name: "Purge cache" }).click();
    await expect(status).toHaveText(
      /^(Purged game cache: \d+ files? \(\d+(\.\d+)? (B|KB|MB|GB)\)\.|Nothing to purge — no matching files in game cache\.)$/,
    );
  });

  test("Play launches the client, Stop ends it, purging waits for the end", async ({ page, dev }) => {
    test.setTimeout(90_000);
    // The reference client stays until it is stopped.
    const shell = await startWebshell({ dev, env: { HALVO_CLIENT_RUN_SECONDS: "-1" } });
    try {
      await openSignedIn(page, shell);
      await waitForLoaderRows(page);
      const play = page.locator("#playButton");
      await expect(play).toHaveText("Play");
      await play.click();
      await expect(play).toHaveText("Stop", { timeout: 45_000 });
      await expect(play).toHaveClass(/\bplaying\b/);
      await expect(play).toBeEnabled();
      await expect(page.locator("#playCaption")).toHaveText("Game running · click Stop to quit");

      // While it runs both purge buttons are locked and a click calls nothing.
      await expect(page.locator("#purgeJar")).toBeDisabled();
      await expect(page.locator("#purgeCache")).toBeDisabled();
      await expect(page.locator("#purgeStatus")).toHaveText(RUNNING_TEXT);
      await page.locator("#purgeJar").evaluate((button) => {
        button.disabled = false;
        button.click();
      });
      await page.waitForTimeout(300);
      await expect(page.locator("#purgeStatus")).toHaveText(RUNNING_TEXT);
      expect(existsSync(join(shell.home, "Halvo", "Halvo.jar"))).toBe(true);

      await play.click();
      await expect(play).toHaveText("Play", { timeout: 15_000 });
      await expect(play).toBeEnabled();
      await expect(page.locator("#playCaption")).toHaveText("Ready · click to launch");
      await expect(page.locator("#purgeJar")).toBeEnabled();
      await expect(page.locator("#purgeStatus")).toHaveText("");
    } finally {
      await shell.stop();
    }
  });

  test("a failed launch shows the error under the button and offers Play again", async ({ page, launcher }) => {
    await openSignedIn(page, launcher);
    await page.evaluate(async () => {
      // A launch is already being prepared: the second request is refused at once.
      const { App } = await import("/js/shell/runtime.js");
      window.__firstPlay = App.PlayGame().catch((error) => error.message);
    });
    const play = page.locator("#playButton");
    await play.click();
    await expect(page.locator("#playCaption")).toHaveText("game launch is already in progress");
    await expect(play).toHaveText("Play");
    await expect(play).toBeEnabled();
  });
});

test.describe("news", () => {
  test("cards show covers, tags, dates and escaped text; Read more opens the link", async ({ page, dev, launcher }) => {
    await withoutInstalls(dev);
    await dev.control("POST", "/_dev/news", {
      updates: [
        {
          id: 7,
          title: '<img src=x id="injected">Patch <b>1.2</b>',
          slug: "patch-1-2",
          excerpt: "Fixes & <script>alert(1)</script> improvements",
          published_at: "2026-03-04T10:00:00Z",
          url: "https://halvo.test/news/patch-1-2",
          tags: ["patch", "client"],
        },
        { id: 8, title: "Spring event", slug: "spring", excerpt: "Flowers.", published_at: "2026-02-01T09:00:00Z", url: "https://halvo.test/news/spring", tags: ["event"] },
      ],
    });
    await openSignedIn(page, launcher);
    await page.locator('.sidebar [data-view="news"]').first().click();
    const cards = page.locator("#newsList .news-card");
    await expect(cards).toHaveCount(2);
    const first = cards.nth(0);
    await expect(first.locator(".news-title")).toHaveText('<img src=x id="injected">Patch <b>1.2</b>');
    await expect(first.locator(".news-excerpt")).toHaveText("Fixes & <script>alert(1)</script> improvements");
    await expect(page.locator("#injected")).toHaveCount(0);
    await expect(first.locator(".news-title b")).toHaveCount(0);
    await expect(first.locator(".pill")).toHaveText("patch");
    await expect(first.locator(".pill")).toHaveClass(/pill-warning/);
    await expect(cards.nth(1).locator(".pill")).not.toHaveClass(/pill-warning/);
    await expect(first.locator(".news-date")).toHaveText(/^2026-03-0[45]$/);
    // No cover given: the drawn picture stands in.
    await expect(first.locator(".news-cover-placeholder")).toHaveCount(1);

    await launcher.setAnswers({});
    await first.getByRole("button", { name: /Read more/ }).click();
    await expect.poll(async () => (await launcher.record()).filter((op) => op.op === "openURL")).toEqual([
      { op: "openURL", url: "https://halvo.test/news/patch-1-2" },
    ]);
  });

  test("the default list's covers come from the launcher's own cover route", async ({ page, dev, launcher }) => {
    await withoutInstalls(dev);
    await dev.control("DELETE", "/_dev/news");
    await openSignedIn(page, launcher);
    await page.locator('.sidebar [data-view="news"]').first().click();
    const covers = page.locator("#newsList .news-cover-img");
    await expect(covers.first()).toBeVisible();
    for (const src of await covers.evaluateAll((images) => images.map((image) => image.getAttribute("src")))) {
      expect(src).toMatch(/^\/_halvo\/news-covers\/\d+$/);
    }
    await expect
      .poll(() => covers.first().evaluate((image) => image.complete && image.naturalWidth > 0))
      .toBe(true);
  });

  test("an empty list, and a failure with Retry", async ({ page, dev, launcher }) => {
    await withoutInstalls(dev);
    await dev.control("POST", "/_dev/news", { updates: [] });
    await openSignedIn(page, launcher);
    await page.locator('.sidebar [data-view="news"]').first().click();
    await expect(page.locator("#newsList")).toHaveText("No updates published yet.");

    // The loader runs once per sign-in: sign in again after making the next fetch fail.
    await dev.control("POST", "/_dev/news", {
      updates: [{ id: 3, title: "Back online", slug: "back", excerpt: "", published_at: "2026-01-01T00:00:00Z", url: "https://halvo.test/n/3" }],
    });
    await dev.control("POST", "/_dev/faults", { path: "/api/launcher/updates", count: 1, status: 503 });
    await page.evaluate(async () => {
      const pageModule = await import("/js/shell/context.js");
      pageModule.forgetLoadedViews("news");
      pageModule.showView("home");
      pageModule.showView("news");
    });
    await expect(page.locator("#newsList")).toContainText("Couldn't reach the server.");
    await page.getByRole("button", { name: "Retry" }).click();
    await expect(page.locator("#newsList .news-title")).toHaveText("Back online");
  });
});

test.describe("settings", () => {
  test("the music volume is sent on release and kept across a restart", async ({ page, dev, launcher }) => {
    await withoutInstalls(dev);
    test.setTimeout(60_000);
    await openSignedIn(page, launcher);
    await page.locator('.sidebar [data-view="settings"]').first().click();
    await expect(page.locator("#settingsForm")).not.toHaveAttribute("aria-busy", /.*/);
    const slider = page.getByLabel("Music volume");
    await expect(slider).toHaveValue("35");
    // While dragging only the label follows; nothing is saved before the release.
    await slider.evaluate((element) => {
      element.value = "10";
      element.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await expect(page.locator("#settingMusicVolumeValue")).toHaveText("10");
    await page.waitForTimeout(300);
    expect((await launcher.call("LoadConfig")).body.result.music_volume).toBe(35);
    await slider.fill("0");
    await expect(page.locator("#settingMusicVolumeValue")).toHaveText("0");
    await expect(page.locator('[data-setting="music_volume"] .setting-saved')).toHaveText("saved");
    expect((await launcher.call("LoadConfig")).body.result.music_volume).toBe(0);
    await page.getByLabel("Close button").selectOption("tray");
    await page.getByLabel("Keyboard shortcuts").uncheck();
    await expect.poll(async () => (await launcher.call("LoadConfig")).body.result).toMatchObject({
      close_action: "tray",
      keyboard_shortcuts: false,
    });
    // Heap values are clamped by the launcher, and the field shows what it stored.
    await page.getByLabel("Initial heap (MB)").fill("100");
    await page.getByLabel("Initial heap (MB)").press("Tab");
    await expect(page.getByLabel("Initial heap (MB)")).toHaveValue("256");

    await launcher.stop({ keepHome: true });
    const again = await startWebshell({ dev, home: launcher.home });
    try {
      await openPage(page, again);
      await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
      // The last tab was settings: the dashboard opens there.
      await expect(page.locator('.view.active')).toHaveAttribute("data-view", "settings");
      await expect(page.locator("#settingInstallUUID")).toHaveText("Configured (kept private)");
      await expect(page.getByLabel("Music volume")).toHaveValue("0");
      await expect(page.locator("#settingMusicVolumeValue")).toHaveText("0");
      await expect(page.getByLabel("Close button")).toHaveValue("tray");
      await expect(page.getByLabel("Keyboard shortcuts")).not.toBeChecked();
      await expect(page.getByLabel("Initial heap (MB)")).toHaveValue("256");
    } finally {
      await again.stop({ keepHome: true });
    }
  });

  test("reset asks first and restores every default", async ({ page, dev, launcher }) => {
    await withoutInstalls(dev);
    await launcher.call("SaveSettings", [{ music_volume: 5, sfx_volume: 6, viewport_fps: "Unlimited", model_tweening: true, heap_max_mb: 4096 }]);
    await openSignedIn(page, launcher);
    await page.locator('.sidebar [data-view="settings"]').first().click();
    await expect(page.getByLabel("Sound effects volume")).toHaveValue("6");

    const questions = [];
    page.once("dialog", (dialog) => {
      questions.push(dialog.message());
      dialog.dismiss();
    });
    await page.getByRole("button", { name: "Reset to defaults" }).click();
    await expect.poll(() => questions).toEqual(["Reset every setting on this page to its default?"]);
    expect((await launcher.call("LoadConfig")).body.result.sfx_volume).toBe(6);

    page.once("dialog", (dialog) => dialog.accept());
    await page.getByRole("button", { name: "Reset to defaults" }).click();
    await expect(page.getByLabel("Sound effects volume")).toHaveValue("80");
    await expect(page.getByLabel("Music volume")).toHaveValue("35");
    await expect(page.getByLabel("Viewport FPS")).toHaveValue("Fps 30");
    await expect(page.getByLabel("Model tweening")).not.toBeChecked();
    await expect(page.getByLabel("Max heap (MB)")).toHaveValue("2048");
    await expect(page.getByRole("button", { name: "Reset to defaults" })).toBeEnabled();
    expect((await launcher.call("LoadConfig")).body.result).toMatchObject({
      music_volume: 35,
      sfx_volume: 80,
      viewport_fps: "Fps 30",
      heap_min_mb: 1024,
      heap_max_mb: 2048,
      remember_me: true,
      keyboard_shortcuts: true,
      performance_hotkey: "F3",
      theme_color: "#9B5CF6",
      font: "Inter",
      font_size: 13,
    });
  });
});
