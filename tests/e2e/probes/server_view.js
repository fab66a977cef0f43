// Probe of server_view.test.mjs: signs in as the staff account in the real
// window, opens the Server view and reports once its players are listed,
// then pauses long enough for the screenshot.

await signInAs("staff@halvo.test", "staff-password");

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
