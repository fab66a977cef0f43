// The two map editor buttons in the sidebar, against tiny editors compiled
// with javac and packed as the editors ship (an application JAR in "lib"):
// both buttons are disabled while one opens, and the status line says
// "Opening …", "Started …." or the failure text as it came. Every editor a
// test starts notes its pid and is killed when the test ends.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { expect, openPage, signIn, test } from "./webshell.mjs";

const TOOLS = ["/usr/bin/java", "/usr/bin/javac", "/usr/bin/jar"];
const missing = TOOLS.filter((tool) => !existsSync(tool));

// Says where it runs on standard error; exits with the code in "exit-code"
// when that file is there, else notes its pid and runs for two minutes.
const editorSource = (pkg, name) => `package ${pkg};
import java.nio.file.*;
public class ${name} {
  public static void main(String[] args) throws Exception {
    Path here = Paths.get("").toAbsolutePath();
    System.err.println("${name} started in " + here);
    Path exit = here.resolve("exit-code");
    if (Files.exists(exit)) System.exit(Integer.parseInt(Files.readString(exit).trim()));
    Files.writeString(here.resolve("editor-" + ProcessHandle.current().pid() + ".pid"), "");
    Thread.sleep(120_000);
  }
}
`;

let work = "";
let jars = null;

test.beforeAll(() => {
  if (missing.length) return;
  work = mkdtempSync(join(tmpdir(), "halvo-map-editors-"));
  const src = join(work, "src");
  const out = join(work, "classes");
  mkdirSync(join(src, "com/rspsi/world"), { recursive: true });
  writeFileSync(join(src, "com/rspsi/world/WorldEditor.java"), editorSource("com.rspsi.world", "WorldEditor"));
  writeFileSync(join(src, "com/rspsi/DesktopLauncher.java"), editorSource("com.rspsi", "DesktopLauncher"));
  execFileSync("/usr/bin/javac", ["-d", out, join(src, "com/rspsi/world/WorldEditor.java"), join(src, "com/rspsi/DesktopLauncher.java")]);
  jars = join(work, "jars");
  mkdirSync(jars);
  execFileSync("/usr/bin/jar", ["cf", join(jars, "WorldEditor-3.2.jar"), "-C", out, "com/rspsi/world/WorldEditor.class"]);
  execFileSync("/usr/bin/jar", ["cf", join(jars, "Editor-742.jar"), "-C", out, "com/rspsi/DesktopLauncher.class"]);
  // Stands in for JavaFX: only its name is looked at.
  execFileSync("/usr/bin/jar", ["cf", join(jars, "javafx-graphics-21-linux.jar"), "-C", out, "com/rspsi/DesktopLauncher.class"]);
});

test.afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

const packages = [];

/** A package folder under `relative` holding the given JARs in its "lib". */
function makePackage(relative, files = ["WorldEditor-3.2.jar", "Editor-742.jar", "javafx-graphics-21-linux.jar"], exitCode = null) {
  const root = join(work, `${relative}-${packages.length}`);
  mkdirSync(join(root, "lib"), { recursive: true });
  for (const file of files) execFileSync("/bin/cp", [join(jars, file), join(root, "lib", file)]);
  if (exitCode !== null) writeFileSync(join(root, "exit-code"), String(exitCode));
  packages.push(root);
  return root;
}

test.afterEach(() => {
  for (const root of packages.splice(0)) {
    for (const file of existsSync(root) ? readdirSync(root) : []) {
      const match = /^editor-(\d+)\.pid$/.exec(file);
      if (!match) continue;
      try {
        process.kill(Number(match[1]), "SIGKILL");
      } catch {
        // Already gone.
      }
    }
  }
});

async function openSidebar(page, launcher) {
  await openPage(page, launcher);
  await signIn(page, "data@halvo.test", "data-password");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  return {
    halvo: page.locator('[data-map-editor="halvo"]'),
    rspsi: page.locator('[data-map-editor="rspsi"]'),
    status: page.locator("#mapEditorStatus"),
  };
}

test("an editor opens: both buttons are disabled meanwhile, a second click is ignored, then it is started", async ({ page, launcher }) => {
  test.skip(missing.length > 0, `needs ${missing.join(", ")} to build the test editors`);
  const root = makePackage("halvo-map-editor");
  await launcher.setAnswers({ chooseFolder: [root] });
  const { halvo, rspsi, status } = await openSidebar(page, launcher);
  await expect(halvo).toHaveText("Halvo Map Editor (2D)");

  await halvo.click();
  await expect(status).toHaveText("Opening Halvo Map Editor (2D)…");
  await expect(halvo).toBeDisabled();
  await expect(rspsi).toBeDisabled();
  await expect(rspsi).toHaveAttribute("aria-disabled", "true");
  await rspsi.dispatchEvent("click");
  await expect(status).toHaveText("Started Halvo Map Editor (2D).", { timeout: 15_000 });
  await expect(halvo).toBeEnabled();
  await expect(rspsi).toBeEnabled();
  await expect(rspsi).not.toHaveAttribute("aria-disabled", "true");
  const dialogs = (await launcher.record()).filter((entry) => entry.op === "chooseFolderDialog");
  expect(dialogs).toEqual([{ op: "chooseFolderDialog", title: "Choose the extracted editor folder containing lib" }]);
  expect(readdirSync(root).filter((file) => file.endsWith(".pid"))).toHaveLength(1);

  // The remembered folder serves the 3D editor too: no dialog this time.
  await rspsi.click();
  await expect(status).toHaveText("Started RSPSi 742 Editor (3D).", { timeout: 15_000 });
  expect((await launcher.record()).filter((entry) => entry.op === "chooseFolderDialog")).toHaveLength(1);
  expect(readdirSync(root).filter((file) => file.endsWith(".pid"))).toHaveLength(2);
});

test("failures are shown as the text that came; a cancelled folder choice leaves the line empty", async ({ page, launcher }) => {
  test.skip(missing.length > 0, `needs ${missing.join(", ")} to build the test editors`);
  const incomplete = makePackage("incomplete", ["Editor-742.jar"]);
  const closing = makePackage("closing", undefined, 0);
  const { halvo, rspsi, status } = await openSidebar(page, launcher);

  await launcher.setAnswers({ chooseFolder: [""] });
  await halvo.click();
  await expect(halvo).toBeEnabled();
  await expect(status).toHaveText("");

  await launcher.setAnswers({ chooseFolder: [incomplete] });
  await halvo.click();
  await expect(status).toHaveText("this folder is missing the Halvo Map Editor application JAR. Choose the complete extracted package");
  await expect(rspsi).toBeEnabled();

  // An editor that ends within its first second, even with exit code 0.
  await launcher.setAnswers({ chooseFolder: [closing] });
  await rspsi.click();
  await expect(status).toHaveText("RSPSi 742 Editor closed during startup. See Halvo/map-editors.log for details", { timeout: 15_000 });
  await expect(halvo).toBeEnabled();
});

test("players do not see the map editors", async ({ page, launcher }) => {
  await openPage(page, launcher);
  await signIn(page, "player@halvo.test", "player-password");
  await expect(page.locator("body")).toHaveAttribute("data-pane", "dashboard");
  await expect(page.locator('[data-map-editor="halvo"]')).toBeHidden();
  await expect(page.locator('[data-map-editor="rspsi"]')).toBeHidden();
});
