// How the page loads: the sign-in pane fetches nothing of the dashboard, and a
// view's partial, style sheet and module arrive on its first show, with a
// loading state, and a clear error with a retry when they cannot be loaded.
import { expect, openPage, test } from "./webshell.mjs";

/** Paths of the page's own files the page requests from now on. */
function recordFiles(page, origin) {
  const files = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.origin === origin && !url.pathname.startsWith("/_halvo/")) files.push(url.pathname);
  });
  return files;
}

test("the sign-in pane fetches only what it shows", async ({ page, webshell }) => {
  const files = recordFiles(page, webshell.origin);
  await openPage(page, webshell);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  await expect(page.locator("#loginTitle")).toHaveText("Sign in");

  const partials = files.filter((path) => path.startsWith("/views/"));
  expect(partials.sort()).toEqual(["/views/_login.html", "/views/_titlebar.html", "/views/_updating.html"]);
  const sheets = files.filter((path) => path.endsWith(".css"));
  expect(sheets.sort()).toEqual(["/css/app.css", "/css/appearance.css", "/css/fonts.css", "/css/login.css"]);
  for (const module of ["home", "news", "account", "support", "support_tickets", "logs", "map", "settings", "sidebar", "qr"]) {
    expect(files).not.toContain(`/js/${module}.js`);
  }
  await expect(page.locator("#main > *")).toHaveCount(0);
  await expect(page.locator(".sidebar")).toHaveCount(0);
});

test("a view loads on first show, says so while it loads, and offers a retry when it fails", async ({ page, launcher }) => {
  const login = await launcher.call("Login", ["player@halvo.test", "player-password", "", true]);
  expect(login.body.result?.success).toBe(true);
  const files = recordFiles(page, launcher.origin);
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  await expect(page.locator('.view.active[data-view="home"] #playButton')).toBeVisible();
  // Only the home view is built; news has fetched nothing yet.
  await expect(page.locator("#main > .view")).toHaveCount(1);
  expect(files.filter((path) => /news/.test(path))).toEqual([]);

  await page.route("**/views/news.html", (route) => route.fulfill({ status: 500, body: "broken" }));
  await page.locator('.sidebar [data-view="news"]').click();
  const news = page.locator('.view.active[data-view="news"]');
  await expect(news.getByRole("alert")).toContainText("This page could not be loaded.");
  await expect(news.locator(".view-failed-detail")).toHaveText("views/news.html: 500");
  await page.unroute("**/views/news.html");

  // The retry shows the loading state until the partial arrives.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/views/news.html", async (route) => {
    await held;
    await route.continue();
  });
  await news.getByRole("button", { name: "Try again" }).click();
  await expect(news.getByRole("status")).toHaveText("Loading…");
  await expect(news).toHaveAttribute("aria-busy", "true");
  release();
  await expect(page.locator("#newsList")).toBeVisible();
  await expect(page.locator('.view[data-view="news"]')).not.toHaveAttribute("aria-busy", /.*/);
  await expect(page.locator("#newsList .news-card, #newsList .news-message").first()).toBeVisible();

  // Shown again, nothing is fetched twice.
  await page.locator('.sidebar [data-view="home"]').click();
  await page.locator('.sidebar [data-view="news"]').click();
  await expect(page.locator('.view.active[data-view="news"]')).toBeVisible();
  expect(files.filter((path) => path === "/css/news.css")).toHaveLength(1);
  expect(files.filter((path) => path === "/js/views/news.js")).toHaveLength(1);
  await expect(page.locator('.view[data-view="news"]')).toHaveCount(1);
});
