// The music view's logic: its states, the track clock and the poll timer.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  albumArtSource,
  createPoller,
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

test("the poller runs every interval while started, and once soon after a skip", () => {
  let now = 0;
  const timers = new Map();
  let next = 1;
  const setTimer = (fn, ms) => {
    timers.set(next, { fn, at: now + ms });
    return next++;
  };
  const clearTimer = (id) => timers.delete(id);
  const advance = (ms) => {
    const end = now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      now = due[1].at;
      due[1].fn();
    }
    now = end;
  };
  const runs = [];
  const poller = createPoller({ run: () => runs.push(now), interval: 3000, setTimer, clearTimer });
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
