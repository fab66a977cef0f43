// The driver of bench/scale/run.sh (see there): starts the two worlds and
// their shells, times every operation on both and prints the ratios.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

const [build, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 7;
const ca = join(build, "devservice/certs/ca.pem");
const work = mkdtempSync("/var/tmp/halvo-bench-scale.");
const children = [];

function firstLines(child, count, seconds) {
  return new Promise((resolve, reject) => {
    const lines = [];
    const timer = setTimeout(() => reject(new Error(`no start-up lines after ${seconds} s`)), seconds * 1000);
    const reader = createInterface({ input: child.stdout });
    reader.on("line", (line) => {
      lines.push(line);
      if (lines.length === count) (clearTimeout(timer), resolve(lines));
    });
    child.on("exit", (code) => reject(new Error(`exited with ${code} before starting`)));
  });
}

async function startWorld(size) {
  const started = performance.now();
  const dev = spawn(join(build, "bin/halvo-devservice"), ["--port", "0", "--web-port", "0", "--world", size], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(dev);
  const lines = await firstLines(dev, 2, 120);
  const startup = performance.now() - started;
  const service = lines.find((l) => l.startsWith("service: ")).slice(9);
  const web = lines.find((l) => l.startsWith("web: ")).slice(5);
  const home = join(work, `home-${size}`);
  mkdirSync(home, { recursive: true });
  const shell = spawn(join(build, "bin/halvo-webshell"), ["--service", service, "--web", web, "--ca-file", ca], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: home },
  });
  children.push(shell);
  const [first] = await firstLines(shell, 1, 30);
  const match = /^webshell: (http:\/\/127\.0\.0\.1:\d+)\/\?key=([0-9a-f]{64})$/.exec(first);
  if (!match) throw new Error(`unexpected: ${first}`);
  const [, origin, key] = match;
  const world = { size, dev, shell, origin, key, service, startup, rss: rssKib(dev.pid) };
  const login = await call(world, "Login", "staff@halvo.test", "staff-password", "", false);
  if (login?.success !== true) throw new Error(`sign-in failed: ${JSON.stringify(login)}`);
  return world;
}

async function call(world, method, ...args) {
  const response = await fetch(`${world.origin}/_halvo/ipc`, {
    method: "POST",
    headers: { "X-Halvo-Key": world.key, "Content-Type": "application/json" },
    body: JSON.stringify({ method, args }),
  });
  const reply = await response.json();
  if (!("result" in reply)) throw new Error(`${world.size} ${method}(${JSON.stringify(args)}): ${reply.error}`);
  return reply.result;
}

async function test(world, path, body) {
  await fetch(`${world.origin}/_halvo/test/${path}`, {
    method: "POST",
    headers: { "X-Halvo-Key": world.key },
    body: JSON.stringify(body),
  });
}

const status = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1]);
const rssKib = (pid) => status(pid, "VmRSS");
const peakKib = (pid) => status(pid, "VmHWM");
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// The median wall time (ms) of RUNS calls after one warm-up call.
async function timed(world, method, args) {
  await call(world, method, ...args);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    await call(world, method, ...args);
    times.push(performance.now() - t);
  }
  return median(times);
}

const rows = [];
function row(name, small, large, target) {
  const ratio = large / small;
  rows.push({ name, small, large, ratio, target });
  console.log(
    `${name.padEnd(46)} small ${small.toFixed(2).padStart(8)} ms   large ${large.toFixed(2).padStart(8)} ms   ` +
      `ratio ${ratio.toFixed(2).padStart(5)}${target ? `  (target <= ${target})` : ""}`,
  );
}

// A paged list: the first page and the last page of each world (a cost
// that grows with the page's offset shows on the last page).
async function pagedList(worlds, name, method, argsFor, per, totalOf) {
  const firstSmall = await timed(worlds.small, method, argsFor(1));
  const firstLarge = await timed(worlds.large, method, argsFor(1));
  row(`${name} page 1`, firstSmall, firstLarge, 1.2);
  const lastPage = async (w) => Math.max(1, Math.ceil(totalOf(await call(w, method, ...argsFor(1))) / per));
  const lastSmall = await lastPage(worlds.small);
  const lastLarge = await lastPage(worlds.large);
  row(
    `${name} last page (${lastSmall} / ${lastLarge})`,
    await timed(worlds.small, method, argsFor(lastSmall)),
    await timed(worlds.large, method, argsFor(lastLarge)),
    1.2,
  );
}

