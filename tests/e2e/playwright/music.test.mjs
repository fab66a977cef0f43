// The music view against the dev service's Spotify stand-in: an account with
// "launcher.spotify" connects through the approval page in a browser tab,
// sees the track, skips, pauses and disconnects; one without it never sees
// the view.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { expect, openPage, startWebshell, test } from "./webshell.mjs";

test.describe.configure({ timeout: 90_000 });

const SHOTS = process.env.HALVO_ARTIFACTS ? `${process.env.HALVO_ARTIFACTS}/music` : "/tmp/music-shots";

/** A launcher whose home holds the dev client id in ~/Halvo/spotify.json. */
async function configuredLauncher(dev, args = []) {
  const home = mkdtempSync(join(tmpdir(), "halvo-music-"));
  mkdirSync(join(home, "Halvo"), { recursive: true });
  writeFileSync(join(home, "Halvo", "spotify.json"), JSON.stringify({ client_id: "halvo-dev-spotify-client" }));
  return startWebshell({ dev, home, args });
}

/** Connects the music view through the approval page in a browser tab. */
async function connectInBrowser(page, context, launcher) {
  await page.locator('.sidebar [data-view="music"]').click();
  await page.locator("#musicConnect").click();
  const tab = await context.newPage();
  await tab.goto(await openedAuthorizeURL(launcher));
  await tab.locator("#spotifyApprove").click();
  await expect(tab.locator("h1")).toHaveText("Spotify connected");
  await tab.close();
  await expect(page.locator("#musicTitle")).toHaveText("Lanterns over Varrow");
}

async function openMusic(page, launcher, email, password) {
  const { body } = await launcher.call("Login", [email, password, "", true]);
  expect(body.result?.success, JSON.stringify(body)).toBe(true);
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
}

/** The approval page the launcher asked the browser to open. */
async function openedAuthorizeURL(launcher) {
  let url = "";
  await expect
    .poll(async () => {
      const ops = await launcher.record();
      url = ops.filter((op) => op.op === "openURL" && op.url.includes("/spotify/accounts/authorize?")).at(-1)?.url ?? "";
      return url;
    })
    .not.toBe("");
  return url;
}

test("connect through the browser, see the track, skip, pause and disconnect", async ({ page, context, dev }) => {
  const launcher = await configuredLauncher(dev);
  try {
    await openMusic(page, launcher, "staff@halvo.test", "staff-password");
    await page.locator('.sidebar [data-view="music"]').click();
    const card = page.locator("#musicCard");
    await expect(card).toHaveAttribute("data-music-phase", "disconnected");

    await page.locator("#musicConnect").click();
    await expect(card).toHaveAttribute("data-music-phase", "authorising");

    // The player approves in their browser; Spotify sends that tab back to
    // the launcher's loopback listener.
    const tab = await context.newPage();
    await tab.goto(await openedAuthorizeURL(launcher));
    await tab.locator("#spotifyApprove").click();
    await expect(tab).toHaveURL(/^http:\/\/127\.0\.0\.1:53123\/spotify-callback\?/);
    await expect(tab.locator("h1")).toHaveText("Spotify connected");
    await expect(tab).toHaveTitle("Halvo · Spotify · connected");
    mkdirSync(SHOTS, { recursive: true });
    await tab.screenshot({ path: join(SHOTS, "spotify-return.png") });
    await tab.close();

    await expect(card).toHaveAttribute("data-music-phase", "connected");
    await expect(page.locator("#musicTitle")).toHaveText("Lanterns over Varrow");
    await expect(page.locator("#musicArtist")).toHaveText("The Tidewardens");
    await expect(page.locator("#musicAlbum")).toHaveText("Harbour Lights");
    await expect(page.locator("#musicDevice")).toHaveText("Halvo Dev Speaker · 64%");
    await expect(page.locator("#musicAccount")).toHaveText("Connected as Dev Listener");
    await expect(page.locator("#musicDuration")).toHaveText("3:34");
    // The album art comes through the launcher, the middle of three sizes.
    const art = page.locator("#musicArt");
    await expect(art).toBeVisible();
    expect(decodeURIComponent(await art.getAttribute("src"))).toMatch(/^\/_halvo\/album-art\?u=https:.*\/0-300\.png$/);
    await expect.poll(() => art.evaluate((img) => img.naturalWidth)).toBe(300);
    // The bar moves between polls.
    const elapsed = await page.locator("#musicElapsed").textContent();
    await expect(page.locator("#musicElapsed")).not.toHaveText(elapsed, { timeout: 3000 });
    await page.screenshot({ path: join(SHOTS, "music-connected.png") });

    await page.locator("#musicNext").click();
    await expect(page.locator("#musicTitle")).toHaveText("Gold & Ember", { timeout: 2000 });
    await expect(page.locator("#musicArtist")).toHaveText("Mira Solen, Quiet Forge");

    await page.locator("#musicPlayPause").click();
    await expect(page.locator("#musicPlayPause")).toHaveAttribute("aria-label", "Play");
    await expect.poll(async () => (await dev.control("GET", "/_dev/spotify/state")).playback).toBe("paused");
    const paused = await page.locator("#musicElapsed").textContent();
    await page.waitForTimeout(1500);
    await expect(page.locator("#musicElapsed")).toHaveText(paused);

    await page.locator("#musicPrev").click();
    await expect(page.locator("#musicTitle")).toHaveText("Lanterns over Varrow", { timeout: 2000 });

    // No token the stand-in handed out is in the plain configuration or the log.
    const { access_tokens: access, refresh_tokens: refresh } = await dev.control("GET", "/_dev/spotify/state");
    expect(access.length + refresh.length).toBeGreaterThan(0);
    for (const file of ["config.json", "launcher.log"]) {
      const path = join(launcher.home, "Halvo", file);
      const text = existsSync(path) ? readFileSync(path, "utf8") : "";
      for (const token of [...access, ...refresh]) expect(text.includes(token), `${file} holds a token`).toBe(false);
    }

    await page.locator("#musicDisconnect").click();
    await expect(card).toHaveAttribute("data-music-phase", "disconnected");
    expect((await launcher.call("SpotifyStatus")).body.result).toEqual({ connected: false, configured: true, restricted: false });
  } finally {
    await launcher.stop();
  }
});

