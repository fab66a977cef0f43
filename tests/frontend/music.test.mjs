// The music view's logic: its states, the track clock and the poll timer.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  albumArtSource,
  createPoller,
  createReplyOrder,
  formatTime,
  musicPhase,
  progressAt,
  progressPercent,
  trackLines,
} from "../../frontend/js/logic/music_model.js";

test("the view's state follows the status, restricted first", () => {
  const cases = [
    [null, {}, "restricted"],
    [{ restricted: true, connected: true, configured: true }, {}, "restricted"],
    [{ connected: true, configured: false }, {}, "connected"],
    [{ connected: false, configured: false }, { authorising: true }, "unconfigured"],
    [{ connected: false, configured: true }, {}, "disconnected"],
    [{ connected: false, configured: true }, { authorising: true }, "authorising"],
  ];
  for (const [status, flags, phase] of cases) assert.equal(musicPhase(status, flags), phase, JSON.stringify(status));
});

test("times read as m:ss, or h:mm:ss past an hour", () => {
  const cases = [[0, "0:00"], [999, "0:00"], [61_000, "1:01"], [214_000, "3:34"], [3_725_000, "1:02:05"], [-5, "0:00"], ["x", "0:00"]];
  for (const [ms, text] of cases) assert.equal(formatTime(ms), text, String(ms));
});

test("the progress moves between polls only while playing and stops at the end", () => {
  const track = { is_playing: true, progress_ms: 10_000, duration_ms: 12_000 };
  assert.equal(progressAt(track, 1000, 2500), 11_500);
  assert.equal(progressAt(track, 1000, 9000), 12_000);
  assert.equal(progressAt({ ...track, is_playing: false }, 1000, 9000), 10_000);
  assert.equal(progressAt(track, 5000, 1000), 10_000, "a clock that went back does not rewind");
  assert.equal(progressPercent(3000, 12_000), 25);
  assert.equal(progressPercent(3000, 0), 0);
});

test("track lines, album art through the launcher", () => {
  assert.equal(trackLines({ is_playing: false, has_active: false }), null);
  assert.deepEqual(trackLines({ has_active: true, title: "T", artist: "A, B", device: "Desk", volume_pct: 40 }), {
    title: "T",
    artist: "A, B",
    album: "",
    device: "Desk · 40%",
  });
  assert.equal(albumArtSource(""), "");
  assert.equal(albumArtSource("https://i.example/a b?x=1&y"), "/_halvo/album-art?u=https%3A%2F%2Fi.example%2Fa%20b%3Fx%3D1%26y");
});

// A fake clock for the poller: timers fire in order as time advances.
function fakeClock() {
  const clock = { now: 0 };
  const timers = new Map();
  let next = 1;
  clock.setTimer = (fn, ms) => {
    timers.set(next, { fn, at: clock.now + ms });
    return next++;
  };
  clock.clearTimer = (id) => timers.delete(id);
  clock.advance = (ms) => {
    const end = clock.now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      clock.now = due[1].at;
      due[1].fn();
    }
    clock.now = end;
  };
  return clock;
}

test("the poller runs every interval while started, and once soon after a skip", () => {
  const clock = fakeClock();
  const { setTimer, clearTimer, advance } = clock;
  const runs = [];
  const poller = createPoller({ run: () => runs.push(clock.now), interval: 3000, setTimer, clearTimer });
  poller.start();
  poller.start();
  advance(6500);
  assert.deepEqual(runs, [0, 3000, 6000]);
  poller.soon(400);
  advance(400);
  assert.deepEqual(runs.at(-1), 6900);
  advance(3000);
  assert.deepEqual(runs.at(-1), 9900, "the interval restarts after the early run");
  poller.stop();
  advance(10_000);
  assert.equal(runs.length, 5);
  poller.soon(400);
  advance(1000);
  assert.equal(runs.length, 5, "a stopped poller never runs");
});

test("a slow reply delays the next poll instead of stacking another beside it", async () => {
  const clock = fakeClock();
  const settle = () => new Promise((r) => setImmediate(r));
  const replies = [];
  let inFlight = 0;
  let most = 0;
  const poller = createPoller({
    run: () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      return new Promise((resolve) => replies.push(() => { inFlight -= 1; resolve(); }));
    },
    interval: 3000,
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
  });
  poller.start();
  assert.equal(replies.length, 1);
  clock.advance(10_000); // the reply takes ten seconds
  poller.soon(400); // a skip meanwhile
  clock.advance(1000);
  assert.equal(replies.length, 1, "nothing more is asked while the first reply is out");
  replies[0]();
  await settle();
  assert.equal(replies.length, 2, "the skip's poll, due while waiting, runs once the reply arrived");
  replies[1]();
  await settle();
  clock.advance(2999);
  assert.equal(replies.length, 2);
  clock.advance(1);
  assert.equal(replies.length, 3, "then the interval again, from the last reply");
  poller.stop();
  poller.start(); // shown again while a reply is out: no second request
  assert.equal(replies.length, 3);
  replies[2]();
  await settle();
  assert.equal(replies.length, 4);
  assert.equal(most, 1);
  poller.stop();
  replies[3]();
  await settle();
  clock.advance(10_000);
  assert.equal(replies.length, 4, "a stopped poller arms nothing when its last reply arrives");
});

test("a reply overtaken by a newer request or a local change is dropped", () => {
  const order = createReplyOrder();
  const first = order.next();
  assert.equal(order.current(first), true);
  const second = order.next();
  assert.equal(order.current(first), false, "a later request overtakes it");
  assert.equal(order.current(second), true);
  order.invalidate(); // a pause or disconnect after the request went out
  assert.equal(order.current(second), false);
  const third = order.next();
  assert.equal(order.current(third), true);
});
