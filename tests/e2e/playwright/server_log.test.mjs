// The server-log tab of the log window through the dev service: it follows
// lines appended to the game log, starts over after a rotation, keeps each
// source's place, says when a log is unavailable, and is there only for
// accounts with "view server logs".
import { expect, openView, test } from "./webshell.mjs";

async function openLogs(page, launcher, email, password) {
  return openView(page, launcher, email, password, "client-logs");
}

test("the server tab follows an appended log, survives a rotation and keeps each source's place", async ({ page, launcher, dev }) => {
  test.setTimeout(60_000);
  await dev.control("POST", "/_dev/staff/reset");
  const reads = [];
  page.on("request", (request) => {
    if (request.method() !== "POST" || !request.url().endsWith("/_halvo/ipc")) return;
    const body = JSON.parse(request.postData() ?? "{}");
    if (body.method === "GetServerLogDelta") reads.push(body.args);
  });
  const view = await openLogs(page, launcher, "staff@halvo.test", "staff-password");
  await view.getByRole("tab", { name: "Server" }).click();
  const lines = view.locator("#serverLogLines .logs-line");
  await expect(lines).toHaveCount(40);
  await expect(lines.last()).toContainText("[world-1] tick 1039 ok, 5 players");
  await expect(view.locator("#serverLogMetaText")).toContainText("Game server");
  expect(reads[0]).toEqual(["game", "", 0, 131072]);

  const appended = await dev.control("POST", "/_dev/staff/server-logs", { source: "game", append: ["[world-1] a <b>new</b> line"] });
  await expect(lines).toHaveCount(41);
  await expect(lines.last()).toContainText("[world-1] a <b>new</b> line");
  await expect.poll(() => reads.at(-1)).toEqual(["game", "game-1", appended.size, 131072]);

  // The login log has its own place; back on game, reading goes on from where it was.
  await view.getByRole("button", { name: "Login" }).click();
  await expect(lines.last()).toContainText("[login] session 7039 accepted");
  await expect(lines).toHaveCount(40);
  await view.getByRole("button", { name: "Game" }).click();
  await expect(lines).toHaveCount(41);
  await expect.poll(() => reads.at(-1)).toEqual(["game", "game-1", appended.size, 131072]);

  // A rotation: the view empties and shows the new file only.
  await dev.control("POST", "/_dev/staff/server-logs", { source: "game", rotate: true, append: ["[world-1] after the rotation"] });
  await expect(lines).toHaveCount(1);
  await expect(lines.first()).toContainText("[world-1] after the rotation");
  await expect.poll(() => reads.at(-1)?.[1]).toBe("game-2");

  // An unavailable log says so.
  await dev.control("POST", "/_dev/staff/server-logs", { source: "game", available: false });
  await expect(view.locator("#serverLogEmpty")).toHaveText("This server log is unavailable.");
  await dev.control("POST", "/_dev/staff/server-logs", { source: "game", available: true, append: ["[world-1] back again"] });
  await expect(lines.last()).toContainText("[world-1] back again");
  await expect(lines).toHaveCount(2);
});

test("without view server logs the tab is not offered", async ({ page, launcher, dev }) => {
  await dev.control("POST", "/_dev/account", { email: "helper@halvo.test", permissions: ["view client logs"] });
  const view = await openLogs(page, launcher, "helper@halvo.test", "helper-password");
  await expect(view.getByRole("tab", { name: "Client" })).toBeVisible();
  await expect(view.locator("#logsTabServer")).toBeHidden();
});
