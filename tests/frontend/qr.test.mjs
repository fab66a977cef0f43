import assert from "node:assert/strict";
import { test } from "node:test";

import {
  alignmentPositions,
  chooseVersion,
  dataCodewords,
  dataCodewordsFor,
  encodeQR,
  formatBits,
  gfMultiply,
  gfPower,
  MAX_VERSION,
  penalty,
  rawDataModules,
  reedSolomon,
  totalCodewords,
  versionBits,
} from "../../frontend/js/logic/qr.js";

const bitsOf = (modules) => modules.map((row) => row.map((dark) => (dark ? "1" : "0")).join(""));

test("the block table fills every version exactly", () => {
  for (let version = 1; version <= MAX_VERSION; version++) {
    assert.equal(totalCodewords(version), Math.floor(rawDataModules(version) / 8), `version ${version}`);
  }
});

test("the smallest version that holds the bytes is chosen, at both sides of each capacity edge", () => {
  // Byte-mode capacity at level M of versions 1 to 10 and 20.
  const capacity = { 1: 14, 2: 26, 3: 42, 4: 62, 5: 84, 6: 106, 7: 122, 8: 152, 9: 180, 10: 213, 20: 666 };
  for (const [version, bytes] of Object.entries(capacity).map(([v, b]) => [Number(v), b])) {
    assert.equal(chooseVersion(bytes), version, `${bytes} bytes`);
    if (version < MAX_VERSION) assert.equal(chooseVersion(bytes + 1), version + 1, `${bytes + 1} bytes`);
  }
  assert.equal(chooseVersion(0), 1);
  assert.equal(chooseVersion(667), 0);
  assert.throws(() => encodeQR("x".repeat(667)), RangeError);
  // Length counts UTF-8 bytes: 14 two-byte letters need 28 bytes.
  assert.equal(encodeQR("é".repeat(14)).version, 3);
});

test("format bits of level M match the standard's table for every mask", () => {
  const expected = [0x5412, 0x5125, 0x5e7c, 0x5b4b, 0x45f9, 0x40ce, 0x4f97, 0x4aa0];
  expected.forEach((bits, mask) => assert.equal(formatBits("M", mask), bits, `mask ${mask}`));
  assert.equal(formatBits("L", 4), 0x662f);
  assert.equal(versionBits(7), 0x07c94);
  assert.equal(versionBits(10), 0x0a4d3);
});

test("alignment pattern centres", () => {
  assert.deepEqual(alignmentPositions(1), []);
  assert.deepEqual(alignmentPositions(2), [6, 18]);
  assert.deepEqual(alignmentPositions(7), [6, 22, 38]);
  assert.deepEqual(alignmentPositions(10), [6, 28, 50]);
  assert.deepEqual(alignmentPositions(16), [6, 26, 50, 74]);
});

test("Reed-Solomon codewords of the worked examples of version 1-M", () => {
  // The standard's numeric "01234567" and the common "HELLO WORLD" example.
  const numeric = [0x10, 0x20, 0x0c, 0x56, 0x61, 0x80, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11];
  assert.deepEqual(reedSolomon(numeric, 10), [0xa5, 0x24, 0xd4, 0xc1, 0xed, 0x36, 0xc7, 0x87, 0x2c, 0x55]);
  const hello = [32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17];
  assert.deepEqual(reedSolomon(hello, 10), [196, 35, 39, 119, 235, 215, 231, 226, 93, 23]);
  // Any message with its EC codewords appended evaluates to zero at α^0 … α^(n-1).
  const message = [...new TextEncoder().encode("Halvo for Android")];
  const code = [...message, ...reedSolomon(message, 26)];
  for (let i = 0; i < 26; i++) {
    const value = code.reduce((acc, byte) => gfMultiply(acc, gfPower(i)) ^ byte, 0);
    assert.equal(value, 0, `syndrome ${i}`);
  }
});

test("byte-mode data codewords: mode, count, terminator and alternating pad bytes", () => {
  assert.deepEqual(dataCodewordsFor([0x61], 1), [0x40, 0x16, 0x10, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec]);
  // Version 10 and up count with 16 bits.
  const long = dataCodewordsFor(new Array(200).fill(0x78), 10);
  assert.deepEqual(long.slice(0, 3), [0x40, 0x0c, 0x87]);
  assert.equal(long.length, dataCodewords(10));
});

// Reference symbol made with an independent encoder for the same text, level M, mask 3.
const REFERENCE_TEXT = "https://127.0.0.1:47801/Halvo.apk";
const REFERENCE_MASK_3 = [
  "11111110100110011001001111111", "10000010111100110100101000001", "10111010010001110011001011101",
  "10111010101010001110101011101", "10111010010111000001101011101", "10000010000000100111001000001",
  "11111110101010101010101111111", "00000000110101100110100000000", "10110111000011101010101001011",
  "10011101001000011111001010001", "01010111110110110100000110110", "01100001001001110000101110001",
  "01010010100000000100110001100", "11100100000101000101101100111", "00101111101110100001010110111",
  "11100000100111000000111110010", "00101010111010010010000011010", "01101000010001010100010001110",
  "10010011010110010000010000100", "00100100011100000101100100100", "01101011010101000110111111100",
  "00000000110001101001100011111", "11111110101101001011101011010", "10000010110110001001100011011",
  "10111010010000110100111110110", "10111010100010111001100011001", "10111010110111101111000000101",
  "10000010000001101001101110010", "11111110101000110000101101010",
];

