// The server-log tab's bookkeeping: per-source cursor and offset passed to
// the next read, lines split across reads, a replaced log (full_reset)
// emptying the source, an unavailable log keeping its place, and answers to
// reads that no longer match dropped.
import assert from "node:assert/strict";
import { test } from "node:test";

import { SERVER_LOG_LIMIT, ServerLogModel } from "../../frontend/js/logic/server_log_model.js";

const snap = (fields) => ({ source: "game", label: "Game server", cursor: "game-1", content: "", size: 0, modified_at: "", from_offset: 0, to_offset: 0, full_reset: false, ...fields });

test("each source keeps its own cursor and offset; a line cut by the limit is joined with the next read", () => {
  const model = new ServerLogModel();
  assert.deepEqual(model.request("game"), ["game", "", 0, 131072]);
  assert.equal(SERVER_LOG_LIMIT, 131072);

  let asked = model.request("game");
  let change = model.apply(asked, snap({ content: "one\ntw", size: 20, to_offset: 6 }));
  assert.deepEqual(change, { reset: false, added: ["one"], partial: "tw" });
  assert.deepEqual(model.request("game"), ["game", "game-1", 6, 131072]);
  assert.deepEqual(model.request("login"), ["login", "", 0, 131072]);

  asked = model.request("game");
  change = model.apply(asked, snap({ content: "o\r\nthree\n", size: 20, from_offset: 6, to_offset: 15 }));
  assert.deepEqual(change, { reset: false, added: ["two", "three"], partial: "" });
  assert.equal(model.text("game"), "one\ntwo\nthree");

  asked = model.request("login");
  model.apply(asked, snap({ source: "login", cursor: "login-4", content: "ok\n", to_offset: 3 }));
  assert.deepEqual(model.request("login"), ["login", "login-4", 3, 131072]);
  assert.deepEqual(model.request("game"), ["game", "game-1", 15, 131072]);
});

test("a full reset empties the source before the new file's text", () => {
  const model = new ServerLogModel();
  model.apply(model.request("game"), snap({ content: "old 1\nold 2\npart", to_offset: 16 }));
  const change = model.apply(model.request("game"), snap({ cursor: "game-2", content: "new 1\n", to_offset: 6, full_reset: true }));
  assert.deepEqual(change, { reset: true, added: ["new 1"], partial: "" });
  assert.equal(model.text("game"), "new 1");
  assert.deepEqual(model.request("game"), ["game", "game-2", 6, 131072]);
});

test("an empty cursor marks the log unavailable and keeps the place it had", () => {
  const model = new ServerLogModel();
  model.apply(model.request("game"), snap({ content: "a\n", to_offset: 2 }));
  const change = model.apply(model.request("game"), snap({ cursor: "", content: "", to_offset: 0 }));
  assert.deepEqual(change, { reset: false, added: [], partial: "" });
  assert.equal(model.source("game").available, false);
  assert.deepEqual(model.request("game"), ["game", "game-1", 2, 131072]);
  assert.equal(model.text("game"), "a");
  model.apply(model.request("game"), snap({ content: "b\n", from_offset: 2, to_offset: 4 }));
  assert.equal(model.source("game").available, true);
  assert.equal(model.text("game"), "a\nb");
});

test("an answer to a read made before the source moved on is dropped", () => {
  const model = new ServerLogModel();
  const early = model.request("game");
  model.apply(model.request("game"), snap({ content: "a\n", to_offset: 2 }));
  assert.deepEqual(model.apply(early, snap({ content: "a\n", to_offset: 2 })), { stale: true });
  assert.equal(model.text("game"), "a");
  model.clear();
  assert.deepEqual(model.request("game"), ["game", "", 0, 131072]);
});

test("only the newest lines are kept", () => {
  const model = new ServerLogModel({ maxLines: 3 });
  model.apply(model.request("game"), snap({ content: "1\n2\n", to_offset: 4 }));
  const change = model.apply(model.request("game"), snap({ content: "3\n4\n5\n6\n7\n", to_offset: 14 }));
  assert.deepEqual(change.added, ["5", "6", "7"]);
  assert.equal(model.text("game"), "5\n6\n7");
  assert.equal(model.source("game").trimmed, 4);
  assert.throws(() => model.request("Game"), /unknown server log source Game/);
});
