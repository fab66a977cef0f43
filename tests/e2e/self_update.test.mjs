// The launcher replacing itself: a copy of the launcher in a temporary
// folder, the dev service announcing the signed "3.11" build. The launcher
// downloads and verifies it, starts its swap script and exits; the script
// puts the new build in place and starts it. An update that keeps failing is
// refused at its fifth attempt within ten minutes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World, exitOf, launcherPath, runningCopies, waitFor } from "./harness.mjs";

const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "probes");
const probe = ["common.js", "self_update.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8")).join("\n");

const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");

let world;
let service;
let executable;
let tmp;

before(async () => {
  world = await World.start("self-update");
  service = await world.startDevService();
  await service.control("POST", "/_dev/launcher", { launcher_version: "3.11" });
  executable = path.join(world.root, "app", "halvo-launcher");
  fs.mkdirSync(path.dirname(executable));
  fs.copyFileSync(launcherPath, executable);
  fs.chmodSync(executable, 0o755);
  tmp = path.join(world.root, "tmp");
  fs.mkdirSync(tmp);
});
after(async () => {
  for (const pid of executable ? runningCopies(executable) : []) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  await world?.stop();
});

const launcherEnv = () => ({
  HALVO_TEST_SERVICE_BASE: service.serviceBase,
  HALVO_TEST_WEB_BASE: service.webBase,
  TMPDIR: tmp,
});

test("the launcher installs the announced signed build and restarts as it", async () => {
  const announced = (await service.control("GET", "/_dev/launcher")).announcement.launcher_next;
  assert.equal(announced.version, "3.11");

  const first = world.startLauncher(probe, [], { executable, env: launcherEnv() });
  const check = await world.report("check", 30000);
  assert.equal(check.current_version, "3.10");
  assert.equal(check.server_version, "3.11");
  assert.equal(check.needs_update, true);

  // PerformSelfUpdate never answers: the process ends once the script runs.
  assert.deepEqual(await exitOf(first, 60000), { code: 0, signal: null });
  world.launcher = null; // what follows is reported by the restarted build
  const restarted = await world.report("restarted", 30000);
  assert.equal(restarted.version, "3.11");
  assert.equal(restarted.check.needs_update, false);

  assert.equal(sha256(executable), announced.sha256);
  assert.deepEqual(fs.readdirSync(path.dirname(executable)), ["halvo-launcher"]);
  await waitFor("the swap script to delete itself", () => fs.readdirSync(tmp).length === 0, 10000);

  const progress = world.reports().flatMap((line) => ("progressEvent" in line ? [line.progressEvent] : []));
  assert.deepEqual(progress.at(-1), { pct: 100, title: "Restarting launcher", detail: "Applying update…" });
  assert.ok(progress.some((event) => event.detail === "Download verified"));
  const log = world.launcherLog();
  assert.match(log, /veverovo-diro self-update: v3\.10 -> v3\.11 \(attempt 1\/5\)/);
  assert.doesNotMatch(log, /\(attempt 2\/5\)/, "one start makes one attempt");
  // The new build found nothing newer and dropped the attempts record.
  assert.equal(fs.existsSync(path.join(world.home, "Halvo", "veverovo-diro-update-attempts.json")), false);
  await waitFor("the restarted launcher to quit", () => runningCopies(executable).length === 0, 15000);
});

test("the fifth attempt at the same build within ten minutes is refused", async () => {
  // Back to the old build, with four attempts already made.
  fs.copyFileSync(launcherPath, executable);
  fs.writeFileSync(
    path.join(world.home, "Halvo", "veverovo-diro-update-attempts.json"),
    JSON.stringify({ target_version: "3.11", count: 4, first_attempt_at: new Date().toISOString() }, null, 2),
  );
  fs.rmSync(world.reportPath, { force: true });
  const launcher = world.startLauncher(probe, [], { executable, env: launcherEnv() });
  const refused = await world.report("refused", 30000);
  assert.match(
    world.launcherLog(),
    /self-update aborted after 5 attempts at v3\.10→v3\.11; continuing at current version/,
  );
  assert.deepEqual(refused.progress.at(-1), {
    pct: 0,
    title: "Update skipped",
    detail: "Too many retries — continuing with current version",
  });
  assert.match(world.launcherLog(), /self-update LOOP DETECTED: 5 attempts at v3\.10→v3\.11 within \d+s/);
  assert.deepEqual(await exitOf(launcher, 15000), { code: 0, signal: null });
  assert.equal(sha256(executable), sha256(launcherPath));
  const attempts = JSON.parse(fs.readFileSync(path.join(world.home, "Halvo", "veverovo-diro-update-attempts.json")));
  assert.equal(attempts.count, 5, "one start makes one attempt");
});
