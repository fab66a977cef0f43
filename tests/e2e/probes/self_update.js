// Probe of self_update.test.mjs. The page's own start-up checks for an update
// and performs it; the probe only watches. The old build reports the check
// and, when the update was refused, what the page showed before it moved on
// to sign-in; the restarted build reports its version and quits.
// Each event is reported at once: the process may end before anything else.
const progress = [];
runtime.on("update:progress", (payload) => {
  progress.push(payload);
  report({ progressEvent: payload });
});
const version = await runtime.App.Version();
const check = await runtime.App.CheckForUpdate();
if (version === "3.10") {
  await report({ check });
  // Reached only when the update did not end this process.
  while (document.body.dataset.pane !== "login") await sleep(100);
  await report({ refused: { progress } });
} else {
  await report({ restarted: { version, check } });
}
await runtime.call("window:quit");