test("a known URL gives the reference module matrix", () => {
  const symbol = encodeQR(REFERENCE_TEXT, { mask: 3 });
  assert.equal(symbol.version, 3);
  assert.deepEqual(bitsOf(symbol.modules), REFERENCE_MASK_3);
});

function readFormat(modules, copy) {
  const size = modules.length;
  const at = (x, y) => (modules[y][x] ? 1 : 0);
  let bits = 0;
  for (let i = 14; i >= 0; i--) {
    let bit;
    if (copy === 0) {
      if (i <= 5) bit = at(8, i);
      else if (i === 6) bit = at(8, 7);
      else if (i === 7) bit = at(8, 8);
      else if (i === 8) bit = at(7, 8);
      else bit = at(14 - i, 8);
    } else {
      bit = i < 8 ? at(size - 1 - i, 8) : at(8, size - 15 + i);
    }
    bits = (bits << 1) | bit;
  }
  return bits;
}

test("function patterns and both format copies of the chosen mask", () => {
  for (const text of ["a", REFERENCE_TEXT, "https://halvo.example/android/" + "p".repeat(60), "z".repeat(200)]) {
    const { modules, size, version, mask } = encodeQR(text);
    assert.equal(size, version * 4 + 17);
    const finder = ["1111111", "1000001", "1011101", "1011101", "1011101", "1000001", "1111111"];
    for (const [ox, oy] of [[0, 0], [size - 7, 0], [0, size - 7]]) {
      for (let y = 0; y < 7; y++) {
        const row = modules[oy + y].slice(ox, ox + 7).map((d) => (d ? "1" : "0")).join("");
        assert.equal(row, finder[y], `${text}: finder at ${ox},${oy}`);
      }
    }
    // Separators are light.
    for (let i = 0; i < 8; i++) {
      assert.equal(modules[7][i] || modules[i][7] || modules[7][size - 1 - i] || modules[size - 1 - i][7], false);
    }
    // Timing patterns alternate, starting dark.
    for (let i = 8; i < size - 8; i++) {
      assert.equal(modules[6][i], i % 2 === 0);
      assert.equal(modules[i][6], i % 2 === 0);
    }
    assert.equal(modules[size - 8][8], true, "dark module");
    assert.equal(readFormat(modules, 0), formatBits("M", mask));
    assert.equal(readFormat(modules, 1), formatBits("M", mask));
    // The chosen mask has the lowest penalty of the eight.
    const scores = [0, 1, 2, 3, 4, 5, 6, 7].map((m) => penalty(encodeQR(text, { mask: m }).modules));
    assert.equal(scores[mask], Math.min(...scores));
    assert.equal(scores.indexOf(Math.min(...scores)), mask, "ties go to the lower mask");
  }
});

test("version information blocks of version 7 and up", () => {
  const { modules, size, version } = encodeQR("v".repeat(110));
  assert.equal(version, 7);
  const bits = versionBits(7);
  for (let i = 0; i < 18; i++) {
    const bit = ((bits >>> i) & 1) === 1;
    assert.equal(modules[Math.floor(i / 3)][size - 11 + (i % 3)], bit, `upper right ${i}`);
    assert.equal(modules[size - 11 + (i % 3)][Math.floor(i / 3)], bit, `lower left ${i}`);
  }
});

test("penalty rules on small hand-made matrices", () => {
  const grid = (rows) => rows.map((row) => [...row].map((c) => c === "1"));
  // Everything dark: runs of 5 (3 points) in 5 rows and 5 columns, 16 blocks of 2×2, 50 % off half.
  assert.equal(penalty(grid(["11111", "11111", "11111", "11111", "11111"])), 10 * 3 + 16 * 3 + 10 * 10);
  // A checkerboard scores nothing but the dark share (13 of 25 = 52 %: no points).
  assert.equal(penalty(grid(["10101", "01010", "10101", "01010", "10101"])), 0);
  // 11×11 light field whose middle row is the finder-like 1:1:3:1:1 run followed by four light modules:
  // rule 1: 10 rows × 9 + 5 split columns × 6 + 6 light columns × 9 = 174;
  // rule 2: (80 + 6) blocks × 3 = 258; rule 3: 40; rule 4: 5 dark of 121 → 9 steps → 90.
  const rows = new Array(11).fill("00000000000");
  rows[5] = "10111010000";
  assert.equal(penalty(grid(rows)), 174 + 258 + 40 + 90);
});
