// Probe of placement_map.test.mjs: signs in as a data tools account in the
// real window, opens the Placement Editor, waits for the terrain tiles under
// the placements, opens one placement from the map, reports what the map
// shows, then pauses long enough for the screenshot.

await signInAs("deploy@halvo.test", "deploy-password");

document.querySelector('.sidebar [data-view="npc-placement"]').click();
const map = () => document.getElementById("placementMap");
await until("the placements listed", () => document.querySelectorAll("#placementList .staff-list-row").length > 0, 30000);
await until("the terrain tiles and placements", () => map()?.dataset.terrain === "shown" && Number(map().dataset.tiles) === 9 && Number(map().dataset.points) > 0, 30000);

// The map square (x, y) on the canvas, in its own pixels, and its colour.
const at = (x, y) => {
  const view = JSON.parse(map().dataset.view);
  return [(x + 0.5 - view.cx) * view.scale + view.width / 2, (view.cy - (y + 0.5)) * view.scale + view.height / 2];
};
const colour = (x, y) => {
  const [sx, sy] = at(x, y);
  const ratio = map().width / JSON.parse(map().dataset.view).width;
  return [...map().getContext("2d").getImageData(Math.floor(sx * ratio), Math.floor(sy * ratio), 1, 1).data].slice(0, 3);
};
// Open "Man" (3222, 3218) with a click on the map, as a person would.
const [mx, my] = at(3222, 3218);
const box = map().getBoundingClientRect();
const pointer = (type) =>
  map().dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, clientX: box.left + mx, clientY: box.top + my }));
pointer("pointerdown");
pointer("pointerup");
await until("the placement open", () => document.getElementById("placementEditor").dataset.state === "edit", 15000);
await sleep(800);
const stage = document.querySelector(".placement-stage").getBoundingClientRect();
await report({
  placementMap: {
    terrain: map().dataset.terrain,
    tiles: Number(map().dataset.tiles),
    status: document.getElementById("placementMapStatus").textContent,
    title: document.getElementById("placementTitle").textContent,
    man: colour(3222, 3218),
    ground: colour(3100, 3100),
    rows: document.querySelectorAll("#placementList .staff-list-row").length,
    stage: [Math.round(stage.width), Math.round(stage.height)],
    overflowX: document.getElementById("main").scrollWidth > document.getElementById("main").clientWidth,
  },
});
await sleep(4000);
await runtime.call("window:quit");
