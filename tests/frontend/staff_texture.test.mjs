// The texture settings form: whole numbers within each field's range, the
// draft's value kept for a text that is not valid, and changes against live.
import assert from "node:assert/strict";
import { test } from "node:test";

import { changedFromLive, parseSetting, readSettings } from "../../frontend/js/staff/texture_model.js";

test("a setting is a whole number within the field's min and max", () => {
  const field = { key: "brightness", min: -4, max: 4 };
  const cases = [["0", 0], ["-4", -4], ["4", 4], [" 3 ", 3], ["5", null], ["-5", null], ["1.5", null], ["", null], ["0x3", null], ["1e1", null], ["99999999999999999999", null]];
  for (const [text, value] of cases) assert.equal(parseSetting(text, field), value, text);
});

test("the form's values keep the draft's where a text is not valid, and say which ones", () => {
  const schema = [
    { key: "opaque", min: 0, max: 1 },
    { key: "speed", min: 0, max: 15 },
  ];
  assert.deepEqual(readSettings(schema, { opaque: "1", speed: "16" }, { opaque: 0, speed: 3 }), { values: { opaque: 1, speed: 3 }, invalid: ["speed"] });
  assert.deepEqual(changedFromLive({ opaque: 1, speed: 3 }, { opaque: 1, speed: 2 }), ["speed"]);
});
