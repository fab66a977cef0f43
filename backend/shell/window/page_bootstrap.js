// Runs at document start in the launcher's own page (top frame only, before
// any script of the page). It hands the page its per-launch bridge key and
// keeps native events until the page's runtime takes over their delivery.
// The window puts the key in as a string literal before injecting this.
(() => {
  "use strict";
  Object.defineProperty(window, "__halvoNative", {
    value: Object.freeze({ transport: "window", key: __HALVO_LAUNCH_KEY__ }),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  // The window delivers each event by calling window.__halvoDispatch with the
  // JSON text of {name, payload}. Until the runtime installs its own
  // dispatcher (after draining this queue), events wait here.
  const queued = [];
  window.__halvoEvents = queued;
  window.__halvoDispatch = (eventJson) => {
    try {
      queued.push(JSON.parse(eventJson));
    } catch (error) {
      console.error("halvo: malformed native event", error);
    }
  };
})();
