// Probe of window.test.mjs: the page, its bridge and a dialog.
const native = window.__halvoNative;
await report({ native: { transport: native?.transport, keyLength: bridgeKey.length, frozen: Object.isFrozen(native) } });

// The page's own start-up waited for the bridge and checked the version.
const ready = () => document.body?.dataset.ready === "true";
for (let waited = 0; !ready() && waited < 5000; waited += 25) await new Promise((r) => setTimeout(r, 25));
await report({ pageReady: ready() });

// Response headers travel through the scheme handler to the page.
const page = await fetch("/index.html");
await report({
  pageHeaders: {
    status: page.status,
    type: page.headers.get("content-type"),
    opener: page.headers.get("cross-origin-opener-policy"),
    embedder: page.headers.get("cross-origin-embedder-policy"),
  },
  secureContext: window.isSecureContext,
});

await report({ version: await runtime.App.Version() });
await report({ unknownMethod: await rejection(runtime.call("NoSuchMethod")) });
const wrongKey = await post("/_halvo/ipc", JSON.stringify({ method: "Version", args: [] }), "0".repeat(64));
await report({ wrongKey: { status: wrongKey.status, body: await wrongKey.json() } });
// A body of several MiB arrives whole: the method sees its one extra argument.
await report({ largeBody: await rejection(runtime.call("Version", "x".repeat(3 << 20))) });

// A call waiting on a dialog must not hold up the next one.
let noticeSettled = false;
runtime.App.ShowPrivacyNoticeIfNeeded().finally(() => {
  noticeSettled = true;
});
const versionMeanwhile = await runtime.App.Version();
await report({ whileDialogOpen: { version: versionMeanwhile, dialogStillOpen: !noticeSettled } });

// The main frame never leaves the launcher's page (trapUrl: the test's own
// HTTP server, which would answer if the window let the page go there).
location.href = trapUrl;
await new Promise((r) => setTimeout(r, 500));
await report({ afterNavigation: location.href });

// The title bar's buttons, through the page's own handlers. The page sees
// its size change only where a window manager acts on the request (weston
// does; bare Xvfb has none).
const size = () => [window.innerWidth, window.innerHeight];
const before = size();
document.getElementById("titlebarMaximise").click();
await sleep(1000);
const maximised = size();
document.getElementById("titlebarMaximise").click();
await sleep(1000);
const restored = size();
document.getElementById("titlebarMinimise").click();
await sleep(500);
await report({ titlebar: { before, maximised, restored } });
// Long enough for the test to look at the window and its tray, then the
// close button ends the launcher as the user's would.
await sleep(4000);
document.getElementById("titlebarClose").click();
