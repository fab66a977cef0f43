// What the game-data views show, from the service's records: paging, the
// model header rows, decoded fields, deploy gates and verdicts, counts and
// which history entries can be reverted.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  countText,
  deployVerdict,
  fieldRows,
  gateRows,
  pageCount,
  pagingText,
  publishOutcome,
  revertableFile,
  trailerRows,
} from "../../frontend/js/staff/staff_model.js";

test("paging texts and page counts", () => {
  const cases = [
    [{ total: 0, page: 1, per: 200 }, "No matches", 1],
    [{ total: 1, page: 1, per: 200 }, "1–1 of 1", 1],
    [{ total: 200, page: 1, per: 200 }, "1–200 of 200", 1],
    [{ total: 201, page: 2, per: 200 }, "201–201 of 201", 2],
    [{ total: 1234, page: 3, per: 200 }, "401–600 of 1,234", 7],
    // A page past the end (the list shrank meanwhile) does not claim rows.
    [{ total: 10, page: 3, per: 200 }, "10 in all", 1],
    // A reply without a usable per counts in pages of 200.
    [{ total: 450, page: 1, per: 0 }, "1–200 of 450", 3],
  ];
  for (const [list, text, pages] of cases) {
    assert.equal(pagingText(list), text, JSON.stringify(list));
    assert.equal(pageCount(list.total, list.per), pages, JSON.stringify(list));
  }
});

test("counts show a dash where the count could not be read", () => {
  assert.deepEqual([-1, 0, 12, 4096, null, "x"].map(countText), ["–", "0", "12", "4,096", "0", "–"]);
});

test("a model header: per-triangle priority, flags as yes/no, left-out keys left out", () => {
  const rows = trailerRows({
    format: "type2",
    vertexCount: 1204,
    triangleCount: 2000,
    texturedTriangleCount: 0,
    useTextures: 0,
    useTrianglePriority: 255,
    useAlpha: 1,
    useTriangleSkins: 0,
    useVertexSkins: 1,
    dataLengthX: 1,
    dataLengthY: 300,
    dataLengthZ: 300,
    dataLengthTriangle: 4000,
  });
  const byLabel = Object.fromEntries(rows);
  assert.equal(byLabel.Format, "type2");
  assert.equal(byLabel.Vertices, "1,204");
  assert.equal(byLabel.Priority, "per-triangle");
  assert.equal(byLabel.Alpha, "yes");
  assert.equal(byLabel.Textures, "no");
  assert.equal(byLabel["X data"], "1 byte");
  assert.equal(byLabel["Triangle data"], "4,000 bytes");
  assert.ok(!("Animaya" in byLabel) && !("Face textures" in byLabel) && !("Vertex bundle data" in byLabel));
  assert.equal(Object.fromEntries(trailerRows({ useTrianglePriority: 0 })).Priority, "global (0)");
  assert.equal(Object.fromEntries(trailerRows({ useTrianglePriority: 7 })).Priority, "global (7)");
  assert.deepEqual(trailerRows(null), []);
});

test("decoded fields as rows: nested objects one level deep, plain lists joined", () => {
  assert.deepEqual(
    fieldRows({
      name: "Oak tree",
      modelIds: [10, 11],
      actions: ["Chop down", null, ""],
      solid: true,
      identity: { size: 2, tags: ["a"] },
      recolors: [{ from: 1, to: 2 }],
      empty: {},
      gone: null,
    }),
    [
      ["name", "Oak tree"],
      ["modelIds", "10, 11"],
      ["actions", "Chop down, null, "],
      ["solid", "true"],
      ["identity.size", "2"],
      ["identity.tags", "a"],
      ["recolors", '[{"from":1,"to":2}]'],
      ["empty", "{}"],
      ["gone", "—"],
    ],
  );
  for (const value of [null, 3, "x", [1]]) assert.deepEqual(fieldRows(value), []);
});

