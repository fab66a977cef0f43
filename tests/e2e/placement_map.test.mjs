// The Placement Editor's map in the real launcher window under Xvfb against
// the dev service: terrain tiles from the service drawn under the
// placements, a placement opened with a click on the map. A screenshot is
// kept as an artifact for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World } from "./harness.mjs";

const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "probes");
const probe = ["common.js", "placement_map.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8")).join("\n");

let world;
before(async () => {
  world = await World.start("placement-map");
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

test("the placement map draws the placements on the terrain tiles and opens one on a click", async () => {
  const shown = await world.report("placementMap", 90000);
  const shot = world.screenshot("placement-map-window.png");
  assert.equal(shown.terrain, "shown");
  assert.equal(shown.tiles, 9, "the dev service's 3 × 3 regions of terrain");
  assert.equal(shown.status, "");
  assert.match(shown.title, /^Placement live:\d+ · Man \(2\)$/);
  // The open placement is drawn in the selection colour, the ground is terrain.
  assert.deepEqual(shown.man, [56, 189, 248]);
  assert.notDeepEqual(shown.ground, [27, 34, 48]);
  assert.ok(shown.rows >= 10);
  assert.ok(shown.stage[0] >= 300 && shown.stage[1] >= 300, `the map is ${shown.stage.join(" × ")}`);
  assert.equal(shown.overflowX, false, "the view fits the window's width");
  assert.ok(fs.statSync(shot).size > 10_000);
});
