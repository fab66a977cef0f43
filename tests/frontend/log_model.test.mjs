import assert from "node:assert/strict";
import { test } from "node:test";

import { LogModel, lineLevel, readsForTab } from "../../frontend/js/logic/log_model.js";

const texts = (entries) => entries.map((entry) => entry.text);

function snap(content, { path = "/h/Halvo/logs/session-latest.txt", from = 0, to, reset = false } = {}) {
  return { path, source: "session-latest.txt", content, from_offset: from, to_offset: to ?? from + content.length, full_reset: reset };
}

test("deltas extend the lines and carry the path and offset into the next read", () => {
  const model = new LogModel();
  assert.deepEqual(model.cursor("client"), { path: "", offset: 0 });

  const first = model.apply("client", snap("a\nb\n", { reset: true }));
  assert.equal(first.reset, true);
  assert.deepEqual(texts(first.added), ["a", "b"]);
  assert.deepEqual(model.cursor("client"), { path: "/h/Halvo/logs/session-latest.txt", offset: 4 });

  const second = model.apply("client", snap("c\r\n", { from: 4 }));
  assert.deepEqual(texts(second.added), ["c"]);
  assert.deepEqual(second.removed, []);
  assert.deepEqual(texts(model.entriesFor("client")), ["a", "b", "c"]);

  // Nothing new: the offsets stay and nothing changes.
  const idle = model.apply("client", snap("", { from: 7, to: 7 }));
  assert.deepEqual([idle.added, idle.removed], [[], []]);
  assert.equal(model.cursor("client").offset, 7);
});

test("a read that ends inside a line is joined with the start of the next one", () => {
  const model = new LogModel();
  model.apply("client", snap("one\ntw", { reset: true }));
  assert.deepEqual(texts(model.entriesFor("client")), ["one", "tw"]);
  assert.equal(model.entriesFor("client")[1].partial, true);

  const next = model.apply("client", snap("o\nthree\n", { from: 6 }));
  assert.deepEqual(texts(next.removed), ["tw"]);
  assert.deepEqual(texts(next.added), ["two", "three"]);
  assert.deepEqual(texts(model.entriesFor("client")), ["one", "two", "three"]);
  assert.ok(model.entriesFor("client").every((entry) => !entry.partial));
});

test("a full reset of one source drops only its lines; the combined view keeps arrival order", () => {
  const model = new LogModel();
  model.apply("client", snap("c1\n", { reset: true }));
  model.apply("launcher", { path: "/h/launcher.log", source: "launcher.log", content: "l1\nl2\n", to_offset: 6, full_reset: true });
  model.apply("client", snap("c2\n", { from: 3 }));
  assert.deepEqual(texts(model.entriesFor("combined")), ["c1", "l1", "l2", "c2"]);
  assert.equal(model.textFor("combined"), "[client] c1\n[launcher] l1\n[launcher] l2\n[client] c2");

  // The game started a new log: the client lines are replaced, launcher lines stay.
  const change = model.apply("client", snap("new\n", { path: "/h/Halvo/client.log", reset: true }));
  assert.deepEqual(texts(change.removed), ["c1", "c2"]);
  assert.deepEqual(texts(model.entriesFor("combined")), ["l1", "l2", "new"]);
  assert.deepEqual(model.cursor("client"), { path: "/h/Halvo/client.log", offset: 4 });
  assert.deepEqual(texts(model.entriesFor("launcher")), ["l1", "l2"]);

  // A reset also drops a partial line still waiting for its end.
  model.apply("launcher", { content: "half", to_offset: 10 });
  model.apply("launcher", { content: "fresh\n", to_offset: 30, full_reset: true });
  assert.deepEqual(texts(model.entriesFor("launcher")), ["fresh"]);
});

test("each source keeps at most the capped number of lines, oldest dropped first", () => {
  const model = new LogModel({ maxLines: 3 });
  model.apply("launcher", { content: "x\n", to_offset: 2, full_reset: true });
  model.apply("client", snap("1\n2\n", { reset: true }));
  const grow = model.apply("client", snap("3\n4\n", { from: 4 }));
  assert.deepEqual(texts(grow.removed), ["1"]);
  assert.deepEqual(texts(grow.added), ["3", "4"]);
  assert.deepEqual(texts(model.entriesFor("client")), ["2", "3", "4"]);

  // A read longer than the cap never reports lines that arrived and left at once.
  const flood = model.apply("client", snap("5\n6\n7\n8\n", { from: 8 }));
  assert.deepEqual(texts(flood.removed), ["2", "3", "4"]);
  assert.deepEqual(texts(flood.added), ["6", "7", "8"]);
  assert.equal(model.trimmedFor("client"), 5);
  assert.deepEqual(texts(model.entriesFor("launcher")), ["x"], "the other source is not trimmed");
});

test("tabs read the sizes the log window asks for", () => {
  assert.deepEqual(readsForTab("client"), [["client", 262144]]);
  assert.deepEqual(readsForTab("launcher"), [["launcher", 131072]]);
  assert.deepEqual(readsForTab("combined"), [
    ["client", 262144],
    ["launcher", 65536],
  ]);
});

test("line levels for colouring", () => {
  const cases = [
    ["2026-01-01T10:00:00Z ERROR halvo.Net - lost connection", "error"],
    ["\tat halvo.client.Main.run(Main.java)", "error"],
    ["java.lang.IllegalStateException: the test asked for a failing exit", "error"],
    ["Caused by: java.io.IOException", "error"],
    ["2026-01-01 WARN cache - slow read", "warn"],
    ["DEBUG tick", "debug"],
    ["[launcher] 10:00:01 client log uploaded", ""],
    ["an ERRORS word is not a level", ""],
  ];
  for (const [line, level] of cases) assert.equal(lineLevel(line), level, line);
});
