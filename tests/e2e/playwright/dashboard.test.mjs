// The page's shell against the dev service: start-up, panes, the sidebar's
// permission gating, view loaders and the page-wide reactions to events.
import { expect, openPage, test } from "./webshell.mjs";

const STAFF_SECTIONS = ["Staff", "Game Data Tools"];

async function signInThroughBackend(launcher, email, password) {
  const { body } = await launcher.call("Login", [email, password, "", true]);
  expect(body.result?.success, JSON.stringify(body)).toBe(true);
  return body.result.user;
}

/** Names of the sidebar entries a player can see. */
async function visibleSidebar(page) {
  return page
    .locator(".sidebar .nav-item:visible .nav-label, .sidebar .nav-group:visible")
    .evaluateAll((elements) => elements.map((element) => element.textContent.trim()));
}

/** Bridge calls the page makes, by method name, from now on. */
function recordCalls(page) {
  const calls = [];
  page.on("request", (request) => {
    if (request.method() !== "POST" || !request.url().endsWith("/_halvo/ipc")) return;
    try {
      calls.push(JSON.parse(request.postData() ?? "{}").method);
    } catch {
      // Not a bridge call.
    }
  });
  return calls;
}

test("maintenance at start-up keeps the page on the updating pane", async ({ page, dev, launcher }) => {
  await dev.control("POST", "/_dev/launcher", { maintenance: true, maintenance_message: "Back at 18:00 UTC." });
  await openPage(page, launcher);
  await expect(page.locator("#updatingTitle")).toHaveText("Server maintenance");
  await expect(page.locator("#updatingDetail")).toHaveText("Back at 18:00 UTC.");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "updating");
  // The rest of the page is never built in this run.
  await expect(page.locator("#loginPane")).toHaveCount(0);
});

