// A staff session of the full cache repack through halvo-webshell's bridge:
// a raw sprite folder imported through the scripted folder dialog, a build
// started and polled until it is complete, and the verified build saved
// through the scripted save dialog.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startStaffSession } from "./staff_session.mjs";

let session;
let work;
let bridge;
let control;

before(async () => {
  session = await startStaffSession("halvo-staff-repack-");
  ({ work, bridge, control } = session);
});

after(async () => {
  await session?.stop();
});

test("raw folder import, repack, poll and verified save", async () => {
  const raw = join(work, "raw");
  mkdirSync(join(raw, "groups"), { recursive: true });
  writeFileSync(join(raw, "groups", "5_0_0.toml"), "[group]\n");
  for (let i = 0; i < 3; i++) writeFileSync(join(raw, `5_0_0_frame${i}.png`), Buffer.from(`frame ${i}`));
  writeFileSync(join(raw, "notes.txt"), "ignored");
  await bridge.test("answers", { chooseFolder: [raw] });

  const imported = await bridge.ok("HalvoImportRawSpriteFolder");
  assert.equal(imported.files, 4);
  assert.equal(imported.ignored, 1);
  // Read now: scripting the save dialog below starts a new record.
  const folderDialogs = (await bridge.test("record")).filter((op) => op.op === "chooseFolderDialog");
  assert.deepEqual(folderDialogs, [{ op: "chooseFolderDialog", title: "Choose raw Sprites or sprite-groups folder" }]);
  const { imports } = await control("GET", "/_dev/staff/raw-imports");
  assert.deepEqual(
    imports.at(-1).files.map((f) => f.path),
    ["5_0_0_frame0.png", "5_0_0_frame1.png", "5_0_0_frame2.png", "groups/5_0_0.toml"],
  );

  const started = await bridge.ok("HalvoCacheRepackAction", "start", "", "{}");
  assert.match(started.id, /^[0-9a-f]{32}$/);
  const seen = [];
  let status;
  for (let i = 0; i < 10; i++) {
    status = await bridge.ok("HalvoCacheRepackAction", "status", started.id, "{}");
    if (seen.at(-1) !== status.status) seen.push(status.status);
    if (status.status === "complete") break;
  }
  assert.deepEqual(seen, ["queued", "running", "complete"]);
  assert.equal(status.verified, true);
  const list = await bridge.ok("HalvoCacheRepackAction", "list", "", "{}");
  assert.equal(list.jobs[0].id, started.id);
  assert.equal(list.raw_import.files, 4);

  const target = join(work, "saved", "cache.zip");
  mkdirSync(join(work, "saved"));
  await bridge.test("answers", { saveFile: [target] });
  assert.equal(await bridge.ok("HalvoSaveCacheRepack", started.id), target);
  const bytes = readFileSync(target);
  assert.equal(bytes.length, status.bytes);
  assert.equal(createHash("sha256").update(bytes).digest("hex"), status.sha256);
  assert.equal(bytes.subarray(0, 4).toString("latin1"), "PK\x03\x04");
  assert.deepEqual(readdirSync(join(work, "saved")), ["cache.zip"]);

  const dialogs = (await bridge.test("record")).filter((op) => op.op === "saveFileDialog");
  assert.deepEqual(dialogs, [
    {
      op: "saveFileDialog",
      title: "Save full Halvo cache build",
      default_filename: `halvo-cache-${started.id}.zip`,
      filters: [{ name: "Cache build ZIP", pattern: "*.zip" }],
    },
  ]);

  assert.deepEqual(await bridge.call("HalvoCacheRepackAction", "status", "../etc", "{}"), {
    error: "invalid cache build identifier",
  });
});
