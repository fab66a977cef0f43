// The page's modules as a graph: every relative import names a file that
// exists, one naming style holds, and no module can reach itself again. The
// shell loads the views (through the view registry), so a view that imported
// the shell's page.js back would close a circle: views reach the shell through
// shell/context.js, and this test fails when a new import goes around it.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, posix } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { VIEWS } from "../../frontend/js/shell/view_registry.js";

const js = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "frontend", "js");
// Answered by the launcher or embedded at build time, not files of the source tree.
const generated = new Set(["build-settings.js", "vendor/three/three.module.js"]);

function modules(folder = "") {
  return readdirSync(join(js, folder)).flatMap((name) => {
    const path = posix.join(folder, name);
    if (statSync(join(js, path)).isDirectory()) return name === "vendor" ? [] : modules(path);
    return name.endsWith(".js") ? [path] : [];
  });
}

/** Relative specifiers of static, re-exported and literal dynamic imports. */
function importsOf(source) {
  const found = [];
  for (const match of source.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}\/[^"']+)["']/g)) found.push(match[1]);
  return found;
}

function graph() {
  const edges = new Map();
  for (const file of modules()) {
    const targets = importsOf(readFileSync(join(js, file), "utf8")).map((specifier) => posix.normalize(posix.join(posix.dirname(file), specifier)));
    edges.set(file, targets);
  }
  // page.js loads every view module the registry names.
  for (const entry of Object.values(VIEWS)) {
    if (entry.module) edges.get("shell/page.js").push(posix.normalize(posix.join("shell", entry.module)));
  }
  return edges;
}

/** One circle of `edges` as a list of files, or null. */
function findCircle(edges) {
  const state = new Map();
  const path = [];
  const visit = (file) => {
    state.set(file, "open");
    path.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === "open") return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const circle = visit(next);
        if (circle) return circle;
      }
    }
    path.pop();
    state.set(file, "done");
    return null;
  };
  for (const file of edges.keys()) {
    if (state.has(file)) continue;
    const circle = visit(file);
    if (circle) return circle;
  }
  return null;
}

test("every relative import names a module of the page", () => {
  for (const [file, targets] of graph()) {
    for (const target of targets) {
      assert.ok(generated.has(target) || existsSync(join(js, target)), `${file} imports ${target}, which does not exist`);
    }
  }
});

test("no module reaches itself through its imports", () => {
  const circle = findCircle(graph());
  assert.equal(circle, null, circle && `import circle: ${circle.join(" → ")}`);
});

test("the circle check sees a view importing the page back", () => {
  const edges = graph();
  edges.get("views/home.js").push("shell/page.js");
  assert.ok(findCircle(edges)?.includes("views/home.js"));
});

test("module files are named in snake_case", () => {
  for (const file of modules()) assert.match(posix.basename(file), /^[a-z][a-z0-9_]*\.js$/, file);
});
