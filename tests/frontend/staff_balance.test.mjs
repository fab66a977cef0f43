// The balance views' rules: reading edited fields back with their types,
// keeping edits over a newer revision, and what a plan and a publish allow.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  CUTOVER_FAILED,
  PUBLISH_TEXTS,
  changedKeys,
  definitionRows,
  itemIconPath,
  parseField,
  publicationOutcome,
  publicationVerdict,
  rebaseEdits,
} from "../../frontend/js/staff/balance_model.js";

test("fields keep their type when read back, and nullable fields read empty as null", () => {
  const rows = Object.fromEntries(
    definitionRows(
      { name: "Bronze axe", value: 16, stackable: false, attackSpeed: null, equipmentSlot: "weapon", ratio: 1.5, tags: ["a"] },
      { name: "Bronze axe", value: 16, stackable: false, attackSpeed: 4, equipmentSlot: null, ratio: 1.5, tags: ["a"], extra: 1 },
    ).map((row) => [row.key, row]),
  );
  assert.deepEqual(Object.keys(rows), ["name", "value", "stackable", "attackSpeed", "equipmentSlot", "ratio", "tags", "extra"]);
  const cases = [
    ["name", "  Iron axe ", { value: "  Iron axe " }],
    ["value", "42", { value: 42 }],
    ["value", "-3", { value: -3 }],
    ["value", "4.5", { problem: "a whole number" }],
    ["value", "", { problem: "a whole number" }],
    ["value", "99999999999999999", { problem: "a whole number within range" }],
    ["stackable", true, { value: true }],
    ["attackSpeed", "", { value: null }],
    ["attackSpeed", "6", { value: 6 }],
    ["equipmentSlot", "", { value: null }],
    ["equipmentSlot", "shield", { value: "shield" }],
    ["ratio", "2.25", { value: 2.25 }],
    ["ratio", "x", { problem: "a number" }],
    ["tags", '["a","b"]', { value: ["a", "b"] }],
    ["tags", "[", { problem: "JSON" }],
  ];
  for (const [key, input, expected] of cases) assert.deepEqual(parseField(rows[key], input), expected, `${key} ← ${JSON.stringify(input)}`);
  assert.equal(rows.extra.value, null, "a live-only field starts empty");
});

test("changed fields compare values, not key order or identity", () => {
  assert.deepEqual(changedKeys({ a: 1, b: { x: 1, y: 2 }, c: [1] }, { a: 1, b: { y: 2, x: 1 }, c: [1] }), []);
  assert.deepEqual(changedKeys({ a: 1, b: 2 }, { a: 1, b: 3, c: 0 }), ["b", "c"]);
});

test("reloading keeps only the fields the user edited, over the newer revision", () => {
  const startedFrom = { name: "Man", hitpoints: 7, attack: 1 };
  const edited = { name: "Man", hitpoints: 55, attack: 1 };
  const newer = { name: "Man", hitpoints: 7, attack: 9 };
  assert.deepEqual(rebaseEdits(startedFrom, edited, newer), { definition: { name: "Man", hitpoints: 55, attack: 9 }, kept: ["hitpoints"] });
  assert.deepEqual(rebaseEdits(startedFrom, startedFrom, newer), { definition: newer, kept: [] });
});

test("publishing needs a safe plan with a token; each failed gate comes with its detail", () => {
  const gates = [
    { name: "source_digests", passed: true, detail: "ok" },
    { name: "online_players", passed: false, detail: "3 players are online" },
  ];
  assert.deepEqual(publicationVerdict(null), { canPublish: false, message: "", failed: [] });
  assert.deepEqual(publicationVerdict({ safeToPublish: false, gates }), {
    canPublish: false,
    message: PUBLISH_TEXTS.blocked,
    failed: [{ name: "online_players", detail: "3 players are online" }],
  });
  assert.equal(publicationVerdict({ safeToPublish: true, planToken: "", gates: [] }).message, PUBLISH_TEXTS.noToken);
  assert.equal(publicationVerdict({ safeToPublish: "true", planToken: "t", gates: [] }).canPublish, false);
  assert.equal(publicationVerdict({ safeToPublish: true, planToken: "t", gates: [gates[0]] }).canPublish, true);
});

test("only published true counts as a publish", () => {
  for (const reply of [{ published: false }, {}, null, { published: "true" }]) {
    assert.deepEqual(publicationOutcome(reply), { ok: false, text: CUTOVER_FAILED });
  }
  assert.deepEqual(publicationOutcome({ published: true, kind: "item", ids: [4, 8], auditReceiptId: 12 }), {
    ok: true,
    text: "Published item 4, 8 · audit receipt 12.",
  });
});

test("item icons are local paths for ids the launcher serves", () => {
  assert.equal(itemIconPath(4151), "/_halvo/item-icons/4151.png");
  for (const id of [-1, 2147483648, 1.5, "../x", null]) assert.equal(itemIconPath(id), "");
});
