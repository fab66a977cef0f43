// The drop editor's rules: chances from weights, the preview body without
// display keys, rule checks, owner types and history lines.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  chanceText,
  deletionTable,
  displayRules,
  dropPublishOutcome,
  effectiveChance,
  historyLine,
  newTable,
  ownerType,
  previewTable,
  ruleProblems,
} from "../../frontend/js/staff/npc_drops_model.js";

test("a rule's chance is its weight over the roll maximum, shown as a percentage and one in N", () => {
  const cases = [
    [1300, 1300, "100%"],
    [2000, 1300, "100%"],
    [400, 1300, "30.8% · 1 in 3.3"],
    [130, 1300, "10% · 1 in 10"],
    [10, 1300, "0.77% · 1 in 130"],
    [1, 1300, "0.08% · 1 in 1,300"],
    [1, 1_000_000, "0.0001% · 1 in 1,000,000"],
    [0, 1300, "0%"],
    ["x", 1300, "—"],
    [5, 0, "—"],
  ];
  for (const [weight, max, text] of cases) assert.equal(chanceText(effectiveChance(weight, max)), text, `${weight}/${max}`);
});

test("previews send the rules without the display-only keys and keep everything else", () => {
  const table = { owner_id: 2, owner_type: "npc", npc_name_snapshot: "Man", weighted_roll_max: 1300, rules: [{ item_id: 526, min: 1, max: 1, weight: 1300, note: "x" }] };
  const shown = { ...table, rules: displayRules(table, new Map([[526, "Bones"]])) };
  assert.deepEqual(shown.rules[0], { item_id: 526, min: 1, max: 1, weight: 1300, note: "x", item_name: "Bones", effective_chance: 1 });
  assert.deepEqual(previewTable(shown), table);
  assert.deepEqual(table.rules[0].item_name, undefined, "the input is not changed");
  assert.deepEqual(deletionTable(2), { owner_id: 2 });
  assert.deepEqual(newTable(999, "Imp"), { owner_id: 999, npc_name_snapshot: "Imp", weighted_roll_max: 1300, rules: [] });
});

test("rule checks mark what the service would refuse", () => {
  const cases = [
    [{ item_id: 1, min: 1, max: 3, weight: 10 }, []],
    [{ item_id: 1, min: 0, max: 3, weight: 10 }, ["min"]],
    [{ item_id: 1, min: 4, max: 3, weight: 10 }, ["min"]],
    [{ item_id: 1, min: 1, max: 1, weight: 1301 }, ["weight"]],
    [{ item_id: 1, min: 1, max: 1, weight: 0 }, ["weight"]],
    [{ item_id: -1, min: 1, max: 1, weight: 1 }, ["item_id"]],
    [{ item_id: "", min: "1", max: 1, weight: 1 }, ["item_id", "min"]],
  ];
  for (const [rule, problems] of cases) assert.deepEqual(ruleProblems(rule, 1300), problems, JSON.stringify(rule));
});

test("owner types other than the three read as npc; history and publish replies read plainly", () => {
  assert.deepEqual(["npc", "system", "all", "boss", "", undefined].map(ownerType), ["npc", "system", "all", "npc", "npc", "npc"]);
  assert.equal(historyLine({ new_revision: "r0", audit_receipt_id: null }).receipt, "migration");
  assert.equal(historyLine({ new_revision: "r1", audit_receipt_id: 8001 }).receipt, "receipt 8001");
  assert.deepEqual(dropPublishOutcome({ ok: true, published: true, new_revision: "r2", audit_receipt_id: 5 }), { ok: true, text: "Published revision r2 · receipt 5." });
  assert.deepEqual(dropPublishOutcome({ ok: false, error: "plan expired" }), { ok: false, text: "plan expired" });
  assert.equal(dropPublishOutcome({ ok: true, published: false }).ok, false);
});
