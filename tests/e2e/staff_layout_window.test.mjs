// The staff views at the launcher's own window size, in the real window under
// Xvfb against the dev service: the item balance view with its staged list
// (two long-named drafts staged beside the seeded ones, all chosen and a
// plan previewed), then every other staff view in turn. Nothing may overlap,
// be cut or run out of the window. A screenshot of each is kept as an
// artifact for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";

import { World } from "./harness.mjs";

const VIEWS = ["admin", "client-logs", "server", "cache", "sprite-group", "stores", "npc", "npc-placement", "npc-drops", "texture", "interface", "map"];

let world;
before(async () => {
  world = await World.start("staff-layout-window");
  await world.startStaffWindow("staff_layout_window.js");
});
after(async () => {
  await world?.stop();
});

function assertLaidOut(layout) {
  assert.equal(layout.shown, true, `the ${layout.view} view is shown`);
  assert.equal(layout.overflowX, false, `the ${layout.view} view fits the window's width`);
  assert.deepEqual(layout.cut, [], `texts cut in the ${layout.view} view`);
  assert.deepEqual(layout.overlaps, [], `cards overlapping in the ${layout.view} view`);
  assert.deepEqual(layout.outside, [], `cards past the window's edge in the ${layout.view} view`);
}

test("the item view's staged list at the window's size: every draft named in full, the stale one marked", async () => {
  const shown = await world.report("item", 90000);
  const shot = world.screenshot("item-staging-window.png");
  assert.deepEqual(shown.window, [1024, 700]);
  assert.deepEqual(
    shown.rows.map((row) => [row.id, row.stale, row.chosen]),
    [[4, false, true], [5, false, true], [6, false, true], [8, true, false]],
  );
  assert.equal(shown.rows[1].title, "5 Mithril platebody of the northern watch");
  assert.equal(shown.count, "3 of 100");
  assert.ok(shown.gates > 0, "the plan's gates are listed");
  assert.ok(shown.stageCard[2] >= 240, `the staged list is ${shown.stageCard[2]} px wide`);
  // A name beside a status badge keeps room for whole words ("Mithril platebody…", not "Mithr…" or "plateb-ody").
  assert.ok(shown.badgedNameWidth >= 100, `a badged name has ${shown.badgedNameWidth} px`);
  assertLaidOut(shown.layout);
  assert.ok(fs.statSync(shot).size > 10_000);
});

for (const view of VIEWS) {
  test(`the ${view} view fits the window: nothing overlaps or is cut`, async () => {
    const layout = await world.report(`layout-${view}`, 60000);
    world.screenshot(`staff-${view}-window.png`);
    assertLaidOut(layout);
  });
}
