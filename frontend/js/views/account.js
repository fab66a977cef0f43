// The account view: profile, password change, authenticator two-factor
// (through the modal), site links and the list of active sessions.
// `loadAccount` runs on every show of the view; the controls are wired on
// the first run only, so a second show reloads data without doubling up
// handlers.
import { profileSummary, sessionRows } from "../logic/account_model.js";
import { byId, html, keepFocusInside, setHTML, setText, show } from "../shell/dom.js";
import { leaveDashboard } from "../shell/context.js";
import { App, errorText, setClipboardText } from "../shell/runtime.js";

const CODES_TITLE = "2FA enabled — save these recovery codes";
const COPIED_MS = 1500;
const MIN_PASSWORD_LENGTH = 12;

let wired = false;
// Each load takes a ticket; an answer that arrives after a newer load
// started is dropped, so a slow reply never overwrites a fresher one.
let accountTicket = 0;
let sessionsTicket = 0;
let enrollTicket = 0;
let recoveryCodes = [];
let copiedTimer = null;
let returnFocus = null;

const SKELETON = html`<span class="skeleton account-skeleton" aria-hidden="true"></span>`;

export async function loadAccount() {
  if (!wired) {
    wired = true;
    wireView();
    wireModal();
  }
  const ticket = ++accountTicket;
  const sessions = loadSessions();
  const [account, revalidated] = await Promise.allSettled([App.GetAccount(), App.RevalidateStoredToken()]);
  let user = null;
  let storedName = "";
  if (revalidated.status === "fulfilled" && revalidated.value?.success && revalidated.value.user) {
    user = revalidated.value.user;
  } else {
    try {
      storedName = (await App.LoadConfig())?.username ?? "";
    } catch {
      // Nothing stored: the name stays unknown.
    }
  }
  if (ticket === accountTicket) {
    renderProfile(profileSummary(account.status === "fulfilled" ? account.value : null, user, storedName));
  }
  await sessions;
}

// ---------------------------------------------------------------- profile

function renderProfile(summary) {
  setText("accountName", summary.name);
  const email = byId("accountEmail");
  if (email) email.value = summary.email;
  if (!summary.known) {
    setText("accountMemberSince", "—");
    setTwoFactorState(null);
    setText("accountDiscordState", "—");
    return;
  }
  setText("accountMemberSince", summary.memberSince);
  setTwoFactorState(summary.twoFactor);
  const discord = byId("accountDiscordState");
  if (summary.discord) {
    setHTML(discord, html`<strong>@${summary.discord}</strong>`);
    setText("accountDiscordButton", "Manage on web");
  } else {
    setText("accountDiscordState", "Not linked");
    setText("accountDiscordButton", "Link on web");
  }
}

/** `true`/`false` for on/off; `null` when the account could not be read. */
function setTwoFactorState(enabled) {
  const status = byId("accountTwofaStatus");
  if (status) {
    status.dataset.state = enabled === null ? "unknown" : enabled ? "on" : "off";
    status.textContent = enabled === null ? "—" : enabled ? "Enabled" : "Disabled";
  }
  show(byId("accountTwofaEnable"), enabled === false);
  show(byId("accountTwofaDisable"), enabled === true);
  show(byId("accountViewCodes"), enabled === true);
  setText("accountRecoveryHint", enabled ? "Your 2FA is active." : "Enroll first to see codes");
}

/** Back to the loading look once nobody is signed in. */
function resetView() {
  accountTicket++;
  sessionsTicket++;
  closeModal();
  setText("accountName", "—");
  const email = byId("accountEmail");
  if (email) email.value = "";
  for (const id of ["accountMemberSince", "accountTwofaStatus", "accountDiscordState"]) setHTML(byId(id), SKELETON);
  for (const id of ["accountTwofaEnable", "accountTwofaDisable", "accountViewCodes"]) show(byId(id), false);
  setHTML(byId("accountRecoveryHint"), html`&nbsp;`);
  for (const id of ["accountCurrentPassword", "accountNewPassword", "accountConfirmPassword"]) {
    const field = byId(id);
    if (field) field.value = "";
  }
  renderSessionsLoading();
}

