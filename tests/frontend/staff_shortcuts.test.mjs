// The staff views' key mapping: which command a key press asks for (plain
// keys are text while typing, Ctrl keys and Escape are not) and where the
// list keys move the focus, ends included.
import assert from "node:assert/strict";
import { test } from "node:test";

import { PAGE_ROWS, commandFor, isTextField, keysFor, listMove } from "../../frontend/js/staff/shortcut_keys.js";

test("a key press asks for a command, and typing in a field never does", () => {
  const cases = [
    // [key, modifiers, in a text field, command]
    ["f", { ctrlKey: true }, false, "search"],
    ["F", { ctrlKey: true }, true, "search"],
    ["f", { metaKey: true }, true, "search"],
    ["s", { ctrlKey: true }, true, "save"],
    ["S", { ctrlKey: true }, false, "save"],
    ["/", {}, false, "search"],
    ["/", {}, true, null],
    ["?", {}, false, "help"],
    ["?", {}, true, null],
    ["Escape", {}, true, "escape"],
    ["Escape", {}, false, "escape"],
    ["f", {}, false, null],
    ["s", {}, false, null],
    ["s", { ctrlKey: true, altKey: true }, false, null],
    ["/", { ctrlKey: true }, false, null],
    ["Enter", {}, false, null],
  ];
  for (const [key, modifiers, inText, expected] of cases) {
    assert.equal(commandFor({ key, ...modifiers }, inText), expected, `${JSON.stringify(modifiers)} ${key} ${inText ? "in" : "outside"} a field`);
  }
});

test("text fields are told from other controls", () => {
  const cases = [
    [{ tagName: "TEXTAREA" }, true],
    [{ tagName: "INPUT", type: "search" }, true],
    [{ tagName: "INPUT", type: "number" }, true],
    [{ tagName: "INPUT", type: "checkbox" }, false],
    [{ tagName: "INPUT", type: "range" }, false],
    [{ tagName: "SELECT" }, true],
    [{ tagName: "BUTTON" }, false],
    [{ tagName: "DIV", isContentEditable: true }, true],
    [{ tagName: "DIV" }, false],
    [null, false],
  ];
  for (const [element, expected] of cases) assert.equal(isTextField(element), expected, JSON.stringify(element));
});

test("list keys move within the rows and stop at the ends; Up from the first row leaves upwards", () => {
  const cases = [
    // [key, at, count, to]
    ["ArrowDown", 0, 5, 1],
    ["ArrowDown", 4, 5, 4],
    ["ArrowUp", 3, 5, 2],
    ["ArrowUp", 0, 5, "before"],
    ["Home", 3, 5, 0],
    ["End", 1, 5, 4],
    ["PageDown", 0, 50, PAGE_ROWS],
    ["PageDown", 45, 50, 49],
    ["PageUp", 25, 50, 25 - PAGE_ROWS],
    ["PageUp", 3, 50, 0],
    ["Enter", 2, 5, null],
    ["a", 2, 5, null],
    ["ArrowDown", 0, 0, null],
  ];
  for (const [key, at, count, expected] of cases) assert.equal(listMove(key, at, count), expected, `${key} from ${at} of ${count}`);
});

test("the help lists the list and save keys only for views that have a list or a draft", () => {
  const whats = (has) => keysFor(has).map((line) => line.what);
  assert.ok(whats({ list: true, save: true }).includes("Open the row"));
  assert.ok(whats({ list: true, save: true }).includes("Save the open draft"));
  assert.ok(!whats({ list: true, save: false }).includes("Save the open draft"));
  assert.deepEqual(whats({ list: false, save: false }), ["Close a question, or leave the field you type in", "Show these shortcuts"]);
});
