// The interface view through the dev service: the layout preview with media
// sprites and the player's avatar, a JSON edit saved with its size and
// SHA-256, and the deploy that publishes exactly the verified plan.
import { expect, openView, test } from "./webshell.mjs";

async function openInterfaces(page, launcher, email, password) {
  const view = await openView(page, launcher, email, password, "interface");
  await expect(view.locator(".staff-list-row").first()).toBeVisible();
  return view;
}

test("a top-level interface previews its children with media sprites; a JSON edit is saved, deployed and published", async ({ page, launcher }) => {
  const view = await openInterfaces(page, launcher, "deploy@halvo.test", "deploy-password");
  const row = view.locator(".staff-list-row").first();
  const id = Number(await row.getAttribute("data-id"));
  await row.click();
  const text = view.locator(".staff-record-toml");
  await expect(text).toHaveValue(/"label"/);
  await expect(view.locator("#interfaceStage")).toHaveAttribute("data-state", "drawn");
  expect(await view.locator("#interfaceStage .interface-box").count()).toBeGreaterThan(1);
  await expect(view.locator("#interfaceStage img[data-sprite]").first()).toHaveAttribute("src", /^data:image\/png;base64,/);

  // A text that is not JSON: the service's message, as it came.
  const original = await text.inputValue();
  await text.fill("{ not json");
  await view.getByRole("button", { name: "Save" }).click();
  await expect(view.locator(".staff-record-status")).toHaveText("The interface definition is not valid JSON.");

  const def = JSON.parse(original);
  def.label = `${def.label} <b>edited</b>`;
  await text.fill(JSON.stringify(def, null, 2));
  await view.getByRole("button", { name: "Save" }).click();
  await expect(view.locator(".staff-record-status")).toHaveText(`Saved interface ${id} to staging.`);
  await expect(view.locator(".staff-record-sha")).toHaveText(/^[0-9a-f]{64}$/);
  // Service text is shown as text, never as markup.
  await expect(view.locator(".staff-fields")).toContainText("<b>edited</b>");
  await expect(view.locator(".staff-fields b")).toHaveCount(0);

  await view.getByRole("button", { name: "Preview deploy" }).click();
  await expect(view.locator(".staff-gate")).toHaveCount(5);
  await expect(view.locator(".staff-deploy-status")).toHaveText("Every gate passed. Publishing writes the archive live.");
  await view.getByRole("button", { name: "Publish" }).click();
  await expect(view.locator(".staff-deploy-status")).toHaveText(/^Published in \d+ ms\.$/);
});

test("a component with the player's model asks for the signed-in player's avatar", async ({ page, launcher }) => {
  const view = await openInterfaces(page, launcher, "data@halvo.test", "data-password");
  await view.locator("#interfaceTopLevel").uncheck();
  await view.locator(".staff-list-search").fill("player");
  const row = view.locator(".staff-list-row", { hasText: "player" }).first();
  await expect(row).toBeVisible();
  // Its parent holds it as a child: open the parent through the service's record.
  const childId = Number(await row.getAttribute("data-id"));
  const parent = await page.evaluate((id) => import("/js/shell/runtime.js").then(({ App }) => App.CacheGetInterface(id)).then((d) => d.def.parent), childId);
  await view.locator(".staff-list-search").fill(String(parent));
  await view.locator(`.staff-list-row[data-id="${parent}"]`).click();
  await expect(view.locator("#interfaceStatus")).toHaveText("Player avatar of Dana");
  await expect(view.locator("#interfaceAvatar")).toBeVisible();
});