// --------------------------------------------------------------- sessions

const LAUNCHER_ICON = html`<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2" y="3" width="12" height="8.5" rx="1.2" /><path d="M6 13.5h4M8 11.5v2" /></svg>`;
const BROWSER_ICON = html`<svg viewBox="0 0 16 16" aria-hidden="true"><circle cx="8" cy="8" r="5.5" /><path d="M2.5 8h11M8 2.5c1.6 1.6 2.3 3.5 2.3 5.5S9.6 11.9 8 13.5M8 2.5C6.4 4.1 5.7 6 5.7 8s.7 3.9 2.3 5.5" /></svg>`;

function renderSessionsLoading() {
  const list = byId("accountSessions");
  if (!list) return;
  list.setAttribute("aria-busy", "true");
  setHTML(
    list,
    html`<li class="session-row session-row-status">
      <span class="session-main">
        <span class="session-title">Loading active sessions…</span>
        <span class="skeleton session-skeleton" aria-hidden="true"></span>
      </span>
    </li>`,
  );
}

function sessionRow(row) {
  const tooltip = row.tooltip ? html` title="${row.tooltip}"` : "";
  const end = row.current
    ? html`<span class="pill pill-success">Current</span>`
    : html`<button type="button" class="button button-ghost session-revoke" data-revoke-kind="${row.kind}"
        data-revoke-handle="${row.handle}" data-revoke-title="${row.title}" aria-label="Revoke ${row.title}">Revoke</button>`;
  return html`<li class="session-row${row.current ? " session-row-current" : ""}">
    <span class="session-icon">${row.kind === "browser" ? BROWSER_ICON : LAUNCHER_ICON}</span>
    <span class="session-main">
      <span class="session-title">${row.title}</span>
      <span class="session-detail"${tooltip}>${row.detail}</span>
    </span>
    ${end}
  </li>`;
}

export async function loadSessions() {
  const list = byId("accountSessions");
  if (!list) return;
  const ticket = ++sessionsTicket;
  list.setAttribute("aria-busy", "true");
  let sessions;
  try {
    sessions = await App.GetAccountSessions();
  } catch {
    if (ticket !== sessionsTicket) return;
    list.setAttribute("aria-busy", "false");
    setHTML(
      list,
      html`<li class="session-row session-row-status">
        <span class="session-main"><span class="session-title">Couldn't load active sessions.</span></span>
        <button type="button" class="button" data-sessions-retry>Retry</button>
      </li>`,
    );
    return;
  }
  if (ticket !== sessionsTicket) return;
  const rows = sessionRows(sessions);
  list.setAttribute("aria-busy", "false");
  setHTML(
    list,
    rows.length
      ? html`${rows.map(sessionRow)}`
      : html`<li class="session-row session-row-status">
          <span class="session-main"><span class="session-title">No active sessions found.</span></span>
        </li>`,
  );
}

async function revokeSession(button) {
  const title = button.dataset.revokeTitle ?? "";
  if (!window.confirm(`Revoke ${title}? That device will need to sign in again.`)) return;
  button.disabled = true;
  button.textContent = "Revoking…";
  try {
    await App.RevokeAccountSession(button.dataset.revokeKind ?? "", button.dataset.revokeHandle ?? "");
  } catch (error) {
    window.alert(`Revoke failed: ${errorText(error)}`);
    button.disabled = false;
    button.textContent = "Revoke";
    return;
  }
  await loadSessions();
}

async function revokeAll(button) {
  if (!window.confirm("Revoke every currently active launcher token and web browser session, including this launcher?")) {
    return;
  }
  button.disabled = true;
  button.textContent = "Revoking…";
  try {
    await App.LogoutAll();
    leaveDashboard();
  } catch (error) {
    window.alert(`Revoke failed: ${errorText(error)}`);
  } finally {
    button.disabled = false;
    button.textContent = "Revoke all active sessions";
  }
}

