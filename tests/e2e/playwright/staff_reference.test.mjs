// The Kort World import of the model view through the dev service: a
// verified import is published as a new model; an identical replacement
// cannot be published; an account without the deploy permission is told
// the import did not pass.
import { expect, openView, test } from "./webshell.mjs";

const app = (page, method, ...args) => page.evaluate(([method, args]) => import("/js/shell/runtime.js").then(({ App }) => App[method](...args)), [method, args]);

async function openKort(page, launcher, email, password) {
  const view = await openView(page, launcher, email, password, "model");
  await view.getByRole("tab", { name: "Kort World import" }).click();
  await expect(view.locator("#kortList .staff-list-row").first()).toBeVisible();
  await expect(view.locator("#kortFetched")).toContainText("Reference cache fetched");
  return view;
}

test("a reference model is previewed and imported as a new model", async ({ page, launcher }) => {
  const view = await openKort(page, launcher, "deploy@halvo.test", "deploy-password");
  const before = await app(page, "CacheListModels", "", 1, 1);
  await view.locator("#kortList .staff-list-row").first().click();
  await expect(view.locator("#kortModels [data-model]").first()).toHaveAttribute("aria-pressed", "true");
  await expect(view.locator("#kortPublish")).toBeDisabled();
  await view.locator("#kortPreviewImport").click();
  await expect(view.locator("#kortStatus")).toHaveText("The import is verified. Publish writes it into the game's cache.");
  await expect(view.locator("#kortPlan")).toContainText("new model");
  await view.locator("#kortPublish").click();
  await expect(view.locator("#kortStatus")).toHaveText(/^Imported as model \d+\.$/);
  const after = await app(page, "CacheListModels", "", 1, 1);
  expect(after.total).toBe(before.total + 1);
});

test("replacing a model with the same geometry cannot be published; the current slot is shown beside", async ({ page, launcher }) => {
  const view = await openKort(page, launcher, "deploy@halvo.test", "deploy-password");
  const slot = (await app(page, "CacheListModels", "kort_import_0", 1, 10)).items[0].id;
  const objects = (await app(page, "CacheListReferenceObjects", "", 1, 500)).items;
  let objectId = null;
  for (const entry of objects) {
    const detail = await app(page, "CacheGetReferenceObject", entry.id);
    if (detail.fields.modelIds.includes(0)) {
      objectId = entry.id;
      break;
    }
  }
  expect(objectId).not.toBeNull();
  await view.locator("#kortList .staff-list-search").fill(String(objectId));
  await view.locator(`#kortList .staff-list-row[data-id="${objectId}"]`).click();
  await view.locator('#kortModels [data-model="0"]').click();
  await view.locator("#kortMode").selectOption("replace");
  await expect(view.locator("#kortPreviewImport")).toBeDisabled();
  await view.locator("#kortTarget").fill(String(slot));
  await view.locator("#kortPreviewImport").click();
  await expect(view.locator("#kortStatus")).toHaveText(`Model ${slot} already holds this geometry; there is nothing to publish.`);
  await expect(view.locator("#kortExistingFigure")).toBeVisible();
  await expect(view.locator("#kortPublish")).toBeDisabled();
});

test("without the deploy permission the import does not pass", async ({ page, launcher }) => {
  const view = await openKort(page, launcher, "data@halvo.test", "data-password");
  await view.locator("#kortList .staff-list-row").first().click();
  await view.locator("#kortPreviewImport").click();
  await expect(view.locator("#kortStatus")).toHaveText("Import validation did not pass.");
  await expect(view.locator("#kortPublish")).toBeDisabled();
});
