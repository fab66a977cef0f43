import assert from "node:assert/strict";
import { test } from "node:test";

import { smartType } from "../../frontend/js/logic/smart_punctuation.js";

// Types `typed` at the end of `text`, or over a selection marked ⟦…⟧; the
// answer shows the caret as "|".
function type(text, typed, maxLength = -1) {
  const start = text.includes("⟦") ? text.indexOf("⟦") : text.length;
  const end = text.includes("⟧") ? text.indexOf("⟧") - 1 : start;
  const value = text.replace("⟦", "").replace("⟧", "");
  const result = smartType({ value, start, end, typed, maxLength });
  return result && `${result.value.slice(0, result.caret)}|${result.value.slice(result.caret)}`;
}

test("quotes open at the start, after a blank or an opening bracket, and close elsewhere", () => {
  const cases = [
    ["", '"', "“|"],
    ["say ", '"', "say “|"],
    ["line\n", '"', "line\n“|"],
    ["(", '"', "(“|"],
    ["[", "'", "[‘|"],
    ["{", "'", "{‘|"],
    ["“hi", '"', "“hi”|"],
    ["don", "'", "don’|"],
    ["end.", '"', "end.”|"],
    ["a⟦bc⟧d", '"', "a”|d"],
  ];
  for (const [before, typed, expected] of cases) assert.equal(type(before, typed), expected, `${before} + ${typed}`);
});

test("character sequences become their symbol", () => {
  const cases = [
    ["wait..", ".", "wait…|"],
    ["a -", "-", "a —|"],
    ["a -", ">", "a →|"],
    ["a <", "-", "a ←|"],
    ["x >", "=", "x ≥|"],
    ["x <", "=", "x ≤|"],
    ["x !", "=", "x ≠|"],
    ["5 +", "-", "5 ±|"],
    ["go..⟦ later⟧", ".", "go…|"],
  ];
  for (const [before, typed, expected] of cases) assert.equal(type(before, typed), expected, `${before} + ${typed}`);
});

test("other typing is left alone", () => {
  for (const [before, typed] of [
    ["wait.", "."], // only two dots so far
    ["a", "-"],
    ["a =", "="],
    ["x", "ab"], // more than one character (a paste)
    ["x", ""],
  ]) {
    assert.equal(type(before, typed), null, `${before} + ${typed}`);
  }
});

test("a replacement that would pass the length limit is not made", () => {
  // Quotes keep the length; the typed character itself must still fit.
  assert.equal(type("ab", '"', 3), "ab”|");
  assert.equal(type("abc", '"', 3), null);
  // "..." becomes one character, so it fits even at the limit.
  assert.equal(type("a..", ".", 3), "a…|");
  assert.equal(type("a -", "-", 3), "a —|");
  assert.equal(type("a -", "-", 4), "a —|");
  assert.equal(type("a -", "-"), "a —|");
});
