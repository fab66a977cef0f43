// The sign-in pane: e-mail and password with an optional second factor,
// human verification in the browser, and browser sign-in (which also
// carries the "Device key" second factor).
//
// The pending challenge and the verification session live only in this
// module; the shell drops or resets them through registerSignInPane.
import { WEB_ORIGIN } from "../build-settings.js";
import { byId, show } from "../shell/dom.js";
import {
  CODE_METHODS,
  firstOfferedMethod,
  METHOD_ORDER,
  offeredMethods,
  PAIR_POLL_MS,
  pairAnswer,
  pairPollSeconds,
  VERIFY_POLL_MS,
  verifyPollSeconds,
} from "../logic/login_rules.js";
import { backend, enterDashboard, openLink, registerSignInPane, webHost } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";

const TEXT = Object.freeze({
  title: "Sign in",
  twoFactorTitle: "Two-factor authentication",
  submit: "Sign in",
  chooseMethod: "Choose a method",
  signingIn: "Signing in…",
  verifying: "Verifying…",
  invalidEmail: "Enter a valid email address.",
  incomplete: "The sign-in form is incomplete. Reopen the launcher and try again.",
  methodMissing: "Choose an authenticator app or recovery code, or use your device key.",
  networkError: "Network error — try again.",
  signInFailed: "Sign-in failed.",
  verifyIdle: "Browser verification available if required",
  verifyOpening: "Opening browser…",
  verifyFailed: "Verification failed — try again.",
  verifySolve: "Solve the challenge in your browser…",
  verifyDone: "Verified",
  verifyProvider: "Cloudflare Turnstile",
  verifyExpired: "Verification expired — click to retry.",
  verifyTimedOut: "Verification timed out — click to retry.",
  verifyNoBackend: "Verification only works in the launcher build.",
  browserOpening: "Opening browser…",
  deviceKeyOpening: "Opening your browser…",
  pairStartFailed: "Couldn't start browser sign-in: ",
  pairWaiting: "Waiting for approval…",
  pairTimedOut: "Sign-in timed out. Click Cancel and try again.",
  pairNoCode: "----",
});

// "Create account" opens the public web site's registration page in the
// player's browser; the launcher itself does not register accounts.
const REGISTER_PATH = "/register";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sign-in state held by the page.
const signIn = {
  challenge: null, // pending two-factor challenge, or null
  method: null, // "authenticator", "recovery" or null
  verifySession: "", // a verified human-verification session for the next Login
  submitting: false,
};

// The browser sign-in under way. `run` changes whenever polling must stop,
// so a poll that answers late is dropped.
const pairing = { run: 0, deviceCode: "", approveURL: "", cancelled: false, startedFrom: null };

// The human verification under way; `run` plays the same part as above.
const verification = { run: 0, busy: false };

let el = null;
let wired = false;

function collectElements() {
  return {
    card: byId("loginCard"),
    title: byId("loginTitle"),
    error: byId("loginError"),
    credentials: byId("loginCredentials"),
    email: byId("loginEmail"),
    password: byId("loginPassword"),
    passwordToggle: byId("loginPasswordToggle"),
    remember: byId("loginRemember"),
    verify: byId("loginVerify"),
    verifyText: byId("loginVerifyText"),
    methods: byId("loginMethods"),
    methodButtons: new Map([
      ["device_key", byId("loginMethodDeviceKey")],
      ["authenticator", byId("loginMethodAuthenticator")],
      ["recovery", byId("loginMethodRecovery")],
    ]),
    deviceKeyDetail: byId("loginMethodDeviceKeyDetail"),
    codeRow: byId("loginCodeRow"),
    codeLabel: byId("loginCodeLabel"),
    code: byId("loginCode"),
    create: byId("loginCreateAccount"),
    back: byId("loginBack"),
    submit: byId("loginSubmit"),
    browser: byId("loginBrowser"),
    browserButton: byId("loginBrowserButton"),
    browserLabel: byId("loginBrowserLabel"),
    pairCard: byId("loginPairCard"),
    pairCode: byId("loginPairCode"),
    pairStatus: byId("loginPairStatus"),
    pairCancel: byId("loginPairCancel"),
    pairReopen: byId("loginPairReopen"),
    siteLink: byId("loginSiteLink"),
  };
}