async function both(worlds, name, method, args, target = 1.2) {
  row(name, await timed(worlds.small, method, args), await timed(worlds.large, method, args), target);
}

// The whole history, page by page: the median time of a page.
async function historyPages(world) {
  const times = [];
  let cursor = "";
  let pages = 0;
  for (;;) {
    const t = performance.now();
    const log = await call(world, "CacheGetVcsLog", "", 30, cursor);
    times.push(performance.now() - t);
    pages++;
    if (!log.has_more && !log.hasMore) break;
    cursor = log.next_cursor ?? log.nextCursor;
    if (!cursor) break;
  }
  return { median: median(times), pages, total: times.reduce((a, b) => a + b, 0) };
}

// A raw import of `count` sprites (groups of five frames) through the
// scripted folder dialog: time per sprite and the peak RSS of both sides.
async function rawImport(world, count) {
  const folder = join(work, `raw-${count}`);
  mkdirSync(folder, { recursive: true });
  const png = Buffer.alloc(160, 7);
  for (let i = 0; i < count; i++) {
    const group = Math.floor(i / 5);
    writeFileSync(join(folder, `5_${2000 + Math.floor(group / 16)}_${group % 16}_frame${i % 5}.png`), png);
  }
  const idle = rssKib(world.shell.pid) + rssKib(world.dev.pid);
  resetPeak(world.shell.pid);
  resetPeak(world.dev.pid);
  await test(world, "answers", { chooseFolder: [folder] });
  const t = performance.now();
  const imported = await call(world, "HalvoImportRawSpriteFolder");
  const ms = performance.now() - t;
  const peak = peakKib(world.shell.pid) + peakKib(world.dev.pid);
  rmSync(folder, { recursive: true, force: true });
  if (imported.files !== count) throw new Error(`import of ${count}: ${JSON.stringify(imported).slice(0, 200)}`);
  return { usPerSprite: (ms * 1000) / count, ms, peakMib: peak / 1024, aboveIdleMib: (peak - idle) / 1024 };
}

