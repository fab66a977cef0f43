// The launcher's bridge through halvo-webshell, with no page: the dev service
// and the webshell started as the launcher runs them, and calls made as the
// page makes them (POST /_halvo/ipc with the key). Used by the node tests of
// the staff tools and by the fault soak.
//
// Environment (set by ctest):
//   HALVO_WEBSHELL    the halvo-webshell executable
//   HALVO_DEVSERVICE  the halvo-devservice executable
//   HALVO_DEV_CA      the CA file the dev service's certificates chain to
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import https from "node:https";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";

export const { HALVO_WEBSHELL: webshellPath, HALVO_DEVSERVICE: devservicePath, HALVO_DEV_CA: caFile } = process.env;

/** Starts a program and resolves with { child, lines }: the first `count` lines of its standard output. */
export function startProgram(path, args, env, count) {
  // Standard input stays open while this driver lives: the dev service ends
  // when it closes, also when the driver dies.
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path} printed nothing within 20 s`)), 20_000);
    const lines = [];
    createInterface({ input: child.stdout }).on("line", (line) => {
      lines.push(line);
      if (lines.length === count) {
        clearTimeout(timer);
        resolve({ child, lines });
      }
    });
    child.once("exit", (code) => reject(new Error(`${path} exited with ${code}`)));
  });
}

/** Ends a child with SIGTERM (or `signal`) and waits for it. */
export async function stopProgram(child, signal = "SIGTERM") {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill(signal);
  await exited;
}

/** Starts the dev service; resolves with { child, service, web, control }. */
export async function startDevService() {
  assert.ok(devservicePath && caFile, "HALVO_DEVSERVICE and HALVO_DEV_CA must be set");
  const { child, lines } = await startProgram(
    devservicePath,
    ["--port", "0", "--web-port", "0", "--exit-on-stdin-eof"],
    {},
    2,
  );
  const service = lines.find((l) => l.startsWith("service: ")).slice(9);
  const web = lines.find((l) => l.startsWith("web: ")).slice(5);
  const ca = readFileSync(caFile);

  /** Test control of the dev service. */
  function control(method, path, body) {
    return new Promise((resolve, reject) => {
      const req = https.request(new URL(path, service), { method, ca }, (res) => {
        let text = "";
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => (res.statusCode < 400 ? resolve(text ? JSON.parse(text) : null) : reject(new Error(text))));
      });
      req.on("error", reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }
  return { child, service, web, control };
}

/**
 * Starts the webshell against a running dev service with HOME (and the
 * runtime folder) `home`; resolves with { child, bridge }.
 */
export async function startWebshell(dev, home, { args = [], env = {} } = {}) {
  assert.ok(webshellPath, "HALVO_WEBSHELL must be set");
  const { child, lines } = await startProgram(
    webshellPath,
    ["--service", dev.service, "--web", dev.web, "--ca-file", caFile, ...args],
    { HOME: home, XDG_RUNTIME_DIR: home, ...env },
    1,
  );
  const [, origin, key] = /^webshell: (http:\/\/127\.0\.0\.1:\d+)\/\?key=([0-9a-f]{64})$/.exec(lines[0]);

  const bridge = {
    key,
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
  return { child, bridge };
}
