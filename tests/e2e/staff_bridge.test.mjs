// A staff session through halvo-webshell's bridge, with no page: the calls
// the editors make, as the page makes them (POST /_halvo/ipc with the key),
// against the dev service over TLS.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startStaffSession } from "./staff_session.mjs";

let session;
let work;
let bridge;
let control;

before(async () => {
  session = await startStaffSession("halvo-staff-bridge-");
  ({ work, bridge, control } = session);
});

after(async () => {
  await session?.stop();
});

test("items: list, get, save, deploy preview and publish", async () => {
  const list = await bridge.ok("CacheListItems", "", 1, 200);
  assert.equal(list.total, 400);
  assert.equal(list.items.length, 200);
  const id = list.items[3].id;
  const item = await bridge.ok("CacheGetItem", id);
  assert.equal(item.id, id);
  const name = item.fields.name;
  const toml = item.toml.replace(name, `${name} (bridge)`);
  const saved = await bridge.ok("CacheSaveItem", id, toml);
  assert.equal(saved.id, id);
  assert.equal(saved.fields.name, `${name} (bridge)`);
  assert.match(saved.sha256, /^[0-9a-f]{64}$/);

  const preview = await bridge.ok("CacheDeployPreview", "item", [id]);
  assert.equal(preview.safe_to_publish, true, preview.publish_blocker);
  assert.equal(preview.pending_edits, 1);
  assert.deepEqual(preview.changed_ids, [id]);
  const published = await bridge.ok("CacheDeployPublish", "item", [id]);
  assert.equal(published.published, true);
  assert.equal(published.pending_edits, 0);

  const refused = await bridge.call("CacheDeployPublish", "item", []);
  assert.deepEqual(refused, { error: "no ids to publish" });
});

test("history: two pages of the log, then a revert", async () => {
  const first = await bridge.ok("CacheGetVcsLog", "", 30, "");
  assert.equal(first.entries.length, 30);
  assert.equal(first.has_more, true);
  assert.match(first.entries[0].subject, /^deploy\(item\)/, "the deploy above is the newest entry");
  const second = await bridge.ok("CacheGetVcsLog", "", 30, first.next_cursor);
  assert.ok(second.entries.length > 0);
  assert.notEqual(second.entries[0].sha, first.entries.at(-1).sha);

  const entry = [...first.entries, ...second.entries].find(
    (e) => e.revertable && e.file_count === 1 && e.files.length === 1 && !e.subject.startsWith("initial:"),
  );
  assert.ok(entry, "a revertable single-file entry");
  const reverted = await bridge.ok("CacheRevertFile", entry.sha, entry.files[0]);
  assert.equal(reverted.ok, true, reverted.error);
  const now = await bridge.ok("CacheGetVcsLog", entry.files[0], 1, "");
  assert.equal(now.head, reverted.head);
  assert.match(now.entries[0].subject, /^revert: /);
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG header of the given size (IHDR with its CRC), IDAT and IEND.
function png(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", ihdr), chunk("IDAT", Buffer.alloc(0)), chunk("IEND", Buffer.alloc(0))]);
}

test("texture export through the scripted save dialog", async () => {
  const target = join(work, "slot-7.png");
  const refusedTarget = join(work, "refused.png");
  await bridge.test("answers", { saveFile: [target, refusedTarget] });

  // Slot 7 holds a 128x128 image.
  const dataURL = await bridge.ok("CacheFetchTexturePng", 7, true);
  assert.match(dataURL, /^data:image\/png;base64,/);
  assert.equal(await bridge.ok("CacheExportTexture", 7, "png", dataURL), target);
  const written = readFileSync(target);
  assert.deepEqual(written, Buffer.from(dataURL.slice("data:image/png;base64,".length), "base64"));
  assert.equal(written.subarray(1, 4).toString("latin1"), "PNG");
  assert.equal(written.readUInt32BE(16), 128);
  assert.equal(written.readUInt32BE(20), 128);

  const wrongSize = `data:image/png;base64,${png(64, 128).toString("base64")}`;
  assert.deepEqual(await bridge.call("CacheExportTexture", 7, "png", wrongSize), { error: "invalid native texture PNG" });
  assert.equal(existsSync(refusedTarget), false);

  const dialogs = (await bridge.test("record")).filter((op) => op.op === "saveFileDialog");
  assert.equal(dialogs.length, 1, "the refused export opened no dialog");
  assert.deepEqual(dialogs[0], {
    op: "saveFileDialog",
    title: "Export texture",
    default_filename: "texture-7.png",
    filters: [{ name: "PNG files", pattern: "*.png" }],
  });
});

test("signed out: the checks answer before anything is sent", async () => {
  await bridge.ok("Logout");
  const before = await control("GET", "/_dev/staff/requests?limit=1");
  assert.deepEqual(await bridge.call("CacheListItems", "", 1, 1), { error: "not signed in" });
  assert.deepEqual(await bridge.call("HalvoDefinitionList", "NPC", "", 1, 1), {
    error: "definition kind must be item or npc",
  });
  const stats = await bridge.ok("CacheGetStats");
  assert.equal(stats.error, "not signed in");
  const afterwards = await control("GET", "/_dev/staff/requests?limit=1");
  assert.equal(afterwards.last_seq, before.last_seq);
});