async function main() {
  // The large world first: it takes many seconds to build, and a shell
  // signed in before that would find its pooled connection to the other
  // service closed after the service's keep-alive (10 s idle).
  const large = await startWorld("large");
  const worlds = { small: await startWorld("small"), large };
  for (const w of [worlds.small, worlds.large])
    console.log(`${w.size} world: dev service up in ${(w.startup / 1000).toFixed(1)} s, RSS ${(w.rss / 1024).toFixed(0)} MiB`);
  console.log(`median of ${runs} calls each, after one warm-up\n`);

  const total = (reply) => Number(reply?.total ?? 0);
  for (const kind of ["item", "npc"]) {
    await pagedList(worlds, `HalvoDefinitionList ${kind}`, "HalvoDefinitionList", (p) => [kind, "", p, 200], 200, total);
    await both(worlds, `HalvoDefinitionList ${kind} search "rune"`, "HalvoDefinitionList", [kind, "rune", 1, 200]);
  }
  for (const method of ["CacheListLocs", "CacheListSeqs", "CacheListModels", "CacheListReferenceObjects"]) {
    await pagedList(worlds, method, method, (p) => ["", p, 200], 200, total);
    await both(worlds, `${method} search "7"`, method, ["7", 1, 200]);
  }
  await both(worlds, "CacheListLocs search \"oak\"", "CacheListLocs", ["oak", 1, 200]);
  await both(worlds, "CacheListModels search \"sphere\"", "CacheListModels", ["sphere", 1, 200]);
  await pagedList(worlds, "CacheListInterfaces", "CacheListInterfaces", (p) => ["", "", "", false, p, 200], 200, total);
  await pagedList(worlds, "CacheBrowseTextures", "CacheBrowseTextures", (p) => ["", "", p, 120], 120, total);
  await both(worlds, "CacheBrowseTextures search \"water\"", "CacheBrowseTextures", ["water", "", 1, 120]);
  await pagedList(worlds, "CacheListSpriteGroups", "CacheListSpriteGroups", (p) => ["", p, 50], 50, total);
  await both(worlds, "CacheListSpriteGroups search \"compass\"", "CacheListSpriteGroups", ["compass", 1, 50]);
  await pagedList(worlds, "NpcDropList", "NpcDropList", (p) => ["", p, 100, ""], 100, total);
  await both(worlds, "NpcDropList search \"man\"", "NpcDropList", ["man", 1, 100, ""]);
  await pagedList(worlds, "StoresList", "StoresList", (p) => ["", p, 50], 50, total);
  await pagedList(worlds, "NpcPlacementList", "NpcPlacementList", (p) => ["", p, 200, -1, "all", "all", "all"], 200, total);

  console.log("\nopening a record");
  await both(worlds, "HalvoDefinitionGet item 7", "HalvoDefinitionGet", ["item", 7]);
  await both(worlds, "HalvoDefinitionGet npc 7", "HalvoDefinitionGet", ["npc", 7]);
  await both(worlds, "CacheGetLoc 7", "CacheGetLoc", [7]);
  await both(worlds, "CacheGetSeq 7", "CacheGetSeq", [7]);
  await both(worlds, "CacheGetModel 7", "CacheGetModel", [7]);
  await both(worlds, "CacheGetTexture 7", "CacheGetTexture", [7]);
  await both(worlds, "CacheGetSpriteGroup 5_0_0", "CacheGetSpriteGroup", ["5_0_0"]);
  await both(worlds, "NpcDropGet 2", "NpcDropGet", [2, ""]);
  await both(worlds, "NpcPlacementGet live:3", "NpcPlacementGet", ["live:3"]);
  await both(worlds, "StoresGet 1", "StoresGet", [1]);

  console.log("\nthe version history paged to its end (30 a page)");
  const hs = await historyPages(worlds.small);
  const hl = await historyPages(worlds.large);
  row(`CacheGetVcsLog per page (${hs.pages} / ${hl.pages} pages)`, hs.median, hl.median, 1.2);
  console.log(`  whole history: small ${hs.total.toFixed(0)} ms, large ${hl.total.toFixed(0)} ms`);

  console.log("\nthe server log tail (128 KiB stretch)");
  for (const source of ["game", "login"]) {
    const tailArgs = async (w) => {
      const first = await call(w, "GetServerLogDelta", source, "", 0, 131072);
      return [source, first.cursor, Math.max(0, Number(first.size) - 131072), 131072];
    };
    row(
      `GetServerLogDelta ${source} tail`,
      await timed(worlds.small, "GetServerLogDelta", await tailArgs(worlds.small)),
      await timed(worlds.large, "GetServerLogDelta", await tailArgs(worlds.large)),
      1.2,
    );
  }

  console.log("\nraw sprite import (small world)");
  const few = await rawImport(worlds.small, 5000);
  const many = await rawImport(worlds.small, 50000);
  for (const [n, r] of [[5000, few], [50000, many]])
    console.log(
      `  ${String(n).padStart(6)} sprites: ${r.ms.toFixed(0)} ms, ${r.usPerSprite.toFixed(1)} us a sprite, ` +
        `peak RSS webshell + dev service ${r.peakMib.toFixed(0)} MiB (${r.aboveIdleMib.toFixed(1)} MiB above idle)`,
    );
  console.log(
    `  per-sprite time 50 000 / 5 000: ${(many.usPerSprite / few.usPerSprite).toFixed(2)} (target about 1: linear); ` +
      `growth above idle ${(many.aboveIdleMib - few.aboveIdleMib).toFixed(1)} MiB (target about 0: flat)`,
  );
  const over = rows.filter((r) => r.target && r.ratio > r.target);
  console.log(`\n${rows.length} ratios, ${over.length} above target${over.length ? ": " + over.map((r) => r.name).join("; ") : ""}`);
}

try {
  await main();
} catch (error) {
  console.error(`bench/scale: ${error.message}`);
  process.exitCode = 1;
} finally {
  // The shells write into their homes until they exit.
  await Promise.all(children.map((child) => new Promise((done) => (child.exitCode !== null ? done() : (child.once("exit", done), child.kill("SIGTERM"))))));
  rmSync(work, { recursive: true, force: true, maxRetries: 3 });
}
