// Rotating the release key with tools/release.sh, played by the real
// executables against a dev service on the release builds' fixed ports.
// Key A is the dev build's key (this build, 3.10, trusts it alone); key B is
// made for the run. Releases, cut into the package test's release build
// folder (only the small key and version archives change between them):
//   3.13  trusts A and B, signed with A
//   3.14  trusts B and A, signed with B
//   3.15  trusts B alone, signed with B (A withdrawn)
// One launcher executable then updates itself 3.10 → 3.13 → 3.14 → 3.15, and
// 3.15 refuses a 3.16 whose manifest is signed with the withdrawn key A,
// with the message of any untrusted key. The release script refuses to cut
// a release whose build would not trust the key it is signed with.
//
// Environment (set by ctest): those of ../e2e/harness.mjs and of
// package.test.mjs, and HALVO_RELEASE_SIGNER (the release signer).
import { before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { World, artifactsDir, exitOf, launcherPath, runningCopies, waitFor } from "../e2e/harness.mjs";

const servicePort = 47871;
const webPort = 47872;
const buildDir = process.env.HALVO_RELEASE_BUILD_DIR;
const keyA = process.env.HALVO_RELEASE_KEY;
const signer = process.env.HALVO_RELEASE_SIGNER;

const has = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
const missing = ["dpkg", "dpkg-deb"].filter((program) => !has(program));
const skip = missing.length ? `${missing.join(", ")} not installed: no release is cut` : false;
if (skip) console.log(`# key rotation tests skipped: ${skip}`);

const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
const line = (file) => fs.readFileSync(file, "utf8").split("\n")[0];

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "halvo-key-rotation-"));
const keyB = path.join(scratch, "key-b");
const outDir = (version) => path.join(buildDir ?? "", `rotation-${version}`);
const releaseDir = (version) => path.join(outDir(version), "launcher-releases", version);
const artifact = (version) => path.join(releaseDir(version), "Halvo-Veverovo-Diro.exe");

// tools/release.sh for the dev service's fixed ports with the dev runtime.
function cut(version, keyArgs) {
  const run = spawnSync(
    path.join(process.env.HALVO_SOURCE_DIR, "tools", "release.sh"),
    [
      version,
      "--service-host", `127.0.0.1:${servicePort}`,
      "--web-host", `127.0.0.1:${webPort}`,
      "--runtime-archive", process.env.HALVO_RUNTIME_ARCHIVE,
      "--extra-ca", process.env.HALVO_DEV_CA,
      "--build-dir", buildDir,
      "--out", outDir(version),
      ...keyArgs,
    ],
    { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], maxBuffer: 64 << 20 },
  );
  fs.mkdirSync(artifactsDir, { recursive: true });
  fs.writeFileSync(path.join(artifactsDir, `key-rotation-release-${version}.log`), `${run.stdout}\n${run.stderr}`);
  return run;
}

function mustCut(version, keyArgs) {
  const run = cut(version, keyArgs);
  if (run.status !== 0) throw new Error(`tools/release.sh ${version} failed (${run.status}):\n${run.stderr.slice(-4000)}`);
  return run;
}

// The key IDs a signed release records as its build's keys, and its signer.
function recorded(version) {
  const manifest = JSON.parse(fs.readFileSync(`${artifact(version)}.release.json`, "utf8"));
  return { signedWith: manifest.key_id, trusts: manifest.trusted_keys.map((key) => key.key_id) };
}

