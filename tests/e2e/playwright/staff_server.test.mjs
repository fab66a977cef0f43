// The Server view through the dev service: the players online, kick and
// ban (the list changes), a ban refused once the permission is withdrawn on
// the service, the list asked for only while the view shows, the
// maintenance switch and the message of the day reaching a player's home.
import { expect, openPage, openView, signIn, startWebshell, test } from "./webshell.mjs";

// Answers the page's confirm and prompt dialogs in order: true accepts,
// false dismisses, a string is typed into a prompt. Returns what was asked.
function answerDialogs(page) {
  const queue = [];
  const asked = [];
  page.on("dialog", async (dialog) => {
    asked.push(dialog.message());
    const answer = queue.shift();
    if (answer === undefined || answer === false) await dialog.dismiss();
    else await dialog.accept(typeof answer === "string" ? answer : undefined);
  });
  return { asked, answer: (...answers) => queue.push(...answers) };
}

function ipcCalls(page, method) {
  const calls = [];
  page.on("request", (request) => {
    if (request.method() !== "POST" || !request.url().endsWith("/_halvo/ipc")) return;
    const body = JSON.parse(request.postData() ?? "{}");
    if (body.method === method) calls.push(body.args);
  });
  return calls;
}

// The staff world (players, bans, logs) starts afresh for each test.
async function openServer(page, launcher, dev, email, password) {
  await dev.control("POST", "/_dev/staff/reset");
  return openView(page, launcher, email, password, "server");
}

const names = (view) => view.locator("#serverPlayers .server-name").allTextContents();

test("kick and ban take players off the list; a ban is refused once the permission is withdrawn", async ({ page, launcher, dev }) => {
  test.setTimeout(60_000);
  const dialogs = answerDialogs(page);
  const view = await openServer(page, launcher, dev, "staff@halvo.test", "staff-password");
  await expect(view.locator("#serverCount")).toHaveText("5 online");
  expect(await names(view)).toEqual(["Pim", "Zezima", "Sam", "Hana", "Tess"]);
  const sam = view.locator('tr[data-player="Sam"]');
  await expect(sam.locator(".pill")).toHaveAttribute("data-rank-mark", "warning");
  await expect(sam.locator(".server-pos")).toHaveText("3208, 3220, plane 1");
  await expect(view.locator('tr[data-player="Hana"] .pill')).toHaveAttribute("data-rank-mark", "staff");
  await expect(view.locator('tr[data-player="Zezima"] .server-pos')).toHaveText("3093, 3493");

  // A kick asks first; declined, nothing is sent.
  dialogs.answer(false);
  await view.getByRole("button", { name: "Kick Zezima" }).click();
  await expect.poll(() => dialogs.asked.length).toBe(1);
  dialogs.answer(true);
  await view.getByRole("button", { name: "Kick Zezima" }).click();
  await expect(view.locator("#serverStatus")).toContainText("Kicked");
  await expect(view.locator("#serverStatus")).toContainText("Zezima was kicked from the game.");
  await expect(view.locator("#serverCount")).toHaveText("4 online");
  expect(await names(view)).not.toContain("Zezima");

  // Hours that are not a whole number from 1 to 8760 are refused before anything else is asked.
  dialogs.answer("36.5");
  await view.getByRole("button", { name: "Ban Pim" }).click();
  await expect(view.locator("#serverStatus")).toHaveText("Enter a number of hours (1–8760) or leave blank for permanent.");
  await expect(view.locator("#serverStatus")).toHaveClass(/error-line/);

  // 24 hours, a blank reason: the console's own reason goes with it.
  dialogs.answer("24", "", true);
  await view.getByRole("button", { name: "Ban Pim" }).click();
  await expect(view.locator("#serverStatus")).toHaveText("Banned Pim for 24 hours.");
  await expect(view.locator("#serverCount")).toHaveText("3 online");
  const server = await dev.control("GET", "/_dev/staff/server");
  expect(server.bans).toEqual([expect.objectContaining({ username: "Pim", reason: "Staff action via Server tab", duration_hours: 24 })]);
  expect(dialogs.asked.at(-1)).toBe("Ban Pim for 24 hours?\nReason: Staff action via Server tab");

  // Withdrawn on the service after sign-in: the button is still there, the service's answer is shown.
  await dev.control("POST", "/_dev/staff/permission", { email: "staff@halvo.test", permission: "game.moderation.punish", granted: false });
  dialogs.answer("", "griefing", true);
  await view.getByRole("button", { name: "Ban Tess" }).click();
  await expect(view.locator("#serverStatus")).toHaveText("this action requires the game.moderation.punish permission");
  await expect(view.locator("#serverStatus")).toHaveClass(/error-line/);
  expect((await dev.control("GET", "/_dev/staff/server")).bans).toHaveLength(1);
  expect(await names(view)).toContain("Tess");
});

