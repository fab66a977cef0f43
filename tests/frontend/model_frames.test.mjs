import assert from "node:assert/strict";
import { test } from "node:test";

import { COSINE, FrameClock, SINE, applyFrame, vertexGroups } from "../../frontend/js/model/frame_apply.js";
import {
  loadFrameArchives,
  normalizeSequenceFrames,
  packFrameId,
  parseFrameArchive,
  resolveFrames,
  rewriteTomlLists,
  writeSequenceFrameFields,
} from "../../frontend/js/model/sequence_frames.js";

const frames = (fields) => normalizeSequenceFrames(fields).frames.map(({ archive, file, delay }) => [archive, file, delay]);

test("packed frame ids: empty slots skipped, archive and file split, delays by place, else the last, else 1", () => {
  const fields = {
    hasKortFrames: true,
    kortFrameIds: [4294967295, -1, (5 << 16) | 3, packFrameId(40000, 7), 12],
    kortFrameDurations: [9, 0, 0, 4],
  };
  assert.deepEqual(frames(fields), [[5, 3, 0], [40000, 7, 4], [0, 12, 4]]);
  assert.deepEqual(normalizeSequenceFrames(fields).archives, [5, 40000, 0]);
  assert.deepEqual(frames({ kortFrameIds: [(2 << 16) | 1] }), [[2, 1, 1]], "no durations: 1; the list alone picks the packed form");
  assert.equal(normalizeSequenceFrames({ kortFrameIds: [1], primaryFrameIds: [2] }).form, "kort");
});

test("split frame ids: the first base stands for all, unplayable frames dropped", () => {
  const fields = { primaryFrameIds: [3, 65535, -1, 7, 8], frameBases: [12], frameDelays: [2, 5] };
  assert.deepEqual(frames(fields), [[12, 3, 2], [12, 7, 5], [12, 8, 5]]);
  assert.deepEqual(frames({ primaryFrameIds: [1, 2], frameBases: [4, -1] }), [[4, 1, 1]]);
  assert.equal(normalizeSequenceFrames(fields).form, "split");
});

test("a sequence without playable frames says so", () => {
  for (const fields of [{}, { hasKortFrames: true }, { kortFrameIds: [-1] }, { primaryFrameIds: [1], frameBases: [1.5] }, { primaryFrameIds: [1] }]) {
    assert.throws(() => normalizeSequenceFrames(fields), { message: "sequence has no playable frames" }, JSON.stringify(fields));
  }
});

test("writing frames back: signed packed ids that read back, split lists, delays padded", () => {
  const played = [
    { archive: 40000, file: 3, delay: 4 },
    { archive: 5, file: 65534 },
  ];
  const kort = writeSequenceFrameFields({ loopCount: 2 }, "kort", played);
  assert.deepEqual(kort.kortFrameIds, [40000 * 65536 + 3 - 2 ** 32, 393214]);
  assert.ok(kort.kortFrameIds.every((id) => id >= -(2 ** 31) && id < 2 ** 31));
  assert.deepEqual([kort.kortFrameDurations, kort.hasKortFrames, kort.loopCount], [[4, 4], true, 2]);
  assert.deepEqual(frames(kort), [[40000, 3, 4], [5, 65534, 4]]);

  const split = writeSequenceFrameFields({}, "split", [{ archive: 1, file: 2 }]);
  assert.deepEqual(split, { primaryFrameIds: [2], frameBases: [1], frameDelays: [1], hasFrames: true });
});

test("frame archives: malformed, not loaded, missing frame", () => {
  for (const text of ["{", "null", '{"frames": {}}', '{"base": {}}', '{"base": 1, "frames": {}}']) {
    assert.throws(() => parseFrameArchive(7, text), { message: "animation archive 7 is malformed" }, text);
  }
  const archive = parseFrameArchive(7, JSON.stringify({ base: { frameMaps: [[1]] }, baseId: 3, frames: { 2: [] } }));
  const loaded = new Map([[7, archive]]);
  assert.deepEqual(resolveFrames([{ archive: 7, file: 2, delay: 1 }], loaded)[0].frameMaps, [[1]]);
  assert.throws(() => resolveFrames([{ archive: 8, file: 2 }], loaded), { message: "animation archive 8 is not loaded" });
  assert.throws(() => resolveFrames([{ archive: 7, file: 5 }], loaded), { message: "animation archive 7 has no frame 5" });
  assert.throws(() => resolveFrames([{ archive: 7, file: "constructor" }], loaded), { message: "animation archive 7 has no frame constructor" });
});

test("each distinct archive is fetched once; a failed fetch leaves it not loaded", async () => {
  const asked = [];
  const fetchText = async (archive) => {
    asked.push(archive);
    if (archive === 3) throw new Error("offline");
    return JSON.stringify({ base: { frameMaps: [] }, baseId: archive, frames: { 1: [] } });
  };
  const { frames, archives } = normalizeSequenceFrames({ primaryFrameIds: [1, 1, 1], frameBases: [2, 3, 2] });
  const loaded = await loadFrameArchives(archives, fetchText);
  assert.deepEqual(asked, [2, 3]);
  assert.throws(() => resolveFrames(frames, loaded), { message: "animation archive 3 is not loaded" });
  await assert.rejects(loadFrameArchives([4], async () => "{}"), { message: "animation archive 4 is malformed" });
});

