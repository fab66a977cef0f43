// The stores editor: the game's NPC shops, 50 a page; one shop with its
// settings and item slots; item names looked up while an id is typed; and
// the save pinned to the revision the shop was loaded at, after which the
// shop as saved is what the editor shows.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { runOneAction } from "./staff_action.js";
import { createStaffList } from "./staff_list.js";
import {
  RESTOCK_MAX,
  RESTOCK_MIN,
  STORES_PER_PAGE,
  clampRestock,
  currencyChoices,
  formChanged,
  formOf,
  moveSlot,
  priceWarnings,
  readInteger,
  savePayload,
} from "./stores_model.js";

const LOOKUP_DELAY_MS = 300;

const ed = { detail: null, form: null, currencies: null, busy: false, guard: null, generation: 0, lookups: new Map(), nextKey: 1 };
let list = null;

function setStatus(text, failed = false) {
  byId("storesStatus").textContent = text;
  byId("storesStatus").classList.toggle("error-line", failed);
}

const limitText = (value) => (value === null ? "—" : Number(value).toLocaleString("en-US"));

function slotRow(slot, index, count) {
  const limits = slot.limits ?? { lowestPurchase: null, highestSellBack: null };
  return html`<tr data-key="${slot.key}">
    <td class="stores-pos">${index}</td>
    <td><input class="input stores-num" data-field="itemId" value="${slot.itemId}" inputmode="numeric" aria-label="Item id, slot ${index}" /></td>
    <td class="stores-item-name${slot.lookupFailed ? " error-line" : ""}" data-name>${slot.itemName || "—"}</td>
    <td><input class="input stores-num" data-field="amount" value="${slot.amount}" inputmode="numeric" aria-label="Stock, slot ${index}" /></td>
    <td class="stores-current">${slot.currentAmount ?? "—"}</td>
    <td><input class="input stores-num" data-field="sellPrice" value="${slot.sellPrice}" inputmode="numeric" aria-label="Price players pay, slot ${index}" />
      <span class="hint stores-limit" data-limit="sell">lowest ${limitText(limits.lowestPurchase)}</span></td>
    <td><input class="input stores-num" data-field="buyPrice" value="${slot.buyPrice}" inputmode="numeric" aria-label="Price the shop pays, slot ${index}" />
      <span class="hint stores-limit" data-limit="buy">highest ${limitText(limits.highestSellBack)}</span></td>
    <td class="stores-slot-tools">
      <button type="button" class="button button-ghost" data-op="up" aria-label="Move slot ${index} up" ${index === 0 ? html`disabled` : html``}>↑</button>
      <button type="button" class="button button-ghost" data-op="down" aria-label="Move slot ${index} down" ${index === count - 1 ? html`disabled` : html``}>↓</button>
      <button type="button" class="button button-ghost" data-op="remove" aria-label="Remove slot ${index}">✕</button>
    </td>
  </tr>`;
}

function paintSlots() {
  const slots = ed.form.slots;
  setHTML(byId("storesSlots"), html`${slots.map((slot, i) => slotRow(slot, i, slots.length))}`);
  byId("storesSlotCount").textContent = `(${slots.length})`;
  markSlots();
}

/** Marks fields that do not read and prices outside the slot's limits. */
function markSlots() {
  for (const tr of byId("storesSlots").querySelectorAll("tr[data-key]")) {
    const slot = ed.form.slots.find((s) => String(s.key) === tr.dataset.key);
    if (!slot) continue;
    for (const input of tr.querySelectorAll("input[data-field]")) {
      input.setAttribute("aria-invalid", String("problem" in readInteger(input.value, { min: 0 })));
    }
    const warnings = priceWarnings(slot.limits ?? { lowestPurchase: null, highestSellBack: null }, Number(slot.sellPrice), Number(slot.buyPrice));
    tr.querySelector('[data-limit="sell"]').classList.toggle("stores-over", warnings.includes("sell"));
    tr.querySelector('[data-limit="buy"]').classList.toggle("stores-over", warnings.includes("buy"));
  }
}

function readSettingsForm() {
  ed.form.name = byId("storesName").value;
  ed.form.npcId = byId("storesNpc").value;
  ed.form.currency = byId("storesCurrency").value;
  ed.form.canBuyFromPlayer = byId("storesCanBuy").checked;
  ed.form.canSellToPlayer = byId("storesCanSell").checked;
  ed.form.restockIntervalSeconds = byId("storesRestock").value;
  byId("storesNpc").setAttribute("aria-invalid", String("problem" in readInteger(ed.form.npcId, { min: 0 })));
}

const isDirty = () => Boolean(ed.detail && ed.form) && formChanged(ed.form, ed.detail);

