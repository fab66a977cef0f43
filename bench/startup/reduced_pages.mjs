// Writes the reduced pages that bench/startup/floors.sh measures, each into a
// folder of its own under OUT (the launcher answers every other file from its
// built-in page):
//
//   bare     an empty page that makes the first bridge call, like the anchor
//   styles   the launcher's page with its style sheets and fonts, empty slots
//   signin   the same with the title bar and the sign-in pane in place, as
//            they look once the page has built them, and no page script
//
// Every page makes one bridge call (Version) from js/first-call.js, so the
// benchmark's clock stops as it does for the full page.
//
//   node bench/startup/reduced_pages.mjs OUT
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = process.argv[2];
if (!out) {
  console.error("usage: reduced_pages.mjs OUT");
  process.exit(2);
}
const frontend = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "frontend");
const read = (path) => readFileSync(join(frontend, path), "utf8");

const firstCall = `fetch("/_halvo/ipc", {
  method: "POST",
  headers: { "Content-Type": "application/json", "X-Halvo-Key": window.__halvoNative.key },
  body: JSON.stringify({ method: "Version", args: [] }),
}).then((r) => r.json()).then((b) => { document.title = "v" + b.result; });
`;
const pageScript = '<script type="module" src="js/app.js"></script>';
const firstCallScript = '<script src="js/first-call.js"></script>';

const launcherPage = read("index.html");
if (!launcherPage.includes(pageScript)) throw new Error(`index.html no longer loads ${pageScript}`);
const styles = launcherPage.replace(pageScript, firstCallScript);

let signin = styles.replace('data-pane="updating"', 'data-pane="login"');
for (const [slot, file] of [
  ["titlebar", "_titlebar.html"],
  ["login", "_login.html"],
]) {
  const placeholder = `<div data-slot="${slot}"></div>`;
  if (!signin.includes(placeholder)) throw new Error(`index.html has no ${placeholder}`);
  signin = signin.replace(placeholder, read(`views/${file}`).trim());
}

const bare = `<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body style="background:#0f1012;color:#ddd;font:16px sans-serif">
<p>bare</p>
${firstCallScript}
</body></html>
`;

for (const [name, page] of Object.entries({ bare, styles, signin })) {
  mkdirSync(join(out, name, "js"), { recursive: true });
  writeFileSync(join(out, name, "index.html"), page);
  writeFileSync(join(out, name, "js", "first-call.js"), firstCall);
}
