// The full cache repack panel of the Client Cache Browser: the service's
// latest build with its progress (asked every 5 s while it is queued or
// running, and only while the view shows), starting a build, importing a
// folder of raw sprites with its progress, and saving a verified build.
// The buttons are disabled while one of these actions runs.
import { byId, clampPercent, html, setHTML } from "../shell/dom.js";
import { backend, currentView, state } from "../shell/context.js";
import { limitNote, withNote } from "../logic/download_limit.js";
import { errorText, on } from "../shell/runtime.js";
import { runOneAction } from "./staff_action.js";
import { bytesText } from "./staff_model.js";

const POLL_MS = 5000;
const rp = { job: null, rawImport: null, busy: false, timer: 0 };

const active = (job) => job?.status === "queued" || job?.status === "running";
const saveable = (job) => job?.status === "complete" && job?.verified === true;

function setStatus(text, failed = false) {
  byId("repackStatus").textContent = text;
  byId("repackStatus").classList.toggle("error-line", failed);
}

function setProgress(done, total) {
  const bar = byId("repackProgress");
  const shown = Number(total) > 0;
  bar.classList.toggle("hide", !shown);
  if (shown) byId("repackProgressBar").style.width = `${clampPercent((100 * Number(done)) / Number(total))}%`;
}

function paint() {
  const job = rp.job;
  byId("repackStart").disabled = rp.busy || active(job);
  byId("repackImport").disabled = rp.busy || active(job);
  byId("repackSave").disabled = rp.busy || !saveable(job);
  const rows = [];
  if (job) {
    rows.push(["Build", job.id], ["Status", job.phase ? `${job.status} · ${job.phase}` : job.status]);
    if (Number(job.total) > 0) rows.push(["Progress", `${job.done ?? 0} / ${job.total}`]);
    rows.push(["Verified", job.verified ? "yes" : "no"]);
    for (const [key, label] of [["numeric_files", "Numbered files"], ["named_files", "Named files"], ["groups", "Groups"]]) {
      if (job[key] !== undefined) rows.push([label, String(job[key])]);
    }
    if (job.bytes !== undefined) rows.push(["Size", bytesText(job.bytes)]);
    if (job.error) rows.push(["Error", job.error]);
  }
  if (rp.rawImport) rows.push(["Raw sprites on the service", `${rp.rawImport.files ?? 0} files · ${bytesText(rp.rawImport.bytes)}`]);
  setHTML(byId("repackJob"), html`${rows.map(([label, value]) => html`<dt>${label}</dt><dd>${value}</dd>`)}`);
  if (job && !rp.busy && active(job)) setProgress(job.done, job.total);
}

function schedule() {
  clearTimeout(rp.timer);
  rp.timer = 0;
  if (active(rp.job)) rp.timer = setTimeout(poll, POLL_MS);
}

async function poll() {
  rp.timer = 0;
  if (currentView() !== "cache" || !rp.job) return;
  try {
    rp.job = { ...rp.job, ...(await backend().HalvoCacheRepackAction("status", rp.job.id, "{}")) };
    if (!active(rp.job)) setProgress(0, 0);
    setStatus(rp.job.status === "complete" ? (rp.job.verified ? "The build is complete and verified." : "The build is complete but not verified.") : "");
  } catch (error) {
    setStatus(errorText(error), true);
  }
  paint();
  schedule();
}

/** Reads the builds again; `keepStatus` leaves an action's result line in place. */
export async function loadRepack({ keepStatus = false } = {}) {
  try {
    const list = await backend().HalvoCacheRepackAction("list", "", "{}");
    rp.job = Array.isArray(list?.jobs) && list.jobs.length ? list.jobs[0] : null;
    rp.rawImport = list?.raw_import ?? null;
    if (!rp.job && !keepStatus) setStatus("No build yet.");
  } catch (error) {
    setStatus(errorText(error), true);
  }
  paint();
  schedule();
}

// One action at a time; polling picks up again after it.
async function run(label, work) {
  if (rp.busy) return;
  await runOneAction(rp, { paint, setStatus }, label, work);
  schedule();
}

export function mountRepack() {
  on("cache-repack:import", (progress) => {
    if (!rp.busy) return;
    setProgress(progress?.done, progress?.total);
    setStatus(`Importing raw sprites: ${progress?.done ?? 0} of ${progress?.total ?? 0} files read.`);
  });
  byId("repackStart").addEventListener("click", () =>
    run("Starting a full build…", async () => {
      const job = await backend().HalvoCacheRepackAction("start", "", "{}");
      rp.job = job?.id ? job : rp.job;
      setStatus("The build is queued.");
      await loadRepack({ keepStatus: true });
    }),
  );
  byId("repackImport").addEventListener("click", () =>
    run("Choose the raw Sprites or sprite-groups folder…", async () => {
      const result = await backend().HalvoImportRawSpriteFolder();
      setProgress(0, 0);
      if (!result) return setStatus("Import cancelled.");
      setStatus(`Imported ${result.files ?? 0} raw sprite files${result.ignored ? `; ${result.ignored} other files skipped` : ""}.`);
      await loadRepack({ keepStatus: true });
    }),
  );
  byId("repackSave").addEventListener("click", () =>
    run(withNote("Downloading and checking the build…", limitNote(state.downloadLimitKBps)), async () => {
      const path = await backend().HalvoSaveCacheRepack(rp.job.id);
      setStatus(path ? `Saved the verified build to ${path}.` : "Save cancelled.");
    }),
  );
  document.addEventListener("halvo:view-shown", (event) => {
    if (event.detail === "cache" && active(rp.job) && !rp.timer) schedule();
  });
}
