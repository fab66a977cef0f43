// The account view and the two-factor modal against the dev service.
import { createHmac } from "node:crypto";
import { mkdirSync } from "node:fs";

import { expect, openPage, test } from "./webshell.mjs";

// Start-up of the shell and the page's post-login work share the machine
// with other test runs; the default 30 s is tight for the longer flows.
test.describe.configure({ timeout: 60_000 });

const SHOTS = process.env.HALVO_ARTIFACTS ? `${process.env.HALVO_ARTIFACTS}/account` : "/tmp/account-shots";

/** RFC 6238 code (SHA-1, 30-second steps, 6 digits) of a base32 secret. */
function totp(secret, at = Date.now()) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secret.replace(/[\s=]/g, "").toUpperCase()) {
    const value = alphabet.indexOf(c);
    if (value < 0) throw new Error(`not base32: ${c}`);
    bits += value.toString(2).padStart(5, "0");
  }
  const key = Buffer.from(bits.match(/.{8}/g).map((byte) => parseInt(byte, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 1000 / 30)));
  const digest = createHmac("sha1", key).update(counter).digest();
  const offset = digest[digest.length - 1] & 0x0f;
  const number = digest.readUInt32BE(offset) & 0x7fffffff;
  return String(number % 1_000_000).padStart(6, "0");
}

/** Signs the launcher in through the backend, opens the page and the account view. */
async function openAccount(page, launcher, { dev, email = "player@halvo.test", password = "player-password" } = {}) {
  let login = await launcher.call("Login", [email, password, "", true]);
  if (login.body.result?.needs_2fa) {
    const { code } = await dev.control("GET", `/_dev/totp?email=${encodeURIComponent(email)}`);
    login = await launcher.call("VerifyTwoFA", [login.body.result.challenge, code, true]);
  }
  expect(login.body.result?.success, JSON.stringify(login.body)).toBe(true);
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  await page.locator(".sidebar [data-view=account]").click();
  const view = page.locator('.view[data-view="account"]');
  await expect(view).toBeVisible();
  return view;
}

/** Collects the page's confirm/alert texts, answering confirms with `accept`. */
function recordDialogs(page, { accept = true } = {}) {
  const seen = [];
  page.on("dialog", async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message() });
    if (accept) await dialog.accept();
    else await dialog.dismiss();
  });
  return seen;
}

async function requestCount(dev, path) {
  const counters = await dev.control("GET", "/_dev/counters");
  return counters.requests?.[path] ?? 0;
}

test("profile and sessions: the current launcher first, another one revoked after confirming", async ({ page, dev, launcher }) => {
  // A second launcher token of the same account, as another device would hold.
  await dev.control("POST", "/api/launcher/login", { email: "player@halvo.test", password: "player-password" });
  const view = await openAccount(page, launcher);

  await expect(page.locator("#accountName")).toHaveText("Pim Player");
  await expect(page.locator("#accountEmail")).toHaveValue("player@halvo.test");
  await expect(page.locator("#accountMemberSince")).toHaveText(/^2023-03-1[34]$/);
  await expect(page.locator("#accountTwofaStatus")).toHaveText("Disabled");
  await expect(page.locator("#accountTwofaEnable")).toBeVisible();
  await expect(page.locator("#accountTwofaDisable")).toBeHidden();
  await expect(page.locator("#accountViewCodes")).toBeHidden();
  await expect(page.locator("#accountRecoveryHint")).toHaveText("Enroll first to see codes");
  await expect(page.locator("#accountDiscordState")).toHaveText("Not linked");
  await expect(page.locator("#accountDiscordButton")).toHaveText("Link on web");

  const rows = view.locator("#accountSessions > li");
  await expect(rows).toHaveCount(3);
  await expect(rows.nth(0).locator(".session-title")).toHaveText("This launcher");
  await expect(rows.nth(0).locator(".pill")).toHaveText("Current");
  await expect(rows.nth(0).locator(".session-detail")).toContainText("active now · Expires ");
  await expect(rows.nth(0).getByRole("button")).toHaveCount(0);
  // The other launcher was just used: newer than the seed's browser session.
  await expect(rows.nth(1).locator(".session-title")).toHaveText("Halvo launcher · Password sign-in");
  await expect(rows.nth(2).locator(".session-title")).toHaveText("Web dashboard · Firefox 128 · Linux");
  await expect(rows.nth(2).locator(".session-detail")).toHaveText("127.0.0.1 · Last active 12 minutes ago");

  const dialogs = recordDialogs(page);
  await rows.nth(1).getByRole("button", { name: /^Revoke/ }).click();
  await expect(rows).toHaveCount(2);
  expect(dialogs).toEqual([
    { type: "confirm", message: "Revoke Halvo launcher · Password sign-in? That device will need to sign in again." },
  ]);
  const events = (await dev.control("GET", "/_dev/events")).events.map((event) => event.kind);
  expect(events).toContain("session_revoked");
  await expect(rows.nth(0).locator(".session-title")).toHaveText("This launcher");
});