before(() => {
  if (skip) return;
  const made = spawnSync(signer, ["keygen", "--out", keyB], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  for (const version of ["3.13", "3.14", "3.15"]) fs.rmSync(outDir(version), { recursive: true, force: true });
  mustCut("3.13", ["--key", keyA, "--trust", keyA, "--trust", keyB]);
  mustCut("3.14", ["--key", keyB, "--trust", keyB, "--trust", keyA]);
  mustCut("3.15", ["--key", keyB]);
});

test("the release script refuses a release whose build would not trust its own signing key", { skip }, () => {
  const a = line(path.join(keyA, "key-id"));
  const b = line(path.join(keyB, "key-id"));
  // Withdrawing A but still signing with it: every launcher that installed
  // this release would refuse the next one signed like it.
  fs.rmSync(outDir("3.16"), { recursive: true, force: true });
  const stranded = cut("3.16", ["--key", keyA, "--trust", keyB]);
  assert.notEqual(stranded.status, 0);
  assert.match(
    stranded.stderr,
    new RegExp(`release: the build would trust ${b} but its updates are signed with ${a}: launchers that installed it could never update again`),
  );
  assert.equal(fs.existsSync(releaseDir("3.16")), false, "nothing is written for a refused release");
  assert.doesNotMatch(stranded.stdout, /package:/);

  // What the releases that were cut record beside their builds.
  assert.deepEqual(recorded("3.13"), { signedWith: a, trusts: [a, b] });
  assert.deepEqual(recorded("3.14"), { signedWith: b, trusts: [b, a] });
  assert.deepEqual(recorded("3.15"), { signedWith: b, trusts: [b] });
});

test("a launcher follows the rotation release by release and then refuses the withdrawn key", { skip }, async () => {
  // 3.16 is 3.15's executable signed with the withdrawn key A, as whoever
  // holds a leaked key could sign it.
  const withdrawn = path.join(scratch, "launcher-releases", "3.16");
  fs.mkdirSync(withdrawn, { recursive: true });
  fs.copyFileSync(artifact("3.15"), path.join(withdrawn, "Halvo-Veverovo-Diro.exe"));
  const listA = path.join(scratch, "trusted-a");
  fs.writeFileSync(listA, `${line(path.join(keyA, "key-id"))} ${line(path.join(keyA, "public-key"))}\n`);
  const signed = spawnSync(signer, [
    "sign-launcher", "--key", keyA, "--out", withdrawn, "--executable", path.join(withdrawn, "Halvo-Veverovo-Diro.exe"),
    "--version", "3.16", "--base-url", `https://127.0.0.1:${servicePort}`, "--source-revision", "f".repeat(40),
    "--trusted-keys", listA,
  ], { encoding: "utf8" });
  assert.equal(signed.status, 0, signed.stderr);

  const world = await World.start("key-rotation");
  const executable = path.join(world.root, "app", "halvo-launcher");
  const stopCopies = async () => {
    for (const pid of runningCopies(executable)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    await waitFor("the launcher copies to end", () => runningCopies(executable).length === 0, 15000);
  };
  const pagesUp = () => world.launcherLog().match(/window: page up, first bridge reply/g)?.length ?? 0;
  try {
    const service = await world.startDevService([
      "--port", `${servicePort}`, "--web-port", `${webPort}`,
      ...["3.13", "3.14", "3.15"].flatMap((version) => ["--signed-launcher", releaseDir(version)]),
      "--signed-launcher", withdrawn,
    ]);
    fs.mkdirSync(path.dirname(executable));
    fs.copyFileSync(launcherPath, executable);
    fs.chmodSync(executable, 0o755);
    const tmp = path.join(world.root, "tmp");
    fs.mkdirSync(tmp);

    // Each start finds the next release announced, takes it and is replaced
    // by it; the new build comes up, finds nothing newer and is stopped.
    let current = "3.10";
    for (const version of ["3.13", "3.14", "3.15"]) {
      await service.control("POST", "/_dev/launcher", { launcher_version: version });
      const before = pagesUp();
      // Only this build (3.10) has test hooks: it is pointed at the service
      // by its environment; the releases were built for it.
      const env = current === "3.10"
        ? { HALVO_TEST_SERVICE_BASE: service.serviceBase, HALVO_TEST_WEB_BASE: service.webBase, TMPDIR: tmp }
        : { TMPDIR: tmp };
      const previous = world.startLauncher("", [], { executable, env });
      assert.deepEqual(await exitOf(previous, 90000), { code: 0, signal: null }, `${current} did not end for ${version}`);
      await waitFor(`the swap to put ${version} in place`, () => sha256(executable) === sha256(artifact(version)), 30000);
      await waitFor(`${version}'s page`, () => pagesUp() >= before + 2, 60000);
      assert.match(world.launcherLog(), new RegExp(`veverovo-diro self-update: v${current} -> v${version} \\(attempt 1/5\\)`));
      await stopCopies();
      current = version;
    }

    // After the rotation, a release signed with the withdrawn key.
    await service.control("POST", "/_dev/launcher", { launcher_version: "3.16" });
    const last = world.startLauncher("", [], { executable, env: { TMPDIR: tmp } });
    const log = await waitFor(
      "3.15 to refuse 3.16",
      () => {
        if (last.exitCode !== null) throw new Error(`3.15 exited (${last.exitCode}) instead of refusing`);
        const text = world.launcherLog();
        return /self-update refused: v3\.15 -> v3\.16/.test(text) && text;
      },
      60000,
    );
    assert.match(log, /self-update refused: v3\.15 -> v3\.16: launcher release trust: Ed25519 release signature is invalid/);
    assert.equal(sha256(executable), sha256(artifact("3.15")), "the refused build was not put in place");
    assert.deepEqual(fs.readdirSync(path.dirname(executable)), ["halvo-launcher"], "nothing of the refused download is left");
  } finally {
    await stopCopies().catch(() => {});
    await world.stop();
  }
});
