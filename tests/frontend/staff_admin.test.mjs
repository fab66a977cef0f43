// The Admin view's figures: the uptime, the server's status word, the time
// of a measurement in UTC, and cards that read "Unavailable" after a failure.
import assert from "node:assert/strict";
import { test } from "node:test";

import { serverStatusWord, statsCards, uptimeText, utcTimeText } from "../../frontend/js/staff/admin_model.js";

test("uptime: days and hours from a day, hours and minutes from an hour, else minutes; a dash for none", () => {
  const cases = [
    [0, "—"],
    [-5, "—"],
    [Number.NaN, "—"],
    ["x", "—"],
    [59, "0m"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h 0m"],
    [3600 * 5 + 60 * 4 + 59, "5h 4m"],
    [86399, "23h 59m"],
    [86400, "1d 0h"],
    [86400 * 2 + 3600 * 1 + 60 * 12, "2d 1h"],
    [86400 * 400, "400d 0h"],
  ];
  for (const [seconds, text] of cases) assert.equal(uptimeText(seconds), text, String(seconds));
});

test("the status word: Online, Offline when the state came with the server down, Unavailable without a state", () => {
  assert.equal(serverStatusWord({ game_server_up: true }), "Online");
  assert.equal(serverStatusWord({ game_server_up: false }), "Offline");
  assert.equal(serverStatusWord({}), "Offline");
  assert.equal(serverStatusWord(null), "Unavailable");
});

test("the measurement time is shown in UTC whatever the stamp's offset", () => {
  assert.equal(utcTimeText("2026-12-16T09:03:04+02:00"), "07:03:04 UTC");
  assert.equal(utcTimeText("2026-12-16T23:59:59.900Z"), "23:59:59 UTC");
  for (const bad of ["", "yesterday", undefined, 42]) assert.equal(utcTimeText(bad), "");
});

test("statistics cards: the versions by their keys, counts, and Unavailable everywhere after a failure", () => {
  const stats = {
    open_appeals: 2,
    active_bans: 1234,
    client_logs_today: 17,
    diagnostic_bundles: 3,
    permissions_count: 14,
    roles_count: 5,
    versions: { client: "317.4.2", android: "1.9.0", launcher_next: "2.4.0", launcher: "9.9" },
  };
  const cards = Object.fromEntries(statsCards(stats).map((card) => [card.id, card]));
  assert.deepEqual(cards.versions.rows, [["Client", "317.4.2"], ["Android", "1.9.0"], ["Launcher", "2.4.0"]]);
  assert.deepEqual(cards.moderation.rows, [["Open appeals", "2"], ["Active bans", "1,234"]]);
  assert.deepEqual(cards.diagnostics.rows, [["Client logs today", "17"], ["Diagnostic bundles this week", "3"]]);
  assert.deepEqual(cards.access.rows, [["Permissions", "14"], ["Roles", "5"]]);
  // A version the service left out is a dash, not "undefined".
  assert.deepEqual(statsCards({ versions: { client: "1" } })[0].rows[1], ["Android", "—"]);
  for (const card of statsCards(null)) {
    assert.equal(card.unavailable, true);
    for (const [, value] of card.rows) assert.equal(value, "Unavailable");
  }
});