// ---- small view helpers -------------------------------------------------

function showError(text) {
  if (!el?.error) return;
  el.error.textContent = text;
  show(el.error, text !== "");
}

function hideError() {
  showError("");
  el?.email?.removeAttribute("aria-invalid");
}

function setSubmit(label, enabled) {
  if (!el?.submit) return;
  el.submit.textContent = label;
  el.submit.disabled = !enabled;
}

// Focus after the current task, so a reset made just before the pane shows
// still lands in the field.
function focusSoon(element) {
  if (element) requestAnimationFrame(() => element.focus());
}

function hidePassword() {
  if (!el.password || !el.passwordToggle) return;
  el.password.type = "password";
  el.passwordToggle.textContent = "show";
  el.passwordToggle.setAttribute("aria-pressed", "false");
}

// ---- modes of the sign-in card ------------------------------------------

function showPasswordMode() {
  signIn.challenge = null;
  signIn.method = null;
  show(el.codeRow, false);
  show(el.methods, false);
  show(el.credentials, true);
  show(el.create, true);
  show(el.browser, true);
  show(el.back, false);
  for (const button of el.methodButtons.values()) button?.setAttribute("aria-pressed", "false");
  if (el.title) el.title.textContent = TEXT.title;
  setSubmit(TEXT.submit, true);
  if (el.card) el.card.dataset.mode = "password";
}

function showMethodChoice(methods) {
  const offered = offeredMethods(methods);
  signIn.method = null;
  for (const [name, button] of el.methodButtons) {
    if (!button) continue;
    show(button, offered[name]);
    button.setAttribute("aria-pressed", "false");
  }
  show(el.credentials, false);
  show(el.codeRow, false);
  show(el.create, false);
  show(el.browser, false);
  show(el.methods, true);
  show(el.back, true);
  if (el.title) el.title.textContent = TEXT.twoFactorTitle;
  setSubmit(TEXT.chooseMethod, false);
  if (el.card) el.card.dataset.mode = "two-factor";
  const first = firstOfferedMethod(offered);
  if (first) el.methodButtons.get(first)?.focus();
}

function chooseMethod(name) {
  if (name === "device_key") {
    startBrowserSignIn(el.methodButtons.get("device_key"));
    return;
  }
  const mode = CODE_METHODS[name];
  if (!mode) return;
  signIn.method = name;
  for (const [other, button] of el.methodButtons) button?.setAttribute("aria-pressed", String(other === name));
  show(el.codeRow, true);
  el.code.value = "";
  el.code.inputMode = mode.inputMode;
  el.code.placeholder = mode.placeholder;
  el.codeLabel.textContent = mode.label;
  setSubmit(mode.submit, true);
  el.code.focus();
}

/** "Back to password", and the shell's reset with an e-mail address and a message. */
function backToPassword(email, message) {
  showPasswordMode();
  stopPairing();
  if (typeof email === "string" && email !== "") el.email.value = email;
  if (email !== undefined) {
    el.password.value = "";
    hidePassword();
  }
  if (message) showError(message);
  else hideError();
  focusSoon(el.password);
}

// Drops the challenge and the verification session (after a log-out, or
// before the shell resets the pane).
function clearPending() {
  signIn.challenge = null;
  signIn.method = null;
  signIn.verifySession = "";
  resetVerification();
  if (el?.card?.dataset.mode === "two-factor") showPasswordMode();
}

async function signedIn(user) {
  clearPending();
  stopPairing();
  showPasswordMode();
  el.password.value = "";
  el.code.value = "";
  hidePassword();
  hideError();
  await enterDashboard(user);
}

// ---- sign-in submit -----------------------------------------------------