// --------------------------------------------------------------- password

async function changePassword(event) {
  event.preventDefault();
  const button = byId("accountChangePassword");
  if (button.disabled) return;
  const fields = ["accountCurrentPassword", "accountNewPassword", "accountConfirmPassword"].map(byId);
  const [current, next, confirmation] = fields.map((field) => field.value);
  if (next !== confirmation) {
    window.alert("New passwords do not match.");
    return;
  }
  // Characters, not UTF-16 units, as a person would count them.
  if ([...next].length < MIN_PASSWORD_LENGTH) {
    window.alert("New password must be at least 12 characters.");
    return;
  }
  button.disabled = true;
  button.textContent = "Changing…";
  try {
    const message = await App.ChangePassword(current, next, confirmation);
    window.alert(message || "Password changed.");
    for (const field of fields) field.value = "";
    loadSessions();
  } catch (error) {
    window.alert(`Password change failed: ${errorText(error)}`);
  } finally {
    button.disabled = false;
    button.textContent = "Change password";
  }
}

function openOnSite(path) {
  App.OpenWithHandoff(path).catch(() => {});
}

function wireView() {
  byId("accountRequestName")?.addEventListener("click", () => openOnSite("/user/profile#username"));
  byId("accountDiscordButton")?.addEventListener("click", () => openOnSite("/user/profile#discord"));
  byId("accountPasswordForm")?.addEventListener("submit", changePassword);
  byId("accountRevokeAll")?.addEventListener("click", (event) => revokeAll(event.currentTarget));
  byId("accountSessions")?.addEventListener("click", (event) => {
    const retry = event.target.closest("[data-sessions-retry]");
    if (retry) {
      retry.disabled = true;
      retry.textContent = "Loading…";
      loadSessions();
      return;
    }
    const revoke = event.target.closest("[data-revoke-handle]");
    if (revoke && !revoke.disabled) revokeSession(revoke);
  });
  byId("accountTwofaEnable")?.addEventListener("click", startEnrollment);
  byId("accountTwofaDisable")?.addEventListener("click", () => openModal("disable", "Disable two-factor authentication"));
  byId("accountViewCodes")?.addEventListener("click", viewCodes);
  // Signing out (log-out, revoke all, expired authorization) must not leave
  // the previous player's details behind for the next sign-in.
  window.addEventListener("halvo:authority-change", (event) => {
    if (event.detail === null || event.detail === undefined) resetView();
  });
}

// ------------------------------------------------------------------ modal

function modal() {
  return byId("twofaModal");
}

function isOpen() {
  const element = modal();
  return Boolean(element && !element.classList.contains("hide"));
}

function showError(id, text) {
  const line = byId(id);
  if (!line) return;
  line.textContent = text;
  show(line, Boolean(text));
}

/** Shows the modal on one step; remembers where focus was to give it back. */
function openModal(step, title) {
  const element = modal();
  if (!element) return;
  if (!isOpen()) returnFocus = document.activeElement;
  if (title) setText("twofaTitle", title);
  for (const section of element.querySelectorAll("[data-twofa-step]")) show(section, section.dataset.twofaStep === step);
  showError("twofaEnrollError", "");
  showError("twofaDisableError", "");
  show(element, true);
  const first = { enroll: "twofaCode", codes: "twofaCopy", disable: "twofaPassword" }[step];
  byId(first)?.focus();
}

function closeModal() {
  const element = modal();
  if (!element) return;
  const wasOpen = isOpen();
  enrollTicket++;
  show(element, false);
  for (const id of ["twofaCode", "twofaPassword"]) {
    const field = byId(id);
    if (field) field.value = "";
  }
  if (wasOpen) restoreFocus();
}

function restoreFocus() {
  const target = returnFocus;
  returnFocus = null;
  if (target?.isConnected && target.getClientRects().length > 0) {
    target.focus();
    return;
  }
  // The button that opened the modal may be hidden by now (Enable after
  // enrolling): give focus to whichever two-factor control is shown.
  for (const id of ["accountTwofaEnable", "accountTwofaDisable", "accountViewCodes"]) {
    const button = byId(id);
    if (button && !button.classList.contains("hide")) {
      button.focus();
      return;
    }
  }
}

