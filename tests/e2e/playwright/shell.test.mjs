import { expect, test } from "./webshell.mjs";

test("the page waits for the bridge, shows the version and goes on without a service", async ({ page, webshell }) => {
  await page.goto(webshell.url);
  await expect(page.locator(".titlebar [data-version-text]")).toHaveText("v3.10");
  // The update check cannot reach a service: start-up goes on to sign-in.
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  await expect(page.locator("body")).toHaveAttribute("data-ready", "true");
  await expect(page.locator("#loginPane [data-version-text]")).toHaveText("v3.10");
});

test("the close button asks RequestClose and quits only when told to", async ({ page, webshell }) => {
  await page.goto(webshell.url);
  await expect(page.locator("body")).toHaveAttribute("data-ready", "true");

  await page.getByRole("button", { name: "Close" }).click();
  await expect.poll(async () => (await webshell.record()).map((op) => op.op)).toContain("quit");

  // With the close action "tray" the same button hides the window instead.
  const saved = await webshell.call("SaveSettings", [{ close_action: "tray" }]);
  expect(saved.body.result.close_action).toBe("tray");
  await webshell.setAnswers({});
  await page.getByRole("button", { name: "Close" }).click();
  await expect.poll(async () => (await webshell.record()).map((op) => op.op)).toEqual(["hide"]);
});

test("title bar buttons drive the window", async ({ page, webshell }) => {
  await page.goto(webshell.url);
  await expect(page.locator("body")).toHaveAttribute("data-ready", "true");
  await webshell.setAnswers({});
  await page.getByRole("button", { name: "Minimise" }).click();
  await page.getByRole("button", { name: "Maximise" }).click();
  await page.locator("#titlebar").dblclick({ position: { x: 400, y: 18 } });
  await expect
    .poll(async () => (await webshell.record()).map((op) => op.op))
    .toEqual(["minimise", "toggleMaximise", "toggleMaximise"]);
});

test("calls reject with the backend's text and events reach the page", async ({ page, webshell }) => {
  await page.goto(webshell.url);
  await expect(page.locator("body")).toHaveAttribute("data-ready", "true");

  const outcome = await page.evaluate(async () => {
    const runtime = await import("/js/runtime.js");
    const seen = new Promise((resolve) => runtime.on("deep-link:ready", (payload) => resolve(payload)));
    const results = {};
    try {
      await runtime.call("NoSuchMethod");
    } catch (error) {
      results.unknown = error.message;
    }
    try {
      await runtime.call("SetLastTab", 42);
    } catch (error) {
      results.wrongType = error.message;
    }
    results.version = await runtime.App.Version();
    await fetch("/_halvo/test/emit", {
      method: "POST",
      headers: { "X-Halvo-Key": new URLSearchParams(location.search).get("key") },
      body: JSON.stringify({ name: "deep-link:ready", payload: { probe: 1 } }),
    });
    results.event = await seen;
    return results;
  });
  expect(outcome).toEqual({
    unknown: "unknown method NoSuchMethod",
    wrongType: "SetLastTab: argument 1 must be a string",
    version: "3.10",
    event: { probe: 1 },
  });
});

test("only the page's key can call the backend", async ({ webshell }) => {
  const wrong = await webshell.call("Version", [], "0".repeat(64));
  expect(wrong).toEqual({ status: 403, body: { error: "forbidden" } });
  const right = await webshell.call("Version");
  expect(right).toEqual({ status: 200, body: { result: "3.10" } });

  // A page of another origin cannot use the key either.
  const foreign = await fetch(`${webshell.origin}/_halvo/ipc`, {
    method: "POST",
    headers: { "X-Halvo-Key": webshell.key, Origin: "http://evil.example" },
    body: JSON.stringify({ method: "Version", args: [] }),
  });
  expect(foreign.status).toBe(403);
});

test("every response carries the isolation headers", async ({ webshell }) => {
  for (const path of ["/", "/js/runtime.js", "/_halvo/anything"]) {
    const response = await fetch(`${webshell.origin}${path}`);
    expect(response.headers.get("cross-origin-opener-policy")).toBe("same-origin");
    expect(response.headers.get("cross-origin-embedder-policy")).toBe("require-corp");
    expect(response.headers.get("permissions-policy")).toMatch(/^cross-origin-isolated=\(self "https:\/\/.+"\)$/);
  }
  const missing = await fetch(`${webshell.origin}/_halvo/anything`);
  expect(missing.status).toBe(404);
  expect(await missing.text()).toBe("404 page not found");
});
