// Frame timing of a sequence as the animation view edits it: the playable
// frames' delays written back to the definition's own delay list, so slots
// the player skips (empty or invalid frames) keep their delays and every
// other key of the TOML text stays as it was. Pure: no DOM.
import { EMPTY_SLOT, normalizeSequenceFrames, rewriteTomlLists } from "../model/sequence_frames.js";

const list = (value) => (Array.isArray(value) ? value : []);

function delayAt(delays, i) {
  const value = i < delays.length ? delays[i] : delays[delays.length - 1];
  return Number.isFinite(value) ? value : 1;
}

/** Whole ticks from 1 to 65535, or null for anything else. */
export function parseDelay(text) {
  const trimmed = String(text ?? "").trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return n >= 1 && n <= 65535 ? n : null;
}

/**
 * The delay list of the sequence's own form with the playable frames' delays
 * replaced, in order, by `delays`: {kortFrameDurations} or {frameDelays},
 * one entry per frame slot of the definition.
 */
export function delayLists(fields, delays) {
  const { form } = normalizeSequenceFrames(fields);
  const f = fields ?? {};
  const out = [];
  let next = 0;
  if (form === "kort") {
    const durations = list(f.kortFrameDurations);
    list(f.kortFrameIds).forEach((id, i) => {
      const playable = Number.isInteger(id) && id >>> 0 !== EMPTY_SLOT;
      out.push(playable && next < delays.length ? delays[next++] : delayAt(durations, i));
    });
    return { kortFrameDurations: out };
  }
  const bases = list(f.frameBases);
  const own = list(f.frameDelays);
  list(f.primaryFrameIds).forEach((file, i) => {
    const archive = i < bases.length ? bases[i] : bases[0];
    const playable = Number.isInteger(archive) && Number.isInteger(file) && archive >= 0 && file >= 0 && file !== 65535;
    out.push(playable && next < delays.length ? delays[next++] : delayAt(own, i));
  });
  return { frameDelays: out };
}

/** The TOML text with the sequence's delay list rewritten for `delays`. */
export function timingToml(text, fields, delays) {
  return rewriteTomlLists(text, delayLists(fields, delays));
}
