// The Admin view through the dev service: the server card (status word,
// players, uptime, the measurement time in UTC) asked again every 5 s only
// while the view shows, and statistics cards that read "Unavailable" when
// their call failed until a refresh brings them back.
import { expect, openPage, signIn, test } from "./webshell.mjs";

function ipcCalls(page, method) {
  const calls = [];
  page.on("request", (request) => {
    if (request.method() !== "POST" || !request.url().endsWith("/_halvo/ipc")) return;
    if (JSON.parse(request.postData() ?? "{}").method === method) calls.push(Date.now());
  });
  return calls;
}

test("server and statistics cards, Unavailable after a failure, Offline when the server stops, polled only while shown", async ({ page, launcher, dev }) => {
  test.setTimeout(60_000);
  await dev.control("POST", "/_dev/staff/reset");
  await dev.control("POST", "/_dev/faults", { path: "/api/launcher/admin-stats", status: 503, envelope: { error: "unavailable", message: "stats are resting" } });
  const stateCalls = ipcCalls(page, "GetServerState");
  await openPage(page, launcher);
  await signIn(page, "staff@halvo.test", "staff-password");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  await page.locator('.sidebar [data-view="admin"]').click();
  const view = page.locator('.view.active[data-view="admin"]');

  await expect(view.locator("#adminServerState")).toHaveText("Online");
  await expect(view.locator("#adminPlayers")).toHaveText("5");
  // The seed server started 49 h 12 min before the service's first answer.
  await expect(view.locator("#adminUptime")).toHaveText(/^2d 1h$/);
  await expect(view.locator("#adminFetched")).toHaveText(/^Measured at \d\d:\d\d:\d\d UTC$/);
  await expect(view.locator(".admin-card[data-card] .admin-unavailable")).toHaveText(["Unavailable", "Unavailable", "Unavailable", "Unavailable"]);
  await expect(view.locator("#adminStatus")).not.toBeEmpty();

  await view.getByRole("button", { name: "Refresh" }).click();
  const versions = view.locator('[data-card="versions"]');
  await expect(versions).toContainText("317.4.2");
  await expect(versions).toContainText("1.9.0");
  await expect(versions).toContainText("2.4.0");
  await expect(view.locator('[data-card="moderation"]')).toContainText("Active bans4");
  await expect(view.locator('[data-card="diagnostics"]')).toContainText("Diagnostic bundles this week3");
  await expect(view.locator("#adminStatus")).toBeEmpty();

  // The server stops: the next poll says so.
  await dev.control("POST", "/_dev/staff/server", { game_server_up: false });
  await expect(view.locator("#adminServerState")).toHaveText("Offline", { timeout: 7000 });
  await expect(view.locator("#adminUptime")).toHaveText("—");

  // A failed state read: Unavailable, with the text that came.
  await dev.control("POST", "/_dev/faults", { path: "/api/launcher/server-state", status: 503, envelope: { error: "unavailable", message: "state is resting" } });
  await expect(view.locator("#adminServerState")).toHaveText("Unavailable", { timeout: 7000 });
  await expect(view.locator("#adminPlayers")).toHaveText("Unavailable");

  // Another view: no more reads until the view shows again.
  await page.locator('.sidebar [data-view="home"]').click();
  const left = stateCalls.length;
  await page.waitForTimeout(6000);
  expect(stateCalls.length).toBe(left);
  await page.locator('.sidebar [data-view="admin"]').click();
  await expect.poll(() => stateCalls.length).toBeGreaterThan(left);
  await expect(view.locator("#adminServerState")).toHaveText("Offline");
});
