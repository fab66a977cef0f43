import assert from "node:assert/strict";
import { test } from "node:test";

import { getNativeBackend, initializeNativeBackend, NATIVE_BACKEND_UNAVAILABLE } from "../../frontend/js/shell/native.js";

// A fake clock: sleep advances time at once and settles on the next turn of
// the event loop, after any promise that is already settling.
function fakeClock() {
  let now = 0;
  return {
    now: () => now,
    sleep: async (ms) => {
      now += ms;
      await new Promise((resolve) => setImmediate(resolve));
    },
  };
}

function bridge(version) {
  const answer = typeof version === "function" ? version : async () => version;
  return { call: async () => answer(), on: () => () => {}, App: { Version: answer } };
}

test("accepts a bridge that appears later and answers a well-formed version", async () => {
  const clock = fakeClock();
  let polls = 0;
  const backend = await initializeNativeBackend({
    probe: () => (++polls < 10 ? null : bridge("3.10")),
    webHost: "halvo.example",
    ...clock,
  });
  assert.equal(backend.version, "3.10");
  assert.equal(polls, 10);
  assert.equal(getNativeBackend(), backend);
});

test("refuses versions that are not digits, a point and two digits", async () => {
  for (const version of ["3.1", "3.100", "v3.10", "3,10", "", 310, null]) {
    await assert.rejects(
      initializeNativeBackend({ probe: () => bridge(version), webHost: "halvo.example", ...fakeClock() }),
      (error) => {
        assert.equal(error.code, NATIVE_BACKEND_UNAVAILABLE);
        assert.equal(error.cause.message, "Native startup returned an invalid launcher version");
        assert.equal(
          error.message,
          "Restart the launcher. If the connection still fails, download the current Linux launcher from halvo.example.",
        );
        return true;
      },
      String(version),
    );
  }
});

test("times out after five seconds without a bridge, or with a silent one", async () => {
  const absent = initializeNativeBackend({ probe: () => null, webHost: "h", ...fakeClock() });
  await assert.rejects(absent, (error) => error.cause.message === "Native startup timed out");

  const silent = initializeNativeBackend({
    probe: () => bridge(() => new Promise(() => {})),
    webHost: "h",
    ...fakeClock(),
  });
  await assert.rejects(silent, (error) => error.cause.message === "Native startup timed out");
});

test("a rejected Version call is reported as the cause", async () => {
  const failing = initializeNativeBackend({
    probe: () => bridge(async () => Promise.reject(new Error("unknown method Version"))),
    webHost: "h",
    ...fakeClock(),
  });
  await assert.rejects(failing, (error) => error.cause.message === "unknown method Version");
});
