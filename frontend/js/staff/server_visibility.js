// When a console view counts as shown: it is the active view, the dashboard
// is the pane on screen and the window is not hidden. `followVisibility`
// starts a poller when that becomes true and stops it when another view is
// shown, the dashboard is left (sign-out, maintenance, an expired sign-in)
// or the window is hidden.

export function viewShown(view) {
  return (
    document.body.dataset.pane === "dashboard" &&
    !document.hidden &&
    document.querySelector("#main > .view.active")?.dataset.view === view
  );
}

/** Wires `poller` to the view's visibility; returns the function that syncs it now. */
export function followVisibility(view, poller) {
  const sync = () => {
    if (viewShown(view)) poller.start();
    else poller.stop();
  };
  document.addEventListener("halvo:view-shown", sync);
  document.addEventListener("visibilitychange", sync);
  new MutationObserver(sync).observe(document.body, { attributes: true, attributeFilter: ["data-pane"] });
  return sync;
}
