// The Server view in the real launcher window under Xvfb against the dev
// service: the staff account sees the players online with their Kick and
// Ban buttons and the live sync card. A screenshot is kept as an artifact
// for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";

import { World } from "./harness.mjs";

let world;
before(async () => {
  world = await World.start("server-view");
  await world.startStaffWindow("server_view.js");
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
