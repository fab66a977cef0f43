import { expect, openPage, test } from "./webshell.mjs";
test("smoke", async ({ page, launcher }) => {
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "login");
  console.log("errors", errors);
  await page.screenshot({ path: "/tmp/pw/login.png" });
});
