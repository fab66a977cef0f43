// Waiting for the native backend at start-up. Pure logic: the probe, the
// clock and the sleep are handed in, so it runs the same in node tests.

export const NATIVE_BACKEND_UNAVAILABLE = "NATIVE_BACKEND_UNAVAILABLE";
const VERSION_FORMAT = /^[0-9]+\.[0-9]{2}$/;

export class NativeBackendError extends Error {
  constructor(message, cause) {
    super(message, { cause });
    this.name = "NativeBackendError";
    this.code = NATIVE_BACKEND_UNAVAILABLE;
  }
}

let lastBackend = null;

/**
 * True when `bridge` offers its call function and event subscription; the
 * call function doubles as the entry for `Version` when no bound object is
 * offered.
 */
export function bridgePresent(bridge) {
  return Boolean(bridge && typeof bridge.call === "function" && typeof bridge.on === "function");
}

/**
 * Polls `probe()` every `intervalMs` until it yields a bridge, then checks
 * `Version`. Everything must finish within `limitMs`.
 */
export async function initializeNativeBackend({
  probe,
  webHost,
  limitMs = 5000,
  intervalMs = 25,
  now = () => Date.now(),
  sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
}) {
  const deadline = now() + limitMs;
  try {
    let bridge = probe();
    while (!bridgePresent(bridge)) {
      if (now() >= deadline) throw new Error("Native startup timed out");
      await sleep(intervalMs);
      bridge = probe();
    }
    const version = await withDeadline(
      typeof bridge.App?.Version === "function" ? bridge.App.Version() : bridge.call("Version"),
      deadline - now(),
      sleep,
    );
    if (typeof version !== "string" || !VERSION_FORMAT.test(version)) {
      throw new Error("Native startup returned an invalid launcher version");
    }
    lastBackend = { ...bridge, version };
    return lastBackend;
  } catch (cause) {
    throw new NativeBackendError(
      `Restart the launcher. If the connection still fails, download the current Linux launcher from ${webHost}.`,
      cause,
    );
  }
}

/** The backend found by the last successful wait, or null. */
export function getNativeBackend() {
  return lastBackend;
}

async function withDeadline(promise, remainingMs, sleep) {
  if (remainingMs <= 0) throw new Error("Native startup timed out");
  let expired = false;
  const timer = sleep(remainingMs).then(() => {
    expired = true;
  });
  const result = await Promise.race([promise, timer]);
  if (expired) throw new Error("Native startup timed out");
  return result;
}
