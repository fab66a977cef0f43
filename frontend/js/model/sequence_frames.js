// A sequence's frames: read from its fields in either of the two forms the
// definitions use, resolved against the frame archives, written back, and the
// TOML rewrite that saves edited timing. Pure: no DOM.
//
// Packed ("kort") form: `kortFrameIds` (archive in the high 16 bits, file in
// the low 16; all bits set is an empty slot), `kortFrameDurations`,
// `hasKortFrames`. Split form: `primaryFrameIds` (files), `frameBases`
// (archive per frame; the first stands for all when the list is shorter),
// `frameDelays`, `hasFrames`.

export const EMPTY_SLOT = 0xffffffff;
export const NO_PLAYABLE_FRAMES = "sequence has no playable frames";

export const archiveMalformed = (archive) => `animation archive ${archive} is malformed`;
export const archiveNotLoaded = (archive) => `animation archive ${archive} is not loaded`;
export const archiveHasNoFrame = (archive, file) => `animation archive ${archive} has no frame ${file}`;

const list = (value) => (Array.isArray(value) ? value : []);

// The entry at `i`, else the list's last entry, else 1.
function delayAt(delays, i) {
  const value = i < delays.length ? delays[i] : delays[delays.length - 1];
  return Number.isFinite(value) ? value : 1;
}

/**
 * The playable frames of a sequence's fields: {form: "kort" | "split",
 * frames: [{archive, file, delay}], archives (distinct, in first-use order),
 * loopCount}. Throws NO_PLAYABLE_FRAMES when none is left.
 */
export function normalizeSequenceFrames(fields) {
  const f = fields ?? {};
  const frames = [];
  let form;
  if (f.hasKortFrames === true || list(f.kortFrameIds).length > 0) {
    form = "kort";
    const durations = list(f.kortFrameDurations);
    list(f.kortFrameIds).forEach((id, i) => {
      if (!Number.isInteger(id)) return;
      const packed = id >>> 0; // ids written back as signed 32-bit read as unsigned here
      if (packed === EMPTY_SLOT) return;
      frames.push({ archive: packed >>> 16, file: packed & 0xffff, delay: delayAt(durations, i) });
    });
  } else {
    form = "split";
    const bases = list(f.frameBases);
    const delays = list(f.frameDelays);
    list(f.primaryFrameIds).forEach((file, i) => {
      const archive = i < bases.length ? bases[i] : bases[0];
      if (!Number.isInteger(archive) || !Number.isInteger(file)) return;
      if (archive < 0 || file < 0 || file === 65535) return;
      frames.push({ archive, file, delay: delayAt(delays, i) });
    });
  }
  if (frames.length === 0) throw new Error(NO_PLAYABLE_FRAMES);
  const archives = [...new Set(frames.map((frame) => frame.archive))];
  return { form, frames, archives, loopCount: f.loopCount ?? null };
}

/**
 * A frame archive's text parsed: {base, baseId, frames}. Throws "animation
 * archive N is malformed" for text that is not JSON or lacks `base` or
 * `frames`.
 */
export function parseFrameArchive(archive, text) {
  let doc;
  try {
    doc = typeof text === "string" ? JSON.parse(text) : text;
  } catch {
    throw new Error(archiveMalformed(archive));
  }
  if (!doc || typeof doc !== "object" || !doc.base || typeof doc.base !== "object" || !doc.frames || typeof doc.frames !== "object") {
    throw new Error(archiveMalformed(archive));
  }
  return { base: doc.base, baseId: doc.baseId ?? null, frames: doc.frames };
}

/**
 * Fetches each distinct archive once (`fetchText(archive)` answers the
 * archive's text) and parses it: Map(archive → parsed). An archive whose
 * fetch fails is left out (resolveFrames then says it is not loaded); one
 * that is malformed throws.
 */
export async function loadFrameArchives(archives, fetchText) {
  const distinct = [...new Set(archives)];
  const texts = await Promise.allSettled(distinct.map((archive) => fetchText(archive)));
  const loaded = new Map();
  distinct.forEach((archive, i) => {
    if (texts[i].status === "fulfilled") loaded.set(archive, parseFrameArchive(archive, texts[i].value));
  });
  return loaded;
}

/**
 * Each frame with its archive's joint map and transforms:
 * [{archive, file, delay, frameMaps, transforms}]. `loaded` maps archive
 * numbers to parsed archives. Throws when an archive is missing or lacks a
 * frame.
 */
export function resolveFrames(frames, loaded) {
  return frames.map((frame) => {
    const archive = loaded.get(frame.archive);
    if (!archive) throw new Error(archiveNotLoaded(frame.archive));
    const transforms = Object.hasOwn(archive.frames, String(frame.file)) ? archive.frames[String(frame.file)] : null;
    if (!Array.isArray(transforms)) throw new Error(archiveHasNoFrame(frame.archive, frame.file));
    return { ...frame, frameMaps: list(archive.base.frameMaps), transforms };
  });
}

/** A packed frame id as the definitions store it: a signed 32-bit integer. */
export function packFrameId(archive, file) {
  return ((archive & 0xffff) << 16) | (file & 0xffff);
}

/**
 * The fields with the frames written back in `form`: packed ids with their
 * durations and `hasKortFrames`, or the three split lists and `hasFrames`.
 * Delays are padded to the frame count with the last delay (or 1).
 */
export function writeSequenceFrameFields(fields, form, frames) {
  const delays = [];
  for (let i = 0; i < frames.length; i++) {
    const own = frames[i].delay;
    delays.push(Number.isFinite(own) ? own : i > 0 ? delays[i - 1] : 1);
  }
  const out = { ...fields };
  if (form === "kort") {
    out.kortFrameIds = frames.map((frame) => packFrameId(frame.archive, frame.file));
    out.kortFrameDurations = delays;
    out.hasKortFrames = true;
  } else {
    out.primaryFrameIds = frames.map((frame) => frame.file);
    out.frameBases = frames.map((frame) => frame.archive);
    out.frameDelays = delays;
    out.hasFrames = true;
  }
  return out;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** A TOML list line: "key = [ 1, 2 ]", or "key = [ ]" when empty. */
export function tomlListLine(key, values) {
  return `${key} = ${values.length ? `[ ${values.join(", ")} ]` : "[ ]"}`;
}

/**
 * The sequence's TOML text with each key's list replaced: the first line of
 * the form `key = [ ... ]` becomes the new list; a missing key is appended
 * as such a line at the end.
 */
export function rewriteTomlLists(text, lists) {
  let out = String(text ?? "");
  for (const [key, values] of Object.entries(lists)) {
    const line = tomlListLine(key, values);
    const pattern = new RegExp(`^([ \\t]*)${escapeRegExp(key)}[ \\t]*=[ \\t]*\\[[^\\n]*\\][ \\t]*(\\r?)$`, "m");
    if (pattern.test(out)) {
      out = out.replace(pattern, (_, indent, cr) => indent + line + cr);
    } else {
      out += (out === "" || out.endsWith("\n") ? "" : "\n") + line + "\n";
    }
  }
  return out;
}
