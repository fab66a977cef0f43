// Prelude of the staff window probes: the sign-in of a staff account through
// the sign-in pane, as a person would.
async function signInAs(email, password) {
  await until("the sign-in pane", () => document.body.dataset.ready === "true" && document.body.dataset.pane === "login");
  const field = (id, value) => {
    const input = document.getElementById(id);
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  field("loginEmail", email);
  field("loginPassword", password);
  document.getElementById("loginSubmit").click();
  await until("the dashboard", () => document.body.dataset.pane === "dashboard", 30000);
}
