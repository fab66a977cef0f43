// The world map page of the public web site, as far as the launcher needs
// it: a page that can sit in the launcher's frame and speaks the status
// protocol. The launcher's page is cross-origin isolated, so the frame's
// document must allow being embedded there: "Cross-Origin-Resource-Policy:
// cross-origin" and "Cross-Origin-Embedder-Policy: require-corp", and no
// X-Frame-Options.
//
// Protocol: the embedder posts {"type": "halvo:map-status-request"}; the
// page answers the sender with {"type": "halvo:map-status", "state":
// "loading", "progress": N} while it "loads" (about one second from page
// load, with further updates of its own every 200 ms), then {"type":
// "halvo:map-status", "state": "ready"}. "?state=error" answers "error";
// "?state=silent" never answers.
#include "api.hpp"
#include "news.hpp"

namespace halvo::devservice {
namespace {

constexpr std::string_view kMapPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>World map · Halvo</title>
<style>
html,body{margin:0;height:100%;background:#0f1a14;color:#e8e6e3;font:15px/1.5 system-ui,sans-serif}
#map{position:absolute;inset:0;background:
 radial-gradient(circle at 30% 40%,#2e5a3a 0 18%,transparent 19%),
 radial-gradient(circle at 65% 60%,#3a6b45 0 22%,transparent 23%),
 radial-gradient(circle at 75% 25%,#4b7a52 0 10%,transparent 11%),
 linear-gradient(135deg,#16324f,#1d4a6b)}
#status{position:absolute;left:16px;bottom:12px;background:#0009;padding:4px 10px;border-radius:4px}
</style></head><body>
<div id="map" role="img" aria-label="World map"></div>
<p id="status">Loading…</p>
<script>
"use strict";
const mode = new URLSearchParams(location.search).get("state") || "ready";
const started = performance.now();
const LOAD_MS = 1000;
let listener = null;
let timer = null;

function currentStatus() {
  if (mode === "error") return { type: "halvo:map-status", state: "error" };
  const elapsed = performance.now() - started;
  if (elapsed < LOAD_MS) {
    return { type: "halvo:map-status", state: "loading", progress: Math.min(99, Math.floor((elapsed / LOAD_MS) * 100)) };
  }
  return { type: "halvo:map-status", state: "ready" };
}

function report() {
  timer = null;
  if (!listener) return;
  const status = currentStatus();
  document.getElementById("status").textContent =
    status.state === "loading" ? `Loading… ${status.progress}%` : status.state === "ready" ? "Ready" : "Map failed to load";
  // An embedder with an opaque origin ("null") can only be reached with "*";
  // the status is no secret.
  listener.source.postMessage(status, listener.origin === "null" ? "*" : listener.origin);
  if (status.state === "loading") timer = setTimeout(report, 200);
}

window.addEventListener("message", (event) => {
  if (!event.data || event.data.type !== "halvo:map-status-request" || !event.source) return;
  if (mode === "silent") return;
  listener = { source: event.source, origin: event.origin };
  if (timer === null) report();
});
if (mode === "error") document.getElementById("status").textContent = "Map failed to load";
if (mode === "ready") setTimeout(() => { if (!listener) document.getElementById("status").textContent = "Ready"; }, LOAD_MS);
</script>
</body></html>
)";

}  // namespace

void registerMapPage(Routes& web) {
    web.Get("/map", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Cross-Origin-Resource-Policy", "cross-origin");
        res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
        res.set_content(std::string(kMapPage), "text/html; charset=utf-8");
    });
}

}  // namespace halvo::devservice
