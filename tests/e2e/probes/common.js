// Shared start of every page probe. A probe runs in the launcher's page after
// each finished load, as the body of an async function (test builds only),
// and tells the test what it saw through the window's test-report path.
const bridgeKey = window.__halvoNative?.key ?? "";
const post = (path, body, key = bridgeKey) =>
  fetch(path, { method: "POST", headers: { "Content-Type": "application/json", "X-Halvo-Key": key }, body });
const report = (line) => post("/_halvo/test-report", JSON.stringify(line));
// The text a promise rejects with, or "resolved".
const rejection = async (promise) => {
  try {
    await promise;
    return "resolved";
  } catch (error) {
    return error?.message ?? String(error);
  }
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Waits until `check()` is true, polling every 100 ms; throws after `limitMs`.
const until = async (what, check, limitMs = 60000) => {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
};
// The page's own bridge module: the same instance its views use.
const runtime = await import("/js/shell/runtime.js");
