// The sign-in pane against the dev service: password, second factors,
// browser sign-in, human verification, deep links, the remembered token and
// an expired authorization.
import { createHmac } from "node:crypto";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";

import { expect, openPage, signIn, startWebshell, test } from "./webshell.mjs";

const PLAYER = { email: "player@halvo.test", password: "player-password" };
const TOTP = { email: "totp@halvo.test", password: "totp-password", secret: "JBSWY3DPEHPK3PXP" };
const DEVICE_KEY = { email: "devicekey@halvo.test", password: "devicekey-password" };
const EXPIRED_MESSAGE =
  "Your eight-hour launcher authorization expired. Sign in again to continue; after your password, choose Device key, Authenticator app, or Recovery code.";

/** The current RFC 6238 code (SHA-1, 30-second steps, 6 digits) of a base32 secret. */
function totpCode(secret, now = Date.now()) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const bits = [...secret.replace(/=+$/, "")].map((c) => alphabet.indexOf(c).toString(2).padStart(5, "0")).join("");
  const key = Buffer.from(bits.match(/.{8}/g).map((byte) => parseInt(byte, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(now / 30_000)));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}

async function loginRequests(dev) {
  const counters = await dev.control("GET", "/_dev/counters");
  return counters.requests["/api/launcher/login"] ?? 0;
}

/** The URLs the launcher opened in the player's browser so far. */
async function openedURLs(launcher) {
  return (await launcher.record()).filter((op) => op.op === "openURL").map((op) => op.url);
}

/** The device code of the browser sign-in the page started last. */
async function pairingDeviceCode(launcher) {
  let url = "";
  await expect
    .poll(async () => {
      url = (await openedURLs(launcher)).findLast((u) => u.includes("/launcher/pair?")) ?? "";
      return url;
    })
    .not.toBe("");
  return new URL(url).searchParams.get("c");
}

async function expectDashboard(page) {
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard", { timeout: 10_000 });
}

test("password sign-in trims the e-mail address and lands on the dashboard", async ({ page, dev, launcher }) => {
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  await expect(page.locator("#loginTitle")).toHaveText("Sign in");
  await expect(page.locator("#loginPane [data-version-text]")).toHaveText("v3.10");

  await signIn(page, `  ${PLAYER.email}  `, PLAYER.password);
  await expectDashboard(page);
  const events = (await dev.control("GET", "/_dev/events")).events;
  expect(events.filter((e) => e.kind === "login").map((e) => e.email)).toEqual([PLAYER.email]);
});

test("a text that is not an e-mail address is refused without a backend call", async ({ page, dev, launcher }) => {
  await openPage(page, launcher);
  await page.locator("#loginEmail").fill("player-at-halvo");
  await page.locator("#loginPassword").fill(PLAYER.password);
  await page.locator("#loginPassword").press("Enter");
  await expect(page.locator("#loginError")).toHaveText("Enter a valid email address.");
  await expect(page.locator("#loginEmail")).toBeFocused();
  await page.locator("#loginSubmit").click();
  await expect(page.locator("#loginError")).toHaveText("Enter a valid email address.");
  expect(await loginRequests(dev)).toBe(0);
});

test("a wrong password shows the service's error and the button comes back", async ({ page, launcher }) => {
  await openPage(page, launcher);
  await page.locator("#loginEmail").fill(PLAYER.email);
  await page.locator("#loginPassword").fill("not-the-password");
  await page.locator("#loginEmail").press("Enter");
  await expect(page.locator("#loginError")).toHaveText("Email or password is incorrect — double-check and try again.");
  await expect(page.locator("#loginSubmit")).toHaveText("Sign in");
  await expect(page.locator("#loginSubmit")).toBeEnabled();
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
});

