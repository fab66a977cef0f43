// The real launcher window under Xvfb: the page loads from the launcher's own
// scheme, its bridge answers (and refuses what it must), a call blocked on a
// dialog does not hold up others, the page cannot be navigated away, and the
// web process runs in its sandbox. A screenshot is kept as an artifact. The
// same file runs under Xvfb and (HALVO_E2E_BACKEND=wayland) a headless weston.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World, backend, commandName, descendants, exitOf, parentOf, waitFor } from "./harness.mjs";

const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "probes");
const probeFiles = ["common.js", "window.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8"));

// Counts the requests that reach it; the page must never get here.
let trapHits = 0;
const trap = http.createServer((request, response) => {
  trapHits += 1;
  response.end("<h1>not the launcher</h1>");
});

let world;
before(async () => {
  await new Promise((resolve) => trap.listen(0, "127.0.0.1", resolve));
  world = await World.start("window");
  const trapUrl = `http://127.0.0.1:${trap.address().port}/trap`;
  world.startLauncher([`const trapUrl = ${JSON.stringify(trapUrl)};`, ...probeFiles].join("\n"));
});
after(async () => {
  await world?.stop();
  trap.close();
});

test("the page loads from the launcher's scheme with the bridge key", async () => {
  assert.deepEqual(await world.report("native"), { transport: "window", keyLength: 64, frozen: true });
  assert.equal(await world.report("pageReady"), true, "the page's own start-up reached the backend");
});

test("page responses carry their headers, and the page is a secure context", async () => {
  assert.deepEqual(await world.report("pageHeaders"), {
    status: 200,
    type: "text/html; charset=utf-8",
    opener: "same-origin",
    embedder: "require-corp",
  });
  assert.equal(await world.report("secureContext"), true);
});

test("bridge calls answer, and unknown methods and wrong keys are refused", async () => {
  assert.equal(await world.report("version"), "3.10");
  assert.equal(await world.report("unknownMethod"), "unknown method NoSuchMethod");
  assert.deepEqual(await world.report("wrongKey"), { status: 403, body: { error: "forbidden" } });
  assert.equal(await world.report("largeBody"), "Version: expected 0 arguments, got 1");
});

test("a call waiting on a dialog does not block other calls", async (t) => {
  assert.deepEqual(await world.report("whileDialogOpen"), { version: "3.10", dialogStillOpen: true });
  await waitFor("the privacy notice on screen", () => world.windowTitles().includes("About device fingerprinting"));
  assert.ok(world.windowTitles().includes("Halvo Launcher"), "the launcher window is on screen");
  if (backend === "wayland") {
    // Under Wayland the compositor places the dialog, not GTK; it can only
    // keep it with its window when told whose child it is.
    const dialog = world.waylandToplevels().find((entry) => entry.title === "About device fingerprinting");
    assert.ok(dialog.requests.includes("set_parent"), `the dialog names its parent (${dialog.requests})`);
  }

  const shot = world.screenshot("e2e-window.png");
  t.diagnostic(`screenshot: ${shot}`);
  console.log(`screenshot: ${shot}`);
  // A blank or black screen has a handful of colours; a rendered page many.
  const colours = Number(execFileSync("identify", ["-format", "%k", shot], { encoding: "utf8" }));
  assert.ok(colours > 32, `the screenshot shows a rendered page (${colours} colours)`);
});

test("the page cannot navigate the window away", async () => {
  assert.equal(await world.report("afterNavigation"), "halvo-app://app/index.html");
  assert.equal(trapHits, 0, "no request left for the foreign address");
  assert.match(world.launcherLog(), /window: refused navigation to http:\/\/127\.0\.0\.1:\d+\n/);
});

test("WebKit keeps its storage in the launcher's own folders", () => {
  assert.ok(fs.existsSync(path.join(world.home, ".cache", "halvo", "webkit", "WebKitCache")));
  assert.ok(fs.existsSync(path.join(world.home, ".local", "share", "halvo", "webkit")));
});

test("the page's web process runs inside the bubblewrap sandbox", () => {
  const launcher = world.launcher.pid;
  const webProcesses = descendants(launcher).filter((pid) => commandName(pid).startsWith("WebKitWebProces"));
  assert.ok(webProcesses.length > 0, "a web process runs");
  for (const pid of webProcesses) {
    let sandboxed = false;
    for (let up = parentOf(pid); up && up !== launcher; up = parentOf(up)) sandboxed ||= commandName(up) === "bwrap";
    assert.ok(sandboxed, `web process ${pid} runs under bwrap`);
  }
});

test("the title bar's maximise and minimise reach the window manager", async () => {
  const { before, maximised, restored } = await world.report("titlebar");
  if (backend === "wayland") {
    // weston acts on both: the page grows to the output and back.
    await waitFor("the minimise request", () =>
      world.waylandToplevels().some((entry) => entry.requests.includes("set_minimized")),
    );
    const [launcher] = world.waylandToplevels().filter((entry) => entry.title === "Halvo Launcher");
    const asked = launcher.requests.filter((request) => /^(un)?set_(maximized|minimized)$/.test(request));
    assert.deepEqual(asked, ["set_maximized", "unset_maximized", "set_minimized"]);
    assert.ok(maximised[0] > before[0] && maximised[1] > before[1], `maximised ${maximised} from ${before}`);
    assert.deepEqual(restored, before);
  } else {
    // Bare Xvfb has no window manager to act on either request; the window
    // keeps its size and stays on screen.
    assert.deepEqual([maximised, restored], [before, before]);
  }
});

test("with no tray host the icon waits for one; the close button ends the launcher; nothing critical is said", async () => {
  // The session bus has no StatusNotifierWatcher: the indicator library
  // falls back to an XEmbed icon on X11 and must make none under Wayland.
  await waitFor("the tray's start", () =>
    world.launcherLog().includes("tray: no StatusNotifierWatcher on the session bus; the tray icon waits for one"),
  );
  assert.ok(world.windowTitles().includes("Halvo Launcher"), "the window is still there");
  assert.deepEqual(await exitOf(world.launcher, 15000), { code: 0, signal: null });
  const output = fs.readFileSync(world.outputPath, "utf8");
  // A headless compositor has a seat without a keyboard, which GDK warns
  // about; nothing else may be critical.
  const critical = output
    .split("\n")
    .filter((line) => /-CRITICAL \*\*/.test(line))
    .filter((line) => !(backend === "wayland" && /gdk_seat_get_(keyboard|pointer): assertion 'GDK_IS_SEAT \(seat\)'/.test(line)));
  assert.deepEqual(critical, []);
});