test("a failed session list offers Retry, which loads it again", async ({ page, dev, launcher }) => {
  await dev.control("POST", "/_dev/faults", { path: "/api/launcher/account/sessions", count: 1, status: 503, envelope: { error: "maintenance" } });
  const view = await openAccount(page, launcher);
  const rows = view.locator("#accountSessions > li");
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText("Couldn't load active sessions.");
  await rows.first().getByRole("button", { name: "Retry" }).click();
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0).locator(".session-title")).toHaveText("This launcher");
});

test("password change: length and mismatch are refused in the page, success is reported", async ({ page, dev, launcher }) => {
  await openAccount(page, launcher);
  const dialogs = recordDialogs(page);
  const fill = async (current, next, confirmation) => {
    await page.locator("#accountCurrentPassword").fill(current);
    await page.locator("#accountNewPassword").fill(next);
    await page.locator("#accountConfirmPassword").fill(confirmation);
    await page.getByRole("button", { name: "Change password" }).click();
  };
  const before = await requestCount(dev, "/api/launcher/account/change-password");

  await fill("player-password", "elevenchars", "elevenchars");
  await fill("player-password", "a-long-new-password", "a-long-new-passwork");
  await expect.poll(() => dialogs.length).toBe(2);
  expect(dialogs.map((d) => d.message)).toEqual(["New password must be at least 12 characters.", "New passwords do not match."]);
  expect(await requestCount(dev, "/api/launcher/account/change-password")).toBe(before);

  await fill("wrong-password", "a-long-new-password", "a-long-new-password");
  await expect.poll(() => dialogs.length).toBe(3);
  expect(dialogs[2].message).toMatch(/^Password change failed: /);

  await fill("player-password", "a-long-new-password", "a-long-new-password");
  await expect.poll(() => dialogs.length).toBe(4);
  expect(dialogs[3].type).toBe("alert");
  expect(dialogs[3].message).not.toMatch(/failed/i);
  for (const id of ["#accountCurrentPassword", "#accountNewPassword", "#accountConfirmPassword"]) {
    await expect(page.locator(id)).toHaveValue("");
  }
  await expect(page.getByRole("button", { name: "Change password" })).toBeEnabled();
  const events = (await dev.control("GET", "/_dev/events")).events.map((event) => event.kind);
  expect(events).toContain("password_changed");
});

test("two-factor enrolment: QR, secret, code check, recovery codes", async ({ page, dev, launcher }) => {
  await openAccount(page, launcher);
  const modal = page.locator("#twofaModal");
  await page.getByRole("button", { name: "Enable", exact: true }).click();
  await expect(modal).toBeVisible();
  await expect(page.locator("#twofaTitle")).toHaveText("Enable two-factor authentication");
  await expect(page.locator("#twofaCode")).toBeFocused();
  await expect(page.locator("#twofaQr svg rect")).toHaveCount(1);
  await expect(page.locator("#twofaQr svg path")).toHaveCount(1);
  await page.getByText("Can't scan? Type the secret instead").click();
  const secret = page.locator("#twofaSecret");
  await expect(secret).toHaveText(/^[A-Z2-7]{16,}=*$/);

  await page.locator("#twofaCode").fill("12345");
  await page.locator("#twofaCode").press("Enter");
  await expect(page.locator("#twofaEnrollError")).toHaveText("Enter the 6-digit code from your authenticator.");
  expect(await requestCount(dev, "/api/launcher/2fa/confirm")).toBe(0);

  await page.locator("#twofaCode").fill(totp(await secret.textContent()));
  await page.getByRole("button", { name: "Confirm" }).click();
  await expect(page.locator("#twofaTitle")).toHaveText("2FA enabled — save these recovery codes");
  const codes = page.locator("#twofaCodes code");
  await expect(codes).toHaveCount(8);

  await page.getByRole("button", { name: "Copy to clipboard" }).click();
  await expect(page.locator("#twofaCopy")).toHaveText("Copied ✓");
  const copied = (await launcher.record()).filter((op) => /clipboard/i.test(JSON.stringify(op)));
  expect(JSON.stringify(copied)).toContain((await codes.allTextContents()).join("\\n"));
  await expect(page.locator("#twofaCopy")).toHaveText("Copy to clipboard", { timeout: 3000 });

  await page.getByRole("button", { name: "Done" }).click();
  await expect(modal).toBeHidden();
  await expect(page.locator("#accountTwofaStatus")).toHaveText("Enabled");
  await expect(page.locator("#accountRecoveryHint")).toHaveText("Your 2FA is active.");
  await expect(page.locator("#accountTwofaEnable")).toBeHidden();
});