test("saving timing rewrites the first one-line list of each key, or appends it", () => {
  const text = ['id = 4', 'frameDelaysOld = [ 9 ]', '  frameDelays = [1, 2]', 'frameDelays = [ 3 ]', 'loopCount = 1'].join("\n");
  const out = rewriteTomlLists(text, { frameDelays: [5, 6, 7], primaryFrameIds: [], frameBases: [1] });
  assert.equal(
    out,
    ['id = 4', 'frameDelaysOld = [ 9 ]', '  frameDelays = [ 5, 6, 7 ]', 'frameDelays = [ 3 ]', 'loopCount = 1', 'primaryFrameIds = [ ]', 'frameBases = [ 1 ]', ""].join("\n"),
  );
  assert.equal(rewriteTomlLists("a = [ 1 ]\r\n", { a: [2] }), "a = [ 2 ]\r\n");
  assert.equal(rewriteTomlLists("x = 1\n", { "a.b": [2] }), "x = 1\na.b = [ 2 ]\n", "keys are matched literally");
});

test("the sine and cosine tables", () => {
  assert.deepEqual([SINE[0], SINE[256], SINE[512], SINE[1024], SINE[1536]], [0, 46340, 65536, 0, -65536]);
  assert.deepEqual([COSINE[0], COSINE[512], COSINE[1024]], [65536, 0, -65536]);
});

// Label 1: (10, 0, 0) and (20, 0, 0); label 2: (-3, 0, 0) and (0, 5, 0).
const rest = Int32Array.from([10, 0, 0, 20, 0, 0, -3, 0, 0, 0, 5, 0]);
const groups = vertexGroups(Uint8Array.from([1, 1, 2, 2]));
const frameMaps = [[1], [2], [1, 2], [9]];
const apply = (...transforms) => Array.from(applyFrame(rest, groups, frameMaps, transforms));
const t = (type, jointIdx, dx = 0, dy = 0, dz = 0) => ({ type, jointIdx, dx, dy, dz });

test("frame transforms: origin, move, rotate, scale over the joint's groups", () => {
  // Move: only label 2; a joint without an entry and unknown types do nothing.
  assert.deepEqual(apply(t(1, 1, 1, 2, 3), t(1, 7, 50), t(5, 0, 50)), [10, 0, 0, 20, 0, 0, -2, 2, 3, 1, 7, 3]);
  // Origin at the average of label 1 (15, 0, 0); a quarter turn in x-y about it.
  assert.deepEqual(apply(t(0, 0), t(2, 0, 0, 0, 512)), [15, 5, 0, 15, -5, 0, -3, 0, 0, 0, 5, 0]);
  // The average is truncated toward zero: (-3 + 0) / 2 → -1, plus d.
  assert.deepEqual(apply(t(0, 1, 0, 0, 0), t(3, 1, 256, 128, 128)).slice(6), [-5, 0, 0, 1, 5, 0]);
  // An origin over no vertices is d itself; it carries over to the next transform.
  assert.deepEqual(apply(t(0, 3, 10, 0, 0), t(3, 0, 0, 128, 128)).slice(0, 6), [10, 0, 0, 10, 0, 0]);
  assert.deepEqual(Array.from(rest), [10, 0, 0, 20, 0, 0, -3, 0, 0, 0, 5, 0], "the rest pose is left alone");
});

test("rotation order z, x, y and the arithmetic shift", () => {
  const one = (vertex, transform) => Array.from(applyFrame(Int32Array.from(vertex), vertexGroups(Uint8Array.of(0)), [[0]], [transform]));
  // A quarter turn in each plane, in the order x-y, then y-z, then z-x.
  assert.deepEqual(one([100, 200, 300], t(2, 0, 512, 512, 512)), [-100, -300, -200]);
  // -46340 >> 16 is -1 (toward minus infinity), not 0.
  assert.deepEqual(one([-1, 0, 0], t(2, 0, 0, 0, 256)), [-1, 0, 0]);
  // Angles are taken AND 2047: 2048 + 512 is a quarter turn, 2048 none.
  assert.deepEqual(one([100, 0, 0], t(2, 0, 0, 0, 2560)), [0, -100, 0]);
  assert.deepEqual(one([100, 0, 0], t(2, 0, 0, 0, 2048)), [100, 0, 0]);
});

test("playback: 20 ms a tick, at least 20 ms a frame, speed, and the loop", () => {
  const clock = new FrameClock([0, 2, 1]);
  const steps = [[10, 1, 0], [15, 1, 1], [40, 1, 2], [20, 1, 0], [10, 2, 1], [30, 0.25, 1]];
  for (const [elapsed, speed, index] of steps) assert.equal(clock.advance(elapsed, speed), index, `${elapsed} ms at ${speed}`);
  clock.reset();
  assert.equal(clock.frameIndex(), 0);
});
