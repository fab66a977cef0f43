import { expect, openPage, test } from "./webshell.mjs";

// A 1×1 PNG: the service accepts screenshots by their first bytes.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

async function signedInPage(page, launcher, email = "player@halvo.test", password = "player-password") {
  const login = await launcher.call("Login", [email, password, "", true]);
  expect(login.body.result?.success, JSON.stringify(login.body)).toBe(true);
  await openPage(page, launcher);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
}

test("a player opens a ticket with a report and a screenshot, reads the staff reply, answers and closes it", async ({
  page,
  launcher,
  dev,
}) => {
  test.setTimeout(60_000);
  await signedInPage(page, launcher);
  await page.locator('.sidebar [data-view="support"]').click();
  await expect(page.locator("#supportTickets")).toContainText("No tickets yet");
  await expect(page.locator("#supportBadge")).toBeHidden();

  await page.locator("#supportCategory").selectOption("bug");
  await page.locator("#supportSubject").fill("Freeze <b>at</b> login");
  await page.locator("#supportMessage").fill("The screen stays black.\n<img src=x onerror=alert(1)>");
  await page.locator("#supportPreview").click();
  await expect(page.locator("#supportReport")).toHaveValue(/"request_id": "[0-9a-f-]{36}"/, { timeout: 20_000 });
  const preview = JSON.parse(await page.locator("#supportReport").inputValue());
  await page.locator("#supportFiles").setInputFiles({ name: "freeze.png", mimeType: "image/png", buffer: PNG });
  await expect(page.locator("#supportShots")).toContainText("freeze.png");
  await page.locator("#supportSubmit").click();

  // The new ticket opens, listed, with the screenshot attached.
  const row = page.locator(".support-ticket", { hasText: "Freeze <b>at</b> login" });
  await expect(row).toBeVisible();
  const reference = await row.getAttribute("data-ticket");
  expect(reference).toMatch(/^[A-Z0-9]{8,32}$/);
  await expect(page.locator("#supportThreadSubject")).toHaveText("Freeze <b>at</b> login");
  await expect(page.locator("#supportAttachments")).toContainText("screenshot.png");
  const first = page.locator(".support-message").first();
  await expect(first).toHaveClass(/mine/);
  await expect(first.locator(".support-message-body")).toHaveText("The screen stays black.\n<img src=x onerror=alert(1)>");
  await expect(page.locator(".view-support img[src=x]")).toHaveCount(0);

  // The report went out as previewed, with the player's fields merged in.
  const events = (await dev.control("GET", "/_dev/events")).events.filter((e) => e.kind === "support_report");
  expect(events).toHaveLength(1);
  expect(events[0].ticket).toBe(reference);
  expect(events[0].report).toMatchObject({
    request_id: preview.request_id,
    subject: "Freeze <b>at</b> login",
    category: "bug",
    note: "The screen stays black.\n<img src=x onerror=alert(1)>",
    launcher_version: "3.10",
  });

  // Staff answer; after a reload the badge and the list say so.
  await dev.control("POST", `/_dev/support/tickets/${reference}/staff-reply`, {
    body: "Hello! <script>window.pwned = 1</script> Please verify your files.",
  });
  await openPage(page, launcher);
  await expect(page.locator("#supportBadge")).toHaveText("1");
  await expect(page.locator('.view.active[data-view="support"]')).toBeVisible();
  await expect(page.locator(`.support-ticket[data-ticket="${reference}"]`)).toContainText("1 new");
  await page.locator(`.support-ticket[data-ticket="${reference}"]`).click();
  const staff = page.locator(".support-message.staff");
  await expect(staff).toHaveCount(1);
  await expect(staff.locator(".support-author")).toHaveText("Halvo Support");
  await expect(staff.locator(".support-message-body")).toHaveText(
    "Hello! <script>window.pwned = 1</script> Please verify your files.",
  );
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
  await expect(page.locator("#supportBadge")).toBeHidden();

  // The player answers, then closes and reopens the ticket.
  await page.locator("#supportReply").fill("Verified, still black.");
  await page.locator("#supportReplySend").click();
  await expect(page.locator(".support-message.mine")).toHaveCount(2);
  await expect(page.locator(".support-message.mine").last()).toContainText("Verified, still black.");
  await expect(page.locator("#supportReply")).toHaveValue("");

  await page.locator("#supportThreadToggle").click();
  await expect(page.locator("#supportThreadStatus")).toHaveText("Closed");
  await expect(page.locator("#supportReply")).toBeDisabled();
  await expect(page.locator(`.support-ticket[data-ticket="${reference}"] .pill`)).toHaveText("Closed");
  await page.locator("#supportThreadToggle").click();
  await expect(page.locator("#supportThreadStatus")).toHaveText("Open");
  await expect(page.locator("#supportReply")).toBeEnabled();
});

test("the form refuses what the service would refuse, before anything is sent", async ({ page, launcher, dev }) => {
  await signedInPage(page, launcher);
  await page.locator('.sidebar [data-view="support"]').click();
  await page.locator("#supportIncludeDiagnostics").uncheck();

  await page.locator("#supportSubmit").click();
  await expect(page.locator("#supportFormError")).toHaveText("Enter a subject.");

  await page.locator("#supportFiles").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hi") });
  await expect(page.locator("#supportFormError")).toHaveText("notes.txt is not a PNG, JPEG or WebP image.");
  const six = Array.from({ length: 6 }, (_, i) => ({ name: `s${i}.png`, mimeType: "image/png", buffer: PNG }));
  await page.locator("#supportFiles").setInputFiles(six);
  await expect(page.locator("#supportFormError")).toHaveText("Attach at most five screenshots.");
  await expect(page.locator("#supportShots li")).toHaveCount(5);

  // Without the report the ticket still carries a request id, subject, category and note only.
  await page.locator("#supportShots [data-remove-shot]").first().click();
  await expect(page.locator("#supportShots li")).toHaveCount(4);
  await page.locator("#supportSubject").fill("Shop");
  await page.locator("#supportMessage").fill("Wrong price.");
  await page.locator("#supportSubmit").click();
  await expect(page.locator("#supportAttachments li")).toHaveCount(4);
  const report = (await dev.control("GET", "/_dev/events")).events.find((e) => e.kind === "support_report").report;
  expect(Object.keys(report).sort()).toEqual(["category", "note", "request_id", "subject"]);
  expect(report.request_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test("prose fields get smart punctuation only while the appearance setting is on", async ({ page, launcher }) => {
  await signedInPage(page, launcher);
  await page.locator('.sidebar [data-view="support"]').click();
  const message = page.locator("#supportMessage");
  await message.pressSequentially('say "hi" -- ok...');
  await expect(message).toHaveValue('say "hi" -- ok...');

  await page.evaluate(async () => {
    const appearance = await import("/js/views/appearance.js");
    appearance.initializeAppearance({ appearance: { smart_punctuation: true } });
  });
  await message.fill("");
  await message.pressSequentially('say "hi" -- ok...');
  await expect(message).toHaveValue("say “hi” — ok…");
  await page.locator("#supportSubject").pressSequentially("it's a->b");
  await expect(page.locator("#supportSubject")).toHaveValue("it’s a→b");
});
