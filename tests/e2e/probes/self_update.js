// Probe of self_update.test.mjs. The old build checks for an update and
// performs it (or reports why it was refused); the restarted build reports
// its version and quits.
// Each event is reported at once: the process may end before the call
// returns.
const progress = [];
runtime.on("update:progress", (payload) => {
  progress.push(payload);
  report({ progressEvent: payload });
});
const version = await runtime.App.Version();
if (version === "3.10") {
  const check = await runtime.App.CheckForUpdate();
  await report({ check });
  const outcome = await rejection(runtime.App.PerformSelfUpdate());
  await report({ refused: { error: outcome, progress } });
  await runtime.call("window:quit");
} else {
  const check = await runtime.App.CheckForUpdate();
  await report({ restarted: { version, check } });
  await runtime.call("window:quit");
}
