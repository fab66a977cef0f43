// A staff session through halvo-webshell's bridge, with no page: the calls
// the editors make, as the page makes them (POST /_halvo/ipc with the key),
// against the dev service over TLS.
//
// Environment (set by ctest):
//   HALVO_WEBSHELL    the halvo-webshell executable
//   HALVO_DEVSERVICE  the halvo-devservice executable
//   HALVO_DEV_CA      the CA file the dev service's certificates chain to
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

const { HALVO_WEBSHELL: webshellPath, HALVO_DEVSERVICE: devservicePath, HALVO_DEV_CA: caFile } = process.env;

const children = [];
let work;
let service;
let bridge;

/** Starts a program and resolves with the first `count` lines of its standard output. */
function start(path, args, env, count) {
  // Standard input stays open while this driver lives: the dev service ends
  // when it closes, also when the driver dies.
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "inherit"] });
  children.push(child);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path} printed nothing within 20 s`)), 20_000);
    const lines = [];
    createInterface({ input: child.stdout }).on("line", (line) => {
      lines.push(line);
      if (lines.length === count) {
        clearTimeout(timer);
        resolve(lines);
      }
    });
    child.once("exit", (code) => reject(new Error(`${path} exited with ${code}`)));
  });
}

/** Test control of the dev service. */
function control(method, path, body) {
  return new Promise((resolve, reject) => {
    const req = https.request(new URL(path, service), { method, ca: readFileSync(caFile) }, (res) => {
      let text = "";
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => (res.statusCode < 400 ? resolve(text ? JSON.parse(text) : null) : reject(new Error(text))));
    });
    req.on("error", reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

before(async () => {
  assert.ok(webshellPath && devservicePath && caFile, "HALVO_WEBSHELL, HALVO_DEVSERVICE and HALVO_DEV_CA must be set");
  work = mkdtempSync(join(tmpdir(), "halvo-staff-bridge-"));
  const lines = await start(devservicePath, ["--port", "0", "--web-port", "0", "--exit-on-stdin-eof"], {}, 2);
  service = lines.find((l) => l.startsWith("service: ")).slice(9);
  const web = lines.find((l) => l.startsWith("web: ")).slice(5);
  const [first] = await start(
    webshellPath,
    ["--service", service, "--web", web, "--ca-file", caFile],
    { HOME: work, XDG_RUNTIME_DIR: work },
    1,
  );
  const [, origin, key] = /^webshell: (http:\/\/127\.0\.0\.1:\d+)\/\?key=([0-9a-f]{64})$/.exec(first);
  bridge = {
    async call(method, ...args) {
      const response = await fetch(`${origin}/_halvo/ipc`, {
        method: "POST",
        headers: { "X-Halvo-Key": key, "Content-Type": "application/json" },
        body: JSON.stringify({ method, args }),
      });
      assert.equal(response.status, 200);
      return response.json();
    },
    async ok(method, ...args) {
      const reply = await this.call(method, ...args);
      assert.ok("result" in reply, `${method}: ${reply.error}`);
      return reply.result;
    },
    async test(path, body) {
      const response = await fetch(`${origin}/_halvo/test/${path}`, {
        method: body === undefined ? "GET" : "POST",
        headers: { "X-Halvo-Key": key },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return response.json().catch(() => null);
    },
  };
  const login = await bridge.ok("Login", "staff@halvo.test", "staff-password", "", false);
  assert.equal(login.success, true, JSON.stringify(login));
});

after(async () => {
  for (const child of children.reverse()) {
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    }
  }
  if (work) rmSync(work, { recursive: true, force: true });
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
