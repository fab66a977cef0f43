// The bundle the launcher embeds (tools/page-bundle.mjs), built into a
// temporary folder: each source module lands in one file only (two copies of
// shell/context.js would be two states), every module something loads by its
// address is still there, start-up does not fetch the views, and nothing the
// page's Content-Security-Policy forbids (eval, new Function) creeps in.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, posix, relative, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { ADDRESSED, bundlePage } from "../../tools/page-bundle.mjs";
import { VIEWS } from "../../frontend/js/shell/view_registry.js";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const frontend = join(root, "frontend");
let out;
let outputs; // "js/…" → {inputs: ["js/…" source modules], imports: [{path, kind}]}

before(async () => {
  out = mkdtempSync(join(tmpdir(), "halvo-page-bundle-"));
  const meta = await bundlePage(frontend, out);
  const name = (file) => relative(out, resolve(frontend, file)).split("\\").join("/");
  outputs = new Map(
    Object.entries(meta.outputs).map(([file, output]) => [
      name(file),
      {
        inputs: Object.keys(output.inputs).map((input) => posix.normalize(input)),
        imports: output.imports.filter((entry) => !entry.external).map((entry) => ({ path: name(entry.path), kind: entry.kind })),
      },
    ]),
  );
});
after(() => rmSync(out, { recursive: true, force: true }));

test("every source module is in exactly one file of the bundle", () => {
  const where = new Map();
  for (const [file, { inputs }] of outputs) for (const input of inputs) where.set(input, [...(where.get(input) ?? []), file]);
  const twice = [...where].filter(([, files]) => files.length > 1);
  assert.deepEqual(twice, [], "modules copied into more than one file");
  assert.ok(where.has("js/shell/context.js"));
});

// Addresses module code is loaded by from outside the bundle's own imports.
const viewModules = Object.values(VIEWS).flatMap((entry) => (entry.module ? [posix.join("js/shell", entry.module)] : []));
const probeAddresses = () => {
  const found = new Set();
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(m?js)$/.test(entry.name))
        for (const match of readFileSync(path, "utf8").matchAll(/import\(\s*["'`]\/(js\/[\w/]+\.js)["'`]\s*\)/g)) found.add(posix.normalize(match[1]));
    }
  };
  walk(join(root, "tests", "e2e"));
  return [...found];
};

test("the views, the start-up module and every module the tests load by address keep their address", () => {
  const cases = [
    ["start-up", ["js/app.js"]],
    ["views of the registry", viewModules],
    ["modules the window probes and browser tests import", probeAddresses()],
    ["modules kept at their address", ADDRESSED.map((module) => `js/${module}`)],
  ];
  for (const [what, addresses] of cases) {
    assert.ok(addresses.length > 0, what);
    for (const address of addresses) {
      assert.ok(outputs.has(address), `${what}: ${address} is not a file of the bundle`);
      // An entry holds its own module (or re-exports it from the chunk that does).
      const { inputs, imports } = outputs.get(address);
      const holds = inputs.includes(address) || imports.some(({ path }) => outputs.get(path)?.inputs.includes(address));
      assert.ok(holds, `${what}: ${address} does not carry its module`);
    }
  }
});

test("start-up fetches no view module: the views come on their first show", () => {
  const fetched = new Set();
  const visit = (file) => {
    if (fetched.has(file)) return;
    fetched.add(file);
    for (const { path, kind } of outputs.get(file).imports) if (kind === "import-statement") visit(path);
  };
  visit("js/app.js");
  const startupModules = [...fetched].flatMap((file) => outputs.get(file).inputs);
  const views = viewModules.filter((module) => startupModules.includes(module));
  assert.deepEqual(views, []);
  assert.ok(startupModules.includes("js/shell/page.js"));
});

test("nothing in the bundle needs eval", () => {
  for (const file of outputs.keys()) {
    const source = readFileSync(join(out, file), "utf8");
    assert.doesNotMatch(source, /\beval\s*\(|\bnew Function\s*\(/, file);
  }
});
