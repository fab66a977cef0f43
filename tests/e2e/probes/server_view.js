// Probe of server_view.test.mjs: signs in as the staff account in the real
// window, opens the Server view and reports once its players are listed,
// then pauses long enough for the screenshot.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (what, check, limitMs = 60000) => {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
};

await until("the sign-in pane", () => document.body.dataset.ready === "true" && document.body.dataset.pane === "login");
const field = (id, value) => {
  const input = document.getElementById(id);
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
field("loginEmail", "staff@halvo.test");
field("loginPassword", "staff-password");
document.getElementById("loginSubmit").click();
await until("the dashboard", () => document.body.dataset.pane === "dashboard", 30000);

document.querySelector('.sidebar [data-view="server"]').click();
const rows = () => [...document.querySelectorAll("#serverPlayers tr")];
await until("the players online", () => rows().length > 0 && !document.getElementById("serverMaintenance")?.disabled, 30000);
await sleep(1200);
await report({
  server: {
    count: document.getElementById("serverCount")?.textContent ?? "",
    players: rows().map((row) => row.dataset.player),
    kick: document.querySelectorAll('#serverPlayers [data-action="kick"]').length,
    ban: document.querySelectorAll('#serverPlayers [data-action="ban"]').length,
    sync: !document.getElementById("serverSync")?.classList.contains("hide"),
  },
});
await sleep(3000);
await runtime.call("window:quit");
