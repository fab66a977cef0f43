// Probe of screens.test.mjs: walks the real window through sign-in, home and
// settings, reporting each stage once it has settled so the test can take a
// screenshot, then pausing long enough for it.
const pane = () => document.body.dataset.pane;
const pause = 2500;

await until("the sign-in pane", () => document.body.dataset.ready === "true" && pane() === "login");
await sleep(500);
await report({ signIn: { title: document.getElementById("loginTitle")?.textContent ?? "" } });
await sleep(pause);

const field = (id, value) => {
  const input = document.getElementById(id);
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
field("loginEmail", "player@halvo.test");
field("loginPassword", "player-password");
document.getElementById("loginSubmit").click();
await until("the dashboard", () => pane() === "dashboard", 30000);
const rows = () => [...document.querySelectorAll("[data-loader]")];
const allDone = () => rows().length === 4 && rows().every((row) => row.classList.contains("done"));
await until("the loader rows", allDone, 90000).catch(() => {});
await sleep(800);
await report({
  home: {
    greeting: document.getElementById("homeUserName")?.textContent ?? "",
    rows: rows().map((row) => `${row.dataset.loader}: ${row.classList.contains("done") ? "done" : row.textContent.replace(/\s+/g, " ").trim()}`),
  },
});
await sleep(pause);

document.querySelector('.sidebar [data-view="settings"]').click();
await until("the settings view", () => document.querySelector(".view.active")?.dataset.view === "settings");
await sleep(1500);
await report({ settings: true });
await sleep(pause);
await runtime.call("window:quit");
