// Page probe of bench/views/run.sh, after tests/e2e/probes/common.js and
// staff_sign_in.js: signs in as the staff account (every permission, so every
// view the sidebar offers), then goes through every view ROUNDS times in the
// sidebar's order. In each view it waits for the view to be built and opens
// the first row of a list the view shows, so views with a 3D preview draw it.
// After round 1 and after the last round it reports {"views_round": N} and
// holds still for HOLD_MS while the benchmark measures the processes.
const ROUNDS = Number("@ROUNDS@");
const HOLD_MS = Number("@HOLD_MS@");
const DWELL_MS = 200;

await signInAs("staff@halvo.test", "staff-password");
const context = await import("/js/shell/context.js");
const names = [...document.querySelectorAll(".sidebar [data-view]:not(.hide)")].map((item) => item.dataset.view);
const section = (name) => document.querySelector(`#main > .view[data-view="${name}"]`);
const built = (name) => {
  const view = section(name);
  return view !== null && !view.classList.contains("view-pending");
};
const reached = new Set();

for (let round = 1; round <= ROUNDS; round++) {
  for (const name of names) {
    context.showView(name);
    await until(`the ${name} view`, () => built(name), 30000);
    // A list's first row, once the view's loader has filled it (a short wait the first time).
    const row = () => section(name)?.querySelector(".staff-list-row");
    if (!reached.has(name)) {
      const end = Date.now() + 3000;
      while (!row() && Date.now() < end) await sleep(100);
      reached.add(name);
    }
    row()?.click();
    await sleep(DWELL_MS);
  }
  if (round === 1 || round === ROUNDS) {
    await report({ views_round: round, views: names.length });
    await sleep(HOLD_MS);
  }
}
await report({ views_done: true });