function paint() {
  const loaded = Boolean(ed.detail);
  const dirty = isDirty();
  const readable = loaded && !savePayload(ed.form, "").problems;
  byId("storesDirty").classList.toggle("hide", !dirty);
  byId("storesSave").disabled = ed.busy || !dirty || !readable;
  byId("storesUndo").disabled = ed.busy || !dirty;
  byId("storesReload").disabled = ed.busy || !loaded;
  byId("storesAddSlot").disabled = ed.busy || !loaded;
}

function paintCurrencies() {
  const choices = currencyChoices(ed.currencies, ed.form.currency);
  setHTML(byId("storesCurrency"), html`${choices.map((c) => html`<option value="${c}" ${c === ed.form.currency ? html`selected` : html``}>${c}</option>`)}`);
}

/** Shows the shop `detail` (as loaded or as saved). */
function applyDetail(detail) {
  ed.detail = detail;
  ed.form = formOf(detail);
  for (const slot of ed.form.slots) slot.key = ed.nextKey++;
  ed.lookups.clear();
  byId("storesTitle").textContent = `${detail.name ?? ""} · store ${detail.id}`;
  byId("storesName").value = ed.form.name;
  byId("storesNpc").value = ed.form.npcId;
  byId("storesCanBuy").checked = ed.form.canBuyFromPlayer;
  byId("storesCanSell").checked = ed.form.canSellToPlayer;
  byId("storesRestock").value = ed.form.restockIntervalSeconds;
  byId("storesRevision").textContent = `Revision ${detail.revision ?? ""}${detail.scope ? ` · ${detail.scope}` : ""}`;
  paintCurrencies();
  paintSlots();
  byId("storesDetail").dataset.state = "ready";
  paint();
}

function askDiscard() {
  byId("storesGuardText").textContent = `You have unsaved changes to store ${ed.detail.id}.`;
  byId("storesGuard").classList.remove("hide");
  byId("storesGuard").querySelector('[data-guard="keep"]').focus();
  return new Promise((resolve) => (ed.guard = resolve));
}

async function loadCurrencies() {
  try {
    ed.currencies = await backend().StoresEnums();
  } catch {
    // Without the list a shop keeps its own currency as the only choice.
    ed.currencies = null;
  }
}

async function openStore(entry) {
  if (ed.guard || ed.busy) return false;
  if (isDirty() && entry.id !== ed.detail?.id && !(await askDiscard())) return false;
  const generation = ++ed.generation;
  if (ed.detail) byId("storesDetail").dataset.state = "loading";
  setStatus("Loading…");
  try {
    const detail = await backend().StoresGet(entry.id);
    if (generation !== ed.generation) return false;
    applyDetail(detail);
    setStatus("");
  } catch (error) {
    if (generation !== ed.generation) return false;
    if (ed.detail) byId("storesDetail").dataset.state = "ready";
    setStatus(errorText(error), true);
  }
  return true;
}

const run = (label, work) => runOneAction(ed, { paint, setStatus }, label, work);

function save() {
  readSettingsForm();
  const { payload, problems } = savePayload(ed.form, ed.detail?.revision);
  if (problems) return setStatus(problems.join("; "), true);
  const id = ed.detail.id;
  return run("Saving…", async () => {
    const result = await backend().StoresSave(id, payload);
    ed.generation++;
    if (result?.fresh) applyDetail(result.fresh);
    setStatus(`Saved (${result?.status ?? "done"}, revision ${result?.newRevision ?? ""}). ${result?.liveMessage ?? ""}`.trim());
    list.reload();
  });
}

function reload() {
  if (!ed.detail) return;
  const id = ed.detail.id;
  return run("Reloading…", async () => {
    if (isDirty() && !(await askDiscard())) return setStatus("");
    ed.generation++;
    applyDetail(await backend().StoresGet(id));
    setStatus("Reloaded.");
  });
}

function undo() {
  if (!ed.detail) return;
  applyDetail(ed.detail);
  setStatus("Edits undone.");
}

/** Looks the slot's item up shortly after its id was typed; older replies are dropped. */
function lookUp(slot) {
  clearTimeout(ed.lookups.get(slot.key)?.timer);
  const read = readInteger(slot.itemId);
  const request = { timer: 0, generation: (ed.lookups.get(slot.key)?.generation ?? 0) + 1 };
  ed.lookups.set(slot.key, request);
  const cell = () => byId("storesSlots").querySelector(`tr[data-key="${slot.key}"] [data-name]`);
  if (String(slot.itemId).trim() === "") {
    slot.itemName = "";
    slot.lookupFailed = false;
    if (cell()) (cell().textContent = "—"), cell().classList.remove("error-line");
    return;
  }
  if (cell()) cell().textContent = "Looking up…";
  request.timer = setTimeout(async () => {
    let name = "";
    let failed = false;
    try {
      if ("problem" in read) throw new Error("Item id must be a whole number.");
      const item = await backend().StoresItemDefinition(read.value);
      name = String(item?.name ?? "");
    } catch (error) {
      name = errorText(error);
      failed = true;
    }
    if (ed.lookups.get(slot.key)?.generation !== request.generation) return;
    slot.itemName = failed ? "" : name;
    slot.lookupFailed = failed;
    const target = cell();
    if (!target) return;
    target.textContent = name || "—";
    target.classList.toggle("error-line", failed);
  }, LOOKUP_DELAY_MS);
}

