// The object view: objects ("locs") of the client cache, their definitions
// as TOML beside the decoded fields, a preview of the models the object
// shows, and the deploy of the object on screen.
import { html } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { previewModels } from "../model/model_runtime.js";
import { createDeployPanel } from "./staff_deploy.js";
import { createStaffList } from "./staff_list.js";
import { createRecordEditor } from "./staff_record.js";
import { mountPreview } from "./staff_preview.js";

let list = null;

/** The models an object shows, with its recolours, as preview input. */
export function objectPreviewInput(fields) {
  return { modelIds: previewModels(fields), recolorOriginal: fields?.recolorFrom, recolorTarget: fields?.recolorTo };
}

export function mountObject() {
  const preview = mountPreview(document.getElementById("objectPreview"));
  const deploy = createDeployPanel(document.getElementById("objectDeploy"), { type: "loc", backend });
  const editor = createRecordEditor(document.getElementById("objectEditor"), {
    noun: "object",
    get: (id) => backend().CacheGetLoc(id),
    save: (id, toml) => backend().CacheSaveLoc(id, toml),
    loaded(detail) {
      deploy.setId(detail.id);
      preview.show(objectPreviewInput(detail.fields));
    },
    saved(result) {
      deploy.setId(result.id);
      preview.show(objectPreviewInput(result.fields));
    },
  });
  list = createStaffList(document.getElementById("objectList"), {
    label: "Objects",
    fetchPage: (search, page, per) => backend().CacheListLocs(search, page, per),
    row: (entry) => html`<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.name || "—"}</span>`,
    select: (entry) => editor.open(entry.id),
  });
}

export function loadObject() {
  return list?.load();
}