function closeAndReload() {
  closeModal();
  loadAccount()
    .then(() => {
      if (document.activeElement === document.body || !document.activeElement) restoreFocus();
    })
    .catch((error) => console.error("[account] reload failed", error));
}

async function startEnrollment() {
  const ticket = ++enrollTicket;
  openModal("enroll", "Enable two-factor authentication");
  const qr = byId("twofaQr");
  setHTML(qr, html`<span class="skeleton twofa-qr-skeleton" aria-label="Loading QR code"></span>`);
  setText("twofaSecret", "—");
  try {
    await App.TwoFactorEnable();
    const answer = await App.TwoFactorQRCode();
    if (ticket !== enrollTicket) return;
    const svg = answer?.svg ? sanitizeSvg(answer.svg) : null;
    if (svg) qr.replaceChildren(svg);
    else setHTML(qr, html`<span class="twofa-qr-fallback">Could not render QR</span>`);
  } catch (error) {
    if (ticket !== enrollTicket) return;
    qr.replaceChildren();
    showError("twofaEnrollError", errorText(error) || "Failed to start enrollment.");
    return;
  }
  try {
    const secret = await App.TwoFactorSecret();
    if (ticket === enrollTicket) setText("twofaSecret", secret || "—");
  } catch {
    // Typing the secret is the fallback; the QR code is already shown.
  }
}

async function confirmEnrollment() {
  const button = byId("twofaConfirm");
  if (button.disabled) return;
  const code = byId("twofaCode").value;
  if (code.length !== 6) {
    showError("twofaEnrollError", "Enter the 6-digit code from your authenticator.");
    return;
  }
  showError("twofaEnrollError", "");
  button.disabled = true;
  try {
    showCodes(await App.TwoFactorConfirm(code));
  } catch (error) {
    showError("twofaEnrollError", errorText(error) || "Code did not match.");
  } finally {
    button.disabled = false;
  }
}

function showCodes(codes) {
  recoveryCodes = Array.isArray(codes) ? codes.map(String) : [];
  setHTML(byId("twofaCodes"), html`${recoveryCodes.map((code) => html`<li><code>${code}</code></li>`)}`);
  clearTimeout(copiedTimer);
  setText("twofaCopy", "Copy to clipboard");
  openModal("codes", CODES_TITLE);
}

async function viewCodes() {
  try {
    showCodes(await App.TwoFactorRecoveryCodes());
  } catch (error) {
    window.alert(`Could not load recovery codes: ${errorText(error)}`);
  }
}

async function copyCodes() {
  try {
    await setClipboardText(recoveryCodes.join("\n"));
  } catch (error) {
    console.warn("[account] clipboard unavailable", error);
    return;
  }
  setText("twofaCopy", "Copied ✓");
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => setText("twofaCopy", "Copy to clipboard"), COPIED_MS);
}

async function disableTwoFactor(event) {
  event.preventDefault();
  const button = byId("twofaDisableSubmit");
  if (button.disabled) return;
  const password = byId("twofaPassword").value;
  if (!password) {
    showError("twofaDisableError", "Enter your current password.");
    return;
  }
  showError("twofaDisableError", "");
  button.disabled = true;
  try {
    await App.TwoFactorDisable(password);
    closeAndReload();
  } catch (error) {
    showError("twofaDisableError", errorText(error) || "Disable failed.");
  } finally {
    button.disabled = false;
  }
}

