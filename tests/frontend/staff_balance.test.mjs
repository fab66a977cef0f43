// The balance views' rules: reading edited fields back with their types,
// keeping edits over a newer revision, and what a plan and a publish allow.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  CUTOVER_FAILED,
  PLAN_LIMIT,
  PUBLISH_TEXTS,
  chooseAll,
  keepChosen,
  savedText,
  stagedRows,
  toggleChosen,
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

test("a staged draft is stale when its status says so or its base is not the live record", () => {
  const cases = [
    [{ status: "staged", baseRecordRevision: "a", liveRecordRevision: "a" }, false],
    [{ status: "staged", baseRecordRevision: "a" }, false],
    [{ status: "staged", baseRecordRevision: "a", liveRecordRevision: "b" }, true],
    [{ status: "stale", baseRecordRevision: "a", liveRecordRevision: "a" }, true],
  ];
  for (const [fields, stale] of cases) assert.equal(stagedRows({ items: [{ id: 1, ...fields }] })[0].stale, stale, JSON.stringify(fields));
  // Entries without a whole-number id are left out; the rest come by id.
  assert.deepEqual(stagedRows({ items: [{ id: 9 }, { id: "x" }, { id: 2 }, null] }).map((row) => row.id), [2, 9]);
  assert.equal(savedText("2026-12-01T10:05:59Z"), "2026-12-01 10:05 UTC");
  assert.equal(savedText("yesterday"), "yesterday");
});

test("the chosen drafts never pass the plan limit and never take a stale one", () => {
  const rows = stagedRows({ items: Array.from({ length: PLAN_LIMIT + 3 }, (_, i) => ({ id: i, status: i === 1 ? "stale" : "staged" })) });
  const all = chooseAll(rows);
  assert.equal(all.size, PLAN_LIMIT);
  assert.equal(all.has(1), false);
  assert.equal(all.has(PLAN_LIMIT), true);
  assert.equal(all.has(PLAN_LIMIT + 1), false);

  assert.deepEqual(toggleChosen(all, rows, PLAN_LIMIT + 2, true), { chosen: all, refused: true });
  const fewer = toggleChosen(all, rows, 0, false).chosen;
  assert.equal(fewer.size, PLAN_LIMIT - 1);
  const again = toggleChosen(fewer, rows, PLAN_LIMIT + 2, true);
  assert.equal(again.refused, false);
  assert.equal(again.chosen.size, PLAN_LIMIT);
  assert.equal(toggleChosen(new Set(), rows, 1, true).chosen.size, 0, "a stale draft is not chosen");
  assert.equal(toggleChosen(new Set(), rows, 999, true).chosen.size, 0, "an id not on the list is not chosen");

  // A reloaded list keeps the choices still staged and drops the rest.
  const reloaded = stagedRows({ items: [{ id: 2, status: "staged" }, { id: 3, status: "stale" }] });
  assert.deepEqual([...keepChosen(new Set([2, 3, 4]), reloaded)], [2]);
});
