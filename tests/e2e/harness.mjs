// The world a real launcher window needs under test: a private display
// server (Xvfb, or a headless weston when HALVO_E2E_BACKEND=wayland), a
// private session bus, a temporary HOME and runtime folder, and the
// launcher itself with a page probe. Every process started here is ended by
// World.stop(), also when a test fails, together with everything it started.
//
// Environment (set by ctest):
//   HALVO_LAUNCHER        the halvo-launcher executable (built with HALVO_TEST_HOOKS)
//   HALVO_TEST_ARTIFACTS  folder for screenshots and logs kept after the run
//   HALVO_DEVSERVICE      the halvo-devservice executable (tests that need the service)
//   HALVO_DEV_CA          the CA file the dev service's certificates chain to
//   HALVO_E2E_BACKEND     "wayland" runs the window under a headless weston
//                         instead of Xvfb (the same tests register twice)

import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const launcherPath = process.env.HALVO_LAUNCHER;
export const artifactsDir = process.env.HALVO_TEST_ARTIFACTS ?? path.join(os.tmpdir(), "halvo-test-artifacts");
export const backend = process.env.HALVO_E2E_BACKEND === "wayland" ? "wayland" : "x11";

/**
 * `fileName` with the display backend in it under Wayland ("shot.png" →
 * "shot-wayland.png"), so both runs keep their artifacts side by side.
 */
export function backendName(fileName) {
  if (backend === "x11") return fileName;
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? `${fileName.slice(0, dot)}-${backend}${fileName.slice(dot)}` : `${fileName}-${backend}`;
}

/**
 * Polls `check` every 50 ms until it returns a truthy value; throws `what`
 * (a text, or a function giving it then) after `timeoutMs`.
 */
export async function waitFor(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await sleep(50);
  }
}

/**
 * Every process running `executable` (a launcher restarted by its swap
 * script is no child of the test), by the file its /proc/PID/exe names.
 */