function wireModal() {
  const element = modal();
  if (!element) return;
  for (const cancel of element.querySelectorAll("[data-twofa-cancel]")) cancel.addEventListener("click", closeModal);
  // Only a press and release both on the dimmed area close the modal, so a
  // text selection dragged out of the dialog does not.
  let pressedOutside = false;
  element.addEventListener("pointerdown", (event) => {
    pressedOutside = event.target === element;
  });
  element.addEventListener("click", (event) => {
    if (event.target === element && pressedOutside) closeModal();
    pressedOutside = false;
  });
  // On the document, so Escape works even after a click left focus on the
  // dialog's background.
  document.addEventListener("keydown", (event) => {
    if (!isOpen()) return;
    if (event.key === "Escape") {
      event.preventDefault();
      closeModal();
    } else if (event.key === "Tab") {
      keepFocusInside(byId("twofaDialog"), event);
    }
  });
  byId("twofaConfirm")?.addEventListener("click", confirmEnrollment);
  byId("twofaCode")?.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      confirmEnrollment();
    }
  });
  byId("twofaCopy")?.addEventListener("click", copyCodes);
  byId("twofaDone")?.addEventListener("click", closeAndReload);
  byId("twofaDisableForm")?.addEventListener("submit", disableTwoFactor);
}

// ------------------------------------------------------------ QR image

// The QR image is markup from the service. Only a plain drawing survives:
// these elements and attributes, rebuilt node by node into fresh SVG
// elements. Anything else (scripts, links, foreign objects, event handlers,
// styles, references) rejects the whole image.
const SVG_NS = "http://www.w3.org/2000/svg";
const XMLNS_NS = "http://www.w3.org/2000/xmlns/";
const SVG_ELEMENTS = new Set(["svg", "rect", "path", "g", "title", "desc"]);
const SVG_ATTRIBUTES = new Set([
  "viewBox", "width", "height", "x", "y", "rx", "ry", "d", "fill", "fill-rule", "fill-opacity", "clip-rule",
  "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "opacity", "transform", "shape-rendering",
  "preserveAspectRatio", "version",
]);
const TEXT_ELEMENTS = new Set(["title", "desc"]);
const UNSAFE_VALUE = /url\s*\(|javascript:|expression\s*\(|@import/i;
const MAX_SVG_TEXT = 512 * 1024;
const MAX_SVG_NODES = 20_000;

class RejectedSvg extends Error {}

/** A safe copy of the SVG text as an element, or null when it is not acceptable. */
export function sanitizeSvg(text) {
  if (typeof text !== "string" || text.length === 0 || text.length > MAX_SVG_TEXT) return null;
  let parsed;
  try {
    parsed = new DOMParser().parseFromString(text, "image/svg+xml");
  } catch {
    return null;
  }
  const root = parsed.documentElement;
  if (!root || root.namespaceURI !== SVG_NS || root.localName !== "svg") return null;
  if (parsed.getElementsByTagName("parsererror").length > 0) return null;
  let budget = MAX_SVG_NODES;
  const rebuild = (source) => {
    if (--budget < 0) throw new RejectedSvg();
    if (source.namespaceURI !== SVG_NS || !SVG_ELEMENTS.has(source.localName)) throw new RejectedSvg();
    const copy = document.createElementNS(SVG_NS, source.localName);
    for (const attribute of source.attributes) {
      if (attribute.namespaceURI === XMLNS_NS) continue;
      if (attribute.namespaceURI !== null || !SVG_ATTRIBUTES.has(attribute.localName)) throw new RejectedSvg();
      if (UNSAFE_VALUE.test(attribute.value)) throw new RejectedSvg();
      copy.setAttribute(attribute.localName, attribute.value);
    }
    for (const child of source.childNodes) {
      if (child.nodeType === Node.ELEMENT_NODE) {
        copy.append(rebuild(child));
      } else if (child.nodeType === Node.TEXT_NODE || child.nodeType === Node.CDATA_SECTION_NODE) {
        if (TEXT_ELEMENTS.has(source.localName)) copy.append(document.createTextNode(child.data));
        else if (child.data.trim() !== "") throw new RejectedSvg();
      }
      // Comments and processing instructions are dropped.
    }
    return copy;
  };
  try {
    const svg = rebuild(root);
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", "QR code for your authenticator app");
    svg.setAttribute("focusable", "false");
    return svg;
  } catch (error) {
    if (error instanceof RejectedSvg) return null;
    throw error;
  }
}