async function submit() {
  if (signIn.submitting || !el) return;
  hideError();
  const challenge = signIn.challenge;
  let email = "";
  if (!challenge) {
    if (!el.email || !el.password) {
      showError(TEXT.incomplete);
      return;
    }
    el.email.value = el.email.value.trim();
    if (!el.email.checkValidity()) {
      showError(TEXT.invalidEmail);
      el.email.setAttribute("aria-invalid", "true");
      el.email.focus();
      return;
    }
    email = el.email.value;
  } else if (!signIn.method) {
    showError(TEXT.methodMissing);
    return;
  }

  const app = backend();
  if (!app) {
    showError(TEXT.networkError);
    return;
  }
  const idleLabel = el.submit.textContent;
  const remember = Boolean(el.remember?.checked);
  signIn.submitting = true;
  setSubmit(challenge ? TEXT.verifying : TEXT.signingIn, false);
  let result;
  try {
    result = challenge
      ? await app.VerifyTwoFA(challenge, el.code.value.trim(), remember)
      : await app.Login(email, el.password.value, signIn.verifySession, remember);
  } catch (error) {
    showError(errorText(error) || TEXT.networkError);
    setSubmit(idleLabel, true);
    return;
  } finally {
    signIn.submitting = false;
  }

  if (result?.success && result.user) {
    await signedIn(result.user);
    return;
  }
  if (!challenge && result?.needs_2fa && result.challenge) {
    signIn.challenge = result.challenge;
    showMethodChoice(result.two_factor_methods);
    return;
  }
  showError(result?.error || TEXT.signInFailed);
  setSubmit(idleLabel, true);
  (challenge ? el.code : el.password)?.focus();
}

// ---- human verification -------------------------------------------------

function setVerifyState(text, state = "") {
  if (!el?.verifyText) return;
  el.verifyText.textContent = text;
  if (el.verify) el.verify.dataset.state = state;
}

function resetVerification() {
  verification.run += 1;
  verification.busy = false;
  setVerifyState(TEXT.verifyIdle);
}

function showVerified() {
  el.verifyText.replaceChildren();
  const done = document.createElement("span");
  done.className = "login-verify-done";
  done.textContent = TEXT.verifyDone;
  const provider = document.createElement("span");
  provider.className = "login-verify-provider";
  provider.textContent = TEXT.verifyProvider;
  el.verifyText.append(done, " ", provider);
  el.verify.dataset.state = "verified";
}

async function startVerification() {
  // One verification at a time; a verified session is kept until it is used.
  if (verification.busy || signIn.verifySession) return;
  const app = backend();
  if (!app) {
    setVerifyState(TEXT.verifyNoBackend, "error");
    return;
  }
  const run = ++verification.run;
  verification.busy = true;
  const current = () => run === verification.run;
  const finish = (text, state) => {
    if (!current()) return;
    verification.busy = false;
    setVerifyState(text, state);
  };
  setVerifyState(TEXT.verifyOpening, "busy");
  let reply;
  try {
    reply = await app.VerifyStart();
  } catch {
    finish(TEXT.verifyFailed, "error");
    return;
  }
  if (!current()) return;
  setVerifyState(TEXT.verifySolve, "busy");
  const session = String(reply?.session ?? "");
  const deadline = Date.now() + verifyPollSeconds(reply?.ttl) * 1000;
  while (Date.now() < deadline) {
    await sleep(VERIFY_POLL_MS);
    if (!current()) return;
    let status;
    try {
      status = await app.VerifyPoll(session);
    } catch {
      continue; // A failed poll is tried again at the next tick.
    }
    if (!current()) return;
    if (status === "verified") {
      signIn.verifySession = session;
      verification.busy = false;
      showVerified();
      return;
    }
    if (status === "expired") {
      finish(TEXT.verifyExpired, "error");
      return;
    }
  }
  finish(TEXT.verifyTimedOut, "error");
}

// ---- browser sign-in ----------------------------------------------------

function stopPairing() {
  pairing.run += 1;
  pairing.deviceCode = "";
  show(el?.pairCard, false);
  show(el?.card, true);
}