export function runningCopies(executable) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`).startsWith(executable)) found.push(Number(entry));
    } catch {}
  }
  return found;
}

// "pid (comm) state ppid ...": comm may hold blanks and parentheses.
function ppidFromStat(stat) {
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/** How `child` ended ({code, signal}); throws when it still runs after `timeoutMs`. */
export function exitOf(child, timeoutMs) {
  if (child.exitCode !== null || child.signalCode !== null)
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`still running after ${timeoutMs} ms`)), timeoutMs);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

/** Pids of every live descendant of `pid`, found through /proc. */
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    const ppid = ppidFromStat(stat);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

export function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return ppidFromStat(stat);
  } catch {
    return 0;
  }
}

export function commandName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// A zombie counts as ended: nobody may be left to reap it.
function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// Ends a process started detached (its own process group) and everything
// below it, even children that moved to a session of their own.
async function endTree(child) {
  if (!child?.pid) return;
  const pids = child.exitCode === null && child.signalCode === null ? [child.pid, ...descendants(child.pid)] : [];
  const signalAll = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {}
    for (const pid of pids) {
      try {
        process.kill(pid, signal);
      } catch {}
    }
  };
  signalAll("SIGTERM");
  const deadline = Date.now() + 2000;
  while (Date.now() < deadline && pids.some(alive)) await sleep(25);
  signalAll("SIGKILL");
}

// The first line of `stream`; rejects when none comes within 10 seconds.
function readLine(stream, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 10000);
    timer.unref();
    let text = "";
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on("end", () => reject(new Error(`${what} did not start`)));
  });
}

// Process groups still running. Should this driver die before stop() ran
// (ctest's time-out, Ctrl+C, an uncaught error), they are killed on the way out.
const liveGroups = new Set();
function killLiveGroups() {
  for (const pgid of liveGroups) {
    try {
      process.kill(-pgid, "SIGKILL");
    } catch {}
  }
  liveGroups.clear();
}
process.on("exit", killLiveGroups);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    killLiveGroups();
    process.exit(128 + os.constants.signals[signal]);
  });
}

export class World {
  #processes = [];

  /** Starts Xvfb (or weston) and a session bus in a fresh temporary folder. */
  static async start(name) {
    if (!launcherPath) throw new Error("HALVO_LAUNCHER is not set");
    const world = new World();
    world.name = backendName(name);
    world.root = fs.mkdtempSync(path.join(os.tmpdir(), `halvo-e2e-${name}-`));
    world.home = path.join(world.root, "home");
    world.runtimeDir = path.join(world.root, "run");
    fs.mkdirSync(world.home);
    fs.mkdirSync(world.runtimeDir, { mode: 0o700 });
    fs.mkdirSync(artifactsDir, { recursive: true });
    try {
      if (backend === "wayland") await world.#startWeston();
      else {
        // -displayfd: Xvfb picks a free display itself and names it on fd 3.
        const xvfb = world.#spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
          stdio: ["ignore", "ignore", "ignore", "pipe"],
        });
        world.display = `:${await readLine(xvfb.stdio[3], "Xvfb")}`;
      }

      const busSocket = path.join(world.root, "bus");
      const bus = world.#spawn(
        "dbus-daemon",
        ["--session", "--nofork", "--nopidfile", `--address=unix:path=${busSocket}`, "--print-address=1"],
        { stdio: ["ignore", "pipe", "ignore"] },
      );
      world.busAddress = await readLine(bus.stdout, "dbus-daemon");
    } catch (error) {
      await world.stop();
      throw error;
    }
    return world;
  }

  /**
   * A headless weston with its own socket in the runtime folder. --debug
   * lets weston-screenshooter read the screen; the protocol log is how the
   * test sees window titles and states, as Wayland has no xwininfo.
   */
  async #startWeston() {
    this.waylandDisplay = "halvo-wayland";
    this.compositorLog = path.join(this.root, "weston.log");
    this.#spawn(
      "weston",
      [
        "--backend=headless-backend.so",
        "--use-pixman",
        "--width=1280",
        "--height=800",
        "--idle-time=0",
        `--socket=${this.waylandDisplay}`,
        "--debug",
        "--logger-scopes=log,proto",
        `--log=${this.compositorLog}`,
      ],
      { env: { PATH: process.env.PATH, HOME: this.home, XDG_RUNTIME_DIR: this.runtimeDir }, stdio: "ignore" },
    );
    const socket = path.join(this.runtimeDir, this.waylandDisplay);
    await waitFor("weston's socket", () => fs.existsSync(socket), 10000);
    this.#toplevels = new Map();
    this.#logOffset = 0;
  }

  /** The launcher's environment: nothing inherited but PATH and the locale. */
  env(extra = {}) {
    const display =
      backend === "wayland" ? { WAYLAND_DISPLAY: this.waylandDisplay, GDK_BACKEND: "wayland" } : { DISPLAY: this.display };
    return {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      HOME: this.home,
      XDG_RUNTIME_DIR: this.runtimeDir,
      ...display,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      NO_AT_BRIDGE: "1",
      ...extra,
    };
  }

  get logPath() {
    return path.join(this.home, "Halvo", "launcher.log");
  }

  launcherLog() {
    try {
      return fs.readFileSync(this.logPath, "utf8");
    } catch {
      return "";
    }
  }

  /**
   * Starts the launcher with `probeSource` as its page probe. Its standard
   * output and error (the page console among them) go to an artifact file.
   * `executable` replaces the built launcher (a copy of it, say); `env` adds
   * to its environment.
   */
  startLauncher(probeSource, args = [], { executable = launcherPath, env = {} } = {}) {
    this.probePath = path.join(this.root, "probe.js");
    this.reportPath = path.join(this.root, "reports.jsonl");
    fs.writeFileSync(this.probePath, probeSource);
    this.outputPath = path.join(artifactsDir, `${this.name}-launcher-output.txt`);
    const output = fs.openSync(this.outputPath, "w");
    this.launcher = this.#spawn(executable, args, {
      env: this.env({ HALVO_TEST_PROBE: this.probePath, HALVO_TEST_PROBE_OUT: this.reportPath, ...env }),
      stdio: ["ignore", output, output],
    });
    fs.closeSync(output);
    return this.launcher;
  }

  /**
   * Starts the dev service and the launcher with the staff probe `probeFile`
   * (from probes/, after common.js and the staff sign-in prelude), the
   * privacy notice already seen so no dialog sits over the view.
   */
  async startStaffWindow(probeFile) {
    const probes = path.join(path.dirname(new URL(import.meta.url).pathname), "probes");
    const probe = ["common.js", "staff_sign_in.js", probeFile]
      .map((file) => fs.readFileSync(path.join(probes, file), "utf8"))
      .join("\n");
    const service = await this.startDevService();
    fs.mkdirSync(path.join(this.home, "Halvo"), { recursive: true });
    fs.writeFileSync(path.join(this.home, "Halvo", "config.json"), JSON.stringify({ privacy_notice_seen: true }));
    return this.startLauncher(probe, [], {
      env: { HALVO_TEST_SERVICE_BASE: service.serviceBase, HALVO_TEST_WEB_BASE: service.webBase },
    });
  }

  /** Every line the probe (and the window's test hooks) reported so far. */
  reports() {
    let text = "";
    try {
      text = fs.readFileSync(this.reportPath, "utf8");
    } catch {
      return [];
    }
    return text
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  }

  /** Waits for a report whose `key` field is present and returns its value. */
  async report(key, timeoutMs) {
    return waitFor(
      `the probe's "${key}" report`,
      () => {
        const lines = this.reports();
        const line = lines.find((entry) => key in entry);
        if (line) return { value: line[key] };
        const failure = lines.find((entry) => "probe_error" in entry);
        if (failure) throw new Error(`probe failed: ${failure.probe_error}`);
        if (this.launcher && this.launcher.exitCode !== null) throw new Error(`launcher exited (${this.launcher.exitCode})`);
        return null;
      },
      timeoutMs,
    ).then((found) => found.value);
  }

  /**
   * Saves a screenshot of the whole screen; returns its path. Under Wayland
   * the file name gains "-wayland" so both runs' pictures are kept.
   */
  screenshot(fileName) {
    const target = path.join(artifactsDir, backendName(fileName));
    if (backend === "wayland") {
      // weston-screenshooter writes wayland-screenshot-<time>.png into its
      // working folder; a folder of its own makes the file easy to find.
      const folder = fs.mkdtempSync(path.join(this.root, "shot-"));
      execFileSync("weston-screenshooter", [], {
        cwd: folder,
        env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: this.runtimeDir, WAYLAND_DISPLAY: this.waylandDisplay },
        timeout: 10000,
      });
      const [file] = fs.readdirSync(folder).filter((entry) => entry.endsWith(".png"));
      if (!file) throw new Error("weston-screenshooter saved no picture");
      fs.copyFileSync(path.join(folder, file), target);
      return target;
    }
    execFileSync("import", ["-display", this.display, "-window", "root", target], { timeout: 10000 });
    return target;
  }

  // Under Wayland: every toplevel the compositor's protocol log has seen
  // made and not yet destroyed, "client object" → {title, requests}. Read on
  // from where the last call stopped, as the log grows with every frame.
  #toplevels = null;
  #logOffset = 0;
  #logRest = "";

  #readCompositorLog() {
    let chunk = "";
    try {
      const fd = fs.openSync(this.compositorLog, "r");
      try {
        const buffer = Buffer.alloc(1 << 20);
        for (;;) {
          const read = fs.readSync(fd, buffer, 0, buffer.length, this.#logOffset);
          if (read <= 0) break;
          this.#logOffset += read;
          chunk += buffer.toString("latin1", 0, read);
        }
      } finally {
        fs.closeSync(fd);
      }
    } catch {
      return;
    }
    const lines = (this.#logRest + chunk).split("\n");
    this.#logRest = lines.pop();
    for (const line of lines) {
      const found = line.match(/\[proto\] client (\S+) rq xdg_toplevel@(\d+)\.(\w+)\((.*)\)$/);
      if (!found) continue;
      const [, client, id, request, args] = found;
      const key = `${client} ${id}`;
      const entry = this.#toplevels.get(key) ?? { title: "", requests: [] };
      this.#toplevels.set(key, entry);
      if (request === "destroy") this.#toplevels.delete(key);
      else if (request === "set_title") entry.title = JSON.parse(args);
      else entry.requests.push(request);
    }
  }

  /**
   * Under Wayland, each live toplevel with the requests it made of the
   * compositor in order: [{title, requests: ["set_maximized", ...]}]. (What
   * a compositor does with them is its own business; the requests are what
   * the launcher owes.)
   */
  waylandToplevels() {
    this.#readCompositorLog();
    return [...this.#toplevels.values()].map((entry) => ({ title: entry.title, requests: [...entry.requests] }));
  }

  /** Top-level window titles on the screen. */
  windowTitles() {
    if (backend === "wayland") return this.waylandToplevels().map((entry) => entry.title);
    const tree = execFileSync("xwininfo", ["-display", this.display, "-root", "-tree"], {
      encoding: "utf8",
      timeout: 5000,
    });
    return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((match) => match[1]);
  }

  /**
   * Starts a dev service on ports of its own. Returns its two bases and a
   * `control(method, path, body)` for its test-control endpoints.
   */
  async startDevService(args = []) {
    const service = this.#spawn(process.env.HALVO_DEVSERVICE, ["--port", "0", "--web-port", "0", ...args], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    const lines = [];
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("halvo-devservice did not start")), 20000);
      let text = "";
      service.stdout.on("data", (chunk) => {
        text += chunk;
        const found = text.split("\n").filter((line) => /^(service|web): /.test(line));
        if (found.length >= 2) {
          clearTimeout(timer);
          lines.push(...found);
          resolve();
        }
      });
      service.on("exit", () => reject(new Error("halvo-devservice exited")));
    });
    const base = (kind) => lines.find((line) => line.startsWith(`${kind}: `)).slice(kind.length + 2).trim();
    const serviceBase = base("service");
    const ca = fs.readFileSync(process.env.HALVO_DEV_CA);
    const control = (method, pathname, body) =>
      new Promise((resolve, reject) => {
        const request = https.request(
          new URL(pathname, serviceBase),
          { method, ca, headers: { "Content-Type": "application/json" } },
          (response) => {
            let text = "";
            response.on("data", (chunk) => (text += chunk));
            response.on("end", () =>
              response.statusCode < 400
                ? resolve(text ? JSON.parse(text) : null)
                : reject(new Error(`${method} ${pathname}: HTTP ${response.statusCode} ${text}`)),
            );
          },
        );
        request.on("error", reject);
        request.end(body === undefined ? undefined : JSON.stringify(body));
      });
    return { serviceBase, webBase: base("web"), control };
  }

  async stop() {
    // Launcher first (it talks to the bus and the display), then the rest.
    for (const child of this.#processes.reverse()) {
      await endTree(child);
      liveGroups.delete(child.pid);
    }
    this.#processes = [];
    if (this.root && !process.env.HALVO_E2E_KEEP) fs.rmSync(this.root, { recursive: true, force: true });
  }

  #spawn(command, args, options) {
    // detached: a process group of its own, so stop() reaches its children.
    const child = spawn(command, args, { ...options, detached: true });
    child.on("error", () => {}); // a missing program shows as a failed start
    this.#processes.push(child);
    if (child.pid) liveGroups.add(child.pid);
    return child;
  }
}
