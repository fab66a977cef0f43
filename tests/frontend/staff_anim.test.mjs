// Frame timing written back to a sequence's TOML: the playable frames' delays
// land in the definition's own list, skipped slots keep theirs, and the rest
// of the text is untouched.
import assert from "node:assert/strict";
import { test } from "node:test";

import { delayLists, parseDelay, timingToml } from "../../frontend/js/staff/anim_model.js";

test("delays map onto the definition's slots, skipping the slots the player skips", () => {
  const empty = -1; // all bits set, as the definitions store an empty slot
  const kort = { kortFrameIds: [(3 << 16) | 1, empty, (3 << 16) | 2], kortFrameDurations: [4, 9, 4] };
  assert.deepEqual(delayLists(kort, [5, 6]), { kortFrameDurations: [5, 9, 6] });
  // A short duration list is padded with its last entry for skipped slots.
  assert.deepEqual(delayLists({ kortFrameIds: [empty, (1 << 16) | 0], kortFrameDurations: [7] }, [2]), { kortFrameDurations: [7, 2] });

  const split = { primaryFrameIds: [0, 65535, 1, 2], frameBases: [5], frameDelays: [3, 3] };
  assert.deepEqual(delayLists(split, [1, 2, 8]), { frameDelays: [1, 3, 2, 8] });
  assert.throws(() => delayLists({ primaryFrameIds: [] }, [1]), /no playable frames/);
});

test("the TOML keeps every other line; a missing delay list is appended", () => {
  const text = 'name = "walk"\nprimaryFrameIds = [ 0, 1 ]\nframeBases = [ 5 ]\nframeDelays = [ 3, 3 ]\nloopCount = 2\n';
  const fields = { primaryFrameIds: [0, 1], frameBases: [5], frameDelays: [3, 3] };
  assert.equal(
    timingToml(text, fields, [1, 12]),
    'name = "walk"\nprimaryFrameIds = [ 0, 1 ]\nframeBases = [ 5 ]\nframeDelays = [ 1, 12 ]\nloopCount = 2\n',
  );
  assert.equal(timingToml('name = "x"', { primaryFrameIds: [4], frameBases: [0] }, [2]), 'name = "x"\nframeDelays = [ 2 ]\n');
});

test("a delay is a whole number of ticks from 1 to 65535", () => {
  const cases = [["1", 1], [" 12 ", 12], ["65535", 65535], ["0", null], ["65536", null], ["1.5", null], ["-2", null], ["", null], ["3e2", null]];
  for (const [text, value] of cases) assert.equal(parseDelay(text), value, text);
});
