// The page's only link to the backend. Two transports share one protocol:
//
//  - in the launcher window the shell injects `window.__halvoNative`
//    ({transport: "window", key}) and delivers events by calling
//    `window.__halvoDispatch(jsonText)`;
//  - in the browser test shell the key arrives in the page URL ("?key=") and
//    events come as server-sent events from /_halvo/events.
//
// Calls are `POST /_halvo/ipc` with {method, args} and the key in
// X-Halvo-Key; the answer is {result} or {error}. A call resolves with the
// result or rejects with an Error whose message is the backend's text.

const IPC_PATH = "/_halvo/ipc";
const EVENTS_PATH = "/_halvo/events";
const KEY_STORAGE = "halvo.bridgeKey";

const listeners = new Map();
let transport = null;

function dispatch(event) {
  if (!event || typeof event.name !== "string") return;
  for (const handler of listeners.get(event.name) ?? []) {
    try {
      handler(event.payload);
    } catch (error) {
      console.error(`[bridge] handler for ${event.name} failed`, error);
    }
  }
}

function connectWindow(native) {
  const pending = Array.isArray(window.__halvoEvents) ? window.__halvoEvents.splice(0) : [];
  window.__halvoDispatch = (text) => {
    try {
      dispatch(typeof text === "string" ? JSON.parse(text) : text);
    } catch (error) {
      console.error("[bridge] malformed event", error);
    }
  };
  for (const event of pending) dispatch(event);
  return { kind: "window", key: native.key };
}

function connectBrowser() {
  const params = new URLSearchParams(window.location.search);
  let key = params.get("key");
  try {
    if (key) window.sessionStorage.setItem(KEY_STORAGE, key);
    else key = window.sessionStorage.getItem(KEY_STORAGE);
  } catch {
    // Storage may be unavailable; the URL key is enough for this page.
  }
  if (!key) return null;
  const source = new EventSource(`${EVENTS_PATH}?key=${encodeURIComponent(key)}`);
  source.onmessage = (message) => {
    try {
      dispatch(JSON.parse(message.data));
    } catch (error) {
      console.error("[bridge] malformed event", error);
    }
  };
  return { kind: "browser", key, source };
}

function connect() {
  if (transport) return transport;
  const native = window.__halvoNative;
  if (native && native.transport === "window" && typeof native.key === "string") {
    transport = connectWindow(native);
  } else if (typeof window.EventSource === "function") {
    transport = connectBrowser();
  }
  return transport;
}

/** Calls a bound backend method. */
export async function call(method, ...args) {
  const link = connect();
  if (!link) throw new Error("launcher bridge unavailable");
  let response;
  try {
    response = await fetch(IPC_PATH, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Halvo-Key": link.key },
      body: JSON.stringify({ method, args }),
      cache: "no-store",
    });
  } catch (error) {
    throw new Error(`launcher bridge unavailable: ${error?.message ?? error}`);
  }
  let body;
  try {
    body = await response.json();
  } catch {
    throw new Error(`launcher bridge answered ${response.status} without a result`);
  }
  if (body && typeof body.error === "string") throw new Error(body.error);
  if (!response.ok) throw new Error(`launcher bridge answered ${response.status}`);
  return body?.result ?? null;
}

/** Subscribes to a backend event; returns the unsubscribe function. */
export function on(name, handler) {
  connect();
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name)?.delete(handler);
}

/** `App.Version()` and friends: every bound method by name. */
export const App = new Proxy(
  {},
  { get: (_, name) => (typeof name === "string" ? (...args) => call(name, ...args) : undefined) },
);

/** The shell's bridge as the page's start-up sees it, or null when absent. */
export function nativeBridge() {
  if (!connect()) return null;
  return { call, on, App };
}

/** Window operations of the frameless window. */
export const windowControls = {
  minimise: () => call("window:minimise"),
  toggleMaximise: () => call("window:toggleMaximise"),
  quit: () => call("window:quit"),
  beginDrag: () => call("window:beginDrag"),
};

export function setClipboardText(text) {
  return call("clipboard:setText", String(text));
}

/** The text of a rejected call, for showing to the player. */
export function errorText(error) {
  if (error && typeof error.message === "string") return error.message;
  return error == null ? "" : String(error);
}