test("authenticator app: only the account's methods are offered, then the code signs in", async ({ page, launcher }) => {
  await openPage(page, launcher);
  await signIn(page, TOTP.email, TOTP.password);

  await expect(page.locator("#loginTitle")).toHaveText("Two-factor authentication");
  await expect(page.locator("#loginMethodsPrompt")).toHaveText("Choose a two-factor authentication method for this request.");
  await expect(page.locator("#loginMethodDeviceKey")).toBeHidden();
  await expect(page.locator("#loginMethodAuthenticator")).toBeVisible();
  await expect(page.locator("#loginMethodRecovery")).toBeVisible();
  await expect(page.locator("#loginMethodAuthenticator")).toBeFocused();
  await expect(page.locator("#loginSubmit")).toHaveText("Choose a method");
  await expect(page.locator("#loginSubmit")).toBeDisabled();
  await expect(page.locator("#loginEmail")).toBeHidden();
  await expect(page.locator("#loginBrowserButton")).toBeHidden();
  await expect(page.locator("#loginCreateAccount")).toBeHidden();
  await expect(page.locator("#loginBack")).toBeVisible();

  await page.locator("#loginMethodAuthenticator").click();
  await expect(page.locator("#loginMethodAuthenticator")).toHaveAttribute("aria-pressed", "true");
  await expect(page.locator("#loginMethodRecovery")).toHaveAttribute("aria-pressed", "false");
  await expect(page.locator("#loginCodeLabel")).toHaveText("Authentication Code");
  await expect(page.locator("#loginCode")).toHaveAttribute("placeholder", "Enter the six-digit code");
  await expect(page.locator("#loginCode")).toHaveAttribute("inputmode", "numeric");
  await expect(page.locator("#loginCode")).toBeFocused();
  await expect(page.locator("#loginSubmit")).toHaveText("Verify code");

  // A wrong code keeps the challenge: the right one still signs in.
  const code = totpCode(TOTP.secret);
  await page.locator("#loginCode").fill(code === "000000" ? "111111" : "000000");
  await page.locator("#loginSubmit").click();
  await expect(page.locator("#loginError")).toHaveText(
    "That authenticator or recovery code doesn't match — check it and try again.",
  );
  await expect(page.locator("#loginSubmit")).toHaveText("Verify code");
  await page.locator("#loginCode").fill(` ${totpCode(TOTP.secret)} `);
  await page.locator("#loginCode").press("Enter");
  await expectDashboard(page);
});

test("recovery code, after a detour back to the password", async ({ page, launcher }) => {
  await openPage(page, launcher);
  await signIn(page, TOTP.email, TOTP.password);
  await expect(page.locator("#loginTitle")).toHaveText("Two-factor authentication");

  await page.locator("#loginBack").click();
  await expect(page.locator("#loginTitle")).toHaveText("Sign in");
  await expect(page.locator("#loginPassword")).toBeFocused();
  await expect(page.locator("#loginMethods")).toBeHidden();
  await expect(page.locator("#loginBrowserButton")).toBeVisible();
  await expect(page.locator("#loginSubmit")).toBeEnabled();

  await page.locator("#loginSubmit").click();
  await page.locator("#loginMethodRecovery").click();
  await expect(page.locator("#loginCodeLabel")).toHaveText("Recovery Code");
  await expect(page.locator("#loginCode")).toHaveAttribute("placeholder", "Enter an unused recovery code");
  await expect(page.locator("#loginCode")).toHaveAttribute("inputmode", "text");
  await expect(page.locator("#loginSubmit")).toHaveText("Verify recovery code");
  await page.locator("#loginCode").fill("K7Q2M-X9P4D");
  await page.locator("#loginSubmit").click();
  await expectDashboard(page);
});

