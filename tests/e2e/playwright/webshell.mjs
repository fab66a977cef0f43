// Starts halvo-webshell with a temporary HOME and hands tests its URL, key
// and the recording of window operations and dialogs.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { expect, test as base } from "@playwright/test";

const buildDir = resolve(process.env.HALVO_BUILD_DIR ?? "build");
const caFile = join(buildDir, "devservice", "certs", "ca.pem");
// HALVO_FRONTEND_DIR serves the page from the source folder (page work
// without a rebuild); unset, the page built into the shell is tested.
const frontendDir = process.env.HALVO_FRONTEND_DIR;

/** Starts halvo-devservice on free ports; `control(method, path, body)` drives it. */
export async function startDevService(args = []) {
  const child = spawn(join(buildDir, "bin", "halvo-devservice"), ["--port", "0", "--web-port", "0", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = await new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error("halvo-devservice did not start within 20 s")), 20_000);
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const found = text.split("\n").filter((line) => /^(service|web): /.test(line));
      if (found.length >= 2) {
        clearTimeout(timer);
        resolvePromise(found);
      }
    });
    child.once("exit", (code) => reject(new Error(`halvo-devservice exited with ${code}`)));
  });
  const base = (kind) => lines.find((line) => line.startsWith(`${kind}: `)).slice(kind.length + 2).trim();
  const ca = readFileSync(caFile);
  const request = (origin) => (method, pathname, body) =>
    new Promise((resolvePromise, reject) => {
      const req = https.request(
        new URL(pathname, origin),
        { method, ca, headers: { "Content-Type": body === undefined ? "application/json" : typeof body === "string" ? "application/x-www-form-urlencoded" : "application/json" } },
        (response) => {
          let text = "";
          response.on("data", (chunk) => (text += chunk));
          response.on("end", () =>
            response.statusCode < 400
              ? resolvePromise(text && /json/.test(response.headers["content-type"] ?? "") ? JSON.parse(text) : text)
              : reject(new Error(`${method} ${pathname}: HTTP ${response.statusCode} ${text}`)),
          );
        },
      );
      req.on("error", reject);
      req.end(body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body));
    });
  const serviceBase = base("service");
  const webBase = base("web");
  return {
    serviceBase,
    webBase,
    caFile,
    control: request(serviceBase),
    web: request(webBase),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

/**
 * Starts halvo-webshell with a fresh HOME (or `home`, to keep settings
 * across a restart); with `dev` (a started dev service) it talks to that.
 */
export async function startWebshell({ args = [], env = {}, dev = null, home = null } = {}) {
  home ??= mkdtempSync(join(tmpdir(), "halvo-webshell-"));
  const shellArgs = [...args];
  if (dev) shellArgs.push("--service", dev.serviceBase, "--web", dev.webBase, "--ca-file", dev.caFile);
  if (frontendDir) shellArgs.push("--frontend-dir", resolve(frontendDir));
  const child = spawn(join(buildDir, "bin", "halvo-webshell"), shellArgs, {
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
    async stop({ keepHome = false } = {}) {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
  return shell;
}

export const test = base.extend({
  // The dev service, shared by every test of a worker; reset before each use.
  devService: [
    async ({}, use) => {
      const dev = await startDevService();
      await use(dev);
      await dev.stop();
    },
    { scope: "worker" },
  ],
  dev: async ({ devService }, use) => {
    await devService.control("POST", "/_dev/reset", { state: true });
    await use(devService);
  },
  // A shell without a reachable service: page mechanics only.
  webshell: async ({}, use) => {
    const shell = await startWebshell();
    await use(shell);
    await shell.stop();
  },
  // A shell talking to the dev service.
  launcher: async ({ dev }, use) => {
    const shell = await startWebshell({ dev });
    await use(shell);
    await shell.stop();
  },
});

/** Opens the page and waits until start-up has finished. */
export async function openPage(page, shell) {
  await page.goto(shell.url);
  await page.locator("body[data-ready=true]").waitFor();
}

/** Signs in through the form with a seed account. */
export async function signIn(page, email, password) {
  await page.locator("#loginEmail").fill(email);
  await page.locator("#loginPassword").fill(password);
  await page.locator("#loginSubmit").click();
}

/**
 * Opens the page, signs in with a seed account, waits for the dashboard and
 * shows `view` from the sidebar; resolves to that view's section.
 */
export async function openView(page, shell, email, password, view) {
  await openPage(page, shell);
  await signIn(page, email, password);
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  await page.locator(`.sidebar [data-view="${view}"]`).click();
  return page.locator(`.view.active[data-view="${view}"]`);
}

export { expect } from "@playwright/test";
