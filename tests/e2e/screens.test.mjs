// Screenshots of the real window under Xvfb against the dev service: the
// sign-in pane, the home view after the post-login flow, and the settings
// view. They are kept as artifacts for a person to look at; the test checks
// that each stage was reached with the expected content.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World } from "./harness.mjs";

const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "probes");
const probe = ["common.js", "screens.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8")).join("\n");

let world;
let service;
before(async () => {
  world = await World.start("screens");
  service = await world.startDevService();
  // The privacy notice was seen on an earlier run: its dialog would sit over
  // the home view.
  fs.mkdirSync(path.join(world.home, "Halvo"), { recursive: true });
  fs.writeFileSync(path.join(world.home, "Halvo", "config.json"), JSON.stringify({ privacy_notice_seen: true }));
  world.startLauncher(probe, [], {
    env: { HALVO_TEST_SERVICE_BASE: service.serviceBase, HALVO_TEST_WEB_BASE: service.webBase },
  });
});
after(async () => {
  await world?.stop();
});

const kept = (file) => {
  const shot = world.screenshot(file);
  assert.ok(fs.statSync(shot).size > 10_000, `${file} holds a picture`);
};

test("the sign-in pane", async () => {
  assert.deepEqual(await world.report("signIn", 30000), { title: "Sign in" });
  kept("screen-sign-in.png");
});

test("the home view after the post-login flow", async () => {
  assert.deepEqual(await world.report("home", 120000), {
    greeting: "Pim Player",
    rows: ["launcher: done", "jre: done", "client: done", "cache: done"],
  });
  kept("screen-home.png");
});

test("the settings view", async () => {
  assert.equal(await world.report("settings", 30000), true);
  kept("screen-settings.png");
  world.launcher = null;
});
