import assert from "node:assert/strict";
import { test } from "node:test";

import {
  browserSessionTitle,
  launcherSessionTitle,
  localDate,
  profileSummary,
  relativeTime,
  sessionRows,
} from "../../frontend/js/logic/account_model.js";

const NOW = Date.parse("2026-05-20T12:00:00Z");
const ago = (ms) => new Date(NOW - ms).toISOString();
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

test("relative time counts whole units, rounded down", () => {
  const cases = [
    [null, "unknown time"],
    ["", "unknown time"],
    ["not a date", "unknown time"],
    [ago(0), "active now"],
    [ago(59 * SECOND), "active now"],
    [ago(60 * SECOND), "1 minute ago"],
    [ago(2 * MINUTE + 59 * SECOND), "2 minutes ago"],
    [ago(59 * MINUTE + 59 * SECOND), "59 minutes ago"],
    [ago(HOUR), "1 hour ago"],
    [ago(5 * HOUR + 59 * MINUTE), "5 hours ago"],
    [ago(DAY - 1), "23 hours ago"],
    [ago(DAY), "1 day ago"],
    [ago(3 * DAY + 23 * HOUR), "3 days ago"],
  ];
  for (const [value, expected] of cases) assert.equal(relativeTime(value, NOW), expected, String(value));
});

test("launcher session titles follow how the token was made", () => {
  const cases = [
    [{ name: "launcher-pair-1a2b", current: false }, "Halvo launcher · Browser sign-in"],
    [{ name: "launcher-refresh-9f", current: false }, "Halvo launcher · Refreshed sign-in"],
    [{ name: "Halvo Launcher 3.10", current: false }, "Halvo launcher · Password sign-in"],
    [{ name: "", current: false }, "Halvo launcher · Password sign-in"],
    // The prefix must lead the name.
    [{ name: "x-launcher-pair-1", current: false }, "Halvo launcher · Password sign-in"],
    [{ name: "launcher-pair-1", current: true }, "This launcher"],
  ];
  for (const [session, title] of cases) assert.equal(launcherSessionTitle(session), title, session.name);
});

test("browser session titles name unknown browsers and systems", () => {
  assert.equal(browserSessionTitle({ browser: "Firefox 128", platform: "Linux" }), "Web dashboard · Firefox 128 · Linux");
  assert.equal(browserSessionTitle({ browser: null, platform: "" }), "Web dashboard · Unknown browser · Unknown OS");
  assert.equal(browserSessionTitle({}), "Web dashboard · Unknown browser · Unknown OS");
});

test("the current launcher comes first, then the rest newest first", () => {
  const expires = "2026-05-20T20:00:00Z";
  const sessions = {
    browser_sessions: [
      { handle: "b-old", browser: "Safari 17", platform: "iOS", ip_address: "10.0.0.9", last_active_at: ago(2 * DAY) },
      { handle: "b-new", browser: "Chrome 126", platform: "Windows", ip_address: null, last_active_at: ago(90 * MINUTE) },
    ],
    launcher_sessions: [
      {
        handle: "l-current",
        name: "Halvo Launcher 3.10",
        current: true,
        ip_address: "127.0.0.1",
        last_used_at: ago(3 * HOUR),
        created_at: ago(5 * HOUR),
        expires_at: expires,
      },
    ],
  };
  const rows = sessionRows(sessions, NOW);
  assert.deepEqual(
    rows.map((row) => [row.handle, row.kind, row.current]),
    [
      ["l-current", "launcher", true],
      ["b-new", "browser", false],
      ["b-old", "browser", false],
    ],
  );
  assert.equal(rows[0].title, "This launcher");
  assert.equal(rows[0].detail, `127.0.0.1 · active now · Expires ${localDate(expires)}`);
  assert.equal(rows[1].title, "Web dashboard · Chrome 126 · Windows");
  assert.equal(rows[1].detail, "Last active 1 hour ago");
  assert.equal(rows[2].detail, "10.0.0.9 · Last active 2 days ago");
  assert.equal(rows[2].tooltip, new Date(NOW - 2 * DAY).toLocaleString());
});

test("launcher details say when a token was last used, or only created", () => {
  const rows = sessionRows(
    {
      launcher_sessions: [
        { handle: "used", name: "launcher-pair-a", current: false, ip_address: "192.0.2.4", last_used_at: ago(2 * MINUTE), created_at: ago(DAY), expires_at: "garbage" },
        { handle: "unused", name: "launcher-refresh-b", current: false, last_used_at: null, created_at: ago(5 * DAY), expires_at: null },
        { handle: "blank", name: "x", current: false, last_used_at: null, created_at: null, expires_at: null },
      ],
    },
    NOW,
  );
  assert.deepEqual(
    rows.map((row) => [row.handle, row.title, row.detail, row.tooltip === ""]),
    [
      ["used", "Halvo launcher · Browser sign-in", "192.0.2.4 · Last used 2 minutes ago", false],
      ["unused", "Halvo launcher · Refreshed sign-in", "Created 5 days ago", false],
      // Unknown times sort last and carry no tooltip.
      ["blank", "Halvo launcher · Password sign-in", "Created unknown time", true],
    ],
  );
});

test("no sessions at all, or a malformed record, give no rows", () => {
  assert.deepEqual(sessionRows({ browser_sessions: [], launcher_sessions: [] }, NOW), []);
  assert.deepEqual(sessionRows(null, NOW), []);
  assert.deepEqual(sessionRows({ browser_sessions: "nope" }, NOW), []);
});

test("profile falls back from the account to the user and the stored name", () => {
  const account = {
    name: "",
    email: "",
    two_factor_enabled: true,
    created_at: "2023-03-14T09:30:00",
    discord: { username: "pim#1" },
  };
  assert.deepEqual(profileSummary(account, { name: "Pim", email: "pim@x" }), {
    known: true,
    name: "Pim",
    email: "pim@x",
    memberSince: "2023-03-14",
    twoFactor: true,
    discord: "pim#1",
  });
  const bare = profileSummary({ name: "A", email: "a@x", created_at: null }, null, "stored@x");
  assert.equal(bare.memberSince, "—");
  assert.equal(bare.twoFactor, false);
  assert.equal(bare.discord, "");
  assert.deepEqual(profileSummary(null, null, "stored@x"), { known: false, name: "stored@x", email: "" });
  assert.deepEqual(profileSummary(null, null, ""), { known: false, name: "—", email: "" });
});