test("two-factor on: view the recovery codes, then disable with the password", async ({ page, dev, launcher }) => {
  await openAccount(page, launcher, { dev, email: "totp@halvo.test", password: "totp-password" });
  const modal = page.locator("#twofaModal");
  const codes = page.locator("#twofaCodes code");
  await expect(page.locator("#accountTwofaStatus")).toHaveText("Enabled");
  await page.getByRole("button", { name: "View codes" }).click();
  await expect(modal).toBeVisible();
  await expect(codes).toHaveText(["k7q2m-x9p4d", "r3t8w-b6n1c", "h5j9v-m2k7s", "p4x8z-d3f6g"]);
  // Escape closes the modal and gives focus back to the button that opened it.
  await page.keyboard.press("Escape");
  await expect(modal).toBeHidden();
  await expect(page.locator("#accountViewCodes")).toBeFocused();

  await page.getByRole("button", { name: "Disable", exact: true }).click();
  await expect(page.locator("#twofaTitle")).toHaveText("Disable two-factor authentication");
  await page.getByRole("button", { name: "Disable 2FA" }).click();
  await expect(page.locator("#twofaDisableError")).toHaveText("Enter your current password.");
  await page.locator("#twofaPassword").fill("not-the-password");
  await page.getByRole("button", { name: "Disable 2FA" }).click();
  await expect(page.locator("#twofaDisableError")).not.toHaveText("Enter your current password.");
  await expect(page.locator("#twofaDisableError")).toBeVisible();
  await page.locator("#twofaPassword").fill("totp-password");
  await page.getByRole("button", { name: "Disable 2FA" }).click();
  await expect(modal).toBeHidden();
  await expect(page.locator("#accountTwofaStatus")).toHaveText("Disabled");
  await expect(page.locator("#accountTwofaEnable")).toBeVisible();
});

test("the modal closes on the dimmed area and Cancel, clearing its fields", async ({ page, launcher }) => {
  await openAccount(page, launcher);
  const modal = page.locator("#twofaModal");
  await page.getByRole("button", { name: "Enable", exact: true }).click();
  await page.locator("#twofaCode").fill("123");
  await page.mouse.click(10, 690);
  await expect(modal).toBeHidden();
  await expect(page.locator("#twofaCode")).toHaveValue("");
  await expect(page.locator("#accountTwofaEnable")).toBeFocused();

  await page.getByRole("button", { name: "Enable", exact: true }).click();
  await page.locator("#twofaDialog").click({ position: { x: 5, y: 5 } });
  await expect(modal).toBeVisible();
  await modal.getByRole("button", { name: "Cancel" }).first().click();
  await expect(modal).toBeHidden();
});

test("QR markup from the service is rebuilt from an allow-list or refused", async ({ page, launcher }) => {
  await openAccount(page, launcher);
  const results = await page.evaluate(async () => {
    const { sanitizeSvg } = await import("/js/views/account.js");
    const ns = 'xmlns="http://www.w3.org/2000/svg"';
    const cases = {
      plain: `<svg ${ns} viewBox="0 0 4 4"><title>t</title><desc>otpauth://x</desc><g><rect width="4" height="4" fill="#fff"/><path d="M0 0h1v1z"/></g></svg>`,
      script: `<svg ${ns}><script>window.__bad=1</script></svg>`,
      handler: `<svg ${ns} onload="window.__bad=1"><rect width="1" height="1"/></svg>`,
      link: `<svg ${ns} xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="javascript:alert(1)"><rect width="1" height="1"/></a></svg>`,
      href: `<svg ${ns}><rect href="https://evil.example/" width="1" height="1"/></svg>`,
      style: `<svg ${ns}><rect style="fill:url(https://evil.example/x)" width="1" height="1"/></svg>`,
      urlFill: `<svg ${ns}><rect fill="url(#g)" width="1" height="1"/></svg>`,
      foreign: `<svg ${ns}><foreignObject><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject></svg>`,
      html: `<div><svg ${ns}></svg></div>`,
      noNamespace: `<svg><rect width="1" height="1"/></svg>`,
      broken: `<svg ${ns}><rect></svg>`,
    };
    const out = {};
    for (const [name, text] of Object.entries(cases)) {
      const svg = sanitizeSvg(text);
      out[name] = svg ? svg.outerHTML : null;
    }
    return { out, bad: window.__bad ?? null };
  });
  expect(results.bad).toBeNull();
  expect(results.out.plain).toContain("<path d=\"M0 0h1v1z\"></path>");
  expect(results.out.plain).toContain("<desc>otpauth://x</desc>");
  for (const name of ["script", "handler", "link", "href", "style", "urlFill", "foreign", "html", "noNamespace", "broken"]) {
    expect(results.out[name], name).toBeNull();
  }
});

