// The sprite group editor: indexed sprite groups (50 a page), each with its
// frames and its group document as JSON, and the service's draft workflow:
// save (pinned to the revision it was opened at), discard, import a project,
// ZIP or file, export as JSON or PNG, preview and publish. A draft whose
// source changed meanwhile is shown as a conflict and cannot be published.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { createStaffList } from "./staff_list.js";
import { runOneAction } from "./staff_action.js";

const GROUPS_PER_PAGE = 50;
const sg = { key: "", detail: null, original: "", revision: "", status: "", previewed: false, busy: false, generation: 0 };
let list = null;

function setStatus(text, failed = false) {
  byId("spriteStatus").textContent = text;
  byId("spriteStatus").classList.toggle("error-line", failed);
}

const isDirty = () => Boolean(sg.key) && byId("spriteDocument").value !== sg.original;

function paint() {
  const loaded = Boolean(sg.key);
  const dirty = isDirty();
  byId("spriteDirty").classList.toggle("hide", !dirty);
  byId("spriteStatusPill").textContent = sg.status || "live";
  byId("spriteStatusPill").classList.toggle("pill-warning", sg.status === "conflict");
  byId("spriteSave").disabled = sg.busy || !dirty;
  byId("spriteDiscard").disabled = sg.busy || !loaded || !sg.status;
  byId("spriteImport").disabled = sg.busy || !loaded;
  byId("spriteExportJson").disabled = sg.busy || !loaded;
  byId("spriteExportPng").disabled = sg.busy || !loaded;
  byId("spritePreview").disabled = sg.busy || !loaded || dirty || !sg.status;
  byId("spritePublish").disabled = sg.busy || !sg.previewed || dirty || sg.status === "conflict";
}

function showDocument(document) {
  sg.original = JSON.stringify(document ?? {}, null, 2);
  byId("spriteDocument").value = sg.original;
}

async function openGroup(entry) {
  if (isDirty() && entry.key !== sg.key && !window.confirm(`Discard the unsaved changes to ${sg.key}?`)) return false;
  const mine = ++sg.generation;
  byId("spriteDetail").dataset.state = "loading";
  setStatus("Loading…");
  try {
    const detail = await backend().CacheGetSpriteGroup(entry.key);
    if (mine !== sg.generation) return false;
    Object.assign(sg, { key: detail.key || entry.key, detail, revision: detail.revision ?? "", status: detail.status ?? "", previewed: false });
    byId("spriteTitle").textContent = `Sprite group ${sg.key}`;
    showDocument(detail.document);
    const frames = Array.isArray(detail.frames) ? detail.frames : [];
    setHTML(byId("spriteFrames"), html`${frames.map((frame) => html`<figure><img alt="Frame ${frame}" data-frame="${frame}" /><figcaption>${frame}</figcaption></figure>`)}`);
    for (const image of byId("spriteFrames").querySelectorAll("img[data-frame]")) {
      backend()
        .CacheFetchSpriteGroupFramePng(sg.key, Number(image.dataset.frame))
        .then((url) => mine === sg.generation && (image.src = url))
        .catch((error) => image.replaceWith(Object.assign(document.createElement("span"), { textContent: errorText(error) })));
    }
    byId("spriteDetail").dataset.state = "ready";
    setStatus(sg.status === "conflict" ? "The source of this group changed since the draft was saved: review the draft, then save it again or discard it." : "");
    byId("spriteTargets").textContent = "";
    backend()
      .CacheSpriteLiveTargets(sg.key)
      .then((reply) => {
        const targets = Array.isArray(reply?.targets) ? reply.targets : [];
        if (mine === sg.generation && targets.length) byId("spriteTargets").textContent = `Live textures that match: ${targets.map((t) => t.id).join(", ")}`;
      })
      .catch(() => {});
  } catch (error) {
    if (mine !== sg.generation) return true;
    byId("spriteDetail").dataset.state = "failed";
    setStatus(errorText(error), true);
  }
  paint();
  return true;
}

const action = (label, work) => runOneAction(sg, { paint: paint, setStatus }, label, work);

const send = (name, body) => backend().CacheSpriteEditorAction(sg.key, name, JSON.stringify(body));

