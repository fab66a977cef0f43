// Small DOM helpers shared by the page's modules.

/** The markup of the partial "views/<file>". */
export async function fetchPartial(file) {
  const response = await fetch(`views/${file}`, { cache: "no-cache" });
  if (!response.ok) throw new Error(`views/${file}: ${response.status}`);
  return (await response.text()).trim();
}

/** Replaces the placeholder `[data-slot=name]` with the partial "views/<file>". */
export async function insertPartial(name, file) {
  if (!document.querySelector(`[data-slot="${name}"]`)) return null;
  const markup = await fetchPartial(file);
  // Another caller may have filled the slot meanwhile.
  const slot = document.querySelector(`[data-slot="${name}"]`);
  if (!slot) return null;
  const template = document.createElement("template");
  template.innerHTML = markup;
  const nodes = [...template.content.childNodes];
  slot.replaceWith(...nodes);
  return nodes.find((node) => node.nodeType === Node.ELEMENT_NODE) ?? null;
}

export function setPane(pane) {
  // Once the sign-in pane has been left, it eases in when it comes back (see
  // login.css); the first one is simply there with the window.
  if (document.body.dataset.pane === "login" && pane !== "login") document.body.dataset.signInLeft = "true";
  document.body.dataset.pane = pane;
  if (pane === "dashboard") document.getElementById("main")?.scrollTo?.(0, 0);
}

export function setText(id, text) {
  const element = document.getElementById(id);
  if (element && element.textContent !== text) element.textContent = text;
}

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** Makes any value safe to place inside markup, text or attribute. */
export function escapeHTML(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

/**
 * Tagged template for markup: every interpolated value is escaped unless it
 * was itself made by `html` (a `SafeHTML`), so service texts can never
 * become markup.
 */
export class SafeHTML {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

export function html(strings, ...values) {
  let out = strings[0];
  values.forEach((value, i) => {
    out += renderValue(value) + strings[i + 1];
  });
  return new SafeHTML(out);
}

function renderValue(value) {
  if (value instanceof SafeHTML) return value.text;
  if (Array.isArray(value)) return value.map(renderValue).join("");
  return escapeHTML(value);
}

/** Sets an element's markup from a `SafeHTML` (never from a plain string). */
export function setHTML(element, safe) {
  if (!element) return;
  if (!(safe instanceof SafeHTML)) throw new TypeError("setHTML needs html`…` markup");
  element.innerHTML = safe.text;
}

export function show(element, visible = true) {
  element?.classList.toggle("hide", !visible);
}

export const byId = (id) => document.getElementById(id);

/** "YYYY-MM-DD" of a date (local calendar), or "" for an invalid one. */
export function ymd(value) {
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  const pad = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** 0..100 from any number; NaN becomes 0. */
export function clampPercent(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

/** The elements of `container` that take focus by Tab, in order. */
export function focusablesIn(container) {
  if (!container) return [];
  return [...container.querySelectorAll("button, input, select, textarea, summary, a[href], [tabindex]:not([tabindex='-1'])")].filter(
    (element) => !element.disabled && element.getClientRects().length > 0,
  );
}

/** For a modal dialog's Tab keydown: focus wraps around inside `container`. */
export function keepFocusInside(container, event) {
  const items = focusablesIn(container);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const inside = container.contains(document.activeElement);
  if (event.shiftKey && (document.activeElement === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}