test("the list is asked for every 5 s while the view shows, and only then; buttons follow the permissions", async ({ page, launcher, dev }) => {
  test.setTimeout(60_000);
  // A moderator who may ban but not kick, and has no live sync.
  await dev.control("POST", "/_dev/account", { email: "helper@halvo.test", permissions: ["game.moderation.punish"] });
  const calls = ipcCalls(page, "GetLivePlayers");
  const view = await openServer(page, launcher, dev, "helper@halvo.test", "helper-password");
  await expect(view.locator("#serverCount")).toHaveText("5 online");
  await expect(view.getByRole("button", { name: "Ban Pim" })).toBeVisible();
  await expect(view.getByRole("button", { name: /^Kick / })).toHaveCount(0);
  await expect(view.locator("#serverSync")).toBeHidden();

  await dev.control("POST", "/_dev/staff/server", { players: ["Ana", { username: "Bo", rank: "moderator", height: 2 }] });
  await expect(view.locator("#serverCount")).toHaveText("2 online", { timeout: 7000 });
  await expect(view.locator('tr[data-player="Bo"] .server-pos')).toHaveText("3222, 3218, plane 2");
  const shown = calls.length;
  expect(shown).toBeGreaterThanOrEqual(2);

  await page.locator('.sidebar [data-view="home"]').click();
  await page.waitForTimeout(6000);
  expect(calls.length).toBe(shown);

  await page.locator('.sidebar [data-view="server"]').click();
  await expect.poll(() => calls.length).toBeGreaterThan(shown);
});

test("maintenance on and off, a failure puts the switch back, and the message of the day reaches a player's home", async ({ page, launcher, dev }) => {
  test.setTimeout(60_000);
  const dialogs = answerDialogs(page);
  const view = await openServer(page, launcher, dev, "staff@halvo.test", "staff-password");
  const maintenance = view.locator("#serverMaintenance");
  await expect(maintenance).toBeEnabled();
  await expect(maintenance).not.toBeChecked();

  // Cancelling the message leaves maintenance off.
  dialogs.answer(false);
  await maintenance.click();
  await expect.poll(() => dialogs.asked.at(-1)).toBe("Maintenance message (shown on every launcher):");
  await expect(maintenance).not.toBeChecked();

  dialogs.answer("Back at noon.");
  await maintenance.click();
  await expect(view.locator("#serverSyncStatus")).toContainText("within 30 seconds");
  await expect(maintenance).toBeChecked();
  let status = (await launcher.call("GetLauncherStatus")).body.result;
  expect(status).toMatchObject({ maintenance: true, maintenance_text: "Back at noon." });

  // The service refuses: the switch goes back on.
  await dev.control("POST", "/_dev/faults", { path: "/api/launcher/maintenance", status: 503, envelope: { error: "unavailable", message: "try later" } });
  await maintenance.click();
  await expect(view.locator("#serverSyncStatus")).toHaveClass(/error-line/);
  await expect(maintenance).toBeChecked();

  await maintenance.click();
  await expect(maintenance).not.toBeChecked();
  await expect(view.locator("#serverSyncStatus")).toContainText("Maintenance is off.");
  status = (await launcher.call("GetLauncherStatus")).body.result;
  expect(status.maintenance).toBe(false);
  expect((await dev.control("GET", "/_dev/staff/server")).maintenance_message).toBe("");

  // The message of the day: cancelled, nothing is sent; sent, a player's launcher shows it.
  dialogs.answer(false);
  await view.locator("#serverMotd").click();
  await expect.poll(() => dialogs.asked.at(-1)).toBe("New MOTD (broadcast to every launcher Home tab):");
  expect((await dev.control("GET", "/_dev/staff/server")).motd).toBe("Welcome back to Halvo.");
  dialogs.answer("Double XP <b>this weekend</b>");
  await view.locator("#serverMotd").click();
  await expect(view.locator("#serverSyncStatus")).toContainText("within 30 seconds");
  expect((await dev.control("GET", "/_dev/staff/server")).motd).toBe("Double XP <b>this weekend</b>");

  const player = await startWebshell({ dev });
  try {
    const other = await page.context().newPage();
    await openPage(other, player);
    await signIn(other, "player@halvo.test", "player-password");
    await expect(other.locator("#homeMotd")).toHaveText("Double XP <b>this weekend</b>");
    await expect(other.locator("#motdText")).toHaveText("Double XP <b>this weekend</b>");
    await other.close();
  } finally {
    await player.stop();
  }
});
