// The object and model views as staff use them, through the dev service:
// browse and search, edit an object's TOML and save it (size and SHA-256
// shown), the models drawn beside it, the deploy gates with publishing
// refused unless safe, and none of it loaded before the view is shown.
import { createHash } from "node:crypto";
import { expect, openPage, signIn, test } from "./webshell.mjs";

function recordFiles(page, origin) {
  const files = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.origin === origin && !url.pathname.startsWith("/_halvo/")) files.push(url.pathname);
  });
  return files;
}

const isStaffFile = (path) => path.startsWith("/js/staff/") || path.startsWith("/js/model/") || path.startsWith("/js/vendor/three/") || path === "/css/staff.css";

async function openAs(page, launcher, email, password) {
  await openPage(page, launcher);
  await signIn(page, email, password);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
}

// Counts the pixels of the preview as shown on screen that differ from its
// background (the top-left corner). Read from a screenshot: the WebGL canvas
// keeps no drawing buffer between frames.
async function drawnPixels(page, selector) {
  const shot = await page.locator(`${selector} canvas`).screenshot();
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const copy = document.createElement("canvas");
    copy.width = image.width;
    copy.height = image.height;
    const context = copy.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
    const [r, g, b] = pixels;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) > 24) count++;
    }
    return count;
  }, shot.toString("base64"));
}

test("a player sees no game-data entry and loads no staff code", async ({ page, launcher }) => {
  const files = recordFiles(page, launcher.origin);
  await openAs(page, launcher, "player@halvo.test", "player-password");
  await expect(page.locator('.view.active[data-view="home"] #playButton')).toBeVisible();
  for (const view of ["cache", "sprite-group", "model", "object", "anim", "texture", "interface"]) {
    await expect(page.locator(`.sidebar [data-view="${view}"]`)).toBeHidden();
  }
  expect(files.filter(isStaffFile)).toEqual([]);
});

test("objects: search, page, edit and save with size and SHA-256, models drawn, deploy refused without the permission", async ({ page, launcher }) => {
  const files = recordFiles(page, launcher.origin);
  await openAs(page, launcher, "data@halvo.test", "data-password");
  await expect(page.locator('.sidebar [data-view="object"]')).toBeVisible();
  expect(files.filter(isStaffFile)).toEqual([]);

  await page.locator('.sidebar [data-view="object"]').click();
  const view = page.locator('.view.active[data-view="object"]');
  const rows = view.locator(".staff-list-row");
  await expect(rows.first()).toBeVisible();
  expect(files).toContain("/css/staff.css");
  expect(files).toContain("/js/staff/object.js");

  // Search narrows the list; the status names the matches.
  const firstName = await rows.nth(4).locator(".staff-row-name").textContent();
  await view.locator(".staff-list-search").fill(firstName);
  await expect
    .poll(async () => (await rows.locator(".staff-row-name").allTextContents()).every((name) => name.toLowerCase().includes(firstName.toLowerCase())))
    .toBe(true);
  await expect(view.locator(".staff-list-status")).toHaveText(/ of /);
  await view.locator(".staff-list-search").fill("");
  await expect(view.locator(".staff-list-status")).toContainText(/^1–/);

  // Object 0 has a centrepiece model among others.
  await view.locator('.staff-list-row[data-id="0"]').click();
  const toml = view.locator(".staff-record-toml");
  await expect(toml).toHaveValue(/name = /);
  await expect(view.locator(".staff-fields")).toContainText("modelIds");
  await expect(view.locator("#objectPreview")).toHaveAttribute("data-state", "drawn");
  expect(await drawnPixels(page, "#objectPreview")).toBeGreaterThan(200);

  // An edit marks the editor dirty; opening another object asks first.
  const edited = (await toml.inputValue()).replace(/^sizeX = \d+$/m, "sizeX = 3");
  await toml.fill(edited);
  await expect(view.locator(".staff-record-dirty")).toBeVisible();
  await view.locator('.staff-list-row[data-id="1"]').click();
  await expect(view.locator(".staff-record-guard")).toContainText("You have unsaved changes to object 0.");
  await view.getByRole("button", { name: "Keep editing" }).click();
  await expect(toml).toHaveValue(edited);
  await expect(view.locator('.staff-list-row[data-id="0"]')).toHaveClass(/active/);

  await view.getByRole("button", { name: "Save" }).click();
  await expect(view.locator(".staff-record-status")).toHaveText("Saved object 0 to staging.");
  const stored = await toml.inputValue();
  await expect(view.locator(".staff-record-sha")).toHaveText(/^[0-9a-f]{64}$/);
  await expect(view.locator(".staff-record-size")).toHaveText(/^\d[\d,]* bytes$/);
  await expect(view.locator(".staff-fields")).toContainText("sizeX");
  await expect(view.locator(".staff-record-dirty")).toBeHidden();
  // The service stores its own rendering of the text; the digest is of that.
  const detail = await page.evaluate(() => import("/js/shell/runtime.js").then(({ App }) => App.CacheGetLoc(0)));
  expect(stored).toContain("sizeX = 3");
  await expect(view.locator(".staff-record-sha")).toHaveText(createHash("sha256").update(detail.toml).digest("hex"));

  // A text the service refuses shows its message as it came.
  await toml.fill("name = [");
  await view.getByRole("button", { name: "Save" }).click();
  await expect(view.locator(".staff-record-status")).toHaveClass(/error-line/);
  await expect(view.locator(".staff-record-status")).toContainText("Invalid TOML");

  // Deploy: the gates are listed; this account may not publish.
  await toml.fill(stored);
  await view.getByRole("button", { name: "Preview deploy" }).click();
  await expect(view.locator(".staff-gate")).toHaveCount(4);
  await expect(view.locator('.staff-gate[data-gate="rebuild_faithful"]')).toBeVisible();
  await expect(view.locator(".staff-deploy-status")).toContainText("Publishing is not allowed");
  await expect(view.locator(".staff-deploy-status")).toContainText("game.cache-deploy");
  await expect(view.getByRole("button", { name: "Publish" })).toBeDisabled();
});

