// The model decoder against the dev service's model encoder, written apart
// from it: every layout and flag set the service's sample matrix holds, for
// every shape, must decode to the record the encoder says it wrote. The
// encoder fills the blocks a decoder passes over with a varying pattern, so
// a wrong block order or skip rule shows as wrong geometry.
//
// Needs a built halvo-devservice: HALVO_BUILD_DIR, else the checkout's own
// "build" folder (found from this file, not from the folder the runner was
// started in). Without HALVO_BUILD_DIR a missing build skips the test; when
// it is set (as ./test sets it) a missing build fails it, so the cross-check
// cannot silently stop running.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import https from "node:https";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { base64ToBytes, parseModel } from "../../frontend/js/model/model_decode.js";

const required = Boolean(process.env.HALVO_BUILD_DIR);
const buildDir = resolve(process.env.HALVO_BUILD_DIR ?? fileURLToPath(new URL("../../build", import.meta.url)));
const executable = join(buildDir, "bin", "halvo-devservice");
const caFile = join(buildDir, "devservice", "certs", "ca.pem");
const missing = existsSync(executable) && existsSync(caFile) ? false : `no built dev service at ${executable} (set HALVO_BUILD_DIR)`;
const skip = required ? false : missing;

let service = null;
let serviceBase = "";

before(async () => {
  if (missing && required) throw new Error(missing);
  if (missing) return;
  service = spawn(executable, ["--port", "0", "--web-port", "0", "--exit-on-stdin-eof"], { stdio: ["pipe", "pipe", "ignore"] });
  serviceBase = await new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error("halvo-devservice did not start within 20 s")), 20_000);
    let text = "";
    service.stdout.on("data", (chunk) => {
      text += chunk;
      const line = text.split("\n").find((l) => l.startsWith("service: "));
      if (line) {
        clearTimeout(timer);
        resolvePromise(line.slice("service: ".length).trim());
      }
    });
    service.once("exit", (code) => reject(new Error(`halvo-devservice exited with ${code}`)));
  });
});

after(async () => {
  if (!service || service.exitCode !== null) return;
  const exited = new Promise((r) => service.once("exit", r));
  service.kill("SIGTERM");
  await exited;
});

function getJson(pathname) {
  return new Promise((resolvePromise, reject) => {
    https
      .get(new URL(pathname, serviceBase), { ca: readFileSync(caFile) }, (response) => {
        let text = "";
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () =>
          response.statusCode === 200 ? resolvePromise(JSON.parse(text)) : reject(new Error(`${pathname}: HTTP ${response.statusCode} ${text}`)),
        );
      })
      .on("error", reject);
  });
}

// The decoded record as JSON would carry it: typed arrays as lists, -0 as 0.
const plain = (model) => JSON.parse(JSON.stringify(model, (_, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v)));

for (const shape of ["humanoid", "box", "cylinder", "pyramid", "sphere"]) {
  test(`every layout and flag set of a ${shape} decodes as the encoder wrote it`, { skip }, async () => {
    const { samples } = await getJson(`/_dev/staff/model-samples?shape=${shape}`);
    assert.ok(samples.length >= 30, "the sample matrix");
    for (const sample of samples) {
      const got = plain(parseModel(base64ToBytes(sample.base64)));
      const label = `${sample.layout} [${sample.flags}] ${sample.shape}`;
      for (const key of Object.keys(sample.expected)) assert.deepEqual(got[key], sample.expected[key], `${label}: ${key}`);
    }
  });
}

test("single samples with other seeds and flag sets", { skip }, async () => {
  const cases = [
    ["old", "priorities,vertex_skins,type_one"],
    ["type1", "extra_block,alpha,textures,textured=4,vertex_skins"],
    ["type2", "priorities,triangle_skins,textures,textured=5,alpha,padding=7"],
    ["type3", "face_textures,textures,textured=9,alpha,priorities,triangle_skins,vertex_skins,animaya,padding=1"],
  ];
  for (const [layout, flags] of cases) {
    for (const seed of [1, 2, 3]) {
      const sample = await getJson(`/_dev/staff/model-sample?layout=${layout}&flags=${flags}&shape=sphere&seed=${seed}`);
      const got = plain(parseModel(base64ToBytes(sample.base64)));
      for (const key of Object.keys(sample.expected)) assert.deepEqual(got[key], sample.expected[key], `${layout} [${flags}] seed ${seed}: ${key}`);
    }
  }
});
