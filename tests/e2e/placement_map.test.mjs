// The Placement Editor's map in the real launcher window under Xvfb against
// the dev service: terrain tiles from the service drawn under the
// placements, a placement opened with a click on the map. A screenshot is
// kept as an artifact for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";

import { World } from "./harness.mjs";

let world;
before(async () => {
  world = await World.start("placement-map");
  await world.startStaffWindow("placement_map.js");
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
