// The Server view's rules: rank marks, positions, the ban's hours and
// reason, and the poller that asks again every 5 s only while started.
import assert from "node:assert/strict";
import { mock, test } from "node:test";

import {
  BAN_HOURS_INVALID,
  banReason,
  createPoller,
  parseBanHours,
  positionText,
  rankMark,
} from "../../frontend/js/staff/server_model.js";

test("ranks that run the server are warnings, moderators and helpers staff, the rest unmarked", () => {
  const cases = [
    ["server-admin", "warning"],
    ["game-manager", "warning"],
    ["game-admin", "warning"],
    ["player-admin", "warning"],
    ["moderator", "staff"],
    ["helper", "staff"],
    ["player", ""],
    ["Server-Admin", ""],
    ["", ""],
    [undefined, ""],
  ];
  for (const [rank, mark] of cases) assert.equal(rankMark(rank), mark, String(rank));
});

test("a position names the plane only when it is not 0", () => {
  assert.equal(positionText({ x: 3222, y: 3218, height: 0 }), "3222, 3218");
  assert.equal(positionText({ x: 3208, y: 3220, height: 1 }), "3208, 3220, plane 1");
});

test("ban hours: blank is permanent, whole numbers 1 to 8760 are timed, anything else is refused", () => {
  const cases = [
    ["", { hours: 0 }],
    ["   ", { hours: 0 }],
    ["1", { hours: 1 }],
    [" 24 ", { hours: 24 }],
    ["8760", { hours: 8760 }],
    ["0", { error: BAN_HOURS_INVALID }],
    ["8761", { error: BAN_HOURS_INVALID }],
    ["-3", { error: BAN_HOURS_INVALID }],
    ["+3", { error: BAN_HOURS_INVALID }],
    ["1.5", { error: BAN_HOURS_INVALID }],
    ["24h", { error: BAN_HOURS_INVALID }],
    ["1e3", { error: BAN_HOURS_INVALID }],
    ["0x10", { error: BAN_HOURS_INVALID }],
    ["99999999999999999999", { error: BAN_HOURS_INVALID }],
  ];
  for (const [typed, expected] of cases) assert.deepEqual(parseBanHours(typed), expected, JSON.stringify(typed));
  assert.equal(BAN_HOURS_INVALID, "Enter a number of hours (1–8760) or leave blank for permanent.");
});

test("a blank ban reason falls back to the console's own", () => {
  assert.equal(banReason("  "), "Staff action via Server tab");
  assert.equal(banReason(" spamming "), "spamming");
});

test("the poller runs at once and every interval while started, never overlapping, and drops answers after stop", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const runs = [];
    let release;
    const poller = createPoller((token) => {
      runs.push(token);
      return new Promise((resolve) => (release = resolve));
    }, 5000);
    poller.start();
    assert.equal(runs.length, 1);
    const first = runs[0];
    // A slow answer holds the next run back.
    mock.timers.tick(12000);
    assert.equal(runs.length, 1);
    release();
    await Promise.resolve();
    await Promise.resolve();
    mock.timers.tick(4999);
    assert.equal(runs.length, 1);
    mock.timers.tick(1);
    assert.equal(runs.length, 2);
    assert.equal(poller.isCurrent(first), true);
    // Stopped (the view was left) while a run is out: its answer is stale and nothing more runs.
    poller.stop();
    assert.equal(poller.isCurrent(runs[1]), false);
    release();
    await Promise.resolve();
    await Promise.resolve();
    mock.timers.tick(60000);
    assert.equal(runs.length, 2);
    // Shown again: a new run at once, and starting twice does not double it.
    poller.start();
    poller.start();
    assert.equal(runs.length, 3);
    assert.equal(poller.isCurrent(first), false);
    poller.stop();
  } finally {
    mock.timers.reset();
  }
});
