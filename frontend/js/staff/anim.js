// The animation view: sequences of the client cache with their TOML beside
// the decoded fields, a player that runs the sequence's frames on a model
// (the models of an NPC that uses it, or ids typed in) at 0.25, 0.5, 1 or 2
// times speed and stops back to the model's rest pose, and the frames' delays, edited here and written back into
// the TOML text, which Save then stores.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend, currentView } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { applyFrame, FrameClock, restVertices, toPositions, vertexGroups } from "../model/frame_apply.js";
import { loadFrameArchives, normalizeSequenceFrames, resolveFrames } from "../model/sequence_frames.js";
import { parseDelay, timingToml } from "./anim_model.js";
import { createStaffList } from "./staff_list.js";
import { mountPreview } from "./staff_preview.js";
import { createRecordEditor } from "./staff_record.js";

const player = {
  fields: null, // the stored definition the timing is written against
  frames: [], // resolved frames: {archive, file, delay, frameMaps, transforms}
  delays: [],
  clock: null,
  speed: 1,
  playing: false,
  wanted: true, // false once the user paused; a later sequence plays again
  index: -1,
  parts: [], // {rest, groups} per drawn model
  raf: 0,
  last: 0,
  // The sequence and the models load independently: a sequence still
  // fetching its frame archives must survive a Show of other models, and
  // the reverse, so each has its own generation.
  sequenceGeneration: 0,
  modelsGeneration: 0,
  modelsChosen: false, // true once Show was used since the sequence was chosen
};
let list = null;
let editor = null;
let preview = null;

function setStatus(text, failed = false) {
  const status = byId("animStatus");
  status.textContent = text;
  status.classList.toggle("error-line", failed);
}

function paintFrame() {
  const frames = player.frames.length;
  byId("animFrame").textContent = !frames ? "" : player.index < 0 ? "Rest pose" : `Frame ${player.index + 1} / ${frames}`;
  for (const row of byId("animTiming").querySelectorAll("tr[data-frame]")) row.classList.toggle("current", Number(row.dataset.frame) === player.index);
}

function showFrame(index) {
  player.index = index;
  const frame = player.frames[index];
  const controller = preview.current();
  if (frame && controller) {
    player.parts.forEach((part, i) => controller.setPositions(i, toPositions(applyFrame(part.rest, part.groups, frame.frameMaps, frame.transforms))));
  }
  paintFrame();
}

function tick(time) {
  player.raf = 0;
  if (!player.playing) return;
  // Nothing moves while another view is showing.
  if (currentView() !== "anim") return setPlaying(false);
  const elapsed = player.last ? time - player.last : 0;
  player.last = time;
  const index = player.clock.advance(elapsed, player.speed);
  if (index !== player.index) showFrame(index);
  player.raf = requestAnimationFrame(tick);
}

function setPlaying(on) {
  player.playing = on && player.frames.length > 0 && player.parts.length > 0;
  const button = byId("animPlay");
  button.textContent = player.playing ? "Pause" : "Play";
  button.setAttribute("aria-pressed", String(player.playing));
  button.disabled = player.frames.length === 0 || player.parts.length === 0;
  byId("animStop").disabled = button.disabled;
  player.last = 0;
  if (player.playing && !player.raf) player.raf = requestAnimationFrame(tick);
}

function paintTiming() {
  setHTML(
    byId("animTiming"),
    player.frames.length
      ? html`<table><thead><tr><th>#</th><th>Frame</th><th>Delay</th></tr></thead><tbody>${player.frames.map(
          (frame, i) =>
            html`<tr data-frame="${i}"><td>${i + 1}</td><td>${frame.archive}:${frame.file}</td><td><input class="input" data-delay="${i}" value="${player.delays[i]}" inputmode="numeric" aria-label="Delay of frame ${i + 1}" /></td></tr>`,
        )}</tbody></table>`
      : html``,
  );
  byId("animWriteTiming").disabled = true;
}

/** Stops playback and puts every model back in its rest pose; Play starts again at the first frame. */
function stop() {
  player.wanted = false;
  setPlaying(false);
  player.clock?.reset();
  player.index = -1;
  const controller = preview.current();
  if (controller) player.parts.forEach((part, i) => controller.setPositions(i, toPositions(part.rest)));
  paintFrame();
}

// Plays the sequence from its first frame once both its frames and the
// models are there; until then the player waits, whichever arrives first.
function startSequence() {
  player.index = -1;
  player.clock?.reset();
  if (player.frames.length && player.parts.length) {
    showFrame(0);
    setPlaying(true);
  } else {
    setPlaying(false);
  }
}

async function showModels(modelIds) {
  const mine = ++player.modelsGeneration;
  setPlaying(false);
  player.parts = [];
  await preview.show({ modelIds });
  if (mine !== player.modelsGeneration) return;
  const controller = preview.current();
  player.parts = (controller?.models() ?? []).map((model) => ({ rest: restVertices(model), groups: vertexGroups(model.vertexSkin) }));
  startSequence();
}

