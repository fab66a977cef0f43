// A staff session through halvo-webshell's bridge, with no page, for the
// node tests of the staff tools: the dev service and the webshell started as
// the launcher runs them, a staff account signed in, and the calls the
// editors make, as the page makes them (POST /_halvo/ipc with the key).
//
// Environment (set by ctest):
//   HALVO_WEBSHELL    the halvo-webshell executable
//   HALVO_DEVSERVICE  the halvo-devservice executable
//   HALVO_DEV_CA      the CA file the dev service's certificates chain to
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";

const { HALVO_WEBSHELL: webshellPath, HALVO_DEVSERVICE: devservicePath, HALVO_DEV_CA: caFile } = process.env;

/** Starts a program and resolves with the first `count` lines of its standard output. */
function start(children, path, args, env, count) {
  // Standard input stays open while this driver lives: the dev service ends
  // when it closes, also when the driver dies.
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "inherit"] });
  children.push(child);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path} printed nothing within 20 s`)), 20_000);
    const lines = [];
    createInterface({ input: child.stdout }).on("line", (line) => {
      lines.push(line);
      if (lines.length === count) {
        clearTimeout(timer);
        resolve(lines);
      }
    });
    child.once("exit", (code) => reject(new Error(`${path} exited with ${code}`)));
  });
}

/**
 * Starts the dev service and the webshell with a fresh HOME (`work`) and signs
 * in `email`. Resolves with { work, bridge, control, stop }.
 */
export async function startStaffSession(prefix, email = "staff@halvo.test", password = "staff-password") {
  assert.ok(webshellPath && devservicePath && caFile, "HALVO_WEBSHELL, HALVO_DEVSERVICE and HALVO_DEV_CA must be set");
  const children = [];
  const work = mkdtempSync(join(tmpdir(), prefix));
  const lines = await start(children, devservicePath, ["--port", "0", "--web-port", "0", "--exit-on-stdin-eof"], {}, 2);
  const service = lines.find((l) => l.startsWith("service: ")).slice(9);
  const web = lines.find((l) => l.startsWith("web: ")).slice(5);
  const [first] = await start(
    children,
    webshellPath,
    ["--service", service, "--web", web, "--ca-file", caFile],
    { HOME: work, XDG_RUNTIME_DIR: work },
    1,
  );
  const [, origin, key] = /^webshell: (http:\/\/127\.0\.0\.1:\d+)\/\?key=([0-9a-f]{64})$/.exec(first);

  /** Test control of the dev service. */
  function control(method, path, body) {
    return new Promise((resolve, reject) => {
      const req = https.request(new URL(path, service), { method, ca: readFileSync(caFile) }, (res) => {
        let text = "";
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => (res.statusCode < 400 ? resolve(text ? JSON.parse(text) : null) : reject(new Error(text))));
      });
      req.on("error", reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  const bridge = {
    async call(method, ...args) {
      const response = await fetch(`${origin}/_halvo/ipc`, {
        method: "POST",
        headers: { "X-Halvo-Key": key, "Content-Type": "application/json" },
        body: JSON.stringify({ method, args }),
      });
      assert.equal(response.status, 200);
      return response.json();
    },
    async ok(method, ...args) {
      const reply = await this.call(method, ...args);
      assert.ok("result" in reply, `${method}: ${reply.error}`);
      return reply.result;
    },
    async test(path, body) {
      const response = await fetch(`${origin}/_halvo/test/${path}`, {
        method: body === undefined ? "GET" : "POST",
        headers: { "X-Halvo-Key": key },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return response.json().catch(() => null);
    },
  };
  const login = await bridge.ok("Login", email, password, "", false);
  assert.equal(login.success, true, JSON.stringify(login));

  async function stop() {
    for (const child of children.reverse()) {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
    }
    rmSync(work, { recursive: true, force: true });
  }
  return { work, bridge, control, stop };
}
