// The dashboard's sidebar: built on the first entry to the dashboard (the
// sign-in pane never pays for it), with its entries, folders, the map editors,
// log-out and the News and Support badges.
import { byId, insertPartial, setText } from "./dom.js";
import { leaveDashboard, setFolderOpen, showView } from "./context.js";
import { App, errorText } from "./runtime.js";

function wireEntries() {
  byId("sidebarCollapse")?.addEventListener("click", () => {
    const collapsed = byId("dashboard").classList.toggle("collapsed");
    byId("sidebarCollapse").setAttribute("aria-expanded", String(!collapsed));
    // Icons alone say little: each entry shows its name on hover while collapsed.
    for (const entry of document.querySelectorAll(".sidebar .nav-item")) {
      const label = entry.querySelector(".nav-label")?.textContent ?? "";
      if (collapsed && label) entry.title = label;
      else entry.removeAttribute("title");
    }
  });
  for (const entry of document.querySelectorAll(".sidebar [data-view]")) {
    entry.addEventListener("click", () => showView(entry.dataset.view));
  }
  for (const toggle of document.querySelectorAll(".nav-folder-toggle")) {
    toggle.addEventListener("click", () => {
      const folder = toggle.closest(".nav-folder");
      setFolderOpen(folder, !folder.classList.contains("open"));
    });
  }
  byId("logoutButton")?.addEventListener("click", () => {
    App.Logout().catch(() => {});
    leaveDashboard();
  });
}

function wireMapEditors() {
  const buttons = [...document.querySelectorAll("[data-map-editor]")];
  let opening = false;
  for (const button of buttons) {
    button.addEventListener("click", async () => {
      if (opening) return;
      opening = true;
      const label = button.querySelector(".nav-label")?.textContent ?? button.textContent.trim();
      for (const b of buttons) {
        b.disabled = true;
        b.setAttribute("aria-disabled", "true");
      }
      setText("mapEditorStatus", `Opening ${label}…`);
      try {
        const started = await App.LaunchMapEditor(button.dataset.mapEditor);
        setText("mapEditorStatus", started ? `Started ${label}.` : "");
      } catch (error) {
        setText("mapEditorStatus", errorText(error) || `Could not open ${label}.`);
      } finally {
        for (const b of buttons) {
          b.disabled = false;
          b.removeAttribute("aria-disabled");
        }
        opening = false;
      }
    });
  }
}

async function fillNewsBadge() {
  const badge = byId("newsBadge");
  if (!badge) return;
  try {
    const news = await App.GetNews();
    const count = Math.min(99, Array.isArray(news) ? news.length : 0);
    badge.textContent = String(count);
    badge.classList.toggle("hide", count === 0);
  } catch {
    badge.classList.add("hide");
  }
}

/** Puts the sidebar into the page and wires it (once); resolves to its root. */
export async function buildSidebar() {
  const root = await insertPartial("sidebar", "_sidebar.html");
  wireEntries();
  wireMapEditors();
  fillNewsBadge();
  import("../views/support_tickets.js")
    .then((badge) => badge.startSupportBadge())
    .catch((error) => console.error("[support] badge unavailable", error));
  return root;
}