function showChosenModels() {
  player.modelsChosen = true;
  return showModels(modelIdsFrom(byId("animModels").value));
}

function modelIdsFrom(text) {
  return String(text)
    .split(/[\s,]+/)
    .filter(Boolean)
    .map(Number)
    .filter((n) => Number.isInteger(n) && n >= 0);
}

async function sequenceLoaded(detail) {
  const mine = ++player.sequenceGeneration;
  player.wanted = true;
  player.modelsChosen = false;
  setPlaying(false);
  player.fields = detail?.fields ?? {};
  player.frames = [];
  player.delays = [];
  player.index = -1;
  paintTiming();
  paintFrame();
  byId("animUsedBy").textContent = "";
  setStatus("Loading frames…");
  let usedBy = [];
  try {
    const normal = normalizeSequenceFrames(player.fields);
    const [loaded, uses] = await Promise.all([
      loadFrameArchives(normal.archives, (archive) => backend().CacheFetchAnimArchive(archive)),
      backend()
        .CacheSeqUsedBy(detail.id)
        .then((text) => JSON.parse(text))
        .catch(() => null),
    ]);
    if (mine !== player.sequenceGeneration) return;
    player.frames = resolveFrames(normal.frames, loaded);
    player.delays = player.frames.map((frame) => frame.delay);
    player.clock = new FrameClock(player.delays);
    usedBy = Array.isArray(uses?.npcs) ? uses.npcs : [];
    setStatus("");
  } catch (error) {
    if (mine !== player.sequenceGeneration) return;
    setStatus(errorText(error), true);
  }
  paintTiming();
  const npc = usedBy.find((entry) => Array.isArray(entry?.modelIds) && entry.modelIds.length);
  if (npc) byId("animUsedBy").textContent = `Shown on NPC ${npc.id} (${npc.name ?? ""}); used by ${usedBy.length} NPC${usedBy.length === 1 ? "" : "s"}.`;
  // Models chosen with Show while the frames loaded stay: the sequence plays
  // on them (now, or when they finish loading).
  if (player.modelsChosen) return startSequence();
  if (npc) byId("animModels").value = npc.modelIds.join(", ");
  const ids = modelIdsFrom(byId("animModels").value);
  if (ids.length) await showModels(ids);
  else setPlaying(false);
}

function editDelay(event) {
  const input = event.target.closest("[data-delay]");
  if (!input) return;
  const value = parseDelay(input.value);
  input.setAttribute("aria-invalid", String(value === null));
  if (value !== null) player.delays[Number(input.dataset.delay)] = value;
  const valid = [...byId("animTiming").querySelectorAll("[data-delay]")].every((field) => field.getAttribute("aria-invalid") !== "true");
  byId("animWriteTiming").disabled = !valid;
  if (valid) {
    player.clock = new FrameClock(player.delays);
    player.index = -1;
  }
}

function writeTiming() {
  try {
    editor.setText(timingToml(editor.text(), player.fields, player.delays));
    byId("animWriteTiming").disabled = true;
    setStatus("Timing written to the TOML text; save to store it.");
  } catch (error) {
    setStatus(errorText(error), true);
  }
}

export function mountAnim() {
  const mounted = mountPreview(byId("animPreview"));
  let controller = null;
  preview = {
    show: async (input) => {
      await mounted.show(input);
      controller = await mounted.controller();
    },
    current: () => controller,
  };
  editor = createRecordEditor(byId("animEditor"), {
    noun: "sequence",
    get: (id) => backend().CacheGetSeq(id),
    save: (id, toml) => backend().CacheSaveSeq(id, toml),
    loaded: sequenceLoaded,
    saved: (result) => sequenceLoaded(result),
  });
  list = createStaffList(byId("animList"), {
    label: "Sequences",
    fetchPage: (search, page, per) => backend().CacheListSeqs(search, page, per),
    row: (entry) => html`<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.name || "—"}</span>`,
    select: (entry) => editor.open(entry.id),
  });
  byId("animPlay").addEventListener("click", () => {
    player.wanted = !player.playing;
    setPlaying(player.wanted);
  });
  byId("animStop").addEventListener("click", stop);
  byId("animSpeed").addEventListener("change", (event) => {
    player.speed = Number(event.target.value) || 1;
  });
  byId("animShowModels").addEventListener("click", showChosenModels);
  byId("animModels").addEventListener("keydown", (event) => {
    if (event.key === "Enter") showChosenModels();
  });
  byId("animTiming").addEventListener("input", editDelay);
  byId("animWriteTiming").addEventListener("click", writeTiming);
  document.addEventListener("halvo:view-shown", (event) => {
    if (event.detail === "anim" && player.wanted && player.frames.length && player.parts.length) setPlaying(true);
  });
}

export function loadAnim() {
  return list?.load();
}