test("browser sign-in: reopen, a denial stops it, cancel, then an approval signs in", async ({ page, dev, launcher }) => {
  await openPage(page, launcher);
  await launcher.setAnswers({});

  await page.locator("#loginBrowserButton").click();
  await expect(page.locator("#loginPairCard")).toBeVisible();
  await expect(page.locator("#loginCard")).toBeHidden();
  await expect(page.locator("#loginPairStatus")).toHaveText("Waiting for approval…");
  const shown = await page.locator("#loginPairCode").textContent();
  expect(shown).toMatch(/^[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}$/);
  let deviceCode = await pairingDeviceCode(launcher);
  // The approve page shows the same verification code as the launcher.
  expect(await dev.web("GET", `/launcher/pair?c=${deviceCode}`)).toContain(shown);

  await page.locator("#loginPairReopen").click();
  await expect.poll(async () => (await openedURLs(launcher)).length).toBe(2);
  const [first, again] = await openedURLs(launcher);
  expect(again).toBe(first);

  await dev.web("POST", "/launcher/pair/deny", `c=${deviceCode}`);
  await expect(page.locator("#loginPairStatus")).toHaveText("The sign-in was denied in the browser.", { timeout: 6000 });

  await page.locator("#loginPairCancel").click();
  await expect(page.locator("#loginCard")).toBeVisible();
  await expect(page.locator("#loginPairCard")).toBeHidden();
  await expect(page.locator("#loginBrowserButton")).toBeFocused();
  await expect(page.locator("#loginBrowserLabel")).toHaveText("Sign in with browser");

  await page.locator("#loginBrowserButton").click();
  await expect(page.locator("#loginPairStatus")).toHaveText("Waiting for approval…");
  deviceCode = await pairingDeviceCode(launcher);
  const form = new URLSearchParams({ c: deviceCode, email: PLAYER.email, password: PLAYER.password, code: "" });
  await dev.web("POST", "/launcher/pair/approve", form.toString());
  await expectDashboard(page);
});

test("device key: the choice starts a browser sign-in that carries the challenge", async ({ page, dev, launcher }) => {
  await openPage(page, launcher);
  await launcher.setAnswers({});
  await signIn(page, DEVICE_KEY.email, DEVICE_KEY.password);

  await expect(page.locator("#loginMethodDeviceKey")).toBeVisible();
  await expect(page.locator("#loginMethodAuthenticator")).toBeHidden();
  await expect(page.locator("#loginMethodRecovery")).toBeVisible();
  await expect(page.locator("#loginMethodDeviceKey")).toBeFocused();

  await page.keyboard.press("Enter");
  await expect(page.locator("#loginPairCard")).toBeVisible();
  const deviceCode = await pairingDeviceCode(launcher);
  // A challenged pairing only asks the browser to confirm the account.
  await dev.web("POST", "/launcher/pair/approve", `c=${deviceCode}`);
  await expectDashboard(page);
  const events = (await dev.control("GET", "/_dev/events")).events;
  expect(events.find((e) => e.kind === "pair_approved")).toMatchObject({ email: DEVICE_KEY.email, via: "device_key" });
});

test("human verification lifts the sign-in cooldown", async ({ page, dev, launcher }) => {
  for (let i = 0; i < 5; i++) await launcher.call("Login", [PLAYER.email, "wrong", "", false]);
  await openPage(page, launcher);
  await launcher.setAnswers({});
  await signIn(page, PLAYER.email, PLAYER.password);
  await expect(page.locator("#loginError")).toContainText("Too many failed sign-ins.");

  await page.locator("#loginVerify").click();
  await expect(page.locator("#loginVerify")).toHaveText("Solve the challenge in your browser…");
  let verifyURL = "";
  await expect
    .poll(async () => (verifyURL = (await openedURLs(launcher)).find((u) => u.includes("/launcher/verify?")) ?? ""))
    .not.toBe("");
  const session = new URL(verifyURL).searchParams.get("s");
  await dev.web("POST", "/launcher/verify/approve", `s=${encodeURIComponent(session)}`);
  await expect(page.locator("#loginVerify")).toHaveText("Verified Cloudflare Turnstile", { timeout: 5000 });

  await page.locator("#loginSubmit").click();
  await expectDashboard(page);
});