test("objects: a deploy holder previews, publishes, and the object is then live", async ({ page, launcher }) => {
  await openAs(page, launcher, "deploy@halvo.test", "deploy-password");
  await page.locator('.sidebar [data-view="object"]').click();
  const view = page.locator('.view.active[data-view="object"]');
  await view.locator('.staff-list-row[data-id="2"]').click();
  const toml = view.locator(".staff-record-toml");
  await expect(toml).toHaveValue(/name = /);

  // Unchanged: nothing to deploy.
  await view.getByRole("button", { name: "Preview deploy" }).click();
  await expect(view.locator(".staff-deploy-status")).toHaveText("Already live: nothing is waiting to be deployed.");
  await expect(view.getByRole("button", { name: "Publish" })).toBeDisabled();

  await toml.fill((await toml.inputValue()).replace(/^solid = (true|false)$/m, (_, v) => `solid = ${v === "true" ? "false" : "true"}`));
  await view.getByRole("button", { name: "Save" }).click();
  await expect(view.locator(".staff-record-status")).toHaveText("Saved object 2 to staging.");
  // Saving asks for a new preview.
  await expect(view.locator(".staff-gate")).toHaveCount(0);
  await view.getByRole("button", { name: "Preview deploy" }).click();
  await expect(view.locator(".staff-deploy-status")).toHaveText("Every gate passed. Publishing writes the archive live.");
  await expect(view.locator(".staff-gate.failed")).toHaveCount(0);
  await view.getByRole("button", { name: "Publish" }).click();
  await expect(view.locator(".staff-deploy-status")).toHaveText(/^Published in \d+ ms\.$/);
  await expect(view.getByRole("button", { name: "Publish" })).toBeDisabled();

  await view.getByRole("button", { name: "Preview deploy" }).click();
  await expect(view.locator(".staff-deploy-status")).toHaveText("Already live: nothing is waiting to be deployed.");
});

test("models: the header decoded beside a drawn preview; a broken file says so", async ({ page, launcher }) => {
  await openAs(page, launcher, "data@halvo.test", "data-password");
  await page.locator('.sidebar [data-view="model"]').click();
  const view = page.locator('.view.active[data-view="model"]');
  await view.locator('.staff-list-row[data-id="0"]').click();
  await expect(view.locator("#modelHeader")).toContainText("Vertices");
  await expect(view.locator("#modelHeader")).toContainText(/Size\s*[\d,]+ bytes/);
  await expect(view.locator("#modelPreview")).toHaveAttribute("data-state", "drawn");
  expect(await drawnPixels(page, "#modelPreview")).toBeGreaterThan(200);

  await view.locator(".staff-list-search").fill("truncated");
  await view.locator(".staff-list-row", { hasText: "truncated" }).click();
  await expect(view.locator("#modelPreview")).toHaveAttribute("data-state", "failed");
  await expect(view.locator("#modelTitle")).toContainText("truncated");
});

test("a row chosen while a search reply redraws the list stays marked", async ({ page, launcher }) => {
  await openAs(page, launcher, "data@halvo.test", "data-password");
  await page.locator('.sidebar [data-view="object"]').click();
  const view = page.locator('.view.active[data-view="object"]');
  const rows = view.locator(".staff-list-row");
  await expect(rows.nth(2)).toBeVisible();
  const id = await rows.nth(2).getAttribute("data-id");

  // The object's record is slow to come; the list is searched again meanwhile.
  let listed = 0;
  await page.route("**/_halvo/ipc", async (route) => {
    const method = route.request().postDataJSON()?.method;
    if (method === "CacheListLocs") listed++;
    if (method === "CacheGetLoc") await new Promise((resolve) => setTimeout(resolve, 1500));
    await route.continue();
  });
  await rows.nth(2).click();
  await view.locator(".staff-list-search").fill(" ");
  await expect.poll(() => listed).toBeGreaterThan(0);
  await expect(view.locator(`.staff-list-row[data-id="${id}"]`)).toHaveClass(/active/, { timeout: 5000 });
  await expect(view.locator(".staff-list-row.active")).toHaveCount(1);
});