test("polling stops when the view is left", async ({ page, context, dev }) => {
  const launcher = await configuredLauncher(dev);
  try {
    await openMusic(page, launcher, "staff@halvo.test", "staff-password");
    await connectInBrowser(page, context, launcher);

    const polls = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/_halvo/ipc") && request.postData()?.includes('"SpotifyNowPlaying"')) polls.push(Date.now());
    });
    await page.waitForTimeout(3500);
    expect(polls.length).toBeGreaterThanOrEqual(1);
    await page.locator('.sidebar [data-view="home"]').click();
    const left = polls.length;
    await page.waitForTimeout(4000);
    expect(polls.length).toBe(left);
  } finally {
    await launcher.stop();
  }
});

test("a failed sign-in and a missing client id say what went wrong", async ({ page, context, dev }) => {
  const launcher = await startWebshell({ dev });
  try {
    await openMusic(page, launcher, "staff@halvo.test", "staff-password");
    await page.locator('.sidebar [data-view="music"]').click();
    await expect(page.locator("#musicCard")).toHaveAttribute("data-music-phase", "unconfigured");
    await expect(page.locator("#musicConfigureText")).toContainText("~/Halvo/spotify.json");

    mkdirSync(join(launcher.home, "Halvo"), { recursive: true });
    writeFileSync(join(launcher.home, "Halvo", "spotify.json"), '{"client_id": "halvo-dev-spotify-client"}');
    await page.locator("#musicRecheck").click();
    await expect(page.locator("#musicCard")).toHaveAttribute("data-music-phase", "disconnected");

    await page.locator("#musicConnect").click();
    const tab = await context.newPage();
    await tab.goto(await openedAuthorizeURL(launcher));
    await tab.locator("#spotifyDeny").click();
    await expect(tab.locator("p")).toHaveText("Spotify returned: access_denied");
    await tab.close();
    await expect(page.locator("#musicError")).toHaveText("Spotify sign-in failed: Spotify returned: access_denied");
    await expect(page.locator("#musicCard")).toHaveAttribute("data-music-phase", "disconnected");

    // The client id file disappears: starting fails with its message.
    writeFileSync(join(launcher.home, "Halvo", "spotify.json"), "{}");
    await page.locator("#musicConnect").click();
    await expect(page.locator("#musicError")).toHaveText(
      'Could not start Spotify sign-in: Spotify Client ID is not configured. Register an app at developer.spotify.com and drop the Client ID into ~/Halvo/spotify.json as {"client_id":"…"}.',
    );
  } finally {
    await launcher.stop();
  }
});

