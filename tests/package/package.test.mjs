// The release as players get it. tools/release.sh cuts release 3.12 with the
// dev build's release key (a throw-away key made per build folder) for a dev
// service on fixed ports; then
//  - its Debian package is installed into a temporary root, its desktop entry
//    and metainfo are validated, the installed launcher is started under Xvfb
//    against the dev service until its page has its first bridge answer, and
//    the package is removed again, leaving nothing behind;
//  - the launcher of the previous version (this build, 3.10) is offered the
//    signed 3.12 release by the dev service, accepts it and restarts as it.
//
// Environment (set by ctest): those of ../e2e/harness.mjs, and
//   HALVO_SOURCE_DIR         the repository (tools/release.sh)
//   HALVO_RELEASE_BUILD_DIR  the release build folder
//   HALVO_RELEASE_KEY        the dev release key folder
//   HALVO_RUNTIME_ARCHIVE    the dev Java runtime archive (its pins go into the build)
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { World, artifactsDir, exitOf, launcherPath, runningCopies, waitFor } from "../e2e/harness.mjs";

const version = "3.12";
const servicePort = 47871;
const webPort = 47872;
const buildDir = process.env.HALVO_RELEASE_BUILD_DIR;
const outDir = path.join(buildDir ?? "", "out");
const releaseDir = path.join(outDir, "launcher-releases", version);
const artifact = path.join(releaseDir, "Halvo-Veverovo-Diro.exe");
const probes = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "e2e", "probes");

const has = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
const missing = ["dpkg", "dpkg-deb", "desktop-file-validate", "appstreamcli"].filter((program) => !has(program));
const skip = missing.length ? `${missing.join(", ")} not installed: the package is not built or checked` : false;
if (skip) console.log(`# package tests skipped: ${skip}`);

const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
const run = (command, args, options = {}) => execFileSync(command, args, { encoding: "utf8", ...options });

let deb;
before(async () => {
  if (skip) return;
  const log = path.join(artifactsDir, "package-release.log");
  fs.mkdirSync(artifactsDir, { recursive: true });
  const built = spawnSync(
    path.join(process.env.HALVO_SOURCE_DIR, "tools", "release.sh"),
    [
      version,
      "--service-host", `127.0.0.1:${servicePort}`,
      "--web-host", `127.0.0.1:${webPort}`,
      "--runtime-archive", process.env.HALVO_RUNTIME_ARCHIVE,
      "--key", process.env.HALVO_RELEASE_KEY,
      "--extra-ca", process.env.HALVO_DEV_CA,
      "--build-dir", buildDir,
      "--out", outDir,
    ],
    { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], maxBuffer: 64 << 20 },
  );
  fs.writeFileSync(log, `${built.stdout}\n${built.stderr}`);
  if (built.status !== 0) throw new Error(`tools/release.sh failed (${built.status}); see ${log}:\n${built.stderr.slice(-4000)}`);
  deb = built.stdout.match(/package: +(\S+\.deb)/)?.[1];
  assert.ok(deb && fs.existsSync(deb), `no package named in:\n${built.stdout}`);
});

// dpkg with its own database in `root`: the system's packages are not there,
// so dependencies are only listed, not checked.
function dpkgIn(root, ...args) {
  return run("dpkg", [`--root=${root}`, "--log=/dev/null", "--force-not-root", "--force-depends", ...args]);
}

