// The real window as a screen reader sees it: with the desktop accessibility
// bus (AT-SPI) running, the sign-in pane's fields and buttons are on it with
// their names, its "Sign in" button works when pressed from there, and the
// sidebar's views are then there by name.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const probe = ["common.js", "accessibility.js"].map((file) => fs.readFileSync(path.join(here, "probes", file), "utf8")).join("\n");
const treeTool = path.join(here, "tools", "atspi_tree.py");
// Debian's python3-gi belongs to the system's interpreter, which another
// python3 earlier on PATH (pyenv, say) would not see.
const python = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

let world;
before(async () => {
  world = await World.start("accessibility");
  const service = await world.startDevService();
  fs.mkdirSync(path.join(world.home, "Halvo"), { recursive: true });
  fs.writeFileSync(path.join(world.home, "Halvo", "config.json"), JSON.stringify({ privacy_notice_seen: true }));
  // NO_AT_BRIDGE unset: GTK and WebKit join the accessibility bus, which
  // the session bus starts on demand.
  world.startLauncher(probe, [], {
    env: { HALVO_TEST_SERVICE_BASE: service.serviceBase, HALVO_TEST_WEB_BASE: service.webBase, NO_AT_BRIDGE: undefined },
  });
});
after(async () => {
  await world?.stop();
});

function atspi(...args) {
  return execFileSync(python, [treeTool, String(world.launcher.pid), ...args], {
    env: { PATH: process.env.PATH, HOME: world.home, DBUS_SESSION_BUS_ADDRESS: world.busAddress, XDG_RUNTIME_DIR: world.runtimeDir },
    encoding: "utf8",
    timeout: 60000,
  });
}

// The accessibility bus is started on demand by the session bus; on a busy
// machine its first answers may fail. A failed read counts as "not there
// yet" (the wait below tries again) and is kept for the wait's message.
let lastReadError = null;

/** The showing nodes of the window's tree as "role: name" (none when the bus cannot be read yet). */
function shownNodes() {
  let text;
  try {
    text = atspi();
  } catch (error) {
    lastReadError = error;
    return [];
  }
  return text
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((node) => node.showing && node.name)
    .map((node) => `${node.role}: ${node.name}`);
}

test("the sign-in pane's fields and buttons are on the accessibility bus by name, and Sign in presses from there", async (t) => {
  await world.report("signIn", 60000);
  // The page's tree reaches the bus a moment after it is drawn.
  const nodes = await waitFor(() => `the sign-in form on the accessibility bus (last read: ${lastReadError?.message ?? "ok"})`, () => {
    const found = shownNodes();
    return found.includes("push button: Sign in") ? found : null;
  }, 30000);
  t.diagnostic(`${nodes.length} named nodes showing`);
  for (const expected of [
    "entry: Email address",
    "password text: Password",
    "check box: Remember me",
    "push button: Sign in",
    "push button: Create account",
    "push button: Minimise",
    "push button: Maximise",
    "push button: Close",
  ])
    assert.ok(nodes.includes(expected), `"${expected}" among ${JSON.stringify(nodes)}`);

  // The button's default action, as a screen reader's "activate" does it.
  atspi("press", "Sign in");
  await world.report("dashboard", 60000);
});

test("the sidebar's views are on the accessibility bus by name", async () => {
  const nodes = await waitFor(() => `the sidebar on the accessibility bus (last read: ${lastReadError?.message ?? "ok"})`, () => {
    const found = shownNodes();
    return found.some((node) => node.endsWith(": Settings")) ? found : null;
  }, 30000);
  // A view's name may carry its badge ("News new articles").
  for (const expected of ["Home", "News", "Account", "Support", "Settings", "Log out"])
    assert.ok(
      nodes.some((node) => node === `push button: ${expected}` || node.startsWith(`push button: ${expected} `)),
      `"${expected}" among ${JSON.stringify(nodes)}`,
    );
  assert.ok(nodes.some((node) => /^(landmark|navigation)\b.*: Launcher$/.test(node)), "the sidebar is a named navigation landmark");
});
