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
async function configuredLauncher(dev) {
  const home = mkdtempSync(join(tmpdir(), "halvo-music-"));
  mkdirSync(join(home, "Halvo"), { recursive: true });
  writeFileSync(join(home, "Halvo", "spotify.json"), JSON.stringify({ client_id: "halvo-dev-spotify-client" }));
  return startWebshell({ dev, home });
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
    await page.locator('.sidebar [data-view="music"]').click();
    await page.locator("#musicConnect").click();
    const tab = await context.newPage();
    await tab.goto(await openedAuthorizeURL(launcher));
    await tab.locator("#spotifyApprove").click();
    await expect(tab.locator("h1")).toHaveText("Spotify connected");
    await tab.close();
    await expect(page.locator("#musicTitle")).toHaveText("Lanterns over Varrow");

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
