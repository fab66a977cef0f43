import { test } from "node:test";
import assert from "node:assert/strict";

import { UPDATE_SILENT_TEXT, waitWhileReporting } from "../../frontend/js/shell/update_wait.js";

// A stand-in for the bridge's event subscription.
function events() {
  const handlers = new Set();
  return {
    subscribe: (_name, handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    emit: () => handlers.forEach((handler) => handler()),
    get count() {
      return handlers.size;
    },
  };
}

const later = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));

test("the wait ends with the update's own outcome while it keeps reporting", async () => {
  const bus = events();
  const reporter = setInterval(bus.emit, 10);
  try {
    assert.equal(await waitWhileReporting(later(120, "done"), bus.subscribe, "update:progress", 50), "done");
    await assert.rejects(
      waitWhileReporting(later(20).then(() => Promise.reject(new Error("download: stalled"))), bus.subscribe, "x", 50),
      /download: stalled/,
    );
  } finally {
    clearInterval(reporter);
  }
  assert.equal(bus.count, 0, "the subscription is dropped");
});

test("an update that reports nothing for the limit stops the wait", async () => {
  const bus = events();
  const never = new Promise(() => {});
  await assert.rejects(waitWhileReporting(never, bus.subscribe, "update:progress", 40), { message: UPDATE_SILENT_TEXT });
  assert.equal(bus.count, 0);
});