function save() {
  let document;
  try {
    document = JSON.parse(byId("spriteDocument").value);
  } catch (error) {
    return setStatus(`The group document is not valid JSON: ${error.message}`, true);
  }
  if (!document || typeof document !== "object" || Array.isArray(document)) return setStatus("The group document must be a JSON object.", true);
  return action("Saving draft…", async () => {
    const reply = await send("save", { document, revision: sg.revision });
    sg.revision = reply?.revision ?? sg.revision;
    sg.status = reply?.status ?? "draft";
    sg.previewed = false;
    showDocument(document);
    setStatus(`Draft saved (revision ${sg.revision}).`);
  });
}

function readBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
    reader.onerror = () => reject(new Error(`Could not read ${file.name}.`));
    reader.readAsDataURL(file);
  });
}

function importFile(file) {
  return action(`Importing ${file.name}…`, async () => {
    let body;
    if (/\.json$/i.test(file.name)) body = { project: JSON.parse(await file.text()) };
    else if (/\.zip$/i.test(file.name)) body = { archive: await readBase64(file) };
    else body = { binary: await readBase64(file) };
    const reply = await send("import", body);
    showDocument(reply?.document);
    sg.revision = reply?.revision ?? sg.revision;
    sg.status = reply?.status ?? "draft";
    sg.previewed = false;
    setStatus(`Imported ${file.name} as a draft.`);
  });
}

function exportAs(format) {
  return action("Exporting…", async () => {
    const reply = await send("export", { format });
    const path = await backend().CacheSaveSpriteExport(String(reply?.fileName ?? ""), String(reply?.data ?? ""));
    setStatus(path ? `Exported to ${path}.` : "Export cancelled.");
  });
}

export function mountSpriteGroup() {
  list = createStaffList(byId("spriteList"), {
    label: "Sprite groups",
    // Groups are known by their key; the list picks rows by `id`.
    fetchPage: async (search, page) => {
      const reply = await backend().CacheListSpriteGroups(search, page, GROUPS_PER_PAGE);
      const items = Array.isArray(reply?.items) ? reply.items.map((item) => ({ ...item, id: item.id ?? item.key })) : [];
      return { ...reply, items };
    },
    row: (entry) =>
      html`<span class="staff-row-name">${entry.key}</span><span class="staff-row-id">${entry.frames}×</span>${entry.status ? html`<span class="pill pill-warning">${entry.status}</span>` : html``}`,
    select: openGroup,
  });
  byId("spriteDocument").addEventListener("input", paint);
  byId("spriteSave").addEventListener("click", save);
  byId("spriteDiscard").addEventListener("click", () =>
    action("Discarding draft…", async () => {
      const reply = await send("discard", {});
      const key = sg.key;
      sg.key = "";
      await openGroup({ key });
      setStatus(`Draft discarded${reply?.revision ? ` (revision ${reply.revision})` : ""}.`);
    }),
  );
  byId("spriteImport").addEventListener("change", (event) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (file) importFile(file);
  });
  byId("spriteExportJson").addEventListener("click", () => exportAs("json"));
  byId("spriteExportPng").addEventListener("click", () => exportAs("png"));
  byId("spritePreview").addEventListener("click", () =>
    action("Previewing…", async () => {
      const reply = await send("preview", {});
      sg.status = reply?.status ?? sg.status;
      sg.previewed = sg.status !== "conflict";
      setStatus(`Preview: ${reply?.changes ?? 0} change(s) to ${reply?.path ?? sg.key}.`);
    }),
  );
  byId("spritePublish").addEventListener("click", () =>
    action("Publishing…", async () => {
      const reply = await send("publish", {});
      sg.previewed = false;
      sg.status = "";
      setStatus(`Published to ${reply?.path ?? ""}; backup ${reply?.backup ?? ""}.`);
      if (reply?.reload) {
        const key = sg.key;
        sg.key = "";
        await openGroup({ key });
        setStatus(`Published to ${reply?.path ?? ""}; backup ${reply?.backup ?? ""}.`);
      }
    }),
  );
}

export function loadSpriteGroup() {
  return list?.load();
}