test("the package installs, its launcher reaches its page against the service, and it removes cleanly", { skip }, async () => {
  const fields = run("dpkg-deb", ["--field", deb, "Package", "Version", "Depends", "Section"]);
  assert.match(fields, /^Package: halvo-launcher$/m);
  assert.match(fields, new RegExp(`^Version: ${version.replace(".", "\\.")}$`, "m"));
  // Computed from the executable's libraries, not written by hand.
  for (const library of ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsecret-1-0", "libc6"]) {
    assert.match(fields, new RegExp(`^Depends: .*\\b${library} \\(>= `, "m"), library);
  }

  const world = await World.start("package");
  try {
    const root = path.join(world.root, "root");
    const admin = path.join(root, "var", "lib", "dpkg");
    for (const dir of ["info", "updates", "triggers"]) fs.mkdirSync(path.join(admin, dir), { recursive: true });
    fs.writeFileSync(path.join(admin, "status"), "");
    dpkgIn(root, "--install", deb);
    const installed = run("dpkg-query", [`--admindir=${admin}`, "--listfiles", "halvo-launcher"]);
    for (const file of [
      "/usr/games/halvo-launcher",
      "/usr/share/applications/halvo-launcher.desktop",
      "/usr/share/metainfo/io.halvo.launcher.metainfo.xml",
      "/usr/share/man/man6/halvo-launcher.6.gz",
      "/usr/share/doc/halvo-launcher/copyright",
      "/usr/share/icons/hicolor/48x48/apps/halvo-launcher.png",
      "/usr/share/icons/hicolor/256x256/apps/halvo-launcher.png",
    ]) {
      assert.ok(installed.split("\n").includes(file), `${file} is not in the package`);
      assert.ok(fs.existsSync(path.join(root, file)), `${file} was not installed`);
    }
    run("desktop-file-validate", [path.join(root, "usr/share/applications/halvo-launcher.desktop")]);
    run("appstreamcli", ["validate", "--no-net", path.join(root, "usr/share/metainfo/io.halvo.launcher.metainfo.xml")]);
    const manual = run("gzip", ["-dc", path.join(root, "usr/share/man/man6/halvo-launcher.6.gz")]);
    assert.match(manual, new RegExp(`^\\.TH HALVO-LAUNCHER 6 "[0-9-]+" "halvo-launcher ${version.replace(".", "\\.")}"`, "m"));
    assert.match(manual, /^\.SH OPTIONS\n\.TP\n\.I halvo-link$/m);

    // The installed launcher against the dev service it was built for.
    const service = await world.startDevService(["--port", `${servicePort}`, "--web-port", `${webPort}`]);
    // As on a system with the package: its folders on PATH and XDG_DATA_DIRS.
    const executable = path.join(root, "usr", "games", "halvo-launcher");
    const launcher = world.startLauncher("", [], {
      executable,
      env: { PATH: `${path.join(root, "usr", "games")}:${process.env.PATH}`, XDG_DATA_DIRS: path.join(root, "usr", "share") },
    });
    const log = await waitFor(
      "the installed launcher's page to answer its first bridge call",
      () => {
        if (launcher.exitCode !== null) throw new Error(`the installed launcher exited (${launcher.exitCode})`);
        const text = world.launcherLog();
        return /window: page up, first bridge reply after \d+ ms/.test(text) && text;
      },
      60000,
    );
    assert.doesNotMatch(log, /startup: service client unavailable/);
    // It asked the service (the start-up update check) over TLS it trusts.
    assert.ok((await service.control("GET", "/_dev/launcher")).announcement);
    // The package's desktop entry handles halvo: links; the launcher only made
    // it the user's default, and wrote no entry of its own that would hide it.
    assert.equal(fs.existsSync(path.join(world.home, ".local/share/applications/halvo-launcher.desktop")), false);
    assert.match(fs.readFileSync(path.join(world.home, ".config/mimeapps.list"), "utf8"), /x-scheme-handler\/halvo=halvo-launcher\.desktop;/);
    // And the page was drawn (the sign-in pane, not an empty window).
    await waitFor(
      "the installed launcher's sign-in pane on screen",
      () => Number(run("identify", ["-format", "%k", world.screenshot("package-installed-window.png")])) > 200,
      30000,
    );
    process.kill(-launcher.pid, "SIGTERM");
    await exitOf(launcher, 15000).catch(() => process.kill(-launcher.pid, "SIGKILL"));

    dpkgIn(root, "--purge", "halvo-launcher");
    const left = fs
      .readdirSync(root, { recursive: true })
      .filter((name) => !["var", "var/lib", "var/lib/dpkg"].includes(name) && !name.startsWith("var/lib/dpkg/"));
    assert.deepEqual(left, [], "files or folders left after removal");
  } finally {
    await world.stop();
  }
});

test("the previous launcher accepts the signed release and restarts as it", { skip }, async () => {
  const world = await World.start("release-update");
  const executable = path.join(world.root, "app", "halvo-launcher");
  try {
    const service = await world.startDevService([
      "--port", `${servicePort}`, "--web-port", `${webPort}`, "--signed-launcher", releaseDir,
    ]);
    await service.control("POST", "/_dev/launcher", { launcher_version: version });
    const announced = (await service.control("GET", "/_dev/launcher")).announcement.launcher_next;
    assert.equal(announced.sha256, sha256(artifact));

    fs.mkdirSync(path.dirname(executable));
    fs.copyFileSync(launcherPath, executable);
    fs.chmodSync(executable, 0o755);
    const tmp = path.join(world.root, "tmp");
    fs.mkdirSync(tmp);
    const probe = ["common.js", "self_update.js"].map((file) => fs.readFileSync(path.join(probes, file), "utf8")).join("\n");
    const previous = world.startLauncher(probe, [], {
      executable,
      env: { HALVO_TEST_SERVICE_BASE: service.serviceBase, HALVO_TEST_WEB_BASE: service.webBase, TMPDIR: tmp },
    });
    const check = await world.report("check", 30000);
    assert.deepEqual([check.current_version, check.server_version, check.needs_update], ["3.10", version, true]);
    assert.deepEqual(await exitOf(previous, 60000), { code: 0, signal: null });
    world.launcher = null;

    // The release build (no test hooks) was put in place and started; its
    // page comes up against the service it was built for.
    await waitFor("the swap to put the release in place", () => sha256(executable) === sha256(artifact), 30000);
    const log = await waitFor(
      "the released launcher's page",
      () => {
        const text = world.launcherLog();
        return text.match(/window: page up, first bridge reply/g)?.length >= 2 && text;
      },
      60000,
    );
    assert.match(log, new RegExp(`veverovo-diro self-update: v3\\.10 -> v${version.replace(".", "\\.")} \\(attempt 1/5\\)`));
    assert.equal(runningCopies(executable).length, 1);
  } finally {
    for (const pid of runningCopies(executable)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    await world.stop();
  }
});

after(() => {});
