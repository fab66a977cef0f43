// Single instance and deep links with real processes: a second launcher with
// the same HOME hands its command line to the running one and exits at once,
// without ever opening a window; the running one logs the handoff and its
// page hears "deep-link:ready". Last, the page quits the launcher while a
// dialog is open, and the process must end cleanly and soon.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World, exitOf, launcherPath, waitFor } from "./harness.mjs";

const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "probes");
const probe = ["common.js", "handoff.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8")).join("\n");

let world;
before(async () => {
  world = await World.start("handoff");
  world.startLauncher(probe);
  await world.report("subscribed");
});
after(async () => {
  await world?.stop();
});

// Runs a second launcher. It gets no display (X11 or Wayland): had it tried to open a window,
// it would say so on standard error.
function secondLaunch(args) {
  const env = world.env();
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const started = Date.now();
  const run = spawnSync(launcherPath, args, { env, encoding: "utf8", timeout: 10000 });
  return { status: run.status, signal: run.signal, stderr: run.stderr, seconds: (Date.now() - started) / 1000 };
}

const logged = (line) => waitFor(`log line "${line}"`, () => world.launcherLog().includes(line));

test("a second launch without arguments wakes the first and exits", async (t) => {
  const second = secondLaunch([]);
  t.diagnostic(`second launch took ${second.seconds} s`);
  assert.deepEqual({ status: second.status, signal: second.signal }, { status: 0, signal: null });
  assert.ok(second.seconds < 3, `exited quickly (${second.seconds} s)`);
  assert.doesNotMatch(second.stderr, /display/i);
  await logged("handoff-client: wake ping sent — exiting");
  await logged("handoff: plain wake ping, raising window");
});

test("a second launch with a deep link hands it over and the page hears of it", async () => {
  const token = "e2e".padEnd(40, "0123456789abcdef");
  const second = secondLaunch([`halvo://play?t=${token}`]);
  assert.deepEqual({ status: second.status, signal: second.signal }, { status: 0, signal: null });
  assert.ok(second.seconds < 3, `exited quickly (${second.seconds} s)`);
  assert.doesNotMatch(second.stderr, /display/i);
  await logged("handoff: received halvo:// URI, waking frontend");
  await logged(`uri: got play-token arg (len=${token.length})`);
  assert.deepEqual(await world.report("deepLinkReady"), {});
  assert.doesNotMatch(world.launcherLog(), new RegExp(token), "the token itself is never logged");
});

test("quitting from the page while a dialog is open ends the launcher cleanly", async () => {
  await waitFor("the privacy notice on screen", () => world.windowTitles().includes("About device fingerprinting"));
  assert.equal(secondLaunch(["halvo://play?t=second-link-to-trigger-the-quit"]).status, 0);
  await world.report("quitting");
  assert.deepEqual(await exitOf(world.launcher, 8000), { code: 0, signal: null });
});
