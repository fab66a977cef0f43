// A staff session of the full cache repack through halvo-webshell's bridge:
// a raw sprite folder imported through the scripted folder dialog, a build
// started and polled until it is complete, and the verified build saved
// through the scripted save dialog.
//
// Environment (set by ctest):
//   HALVO_WEBSHELL    the halvo-webshell executable
//   HALVO_DEVSERVICE  the halvo-devservice executable
//   HALVO_DEV_CA      the CA file the dev service's certificates chain to
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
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
  work = mkdtempSync(join(tmpdir(), "halvo-staff-repack-"));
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
