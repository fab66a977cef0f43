// The model view and the texture editor in the real launcher window under
// Xvfb against the dev service: the data tools account opens model 0 and
// sees its header and 3D preview with the preview's controls (scrolled to
// them at the window's size, the list not lying over them), then opens the first texture and sees its
// image on the editor's canvas with the pixel tools. A screenshot of each is
// kept as an artifact for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";

import { World } from "./harness.mjs";

let world;
before(async () => {
  world = await World.start("staff-views-window");
  await world.startStaffWindow("staff_views_window.js");
});
after(async () => {
  await world?.stop();
});

test("the model view shows model 0 with its header and draws it in the preview", async () => {
  const shown = await world.report("model", 90000);
  const shot = world.screenshot("model-view-window.png");
  assert.equal(shown.preview, "drawn");
  assert.equal(shown.detail, "ready", `the view says "${shown.status}"`);
  assert.match(shown.title, /^Model 0\b/);
  assert.match(shown.counts, /^\d+ parts? · [1-9]\d* vertices · [1-9]\d* triangles · \d+ skipped$/);
  assert.equal(shown.header[0], "Size");
  // "883 bytes" on a line, not squeezed to a character a line by a narrow card.
  assert.ok(shown.sizeValue[0] >= 40, `the size value is laid out ${shown.sizeValue.join(" × ")}`);
  assert.ok(shown.canvas && shown.canvas[0] >= 200 && shown.canvas[1] >= 200, `the preview is ${shown.canvas?.join(" × ")}`);
  assert.equal(shown.overflowX, false, "the view fits the window's width");
  assert.deepEqual(shown.controls, ["Perspective", "Front", "Back", "Left", "Right", "Top", "Grid", "Wireframe", "Vertices", "Shaded", "Spin", "Priorities", "Skins"]);
  assert.deepEqual(shown.controlsCut, [], "no control's label is cut");
  assert.equal(shown.stripBelowCanvas, true, "the controls sit under the preview, not over it");
  assert.equal(shown.stripInWindow, true, "the controls fit the window");
  assert.equal(shown.listOverCanvas, 0, "the model list does not lie over the preview");
  assert.ok(fs.statSync(shot).size > 10_000);
});

test("the texture editor shows the first texture's image on its canvas with the pixel tools", async () => {
  const shown = await world.report("texture", 90000);
  const shot = world.screenshot("texture-editor-window.png");
  assert.equal(shown.state, "ready");
  assert.equal(shown.status, "");
  assert.match(shown.title, new RegExp(`^Texture ${shown.first}\\b`));
  assert.match(shown.info, /^\d+ × \d+ · \w+ · /);
  assert.ok(shown.opaque > 0, "the image has painted pixels");
  assert.ok(shown.canvas[0] >= 64 && shown.canvas[1] >= 64, `the canvas is ${shown.canvas.join(" × ")}`);
  assert.deepEqual(shown.tools, ["brush", "fill", "flipH", "flipV", "rotate", "adjust", "undo"]);
  assert.ok(shown.settings > 0, "the texture's settings are listed");
  assert.equal(shown.save, true);
  assert.equal(shown.publishHidden, true, "publishing needs the deploy permission the data account lacks");
  assert.ok(shown.liveRight <= shown.mainRight, `the live image ends at ${shown.liveRight}, the view at ${shown.mainRight}`);
  assert.equal(shown.overflowX, false, "the view fits the window's width");
  assert.ok(fs.statSync(shot).size > 10_000);
});
