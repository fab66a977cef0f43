// The sign-in pane (placeholder until the pane is built).
import { registerSignInPane } from "./page.js";
export function wireLogin() {
  registerSignInPane({ clear: () => {}, reset: () => {} });
}
export function setRememberMe() {}
