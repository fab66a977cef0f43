// Bundles the page's modules for the launcher to embed, with esbuild (from
// node_modules, so the build needs no network).
//
//   node tools/page-bundle.mjs FRONTEND_DIR OUT_DIR
//
// Why: the page used to fetch each of its start-up modules as a file of its
// own, and every fetched module costs the web process memory and the start-up
// time before the first bridge call. Here the start-up modules become one
// file, js/app.js.
//
// The entry points are js/app.js and every view module named in
// js/shell/view_registry.js, each written to the path it has in the source
// folder, so the shell still loads a view's module on its first show by the
// same address. Code shared between entries goes into js/chunks/ once
// (esbuild's splitting), so a module such as shell/context.js stays one
// instance whichever view imports it. OUT_DIR/files.txt lists what was
// written; the build embeds every file under OUT_DIR/js (cmake/EmbedDir.cmake).
//
// A few more modules keep their address (ADDRESSED below): the window's test
// probes and the browser tests load them by it, to reach the same instance
// the page uses. Each is an entry of its own; the page itself never loads
// them by that address, so they cost start-up nothing.
//
// Two modules are not the page's own source files and stay outside the
// bundle, addressed from the page's root: js/build-settings.js (the launcher
// answers it) and three.js (embedded from its npm package, loaded only by the
// 3D previews).
//
// Exits non-zero with esbuild's messages when a module does not build.
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

// Modules loaded by their address from outside the page (see above), relative to js/.
export const ADDRESSED = Object.freeze([
  "shell/runtime.js",
  "shell/context.js",
  "shell/page.js",
  "logic/appearance_model.js",
  "logic/smart_punctuation.js",
  "model/model_decode.js",
  "model/model_preview.js",
  "staff/staff_preview.js",
  "views/appearance.js",
  "views/account.js",
]);

// Imports answered outside the bundle, by the address they have from the page's root.
const OUTSIDE = [
  { filter: /(^|\/)build-settings\.js$/, address: "/js/build-settings.js" },
  { filter: /(^|\/)vendor\/three\/three\.module\.js$/, address: "/js/vendor/three/three.module.js" },
];
const outside = {
  name: "outside-the-bundle",
  setup(plugin) {
    for (const { filter, address } of OUTSIDE) plugin.onResolve({ filter }, () => ({ path: address, external: true }));
  },
};

/**
 * Bundles the page in `frontend` into `out` (out/js/… and out/files.txt);
 * resolves to esbuild's metafile (which source modules went into which file).
 */
export async function bundlePage(frontend, out) {
  const { build } = await import(pathToFileURL(path.join(here, "..", "node_modules", "esbuild", "lib", "main.js")).href);
  const jsDir = path.join(frontend, "js");
  const { VIEWS } = await import(pathToFileURL(path.join(jsDir, "shell", "view_registry.js")).href);
  const viewModules = [...new Set(Object.values(VIEWS).flatMap((entry) => (entry.module ? [entry.module] : [])))].map(
    (module) => path.join(jsDir, "shell", module),
  );
  await rm(path.join(out, "js"), { recursive: true, force: true });
  const result = await build({
    absWorkingDir: frontend,
    entryPoints: [...new Set([path.join(jsDir, "app.js"), ...viewModules, ...ADDRESSED.map((module) => path.join(jsDir, module))])],
    outbase: jsDir,
    outdir: path.join(out, "js"),
    chunkNames: "chunks/[name]-[hash]",
    bundle: true,
    splitting: true,
    format: "esm",
    target: "es2022",
    // Readable output: the page's error reports and stack traces name functions.
    minify: false,
    legalComments: "none",
    charset: "utf8",
    metafile: true,
    logLevel: "warning",
    plugins: [outside],
  });

  const files = Object.keys(result.metafile.outputs)
    .map((file) => path.relative(out, path.resolve(frontend, file)).split(path.sep).join("/"))
    .sort();
  const list = `${files.join("\n")}\n`;
  await mkdir(out, { recursive: true });
  await writeFile(path.join(out, "files.txt"), list);
  return result.metafile;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [frontend, out] = process.argv.slice(2);
  if (!frontend || !out) {
    console.error("usage: node tools/page-bundle.mjs FRONTEND_DIR OUT_DIR");
    process.exit(2);
  }
  await bundlePage(path.resolve(frontend), path.resolve(out));
}
