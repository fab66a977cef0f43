// Probe of accessibility.test.mjs: says when the sign-in pane is up and when
// the dashboard came. The test presses "Sign in" through the accessibility
// bus; the probe fills in the fields just before the page's own handler
// sees that press (the bus has no way to type into a web page's field).
const pane = () => document.body.dataset.pane;
await until("the sign-in pane", () => document.body.dataset.ready === "true" && pane() === "login");
const submit = document.getElementById("loginSubmit");
const fill = (id, value) => {
  const input = document.getElementById(id);
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
submit.addEventListener(
  "click",
  () => {
    fill("loginEmail", "player@halvo.test");
    fill("loginPassword", "player-password");
  },
  { capture: true, once: true },
);
await sleep(500);
await report({ signIn: true });
await until("the dashboard", () => pane() === "dashboard", 60000);
await until("the sidebar", () => document.querySelector('.sidebar [data-view="settings"]'));
await sleep(1000);
await report({ dashboard: true });
