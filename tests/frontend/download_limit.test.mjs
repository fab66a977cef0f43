import assert from "node:assert/strict";
import { test } from "node:test";

import {
  DOWNLOAD_LIMIT_STEPS,
  downloadLimitFrom,
  formatDownloadLimit,
  limitNote,
  withLimitNote,
} from "../../frontend/js/logic/download_limit.js";

test("a limit reads as the backend reads it: whole KB/s in range, anything else off", () => {
  const cases = [
    [2048, 2048],
    [16, 16],
    [1048576, 1048576],
    [512.7, 512],
    [0, 0],
    [15, 0],
    [1048577, 0],
    [-256, 0],
    [Number.NaN, 0],
    [Infinity, 0],
    ["2048", 0],
    [null, 0],
    [undefined, 0],
  ];
  for (const [value, kbps] of cases) assert.equal(downloadLimitFrom(value), kbps, String(value));
});

test("limits are written in KB/s below one MB/s and in MB/s from there", () => {
  const cases = [
    [0, "Off"],
    [256, "256 KB/s"],
    [1024, "1 MB/s"],
    [1536, "1.5 MB/s"],
    [2048, "2 MB/s"],
    [51200, "50 MB/s"],
    [-5, "Off"],
  ];
  for (const [kbps, text] of cases) assert.equal(formatDownloadLimit(kbps), text, String(kbps));
  // Every offered step is a limit the backend keeps, and "Off" comes first.
  assert.equal(DOWNLOAD_LIMIT_STEPS[0], 0);
  for (const step of DOWNLOAD_LIMIT_STEPS.slice(1)) assert.equal(downloadLimitFrom(step), step);
});

test("the note stands beside a running download only, and only under a limit", () => {
  const running = { title: "Downloading protected client", detail: "3.0 / 40.0 MB", pct: 7 };
  const cases = [
    ["running, limited", running, 2048, "3.0 / 40.0 MB · limited to 2 MB/s"],
    ["running, no limit", running, 0, "3.0 / 40.0 MB"],
    ["the launcher update", { title: "Downloading launcher update", pct: 40 }, 512, "x · limited to 512 KB/s"],
    ["finished", { ...running, pct: 100 }, 2048, "3.0 / 40.0 MB"],
    ["done flag", { ...running, done: true }, 2048, "3.0 / 40.0 MB"],
    ["failed", { ...running, err: "download: refused" }, 2048, "3.0 / 40.0 MB"],
    ["extracting", { title: "Extracting", detail: "3 / 9 files", pct: 33 }, 2048, "3 / 9 files"],
    ["launcher verified", { title: "Downloading launcher update", detail: "Download verified", pct: 100 }, 2048, "Download verified"],
  ];
  for (const [name, report, kbps, text] of cases) {
    const shown = withLimitNote(name === "the launcher update" ? "x" : report.detail, report, kbps);
    assert.equal(shown, text, name);
  }
  assert.equal(limitNote(1024), "limited to 1 MB/s");
  assert.equal(limitNote(0), "");
});