test("verification and browser sign-in give up when their time is up", async ({ page, launcher }) => {
  await page.clock.install();
  await openPage(page, launcher);

  await page.locator("#loginVerify").click();
  await expect(page.locator("#loginVerify")).toHaveText("Solve the challenge in your browser…");
  await page.clock.fastForward("03:01");
  await expect(page.locator("#loginVerify")).toHaveText("Verification timed out — click to retry.");

  await page.locator("#loginBrowserButton").click();
  await expect(page.locator("#loginPairStatus")).toHaveText("Waiting for approval…");
  await page.clock.fastForward("10:01");
  await expect(page.locator("#loginPairStatus")).toHaveText("Sign-in timed out. Click Cancel and try again.");
});

test("a play token handed over by a deep link signs in", async ({ page, dev, launcher }) => {
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  const { token } = await dev.control("POST", "/_dev/play-token", { email: PLAYER.email });

  // What a second launcher process does with its halvo: argument: one line
  // to the running launcher's handoff port.
  const port = Number(readFileSync(join(launcher.home, "Halvo", "handoff.port"), "utf8").trim());
  await new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1", () => socket.end(`halvo://play?t=${token}\n`));
    socket.on("close", resolve);
    socket.on("error", reject);
  });
  await expectDashboard(page);
  await expect(page.locator("#homeUserName")).not.toBeEmpty();
});

test("a remembered sign-in is revalidated at the next start", async ({ page, dev, launcher }) => {
  // Two launcher start-ups in one test.
  test.slow();
  await openPage(page, launcher);
  await expect(page.locator("#loginRemember")).toBeChecked();
  // A click on the label's text toggles the box.
  const rememberText = page.locator("#loginRememberLabel").getByText("Remember me", { exact: true });
  await rememberText.click();
  await expect(page.locator("#loginRemember")).not.toBeChecked();
  await rememberText.click();
  await expect(page.locator("#loginRemember")).toBeChecked();
  await signIn(page, PLAYER.email, PLAYER.password);
  await expectDashboard(page);
  await launcher.stop({ keepHome: true });

  const again = await startWebshell({ dev, home: launcher.home });
  try {
    await openPage(page, again);
    await expectDashboard(page);
    await expect(page.locator("#loginEmail")).toHaveValue(PLAYER.email);
  } finally {
    await again.stop({ keepHome: true });
  }
});

test("a revoked token brings back the sign-in pane once, with the expiry message", async ({ page, dev, launcher }) => {
  await openPage(page, launcher);
  // The first card is there with the window; a card that comes back eases in.
  await expect(page.locator("#loginCard")).toHaveCSS("animation-name", "none");
  await signIn(page, PLAYER.email, PLAYER.password);
  await expectDashboard(page);

  await dev.control("POST", "/_dev/revoke", { email: PLAYER.email });
  await launcher.call("GetAccount");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  await expect(page.locator("#loginError")).toHaveText(EXPIRED_MESSAGE);
  await expect(page.locator("#loginEmail")).toHaveValue(PLAYER.email);
  await expect(page.locator("#loginPassword")).toHaveValue("");
  await expect(page.locator("#loginTitle")).toHaveText("Sign in");
  await expect(page.locator("#loginCard")).toHaveCSS("animation-name", "login-card-in");

  // While the first notice is handled, another one changes nothing.
  await page.locator("#loginPassword").fill("typed-meanwhile");
  await page.locator("#loginEmail").fill("someone@halvo.test");
  await launcher.emit("auth:required", null);
  await page.waitForTimeout(300);
  await expect(page.locator("#loginEmail")).toHaveValue("someone@halvo.test");
  await expect(page.locator("#loginPassword")).toHaveValue("typed-meanwhile");
  await expect(page.locator("#loginError")).toHaveText(EXPIRED_MESSAGE);
});
