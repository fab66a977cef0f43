// Probe of handoff.test.mjs: reports the events later launches send. The
// first "deep-link:ready" also opens a dialog (the privacy notice, which waits
// for the user); the second one quits the launcher while that dialog is open.
let deepLinks = 0;
runtime.on("deep-link:ready", async (payload) => {
  deepLinks += 1;
  if (deepLinks === 1) {
    await report({ deepLinkReady: payload });
    runtime.App.ShowPrivacyNoticeIfNeeded().catch(() => {});
  } else {
    await report({ quitting: true });
    await runtime.windowControls.quit();
  }
});
await report({ subscribed: true });
