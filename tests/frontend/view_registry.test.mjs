// The view registry against the files it names: a row that points at a
// missing partial, style sheet or hook only fails when a player opens that
// view, so it is caught here instead.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, posix } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { VIEW_NAMES, VIEWS, viewEntry } from "../../frontend/js/shell/view_registry.js";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "frontend");
const read = (...parts) => readFileSync(join(frontend, ...parts), "utf8");

test("every row names a partial holding that view, existing style sheets and exported hooks", () => {
  for (const [name, entry] of Object.entries(VIEWS)) {
    const markup = read("views", entry.partial);
    const sections = [...markup.matchAll(/<section\b[^>]*\bclass="view\b[^"]*"[^>]*>/g)].map((m) => m[0]);
    assert.equal(sections.length, 1, `${entry.partial} holds one view`);
    assert.match(sections[0], new RegExp(`data-view="${name}"`), `${entry.partial} is the view "${name}"`);
    assert.doesNotMatch(sections[0], /class="[^"]*\bactive\b/, `${entry.partial} leaves activation to the page`);
    for (const sheet of entry.styles) assert.ok(existsSync(join(frontend, sheet)), `${name}: ${sheet} exists`);
    for (const file of Object.values(entry.slots ?? {})) {
      assert.ok(existsSync(join(frontend, "views", file)), `${name}: views/${file} exists`);
    }
    const hooks = [entry.mount, entry.load].filter(Boolean);
    if (!entry.module) {
      assert.deepEqual(hooks, [], `${name}: hooks need a module`);
      continue;
    }
    const source = read("js", "shell", entry.module);
    for (const hook of hooks) {
      assert.match(source, new RegExp(`^export (async )?function ${hook}\\(`, "m"), `${entry.module} exports ${hook}`);
    }
  }
});

test("every view partial and every sidebar entry has a row, and every slot a place", () => {
  const partials = readdirSync(join(frontend, "views")).filter((file) => !file.startsWith("_"));
  assert.deepEqual(partials.sort(), VIEW_NAMES.map((name) => VIEWS[name].partial).sort());
  const sidebar = read("views", "_sidebar.html");
  for (const [, name] of sidebar.matchAll(/data-view="([^"]+)"/g)) assert.ok(viewEntry(name), `sidebar entry ${name}`);
  const index = read("index.html");
  for (const entry of Object.values(VIEWS)) {
    for (const slot of Object.keys(entry.slots ?? {})) assert.match(index, new RegExp(`data-slot="${slot}"`));
  }
  // Only real views are rows: no inherited names.
  for (const name of ["toString", "constructor", "__proto__", ""]) assert.equal(viewEntry(name), null);
});

test("the page loads no view's style sheet or module up front", () => {
  const index = read("index.html");
  const linked = [...index.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]);
  for (const entry of Object.values(VIEWS)) {
    for (const sheet of entry.styles) assert.ok(!linked.includes(sheet), `${sheet} waits for its view`);
  }
  // Start-up reaches view modules only through the registry.
  const startup = read("js", "app.js") + read("js", "shell", "page.js");
  for (const entry of Object.values(VIEWS)) {
    if (!entry.module) continue;
    const file = posix.join("shell", entry.module);
    const name = posix.basename(file);
    assert.doesNotMatch(startup, new RegExp(`import [^;]*from "[./]*(\\w+/)?${name}"`), `${file} is not a static import`);
  }
});
