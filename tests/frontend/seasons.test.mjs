import assert from "node:assert/strict";
import { test } from "node:test";

import { appIconSeason } from "../../frontend/js/shell/seasons.js";

test("seasonal icon follows the calendar, with the third Monday of November", () => {
  const cases = [
    ["2026-08-31", "default"],
    ["2026-09-01", "halloween"],
    ["2026-12-31", "winter"],
    ["2027-01-01", "default"],
    ["2026-11-15", "halloween"],
    ["2026-11-16", "winter"],
    ["2025-11-16", "halloween"],
    ["2025-11-17", "winter"],
    ["2027-11-14", "halloween"],
    ["2027-11-15", "winter"],
  ];
  for (const [day, season] of cases) {
    const [y, m, d] = day.split("-").map(Number);
    assert.equal(appIconSeason(new Date(y, m - 1, d, 12)), season, day);
  }
});