async function startBrowserSignIn(button) {
  const app = backend();
  if (!app || !button || button.disabled) return;
  const viaDeviceKey = button === el.methodButtons.get("device_key");
  const label = viaDeviceKey ? el.deviceKeyDetail : el.browserLabel;
  const idleText = label.textContent;
  const restore = () => {
    button.disabled = false;
    label.textContent = idleText;
  };
  button.disabled = true;
  label.textContent = viaDeviceKey ? TEXT.deviceKeyOpening : TEXT.browserOpening;
  hideError();

  let started;
  try {
    started = await app.StartBrowserPair(viaDeviceKey ? (signIn.challenge ?? "") : "");
  } catch (error) {
    restore();
    showError(TEXT.pairStartFailed + errorText(error));
    return;
  }
  const run = ++pairing.run;
  pairing.deviceCode = String(started?.device_code ?? "");
  pairing.approveURL = String(started?.approve_url ?? "");
  pairing.cancelled = false;
  pairing.startedFrom = button;
  el.pairCode.textContent = started?.verification_code || TEXT.pairNoCode;
  el.pairStatus.textContent = TEXT.pairWaiting;
  el.pairStatus.dataset.state = "";
  show(el.card, false);
  show(el.pairCard, true);
  restore();
  el.pairReopen?.focus();
  pollPairing(app, run, pairPollSeconds(started?.expires_in));
}

async function pollPairing(app, run, seconds) {
  const deadline = Date.now() + seconds * 1000;
  const live = () => run === pairing.run && !pairing.cancelled && pairing.deviceCode !== "";
  for (;;) {
    await sleep(PAIR_POLL_MS);
    if (!live()) return;
    if (Date.now() >= deadline) break;
    let result;
    try {
      result = await app.PollBrowserPair(pairing.deviceCode);
    } catch {
      continue; // A failed poll is tried again at the next tick.
    }
    if (!live()) return;
    const meaning = pairAnswer(result);
    if (meaning === "signed-in") {
      await signedIn(result.user);
      return;
    }
    if (meaning === "stop") {
      el.pairStatus.textContent = result.error;
      el.pairStatus.dataset.state = "error";
      return;
    }
  }
  if (pairing.cancelled) return;
  el.pairStatus.textContent = TEXT.pairTimedOut;
  el.pairStatus.dataset.state = "error";
}

function cancelPairing() {
  pairing.cancelled = true;
  const from = pairing.startedFrom;
  stopPairing();
  from?.focus();
}

function reopenBrowser() {
  const app = backend();
  if (app && pairing.approveURL) app.OpenExternal(pairing.approveURL).catch(() => {});
}

// ---- wiring -------------------------------------------------------------

function onEnter(input) {
  input?.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    submit();
  });
}

/** Wires the pane once and tells the shell how to clear and reset it. */
export function wireLogin() {
  if (wired) return;
  wired = true;
  el = collectElements();
  registerSignInPane({ clear: clearPending, reset: backToPassword });
  if (!el.card) return;

  el.submit?.addEventListener("click", () => submit());
  onEnter(el.email);
  onEnter(el.password);
  onEnter(el.code);
  el.email?.addEventListener("input", () => el.email.removeAttribute("aria-invalid"));
  el.remember?.addEventListener("change", () => {
    el.remember.dataset.touched = "true";
  });

  el.passwordToggle?.addEventListener("click", () => {
    const plain = el.password.type === "password";
    el.password.type = plain ? "text" : "password";
    el.passwordToggle.textContent = plain ? "hide" : "show";
    el.passwordToggle.setAttribute("aria-pressed", String(plain));
  });

  el.verify?.addEventListener("click", () => startVerification());
  for (const name of METHOD_ORDER) {
    el.methodButtons.get(name)?.addEventListener("click", () => chooseMethod(name));
  }
  el.back?.addEventListener("click", () => backToPassword());
  el.create?.addEventListener("click", () => openLink(`${WEB_ORIGIN}${REGISTER_PATH}`));
  el.browserButton?.addEventListener("click", () => startBrowserSignIn(el.browserButton));
  el.pairCancel?.addEventListener("click", cancelPairing);
  el.pairReopen?.addEventListener("click", reopenBrowser);
  if (el.siteLink) el.siteLink.textContent = webHost;
}

/**
 * Ticks or clears the "Remember me" box from the stored setting at start-up,
 * unless the player already changed it while the setting was loading.
 */
export function setRememberMe(on) {
  const box = el?.remember ?? byId("loginRemember");
  if (box && box.dataset.touched !== "true") box.checked = Boolean(on);
}
