// A staff session through halvo-webshell's bridge, with no page, for the
// node tests of the staff tools: the dev service and the webshell started as
// the launcher runs them, a staff account signed in, and the calls the
// editors make (see bridge_session.mjs for the environment it needs).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { startDevService, startWebshell, stopProgram } from "./bridge_session.mjs";

/**
 * Starts the dev service and the webshell with a fresh HOME (`work`) and signs
 * in `email`. Resolves with { work, bridge, control, stop }.
 */
export async function startStaffSession(prefix, email = "staff@halvo.test", password = "staff-password") {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const children = [];
  const dev = await startDevService();
  children.push(dev.child);
  const shell = await startWebshell(dev, work);
  children.push(shell.child);
  const { bridge } = shell;
  const { control } = dev;
  const login = await bridge.ok("Login", email, password, "", false);
  assert.equal(login.success, true, JSON.stringify(login));

  async function stop() {
    for (const child of children.reverse()) await stopProgram(child);
    rmSync(work, { recursive: true, force: true });
  }
  return { work, bridge, control, stop };
}
