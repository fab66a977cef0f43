// Starts halvo-webshell with a temporary HOME and hands tests its URL, key
// and the recording of window operations and dialogs.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { test as base } from "@playwright/test";

const buildDir = resolve(process.env.HALVO_BUILD_DIR ?? "build");

export async function startWebshell({ args = [], env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), "halvo-webshell-"));
  const child = spawn(join(buildDir, "bin", "halvo-webshell"), args, {
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const firstLine = await new Promise((resolvePromise, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error("halvo-webshell printed nothing within 10 s")), 10_000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolvePromise(line);
    });
    child.once("exit", (code) => reject(new Error(`halvo-webshell exited with ${code}`)));
  });
  const match = /^webshell: (http:\/\/127\.0\.0\.1:\d+)\/\?key=([0-9a-f]{64})$/.exec(firstLine);
  if (!match) throw new Error(`unexpected first line: ${firstLine}`);
  const [, origin, key] = match;
  const shell = {
    home,
    origin,
    key,
    url: `${origin}/?key=${key}`,
    async record() {
      const response = await fetch(`${origin}/_halvo/test/record`, { headers: { "X-Halvo-Key": key } });
      return response.json();
    },
    async setAnswers(answers) {
      await fetch(`${origin}/_halvo/test/answers`, {
        method: "POST",
        headers: { "X-Halvo-Key": key },
        body: JSON.stringify(answers),
      });
    },
    async emit(name, payload) {
      await fetch(`${origin}/_halvo/test/emit`, {
        method: "POST",
        headers: { "X-Halvo-Key": key },
        body: JSON.stringify({ name, payload }),
      });
    },
    async call(method, args = [], presentedKey = key) {
      const response = await fetch(`${origin}/_halvo/ipc`, {
        method: "POST",
        headers: { "X-Halvo-Key": presentedKey, "Content-Type": "application/json" },
        body: JSON.stringify({ method, args }),
      });
      return { status: response.status, body: await response.json() };
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
  return shell;
}

export const test = base.extend({
  webshell: async ({}, use) => {
    const shell = await startWebshell();
    await use(shell);
    await shell.stop();
  },
});

export { expect } from "@playwright/test";