test("a QR answer the page cannot use shows a fallback text", async ({ page, dev, launcher }) => {
  await openAccount(page, launcher);
  await dev.control("POST", "/_dev/faults", {
    path: "/api/launcher/2fa/qr-code",
    status: 200,
    envelope: { svg: '<svg xmlns="http://www.w3.org/2000/svg"><image href="https://evil.example/x.png"/></svg>' },
  });
  await page.getByRole("button", { name: "Enable", exact: true }).click();
  await expect(page.locator("#twofaQr")).toHaveText("Could not render QR");
  await expect(page.locator("#twofaQr svg, #twofaQr image")).toHaveCount(0);
});

test("showing the view again reloads its data; its buttons still act once per click", async ({ page, dev, launcher }) => {
  await openAccount(page, launcher);
  await expect(page.locator("#accountTwofaStatus")).toHaveText("Disabled");
  await expect.poll(() => requestCount(dev, "/api/launcher/account")).toBe(1);
  await expect.poll(() => requestCount(dev, "/api/launcher/account/sessions")).toBe(1);

  await page.locator(".sidebar [data-view=home]").click();
  await page.locator(".sidebar [data-view=account]").click();
  await expect.poll(() => requestCount(dev, "/api/launcher/account")).toBe(2);
  await expect.poll(() => requestCount(dev, "/api/launcher/account/sessions")).toBe(2);

  const dialogs = recordDialogs(page, { accept: false });
  await page.getByRole("button", { name: "Revoke all active sessions" }).click();
  await expect.poll(() => dialogs.length).toBe(1);
  await page.waitForTimeout(200);
  expect(dialogs).toEqual([
    {
      type: "confirm",
      message: "Revoke every currently active launcher token and web browser session, including this launcher?",
    },
  ]);
  expect(await requestCount(dev, "/api/launcher/account/logout-all")).toBe(0);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
});

test("revoke all signs out everywhere and returns to the sign-in pane", async ({ page, dev, launcher }) => {
  await openAccount(page, launcher);
  await expect(page.locator("#accountSessions > li")).toHaveCount(2);
  recordDialogs(page);
  await page.getByRole("button", { name: "Revoke all active sessions" }).click();
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  const events = (await dev.control("GET", "/_dev/events")).events.map((event) => event.kind);
  expect(events).toContain("logout_all");
  // Nothing of the signed-out account stays behind in the view.
  await expect(page.locator("#accountName")).toHaveText("—");
  await expect(page.locator("#accountSessions")).toContainText("Loading active sessions…");
});

test("service texts with markup are shown as text", async ({ page, dev, launcher }) => {
  const name = '<img src=x onerror="window.__pwned=1"><b>Pim</b>';
  await dev.control("POST", "/_dev/account", { email: "player@halvo.test", name });
  await openAccount(page, launcher);
  await expect(page.locator("#accountName")).toHaveText(name);
  await expect(page.locator('.view[data-view="account"] img, .view[data-view="account"] b')).toHaveCount(0);
  expect(await page.evaluate(() => window.__pwned ?? null)).toBeNull();
});

test("screenshots of the view and the enrolment modal at 1024×700", async ({ page, dev, launcher }) => {
  await dev.control("POST", "/api/launcher/login", { email: "player@halvo.test", password: "player-password" });
  await openAccount(page, launcher);
  await expect(page.locator("#accountSessions > li")).toHaveCount(3);
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: `${SHOTS}/account-view.png` });
  await page.locator("#main").evaluate((main) => main.scrollTo(0, main.scrollHeight));
  await page.screenshot({ path: `${SHOTS}/account-view-end.png` });
  await page.getByRole("button", { name: "Enable", exact: true }).click();
  await expect(page.locator("#twofaQr svg")).toBeVisible();
  await expect(page.locator("#twofaSecret")).not.toHaveText("—");
  await page.getByText("Can't scan? Type the secret instead").click();
  await page.screenshot({ path: `${SHOTS}/twofa-enroll.png` });
  await page.locator("#twofaCode").fill(totp(await page.locator("#twofaSecret").textContent()));
  await page.getByRole("button", { name: "Confirm" }).click();
  await expect(page.locator("#twofaCodes code")).toHaveCount(8);
  await page.screenshot({ path: `${SHOTS}/twofa-codes.png` });
});
