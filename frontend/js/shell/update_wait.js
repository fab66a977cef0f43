// The start-up wait for the launcher's own update. The download behind it
// gives up on its own when it stalls, but the page must never depend on that
// alone: it stops waiting once the update has reported nothing for a while.

/** How long the update may stay silent before the page moves on. */
export const UPDATE_SILENCE_LIMIT_MS = 90_000;

export const UPDATE_SILENT_TEXT = "The update stopped reporting progress.";

/**
 * Resolves or rejects as `work` does, or rejects with UPDATE_SILENT_TEXT once
 * no `eventName` event came through `subscribe` for `limitMs` (each event
 * starts the limit again). `subscribe(name, handler)` returns its own
 * unsubscribe function, as runtime.js `on` does.
 */
export async function waitWhileReporting(work, subscribe, eventName, limitMs = UPDATE_SILENCE_LIMIT_MS) {
  let timer;
  let unsubscribe = () => {};
  const silence = new Promise((_, reject) => {
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => reject(new Error(UPDATE_SILENT_TEXT)), limitMs);
    };
    unsubscribe = subscribe(eventName, arm);
    arm();
  });
  try {
    return await Promise.race([work, silence]);
  } finally {
    clearTimeout(timer);
    unsubscribe();
  }
}
