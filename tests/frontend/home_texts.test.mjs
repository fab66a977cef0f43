import assert from "node:assert/strict";
import { test } from "node:test";

import { formatSize, loaderStateText, purgeResultText, purgeThrewText } from "../../frontend/js/logic/home_texts.js";

test("sizes switch unit at each power of 1024", () => {
  const cases = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [20 * 1048576 + 50000, "20.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.00 GB"],
    [1.25 * 1073741824, "1.25 GB"],
    [undefined, "0 B"],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, String(bytes));
});

test("purge results read as the player sees them", () => {
  const cases = [
    [{ ok: true, notFound: true, path: "/home/p/Halvo/Halvo.jar" }, "Halvo.jar", "Nothing to purge — Halvo.jar not present at /home/p/Halvo/Halvo.jar."],
    [{ ok: true, notFound: true, path: "" }, "game cache", "Nothing to purge — game cache not present at install path."],
    [{ ok: true, path: "/c", filesRemoved: 0, bytesFreed: 0 }, "game cache", "Nothing to purge — no matching files in game cache."],
    [{ ok: true, path: "/j", filesRemoved: 1, bytesFreed: 3711 }, "Halvo.jar", "Purged Halvo.jar: 1 file (3.6 KB)."],
    [{ ok: true, path: "/c", filesRemoved: 3, bytesFreed: 30 }, "game cache", "Purged game cache: 3 files (30 B)."],
    [{ ok: false, path: "", error: "game is running — close the client first" }, "Halvo.jar", "Purge Halvo.jar failed: game is running — close the client first"],
    [{ ok: false }, "game cache", "Purge game cache failed: unknown error"],
    [null, "game cache", "Purge game cache failed: unknown error"],
  ];
  for (const [result, name, text] of cases) assert.equal(purgeResultText(name, result), text);
  assert.equal(purgeThrewText("Halvo.jar", "bridge down"), "Purge Halvo.jar threw: bridge down");
});

test("loader row state prefers the error, then the detail, then the title", () => {
  assert.equal(loaderStateText({ err: "offline", detail: "offline", title: "Halvo.jar" }), "Error — offline");
  assert.equal(loaderStateText({ detail: "Checking…", title: "Launcher update" }), "Checking…");
  assert.equal(loaderStateText({ detail: "", title: "Java runtime" }), "Java runtime");
});
