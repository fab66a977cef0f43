// The interface view: interface components of the client cache, their JSON
// beside the decoded definition, a preview of the component's layout with
// its direct children (texts, media sprites, and the signed-in player's
// avatar for player models), and the deploy of the component on screen with
// the plan the preview verified.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend, state } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { createDeployPanel } from "./staff_deploy.js";
import { createStaffList } from "./staff_list.js";
import { mountPreview } from "./staff_preview.js";
import { createRecordEditor } from "./staff_record.js";

const MAX_CHILDREN = 40;
let list = null;
let avatar = null;
let generation = 0;
const sprites = new Map(); // name → promise of a data URL

function spriteURL(name) {
  if (!sprites.has(name)) {
    const loading = backend().CacheFetchMediaSpritePng(name);
    loading.catch(() => sprites.delete(name));
    sprites.set(name, loading);
  }
  return sprites.get(name);
}

const number = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);

function componentMarkup(def, scale, root) {
  const style = `left:${root ? 0 : number(def.x) * scale}px;top:${root ? 0 : number(def.y) * scale}px;width:${Math.max(2, number(def.width) * scale)}px;height:${Math.max(2, number(def.height) * scale)}px`;
  const body = def.spriteName ? html`<img alt="${def.spriteName}" data-sprite="${def.spriteName}" />` : def.text ? html`<span>${def.text}</span>` : def.modelType ? html`<span>${def.modelType}</span>` : html``;
  return html`<div class="interface-box type-${number(def.type)}${def.hidden ? " hidden-box" : ""}" data-id="${def.id}" style="${style}" title="${def.id} · ${def.label ?? ""}">${body}</div>`;
}

async function showPreview(def) {
  const mine = ++generation;
  const stage = byId("interfaceStage");
  const status = byId("interfaceStatus");
  status.textContent = "";
  byId("interfaceAvatar").classList.add("hide");
  const childIds = (Array.isArray(def?.children) ? def.children : []).filter((id) => Number.isInteger(id)).slice(0, MAX_CHILDREN);
  const children = (await Promise.allSettled(childIds.map((id) => backend().CacheGetInterface(id))))
    .filter((result) => result.status === "fulfilled")
    .map((result) => ({ ...result.value.def, id: result.value.id }));
  if (mine !== generation) return;
  const width = Math.max(1, number(def.width));
  const scale = Math.min(1, (stage.clientWidth || 300) / width);
  stage.style.height = `${Math.max(40, number(def.height) * scale)}px`;
  setHTML(stage, html`${componentMarkup(def, scale, true)}${children.map((child) => componentMarkup(child, scale, false))}`);
  stage.dataset.state = "drawn";
  if (children.length < (def.children?.length ?? 0)) status.textContent = `${children.length} of ${def.children.length} children shown.`;
  for (const image of stage.querySelectorAll("img[data-sprite]")) {
    spriteURL(image.dataset.sprite).then(
      (url) => (image.src = url),
      (error) => image.replaceWith(Object.assign(document.createElement("span"), { textContent: errorText(error) })),
    );
  }
  const player = [def, ...children].find((item) => item.modelType === "player_full" || item.modelType === "player_head");
  if (player) await showAvatar(player.modelType === "player_head" ? "head" : "full", mine);
}

async function showAvatar(kind, mine) {
  const username = state.user?.game_username || state.user?.username || "";
  const status = byId("interfaceStatus");
  if (!username) return;
  try {
    const result = await backend().GetPlayerAvatar(username, kind);
    if (mine !== generation) return;
    const models = result?.[kind];
    if (!models) return (status.textContent = `No ${kind} avatar for ${username}.`);
    byId("interfaceAvatar").classList.remove("hide");
    status.textContent = `Player avatar of ${result.username || username}`;
    await avatar.show(models);
  } catch (error) {
    if (mine === generation) status.textContent = errorText(error);
  }
}

export function mountInterface() {
  avatar = mountPreview(byId("interfaceAvatar"));
  const deploy = createDeployPanel(byId("interfaceDeploy"), { type: "interface", backend });
  const editor = createRecordEditor(byId("interfaceEditor"), {
    noun: "interface",
    textLabel: "Definition (JSON)",
    get: async (id) => {
      const detail = await backend().CacheGetInterface(id);
      return { id: detail?.id ?? id, toml: detail?.json ?? "", fields: detail?.def ?? {} };
    },
    save: (id, text) => backend().CacheSaveInterface(id, text),
    loaded(detail) {
      deploy.setId(detail.id);
      showPreview({ ...detail.fields, id: detail.id });
    },
    saved(result) {
      deploy.setId(result.id);
      showPreview({ ...result.fields, id: result.id });
    },
  });
  list = createStaffList(byId("interfaceList"), {
    label: "Interfaces",
    fetchPage: (search, page, per) => backend().CacheListInterfaces(search, "", byId("interfaceType").value, byId("interfaceTopLevel").checked, page, per),
    row: (entry) =>
      html`<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.label || "—"}</span><span class="staff-row-id">${entry.width}×${entry.height}${entry.has_children ? " ▸" : ""}</span>`,
    select: (entry) => editor.open(entry.id),
  });
  byId("interfaceTopLevel").addEventListener("change", () => list.load());
  byId("interfaceType").addEventListener("change", () => list.load());
}

export function loadInterface() {
  return list?.load();
}