test("an account without launcher.spotify never sees the music entry", async ({ page, launcher }) => {
  await openMusic(page, launcher, "player@halvo.test", "player-password");
  await expect(page.locator('.sidebar [data-view="home"]')).toBeVisible();
  await expect(page.locator('.sidebar [data-view="music"]')).toBeHidden();
  expect((await launcher.call("SpotifyStatus")).body.result).toEqual({ connected: false, configured: false, restricted: true });
});

test("a slow player reply delays the next poll instead of stacking another", async ({ page, context, dev }) => {
  const launcher = await configuredLauncher(dev);
  try {
    await openMusic(page, launcher, "staff@halvo.test", "staff-password");
    await connectInBrowser(page, context, launcher);

    // Every poll is watched from the page: how many are out at once.
    let out = 0;
    let most = 0;
    let asked = 0;
    const isPoll = (request) => request.url().endsWith("/_halvo/ipc") && request.postData()?.includes('"SpotifyNowPlaying"');
    page.on("request", (request) => {
      if (!isPoll(request)) return;
      asked += 1;
      out += 1;
      most = Math.max(most, out);
    });
    const settled = (request) => {
      if (isPoll(request)) out -= 1;
    };
    page.on("requestfinished", settled);
    page.on("requestfailed", settled);

    // The player answers each of the next three polls after 5 s, longer
    // than the 3 s between polls (and within the launcher's 8 s).
    await dev.control("POST", "/_dev/faults", { path: "/spotify/api/v1/me/player", count: 3, delay_ms: 5000 });
    // A skip during a slow reply asks for a poll 400 ms later.
    await page.waitForTimeout(3500);
    await page.locator("#musicNext").click();
    await page.waitForTimeout(9000);
    expect(most, "polls out at once").toBe(1);
    expect(asked).toBeGreaterThanOrEqual(2);
    expect(asked, "one poll per slow reply, not one per 3 s").toBeLessThanOrEqual(4);
    // The newest reply is the one shown: the track after the skip.
    await expect(page.locator("#musicTitle")).toHaveText("Gold & Ember", { timeout: 12_000 });
    await page.waitForTimeout(6000);
    await expect(page.locator("#musicTitle")).toHaveText("Gold & Ember");
    expect(most).toBe(1);
  } finally {
    await launcher.stop();
  }
});

test("a sign-in nobody answers ends the wait with its message and a way to try again", async ({ page, dev }) => {
  // The watchdog closes the listener after 3 s instead of 300 s.
  const launcher = await configuredLauncher(dev, ["--spotify-sign-in-seconds", "3"]);
  try {
    await openMusic(page, launcher, "staff@halvo.test", "staff-password");
    await page.locator('.sidebar [data-view="music"]').click();
    const card = page.locator("#musicCard");
    await page.locator("#musicConnect").click();
    await expect(card).toHaveAttribute("data-music-phase", "authorising");
    await expect(page.locator('[data-music-panel="authorising"] .card-title')).toHaveText("Waiting for Spotify…");
    await openedAuthorizeURL(launcher); // the browser was asked; nobody approves

    await expect(card).toHaveAttribute("data-music-phase", "disconnected", { timeout: 10_000 });
    await expect(page.locator("#musicError")).toHaveText("Spotify sign-in failed: no answer from Spotify in time — try again.");
    await expect(page.locator("#musicConnect")).toBeVisible();
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "music-sign-in-expired.png") });

    // Trying again opens a new approval page and waits again, until that
    // attempt ends the same way.
    const opened = async () => (await launcher.record()).filter((op) => op.op === "openURL").length;
    const before = await opened();
    await page.locator("#musicConnect").click();
    await expect(card).toHaveAttribute("data-music-phase", "authorising");
    await expect(page.locator("#musicError")).toBeHidden();
    await expect.poll(opened).toBe(before + 1);
    await expect(card).toHaveAttribute("data-music-phase", "disconnected", { timeout: 10_000 });
  } finally {
    await launcher.stop();
  }
});