test("an announced launcher update runs before sign-in and shows the versions", async ({ page, dev, launcher }) => {
  await dev.control("POST", "/_dev/launcher", { launcher_version: "3.11" });
  const titles = [];
  await page.exposeFunction("recordTitle", (text) => titles.push(text));
  await page.addInitScript(() => {
    new MutationObserver(() => {
      const title = document.getElementById("updatingTitle");
      const detail = document.getElementById("updatingDetail");
      if (title) window.recordTitle(`${title.textContent} | ${detail?.textContent ?? ""}`);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  expect(titles).toContain("Updating launcher… | v3.10 → v3.11");
  // The title bar's button knows about the update too.
  await page.locator("#titlebarUpdate").click();
  await expect(page.locator(".titlebar [data-version-text]")).toHaveText("v3.10 → v3.11");
});

test("a player sees the player entries only; staff see their tools", async ({ page, dev, launcher }) => {
  await signInThroughBackend(launcher, "player@halvo.test", "player-password");
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  expect(await visibleSidebar(page)).toEqual(["Home", "News", "Account", "Support", "Settings", "Log out"]);

  // Drop management alone opens the game-data heading, the NPC folder and
  // the drop editor, and nothing else.
  await dev.control("POST", "/_dev/account", { email: "player@halvo.test", permissions: ["game.drops.manage"] });
  await page.reload();
  await page.locator("body[data-pane=dashboard]").waitFor();
  expect(await visibleSidebar(page)).toEqual([
    "Home", "News", "Account", "Support", "Game Data Tools", "NPC Data", "Drop Editor", "Settings", "Log out",
  ]);
  await page.getByRole("button", { name: "Drop Editor" }).click();
  await expect(page.locator('.view.active[data-view="npc-drops"]')).toBeVisible();
  await expect(page.locator('.view.active[data-view="npc-drops"] .staff-list-row').first()).toBeVisible();
});

test("staff see every section; the map editors report what happened", async ({ page, launcher }) => {
  await signInThroughBackend(launcher, "staff@halvo.test", "staff-password");
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  const visible = await visibleSidebar(page);
  for (const name of [...STAFF_SECTIONS, "Music", "Admin", "Logs", "Server", "Stores", "Drop Editor", "World Map (Client)"]) {
    expect(visible).toContain(name);
  }
  await page.getByRole("button", { name: "Halvo Map Editor (2D)" }).click();
  // No editor folder is remembered, so the folder dialog opens; the shell's
  // scripted dialog is cancelled, nothing starts and the status line clears.
  await expect
    .poll(async () => (await launcher.record()).filter((op) => op.op === "chooseFolderDialog").map((op) => op.title))
    .toEqual(["Choose the extracted editor folder containing lib"]);
  await expect(page.locator("#mapEditorStatus")).toHaveText("");
  await expect(page.getByRole("button", { name: "Halvo Map Editor (2D)" })).toBeEnabled();
});

test("the last tab opens after sign-in; loaders run once, account on every show", async ({ page, launcher }) => {
  await signInThroughBackend(launcher, "player@halvo.test", "player-password");
  await launcher.call("SetLastTab", ["settings"]);
  const calls = recordCalls(page);
  await openPage(page, launcher);
  await expect(page.locator('.view.active[data-view="settings"]')).toBeVisible();
  await expect(page.locator('.sidebar-footer [data-view="settings"]')).toHaveAttribute("aria-current", "page");

  const count = (method) => calls.filter((name) => name === method).length;
  // The News badge asks once at start-up; that is not the view's loader.
  await expect.poll(() => count("GetNews")).toBe(1);
  const before = { news: count("GetNews"), account: count("GetAccount") };
  for (let i = 0; i < 2; i++) {
    await page.locator('.sidebar [data-view="news"]').click();
    await page.locator('.sidebar [data-view="account"]').click();
  }
  await expect.poll(() => count("GetAccount") - before.account).toBe(2);
  expect(count("GetNews") - before.news).toBe(1);
  // The last SetLastTab may still be on its way.
  await expect.poll(async () => (await launcher.call("LastTab")).body?.result).toBe("account");
});

test("auth:required returns to sign-in once, with the e-mail address kept", async ({ page, launcher }) => {
  await signInThroughBackend(launcher, "player@halvo.test", "player-password");
  const calls = recordCalls(page);
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");

  await launcher.emit("auth:required", {});
  await launcher.emit("auth:required", {});
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  await expect(page.locator("#loginEmail")).toHaveValue("player@halvo.test");
  await expect(page.locator(".sidebar [data-requires-permission]:not(.hide)")).toHaveCount(0);
  await expect.poll(() => calls.filter((name) => name === "Logout").length).toBe(1);
});

test("a changed message of the day raises a toast; the first one does not", async ({ page, dev, launcher }) => {
  await dev.control("POST", "/_dev/launcher", { motd: "Double XP this weekend" });
  await signInThroughBackend(launcher, "player@halvo.test", "player-password");
  await openPage(page, launcher);
  await expect(page.locator("#motdText")).toHaveText("Double XP this weekend");
  await launcher.setAnswers({});

  await dev.control("POST", "/_dev/launcher", { motd: "<b>Servers</b> restart at 18:00" });
  await page.evaluate(async () => {
    const page = await import("/js/shell/page.js");
    const { App } = await import("/js/shell/runtime.js");
    page.applyLauncherStatus(await App.GetLauncherStatus());
  });
  await expect(page.locator("#motdText")).toHaveText("<b>Servers</b> restart at 18:00");
  const toasts = (await launcher.record()).filter((op) => op.op === "toast");
  expect(toasts).toEqual([expect.objectContaining({ title: "Halvo update", body: "<b>Servers</b> restart at 18:00" })]);
});

test("log out forgets the user and the loaded views", async ({ page, launcher }) => {
  await signInThroughBackend(launcher, "player@halvo.test", "player-password");
  await openPage(page, launcher);
  await page.getByRole("button", { name: "Log out" }).click();
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  // The page leaves the dashboard at once; Logout may still be forgetting the token.
  await expect
    .poll(async () => (await launcher.call("RevalidateStoredToken")).body.result?.success ?? false)
    .toBe(false);
});

test("the world map frame follows the map page's status messages", async ({ page, dev, launcher }) => {
  await signInThroughBackend(launcher, "staff@halvo.test", "staff-password");
  const response = await page.goto(launcher.url);
  // The page lets exactly the web site in use run cross-origin isolated.
  expect(response.headers()["permissions-policy"]).toBe(`cross-origin-isolated=(self "${dev.webBase}")`);
  await page.locator("body[data-ready=true]").waitFor();
  await page.getByRole("button", { name: "World Map (Client)" }).click();
  const frame = page.locator("iframe.map-frame");
  await expect(frame).toHaveAttribute("src", `${dev.webBase}/map`);
  await expect(frame).toHaveAttribute("sandbox", "allow-scripts allow-same-origin allow-pointer-lock");
  await expect(page.locator("#mapStatus")).toHaveText("Explore terrain, objects and NPCs", { timeout: 15_000 });
  await expect(page.locator("#mapStage")).toHaveAttribute("aria-busy", "false");
  await expect(page.locator("#mapNotice")).toBeHidden();

  // Messages from anywhere but the frame are ignored.
  await page.evaluate(() => window.postMessage({ type: "halvo:map-status", state: "error" }, "*"));
  await page.waitForTimeout(200);
  await expect(page.locator("#mapStatus")).toHaveText("Explore terrain, objects and NPCs");
});

test("Ctrl+Shift+I opens the inspector for developers only, asking the service each time", async ({ page, dev, launcher }) => {
  await signInThroughBackend(launcher, "staff@halvo.test", "staff-password");
  const calls = recordCalls(page);
  await openPage(page, launcher);
  await launcher.setAnswers({});
  const opened = async () => (await launcher.record()).filter((op) => op.op === "devtools").length;

  // With Alt held, or as a key repeat, nothing reaches the backend.
  await page.keyboard.press("Control+Shift+Alt+KeyI");
  await page.evaluate(() =>
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "I", code: "KeyI", ctrlKey: true, shiftKey: true, repeat: true })),
  );
  await page.keyboard.press("Control+Shift+KeyI");
  await expect.poll(opened).toBe(1);
  expect(calls.filter((name) => name === "OpenDeveloperTools")).toHaveLength(1);

  // The permission is withdrawn on the service: the next press is refused.
  const warnings = [];
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  await dev.control("POST", "/_dev/account", { email: "staff@halvo.test", permissions: ["game.devtools.viewer"] });
  await page.keyboard.press("Control+Shift+KeyI");
  await expect.poll(() => warnings.join("\n")).toContain("[devtools] unable to open inspector");
  expect(await opened()).toBe(1);
});

test("collapsed, every entry keeps its name and the folders stay reachable", async ({ page, launcher }) => {
  await signInThroughBackend(launcher, "staff@halvo.test", "staff-password");
  await openPage(page, launcher);
  await page.getByRole("button", { name: "Collapse sidebar" }).click();
  await expect(page.locator("#dashboard")).toHaveClass(/collapsed/);
  const sidebar = page.locator("#sidebar");
  for (const name of ["Home", "Account", "Server", "Drop Editor", "Halvo Map Editor (2D)"]) {
    await expect(sidebar.getByRole("button", { name, exact: true })).toBeVisible();
  }
  await expect(sidebar.getByRole("button", { name: "Home", exact: true })).toHaveAttribute("title", "Home");
  await sidebar.getByRole("button", { name: "Drop Editor", exact: true }).click();
  await expect(page.locator('.view[data-view="npc-drops"]')).toBeVisible();
  await page.getByRole("button", { name: "Collapse sidebar" }).click();
  await expect(sidebar.getByRole("button", { name: "Home", exact: true })).not.toHaveAttribute("title", /./);
});
