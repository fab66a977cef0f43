// Probe of staff_layout_window.test.mjs: signs in as the staff account that
// holds every staff permission, stages two more item definitions, opens the
// item balance view with all staged items chosen and a plan previewed,
// reports what the staged list shows and pauses for the screenshot; then
// opens each other staff view in turn and reports what overlaps, is cut or
// runs out of the window, pausing for a screenshot of each.
const visible = (element) => {
  if (!element) return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== "hidden";
};

// Text cut by its box: an element that hides its overflow and holds more
// than it shows, with text of its own.
function cutTexts(root) {
  const cut = [];
  for (const element of root.querySelectorAll("*")) {
    const style = getComputedStyle(element);
    if (!["hidden", "clip"].includes(style.overflowX) || !visible(element)) continue;
    // Texts kept for screen readers only sit in a box of a pixel on purpose.
    const box = element.getBoundingClientRect();
    if (box.width <= 2 || box.height <= 2) continue;
    const ownText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "");
    if (ownText && element.scrollWidth > element.clientWidth + 1) cut.push(element.textContent.trim().slice(0, 40));
  }
  return cut;
}

// Cards of the view that lie over one another, and cards that run past the main area's right edge.
function cardFaults(root) {
  const main = document.getElementById("main").getBoundingClientRect();
  const cards = [...root.querySelectorAll(".card")].filter((card) => visible(card) && !card.parentElement.closest(".card"));
  const name = (card) => card.id || card.querySelector(".card-title")?.textContent?.trim() || card.className;
  const overlaps = [];
  cards.forEach((a, i) => {
    const ra = a.getBoundingClientRect();
    for (const b of cards.slice(i + 1)) {
      const rb = b.getBoundingClientRect();
      const x = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const y = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (x > 2 && y > 2) overlaps.push(`${name(a)} / ${name(b)}`);
    }
  });
  const outside = cards.filter((card) => card.getBoundingClientRect().right > main.right + 1).map(name);
  return { overlaps, outside };
}

// What is wrong with the active view, looked at from its top and again
// scrolled to its end (where a list that stays in view could cover cards).
async function layoutOf(view) {
  const root = document.querySelector(`.view.active[data-view="${view}"]`);
  const main = document.getElementById("main");
  if (!root) return { view, shown: false, overflowX: false, cut: [], overlaps: [], outside: [] };
  main.scrollTo(0, 0);
  await sleep(200);
  const top = { cut: cutTexts(root), ...cardFaults(root) };
  main.scrollTo(0, main.scrollHeight);
  await sleep(300);
  const end = cardFaults(root);
  main.scrollTo(0, 0);
  return {
    view,
    shown: true,
    overflowX: main.scrollWidth > main.clientWidth,
    cut: top.cut,
    overlaps: [...new Set([...top.overlaps, ...end.overlaps])],
    outside: [...new Set([...top.outside, ...end.outside])],
  };
}

await signInAs("staff@halvo.test", "staff-password");

// Two more staged items beside the seeded ones, each with a long name.
for (const id of [5, 6]) {
  const detail = await runtime.call("HalvoDefinitionGet", "item", id);
  await runtime.call("HalvoDefinitionSave", "item", id, { ...detail.definition, name: `Mithril platebody of the ${id === 5 ? "northern" : "southern"} watch` }, detail.revision);
}
document.querySelector('.sidebar [data-view="item"]').click();
const staged = () => document.querySelectorAll("#itemBalanceStaging .balance-staged");
await until("the staged items listed", () => staged().length >= 4, 30000);
await until("the definitions listed", () => document.querySelector("#itemBalanceList .staff-list-row") !== null, 30000);
// The list was read before the two saves: search it again so it shows their new names.
const search = document.querySelector("#itemBalanceList .staff-list-search");
search.value = "Mithril";
search.dispatchEvent(new Event("input", { bubbles: true }));
await until("the list searched", () => [...document.querySelectorAll("#itemBalanceList .staff-list-row")].some((row) => row.dataset.id === "5"), 30000);
document.getElementById("itemBalanceStageAll").click();
document.getElementById("itemBalanceStagePreview").click();
await until("the plan's gates", () => document.querySelectorAll("#itemBalanceGates .staff-gate").length > 0, 30000);
await sleep(800);
const itemLayout = await layoutOf("item");
// The screenshot shows the staged list and the plan beside the list of definitions.
document.querySelector(".balance-staging-card").scrollIntoView({ block: "start" });
await sleep(300);
const stageCard = document.querySelector(".balance-staging-card").getBoundingClientRect();
// The narrowest name in the definition list among rows that carry a status badge.
const badgedNames = [...document.querySelectorAll("#itemBalanceList .staff-list-row")]
  .filter((row) => row.querySelector(".pill"))
  .map((row) => row.querySelector(".staff-row-name").getBoundingClientRect().width);
await report({
  item: {
    window: [window.innerWidth, window.innerHeight],
    rows: [...staged()].map((row) => ({
      id: Number(row.dataset.id),
      stale: row.dataset.stale === "true",
      chosen: row.querySelector('input[type="checkbox"]').checked,
      title: row.querySelector(".balance-staged-title").textContent.replace(/\s+/g, " ").trim(),
    })),
    count: document.getElementById("itemBalanceStageCount").textContent,
    gates: document.querySelectorAll("#itemBalanceGates .staff-gate").length,
    badgedNameWidth: Math.round(Math.min(...badgedNames)),
    stageCard: [Math.round(stageCard.left), Math.round(stageCard.top), Math.round(stageCard.width), Math.round(stageCard.height)],
    layout: itemLayout,
  },
});
await sleep(3000);

// Every other staff view (the model, object, animation and reference views have their own window test).
const views = ["admin", "client-logs", "server", "cache", "sprite-group", "stores", "npc", "npc-placement", "npc-drops", "texture", "interface", "map"];
for (const view of views) {
  document.querySelector(`.sidebar [data-view="${view}"]`).click();
  await until(`the ${view} view`, () => document.querySelector(`.view.active[data-view="${view}"]`) !== null, 10000);
  // Lists and details arrive from the service: open the first row of a view
  // that has a list (the views without one give up waiting after a few seconds).
  const row = () => document.querySelector(`.view.active[data-view="${view}"] .staff-list-row`);
  await until(`the ${view} list`, () => row() !== null, 6000).catch(() => {});
  row()?.click();
  await sleep(1500);
  await report({ [`layout-${view}`]: await layoutOf(view) });
  await sleep(1500);
}
await report({ done: true });
await sleep(500);
await runtime.call("window:quit");
