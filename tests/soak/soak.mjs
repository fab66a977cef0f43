#!/usr/bin/env node
// The fault soak: the launcher (through halvo-webshell's bridge) and the dev
// service, cycle after cycle of sign-in → preparation → Play → log ingest →
// Stop, each with one fault from the dev service's set, and in some cycles a
// SIGKILL of the launcher at a random moment. After every cycle it checks
// what a player would lose or leak:
//   - the client jar is absent or one of the published, verified builds;
//   - the configuration parses and the token file is in place;
//   - no file under HOME but the protected token file holds a secret (the
//     password, the bridge key);
//   - the launcher's open files (sockets aside: the connection pool keeps
//     some) and threads are back to their idle count;
//   - the failure the bridge reported is the one the fault must cause.
//
//   node tests/soak/soak.mjs [--cycles N] [--seed S] [--kill-every K]
//
// Needs HALVO_WEBSHELL, HALVO_DEVSERVICE and HALVO_DEV_CA (bridge_session.mjs).
// Exits non-zero when any check failed; prints the figures either way.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

import { startDevService, startWebshell, stopProgram } from "../e2e/bridge_session.mjs";

const { values: options } = parseArgs({
  options: {
    cycles: { type: "string", default: "12" },
    seed: { type: "string", default: String(Date.now() % 100000) },
    "kill-every": { type: "string", default: "4" },
  },
});
const cycles = Number(options.cycles);
const killEvery = Number(options["kill-every"]);
let seed = Number(options.seed);

// A small seeded generator, so a failing run can be repeated.
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
function shuffled(list) {
  const copy = [...list];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const PLAYER = { email: "player@halvo.test", password: "player-password" };
// The stall limit of the soak's launcher: short, so a stalled download is
// noticed within the cycle.
const STALL_SECONDS = 2;

// Each fault: what to queue on the dev service, and the Play outcome it
// must lead to (null: Play succeeds).
function faultsFor(jarPath) {
  const onJar = (fault) => ({ path: jarPath, ...fault });
  return {
    none: { faults: [], expect: null },
    status: { faults: [onJar({ status: 503, body: "busy" })], expect: /^Halvo\.jar verification failed: .*503/ },
    garbled: {
      faults: [{ path: "/api/launcher", status: 200, body: "{\"ok\": tru" }],
      expect: /^Halvo\.jar verification failed: /,
    },
    delay: { faults: [onJar({ delay_ms: 1500 })], expect: null },
    // The first answer breaks off; the download is tried again and succeeds.
    truncation: { faults: [onJar({ cut_after_bytes: 4096 })], expect: null },
    drop: { faults: [onJar({ drop: true, count: 2 })], expect: /^Halvo\.jar verification failed: / },
    // Nothing more after 4 KiB: the stall limit ends the transfer and the
    // next try gets the whole file.
    stall: { faults: [onJar({ stall_after_bytes: 4096 })], expect: null },
    endless: { faults: [onJar({ endless: true })], expect: /size mismatch|past its/ },
    "redirect to http": {
      faults: [onJar({ redirect: "http://127.0.0.1:9/Halvo.jar" })],
      expect: /protected artifact redirects are not permitted/,
    },
    "revoked token": { faults: [], revoke: true, expect: null },
  };
}

const figures = { cycles: 0, faults: {}, kills: 0, corrupted: 0, leakedFds: 0, leakedThreads: 0, wrongOutcomes: 0 };
const problems = [];
const problem = (cycle, text) => {
  problems.push(`cycle ${cycle}: ${text}`);
  console.log(`  ✗ ${text}`);
};

const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");

function* filesUnder(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* filesUnder(full);
    else if (entry.isFile()) yield full;
  }
}

// Open files (sockets and pipes aside) and threads of a process.
function usage(pid) {
  let files = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (!target.startsWith("socket:") && !target.startsWith("pipe:") && !target.startsWith("anon_inode:")) files++;
    } catch {}
  }
  return { files, threads: fs.readdirSync(`/proc/${pid}/task`).length };
}

// Waits until the usage is at most `idle` (threads and files end a little
// after the call that used them returns); the last reading.
async function settledUsage(pid, idle) {
  let now = usage(pid);
  for (let i = 0; i < 50 && (now.files > idle.files || now.threads > idle.threads); i++) {
    await sleep(100);
    now = usage(pid);
  }
  return now;
}

// Every running process started from the client jar under `home`.
function clientProcesses(home) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(home)) found.push(Number(entry));
    } catch {}
  }
  return found;
}