test("deploy gates per type; an interface's current text passes as text only or a known bootstrap", () => {
  const loc = gateRows({ gates: { rebuild_faithful: true, archive_decodes: true, semantic_ok: false } }, "loc");
  assert.deepEqual(
    loc.map((g) => [g.name, g.passed, g.known]),
    [
      ["rebuild_faithful", true, true],
      ["archive_decodes", true, true],
      ["semantic_ok", false, true],
      ["manifest_matches_live", false, false],
    ],
  );
  const bootstrap = gateRows({ gates: { current_text_only: false, known_bootstrap: true } }, "interface")[1];
  assert.deepEqual(bootstrap, { name: "current_text_only or known_bootstrap", passed: true, known: true });
  const textOnly = gateRows({ gates: { current_text_only: true } }, "interface")[1];
  assert.deepEqual(textOnly, { name: "current_text_only", passed: true, known: true });
  assert.deepEqual(gateRows({ gates: "nonsense" }, "loc").map((g) => g.passed), [false, false, false, false]);
});

test("publishing is offered only for a safe plan with edits pending (and a plan token for interfaces)", () => {
  const safe = { safe_to_publish: true, pending_edits: 1, plan_token: "tok" };
  const cases = [
    [null, "loc", false, ""],
    [safe, "loc", true, "Every gate passed. Publishing writes the archive live."],
    [{ ...safe, plan_token: "" }, "loc", true, "Every gate passed. Publishing writes the archive live."],
    [{ ...safe, plan_token: "" }, "interface", false, "verified publish plan is required"],
    [{ ...safe, pending_edits: 0 }, "loc", false, "Already live: nothing is waiting to be deployed."],
    [{ ...safe, pending_edits: null }, "loc", true, "Every gate passed. Publishing writes the archive live."],
    [{ safe_to_publish: false, pending_edits: 2 }, "loc", false, "Publishing is not allowed: not every safety gate passed."],
    [
      { safe_to_publish: false, pending_edits: 2, publish_blocker: "<b>needs game.cache-deploy</b>" },
      "loc",
      false,
      "Publishing is not allowed: not every safety gate passed. <b>needs game.cache-deploy</b>",
    ],
    // Only a real true counts as safe.
    [{ safe_to_publish: "true", pending_edits: 1 }, "loc", false, "Publishing is not allowed: not every safety gate passed."],
  ];
  for (const [result, type, canPublish, message] of cases) {
    assert.deepEqual(deployVerdict(result, type), { canPublish, message }, JSON.stringify([result, type]));
  }
});

test("publish outcomes: published with its time, refused with the reason, else the error", () => {
  assert.deepEqual(publishOutcome({ published: true, elapsed_ms: 1520 }), { ok: true, text: "Published in 1,520 ms." });
  assert.deepEqual(publishOutcome({ refused: true, error: "players online" }), { ok: false, text: "The service refused to publish: players online" });
  assert.deepEqual(publishOutcome({ refused: true }), { ok: false, text: "The service refused to publish." });
  assert.deepEqual(publishOutcome({ error: "disk full" }), { ok: false, text: "disk full" });
  assert.deepEqual(publishOutcome({}), { ok: false, text: "Nothing was published." });
});

test("a history entry can be reverted only when revertable, not initial, with exactly one listed file", () => {
  const entry = { revertable: true, subject: "deploy(loc): 1 record(s) [4]", files: ["config/loc.dat"], file_count: 1, files_truncated: false };
  const cases = [
    [entry, "config/loc.dat"],
    [{ ...entry, revertable: false }, ""],
    [{ ...entry, subject: "initial: import" }, ""],
    [{ ...entry, subject: "fix initial: import" }, "config/loc.dat"],
    [{ ...entry, files: ["a", "b"], file_count: 2 }, ""],
    [{ ...entry, files: [], file_count: 1, files_truncated: true }, ""],
    [{ ...entry, file_count: 3 }, ""],
    [null, ""],
  ];
  for (const [value, file] of cases) assert.equal(revertableFile(value), file, JSON.stringify(value));
});