function onSlotsInput(event) {
  const input = event.target.closest("input[data-field]");
  const tr = event.target.closest("tr[data-key]");
  const slot = ed.form?.slots.find((s) => String(s.key) === tr?.dataset.key);
  if (!input || !slot) return;
  slot[input.dataset.field] = input.value;
  if (input.dataset.field === "itemId") {
    // A different item has limits of its own, known only after a save.
    slot.limits = { lowestPurchase: null, highestSellBack: null };
    slot.currentAmount = null;
    tr.querySelector(".stores-current").textContent = "—";
    tr.querySelector('[data-limit="sell"]').textContent = "lowest —";
    tr.querySelector('[data-limit="buy"]').textContent = "highest —";
    lookUp(slot);
  }
  markSlots();
  paint();
}

function onSlotsClick(event) {
  const button = event.target.closest("button[data-op]");
  const tr = event.target.closest("tr[data-key]");
  if (!button || !tr || ed.busy) return;
  const at = ed.form.slots.findIndex((s) => String(s.key) === tr.dataset.key);
  if (at < 0) return;
  const op = button.dataset.op;
  if (op === "remove") ed.form.slots = ed.form.slots.filter((_, i) => i !== at);
  else ed.form.slots = moveSlot(ed.form.slots, at, op === "up" ? -1 : 1);
  paintSlots();
  paint();
  // Keep the keyboard where it was: on the moved slot's same button, or the next row.
  const key = op === "remove" ? ed.form.slots[Math.min(at, ed.form.slots.length - 1)]?.key : tr.dataset.key;
  const row = key === undefined ? null : byId("storesSlots").querySelector(`tr[data-key="${key}"]`);
  const target = row?.querySelector(`button[data-op="${op}"]:not(:disabled)`) ?? row?.querySelector("input");
  (target ?? byId("storesAddSlot")).focus();
}

function addSlot() {
  if (!ed.form || ed.busy) return;
  const slot = { key: ed.nextKey++, itemId: "", itemName: "", amount: "0", currentAmount: null, buyPrice: "0", sellPrice: "0", limits: { lowestPurchase: null, highestSellBack: null } };
  ed.form.slots = [...ed.form.slots, slot];
  paintSlots();
  paint();
  byId("storesSlots").querySelector(`tr[data-key="${slot.key}"] input[data-field="itemId"]`)?.focus();
}

export function mountStores() {
  list = createStaffList(byId("storesList"), {
    label: "Stores",
    placeholder: "Search by name or id",
    fetchPage: async (search, page) => {
      const result = await backend().StoresList(search, page, STORES_PER_PAGE);
      return { ...result, items: Array.isArray(result?.stores) ? result.stores : [] };
    },
    row: (entry) =>
      html`<span class="staff-row-id">${entry.id}</span><span class="staff-row-name">${entry.name || "—"}</span><span class="stores-row-count" title="Slots">${entry.itemCount ?? ""}</span>`,
    select: openStore,
  });
  byId("storesGuard").addEventListener("click", (event) => {
    const choice = event.target.closest("[data-guard]")?.dataset.guard;
    if (!choice || !ed.guard) return;
    byId("storesGuard").classList.add("hide");
    const resolve = ed.guard;
    ed.guard = null;
    resolve(choice === "discard");
  });
  byId("storesSettings").addEventListener("input", () => {
    if (!ed.form) return;
    readSettingsForm();
    paint();
  });
  byId("storesSettings").addEventListener("change", () => ed.form && (readSettingsForm(), paint()));
  // The interval is held to its range as soon as the field is left.
  byId("storesRestock").addEventListener("blur", () => {
    if (!ed.form) return;
    byId("storesRestock").value = String(clampRestock(byId("storesRestock").value));
    readSettingsForm();
    paint();
  });
  byId("storesRestock").min = String(RESTOCK_MIN);
  byId("storesRestock").max = String(RESTOCK_MAX);
  byId("storesSlots").addEventListener("input", onSlotsInput);
  byId("storesSlots").addEventListener("click", onSlotsClick);
  byId("storesDetail").addEventListener("keydown", (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key === "s") {
      event.preventDefault();
      if (!byId("storesSave").disabled) save();
    }
  });
  byId("storesAddSlot").addEventListener("click", addSlot);
  byId("storesSave").addEventListener("click", save);
  byId("storesUndo").addEventListener("click", undo);
  byId("storesReload").addEventListener("click", reload);
}

export async function loadStores() {
  await Promise.all([list?.load(), loadCurrencies()]);
  if (ed.form) paintCurrencies();
}