async function main() {
  const began = Date.now();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "halvo-soak-"));
  const dev = await startDevService();
  const described = await dev.control("GET", "/_dev/releases");
  const releases = described.data ?? described;
  const clients = releases.clients ?? [];
  const verifiedJars = new Set(clients.map((c) => c.sha256));
  const jarPath = new URL(clients.at(-1).url).pathname;
  const faults = faultsFor(jarPath);
  const kinds = Object.keys(faults);
  let deck = [];
  const installRoot = path.join(home, "Halvo");
  const shellArgs = { args: ["--download-stall-seconds", String(STALL_SECONDS)], env: { HALVO_CLIENT_RUN_SECONDS: "-1" } };

  let shell = null;
  let idle = null;  // the launcher's usage once warm, per process
  const startShell = async () => {
    shell = await startWebshell(dev, home, shellArgs);
    idle = null;
    const login = await shell.bridge.ok("Login", PLAYER.email, PLAYER.password, "", true);
    if (!login.success) throw new Error(`sign-in failed: ${JSON.stringify(login)}`);
  };

  console.log(`soak: ${cycles} cycles, seed ${options.seed}, a kill every ~${killEvery} cycles, HOME ${home}`);
  try {
    await startShell();
    for (let cycle = 1; cycle <= cycles; cycle++) {
      figures.cycles++;
      // The first cycle warms the launcher up without a fault; then every
      // kind comes once, in random order, before any comes again.
      if (deck.length === 0) deck = shuffled(kinds);
      const kind = cycle === 1 ? "none" : deck.pop();
      const fault = faults[kind];
      const kill = cycle > 1 && killEvery > 0 && random() < 1 / killEvery;
      figures.faults[kind] = (figures.faults[kind] ?? 0) + 1;
      console.log(`cycle ${cycle}: ${kind}${kill ? " + kill" : ""}`);

      await dev.control("POST", "/_dev/reset", {});
      await shell.bridge.ok("PurgeClientJar");
      for (const f of fault.faults) await dev.control("POST", "/_dev/faults", f);
      if (fault.revoke) {
        await dev.control("POST", "/_dev/revoke", { email: PLAYER.email });
        // The launcher finds out at its next request and signs in again, as
        // a player would after being told the session ended.
        await shell.bridge.call("RevalidateStoredToken");
        const again = await shell.bridge.ok("Login", PLAYER.email, PLAYER.password, "", true);
        if (!again.success) problem(cycle, `sign-in after the revocation failed: ${JSON.stringify(again)}`);
      }

      const play = shell.bridge.call("PlayGame").catch((error) => ({ error: `bridge: ${error.message}` }));
      let reply = null;
      if (kill) {
        await sleep(Math.floor(random() * 2500));
        figures.kills++;
        await stopProgram(shell.child, "SIGKILL");
        await play;
        for (const pid of clientProcesses(home)) process.kill(pid, "SIGKILL");
        await startShell();
      } else {
        reply = await play;
        const failed = "error" in reply ? reply.error : null;
        if (fault.expect && !(failed && fault.expect.test(failed))) {
          figures.wrongOutcomes++;
          problem(cycle, `${kind}: expected a failure matching ${fault.expect}, got ${failed ?? "success"}`);
        } else if (!fault.expect && failed) {
          figures.wrongOutcomes++;
          problem(cycle, `${kind}: expected Play to succeed, got ${failed}`);
        }
        if (!failed) {
          // The client's log lines reach the service before it is stopped.
          let ingested = 0;
          for (let i = 0; i < 100 && ingested === 0; i++) {
            const counters = await dev.control("GET", "/_dev/counters");
            ingested = (counters.data ?? counters).requests?.["/api/launcher/log-ingest"] ?? 0;
            if (ingested === 0) await sleep(100);
          }
          if (ingested === 0) problem(cycle, "no log lines reached the service while the client ran");
          await shell.bridge.ok("StopGame");
          for (let i = 0; i < 100 && (await shell.bridge.ok("IsGameRunning")); i++) await sleep(100);
        }
      }

      // The checks.
      const jar = path.join(installRoot, "Halvo.jar");
      if (fs.existsSync(jar) && !verifiedJars.has(sha256(jar))) {
        figures.corrupted++;
        problem(cycle, "the client jar is not a published build");
      }
      const config = path.join(installRoot, "config.json");
      if (fs.existsSync(config)) {
        try {
          JSON.parse(fs.readFileSync(config, "utf8"));
        } catch (error) {
          figures.corrupted++;
          problem(cycle, `config.json does not parse: ${error.message}`);
        }
      }
      if (!fs.existsSync(path.join(installRoot, "security", "launcher-authorization.halvo"))) {
        figures.corrupted++;
        problem(cycle, "the remembered sign-in's token file is gone");
      }
      const secrets = [PLAYER.password, shell.bridge.key];
      for (const file of filesUnder(home)) {
        if (file.includes(`${path.sep}jre${path.sep}`) || file.endsWith(".jar")) continue;
        const text = fs.readFileSync(file, "latin1");
        if (secrets.some((secret) => text.includes(secret))) {
          figures.corrupted++;
          problem(cycle, `a secret is in ${path.relative(home, file)}`);
        }
      }
      if (!kill) {
        const pid = shell.child.pid;
        if (!idle) {
          idle = usage(pid);
        } else {
          const now = await settledUsage(pid, idle);
          if (now.files > idle.files) {
            figures.leakedFds += now.files - idle.files;
            problem(cycle, `open files ${now.files}, idle ${idle.files}`);
          }
          if (now.threads > idle.threads) {
            figures.leakedThreads += now.threads - idle.threads;
            problem(cycle, `threads ${now.threads}, idle ${idle.threads}`);
          }
        }
      }
    }
  } finally {
    if (shell) await stopProgram(shell.child);
    for (const pid of clientProcesses(home)) process.kill(pid, "SIGKILL");
    await stopProgram(dev.child);
    fs.rmSync(home, { recursive: true, force: true });
  }

  console.log(
    `soak figures: ${Math.round((Date.now() - began) / 1000)} s; cycles ${figures.cycles}; faults ${Object.entries(figures.faults)
      .map(([k, n]) => `${k} ${n}`)
      .join(", ")}; kills ${figures.kills}; corrupted states ${figures.corrupted}; leaked fds ${figures.leakedFds}; ` +
      `leaked threads ${figures.leakedThreads}; unexpected outcomes ${figures.wrongOutcomes}`,
  );
  if (problems.length) {
    console.log(problems.join("\n"));
    process.exitCode = 1;
  }
}

await main();
