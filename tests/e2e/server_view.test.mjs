// The Server view in the real launcher window under Xvfb against the dev
// service: the staff account sees the players online with their Kick and
// Ban buttons and the live sync card. A screenshot is kept as an artifact
// for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World } from "./harness.mjs";

const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "probes");
const probe = ["common.js", "server_view.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8")).join("\n");

let world;
before(async () => {
  world = await World.start("server-view");
  const service = await world.startDevService();
  // The privacy notice was seen on an earlier run: its dialog would sit over the view.
  fs.mkdirSync(path.join(world.home, "Halvo"), { recursive: true });
  fs.writeFileSync(path.join(world.home, "Halvo", "config.json"), JSON.stringify({ privacy_notice_seen: true }));
  world.startLauncher(probe, [], {
    env: { HALVO_TEST_SERVICE_BASE: service.serviceBase, HALVO_TEST_WEB_BASE: service.webBase },
  });
});
after(async () => {
  await world?.stop();
});

test("the Server view lists the players online with their actions", async () => {
  const shown = await world.report("server", 90000);
  assert.deepEqual(shown, {
    count: "5 online",
    players: ["Pim", "Zezima", "Sam", "Hana", "Tess"],
    kick: 5,
    ban: 5,
    sync: true,
  });
  const shot = world.screenshot("server-view-window.png");
  assert.ok(fs.statSync(shot).size > 10_000);
});
