import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, openPage, test } from "./webshell.mjs";

// The log window follows a running reference client. The client's pace
// comes from a properties file in the install root: 60 records at 15 a
// second, so new lines arrive over several polls.
const CLIENT_RECORDS = 60;

function deltaCalls(page) {
  const calls = { client: 0, launcher: 0 };
  page.on("request", (request) => {
    if (request.method() !== "POST" || !request.url().endsWith("/_halvo/ipc")) return;
    const method = JSON.parse(request.postData() ?? "{}").method;
    if (method === "GetClientLogDelta") calls.client += 1;
    if (method === "GetLauncherLogDelta") calls.launcher += 1;
  });
  return calls;
}

const lineCount = (page) => page.locator("#logsLines .logs-line").count();
const clipboardTexts = async (launcher) =>
  (await launcher.record()).filter((op) => op.op === "clipboard").map((op) => op.text);

test("the log window follows a running client, copies, saves and uploads, and polls only while shown", async ({
  page,
  launcher,
  dev,
}) => {
  test.setTimeout(180_000);
  const installRoot = join(launcher.home, "Halvo");
  mkdirSync(installRoot, { recursive: true });
  writeFileSync(
    join(installRoot, "halvo-client-test.properties"),
    `HALVO_CLIENT_LOG_RECORDS=${CLIENT_RECORDS}\nHALVO_CLIENT_LOG_RATE=15\nHALVO_CLIENT_RUN_SECONDS=1\n`,
  );
  const login = await launcher.call("Login", ["staff@halvo.test", "staff-password", "", true]);
  expect(login.body.result?.success, JSON.stringify(login.body)).toBe(true);
  const calls = deltaCalls(page);
  await openPage(page, launcher);
  await expect(page.locator('.sidebar [data-view="client-logs"]')).toBeVisible();

  const prepared = await launcher.call("RunPostLoginFlow");
  expect(prepared.status, JSON.stringify(prepared.body)).toBe(200);

  await page.locator('.sidebar [data-view="client-logs"]').click();
  await expect(page.locator("#logsTabClient")).toHaveAttribute("aria-selected", "true");
  const played = await launcher.call("PlayGame");
  expect(played.body.error).toBeUndefined();

  // Lines arrive over successive polls while the client writes.
  await expect.poll(() => lineCount(page), { timeout: 30_000 }).toBeGreaterThan(0);
  const early = await lineCount(page);
  await expect.poll(() => lineCount(page), { timeout: 30_000 }).toBeGreaterThan(early);
  await expect(page.locator("#logsMetaText")).toContainText("session-latest.txt");

  // Once the client has written everything, the view shows the file as it is.
  const logFile = join(installRoot, "logs", "session-latest.txt");
  await expect
    .poll(() => readFileSync(logFile, "utf8").split("\n").filter(Boolean).length, { timeout: 30_000 })
    .toBeGreaterThanOrEqual(CLIENT_RECORDS);
  await page.waitForTimeout(1500);
  const onDisk = readFileSync(logFile, "utf8");
  await expect.poll(() => page.locator("#logsLines").innerText(), { timeout: 10_000 }).toBe(onDisk.replace(/\n$/, ""));

  // Copy puts the whole log on the clipboard; Save writes the shown lines.
  await page.locator("#logsCopy").click();
  await expect.poll(() => clipboardTexts(launcher)).toContain(onDisk);
  const saved = join(launcher.home, "saved-log.txt");
  await launcher.setAnswers({ saveFile: [saved] });
  await page.locator("#logsSave").click();
  await expect(page.locator("#logsStatus")).toHaveText(`Saved to ${saved}.`);
  expect(readFileSync(saved, "utf8")).toBe(onDisk.replace(/\n$/, ""));

  // Upload sends the client log and copies the link it got.
  await page.locator("#logsUpload").click();
  await expect(page.locator("#logsStatus")).toHaveText("Client log uploaded. The link is on the clipboard.", {
    timeout: 20_000,
  });
  const uploads = (await dev.control("GET", "/_dev/log-uploads")).uploads;
  expect(uploads).toHaveLength(1);
  expect(uploads[0].complete).toBe(true);
  await expect(page.locator("#logsLink")).toHaveValue(uploads[0].url);
  expect(await clipboardTexts(launcher)).toContain(uploads[0].url);

  // The launcher tab reads launcher.log; combined shows both, tagged.
  await page.locator("#logsTabLauncher").click();
  await expect.poll(() => lineCount(page), { timeout: 10_000 }).toBeGreaterThan(0);
  await expect(page.locator("#logsMetaText")).toContainText("launcher.log");
  await expect(page.locator("#logsLines")).toContainText("client log uploaded");
  await page.locator("#logsTabCombined").click();
  await expect(page.locator("#logsLines .logs-source-client").first()).toBeVisible();
  await expect(page.locator("#logsLines .logs-source-launcher").first()).toBeVisible();

  // Another view stops the polling; showing the logs again resumes it.
  await page.locator('.sidebar [data-view="home"]').click();
  await page.waitForTimeout(500);
  const stopped = { ...calls };
  await page.waitForTimeout(4500);
  expect(calls).toEqual(stopped);
  await page.locator('.sidebar [data-view="client-logs"]').click();
  await expect.poll(() => calls.client, { timeout: 5_000 }).toBeGreaterThan(stopped.client);
  await expect.poll(() => calls.launcher, { timeout: 5_000 }).toBeGreaterThan(stopped.launcher);
});

test("the crash file dialog keeps focus inside and closes on Escape", async ({ page, launcher }) => {
  const installRoot = join(launcher.home, "Halvo");
  mkdirSync(installRoot, { recursive: true });
  writeFileSync(join(installRoot, "hs_err_pid4242.log"), "# A fatal error has been detected\n");
  const login = await launcher.call("Login", ["staff@halvo.test", "staff-password", "", true]);
  expect(login.body.result?.success, JSON.stringify(login.body)).toBe(true);
  await openPage(page, launcher);
  await page.locator('.sidebar [data-view="client-logs"]').click();
  const opener = page.locator("[data-crash-view]").first();
  await opener.click();
  const dialog = page.locator("#logsCrashModal");
  await expect(dialog).toBeVisible();
  await expect(page.locator("#logsCrashContent")).toContainText("A fatal error");
  for (let i = 0; i < 6; i += 1) {
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.getElementById("logsCrashModal").contains(document.activeElement))).toBe(true);
  }
  await page.keyboard.press("Shift+Tab");
  expect(await page.evaluate(() => document.getElementById("logsCrashModal").contains(document.activeElement))).toBe(true);
  await page.keyboard.press("Escape");
  await expect(dialog).toBeHidden();
  await expect(opener).toBeFocused();
});
