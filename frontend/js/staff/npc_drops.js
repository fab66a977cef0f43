// The drop editor: drop tables by owner type, one table's rules with item
// names and chances, previews of a change or a removal against the revision
// the edit started from, rollback previews from the history, and publishing
// the verified plan.
//
// A plan belongs to what was on screen when it was made: any edit drops it,
// so Publish always sends the plan the user last saw.
import { byId, html, setHTML } from "../shell/dom.js";
import { backend } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import { runOneAction } from "./staff_action.js";
import { createStaffList } from "./staff_list.js";
import { sameValue } from "./balance_model.js";
import {
  DROPS_PER_PAGE,
  chanceText,
  deletionTable,
  displayRules,
  dropPublishOutcome,
  effectiveChance,
  historyLine,
  newTable,
  ownerType,
  previewTable,
  ruleProblems,
  wholeNumber,
} from "./npc_drops_model.js";

const ed = { base: null, revision: "", exists: false, rules: [], plan: null, busy: false, guard: null, generation: 0, names: new Map(), history: null };
let list = null;
let nextKey = 1;

function setStatus(text, failed = false) {
  byId("dropsStatus").textContent = text;
  byId("dropsStatus").classList.toggle("error-line", failed);
}

const ruleTexts = (rule) => ({ key: nextKey++, item_id: String(rule.item_id ?? ""), min: String(rule.min ?? 1), max: String(rule.max ?? 1), weight: String(rule.weight ?? 1), rest: rule });

/** The table on screen, built from the form (with the display keys, as shown). */
function currentTable() {
  if (!ed.base) return null;
  const rollMax = wholeNumber(byId("dropsRollMax").value);
  const table = { ...ed.base, npc_name_snapshot: byId("dropsName").value, weighted_roll_max: rollMax ?? byId("dropsRollMax").value };
  const rules = ed.rules.map(({ rest, item_id, min, max, weight }) => {
    const { item_name: _n, effective_chance: _c, ...kept } = rest;
    return { ...kept, item_id: wholeNumber(item_id) ?? item_id, min: wholeNumber(min) ?? min, max: wholeNumber(max) ?? max, weight: wholeNumber(weight) ?? weight };
  });
  return { ...table, rules: displayRules({ ...table, rules }, ed.names) };
}

const isDirty = () => Boolean(ed.base) && (!ed.exists || !sameValue(previewTable(currentTable()), previewTable(ed.base)));

function invalidCount() {
  const table = currentTable();
  if (!table) return 0;
  const rollOk = Number.isSafeInteger(table.weighted_roll_max) && table.weighted_roll_max >= 1;
  byId("dropsRollMax").setAttribute("aria-invalid", String(!rollOk));
  let count = rollOk ? 0 : 1;
  table.rules.forEach((rule, i) => {
    const problems = ruleProblems(rule, table.weighted_roll_max);
    count += problems.length;
    const tr = byId("dropsRules").querySelector(`tr[data-key="${ed.rules[i].key}"]`);
    for (const input of tr?.querySelectorAll("input[data-field]") ?? []) input.setAttribute("aria-invalid", String(problems.includes(input.dataset.field)));
    const chance = tr?.querySelector("[data-chance]");
    if (chance) chance.textContent = chanceText(effectiveChance(rule.weight, table.weighted_roll_max));
  });
  return count;
}

function paint() {
  const loaded = Boolean(ed.base);
  const invalid = invalidCount();
  byId("dropsDirty").classList.toggle("hide", !isDirty());
  byId("dropsPreview").disabled = ed.busy || !loaded || invalid > 0;
  byId("dropsPreviewDelete").disabled = ed.busy || !loaded || !ed.exists;
  byId("dropsAddRule").disabled = ed.busy || !loaded;
  byId("dropsPublish").disabled = ed.busy || !ed.plan?.plan_token;
}

function dropPlan() {
  ed.plan = null;
  setHTML(byId("dropsPlan"), html``);
}

function paintPlan(plan, label) {
  ed.plan = plan;
  const gates = plan?.gates && typeof plan.gates === "object" && !Array.isArray(plan.gates) ? Object.entries(plan.gates) : [];
  const side = (table) =>
    table && typeof table === "object" && Array.isArray(table.rules)
      ? `${table.npc_name_snapshot ?? ""} · ${table.rules.length} rule(s) · rolls ${table.weighted_roll_max ?? ""}`
      : table && typeof table === "object" ? JSON.stringify(table) : "none";
  setHTML(
    byId("dropsPlan"),
    html`<p class="drops-plan-title">${label}: ${plan?.summary ?? ""}</p>
      <dl class="staff-detail"><dt>Live revision</dt><dd>${plan?.live_revision ?? ""}</dd><dt>Before</dt><dd>${side(plan?.before)}</dd><dt>After</dt><dd>${side(plan?.after)}</dd></dl>
      <ul class="staff-deploy-gates">${gates.map(
        ([name, passed]) => html`<li class="staff-gate ${passed === true ? "passed" : "failed"}" data-gate="${name}"><span aria-hidden="true">${passed === true ? "✓" : "✗"}</span> ${name}<span class="sr-only">${passed === true ? " passed" : " failed"}</span></li>`,
      )}</ul>`,
  );
}

function paintRules() {
  const table = currentTable();
  setHTML(
    byId("dropsRules"),
    html`${ed.rules.map((rule, i) => {
      const shown = table.rules[i];
      return html`<tr data-key="${rule.key}">
        <td><input class="input drops-num" data-field="item_id" value="${rule.item_id}" inputmode="numeric" aria-label="Item id, rule ${i + 1}" /></td>
        <td class="drops-item-name" data-name>${shown.item_name || "—"}</td>
        <td><input class="input drops-num" data-field="min" value="${rule.min}" inputmode="numeric" aria-label="Least amount, rule ${i + 1}" /></td>
        <td><input class="input drops-num" data-field="max" value="${rule.max}" inputmode="numeric" aria-label="Most amount, rule ${i + 1}" /></td>
        <td><input class="input drops-num" data-field="weight" value="${rule.weight}" inputmode="numeric" aria-label="Weight, rule ${i + 1}" /></td>
        <td class="drops-chance" data-chance>${chanceText(shown.effective_chance)}</td>
        <td><button type="button" class="button button-ghost" data-op="remove" aria-label="Remove rule ${i + 1}">✕</button></td>
      </tr>`;
    })}`,
  );
  byId("dropsRuleCount").textContent = `(${ed.rules.length})`;
}

// Item names come from the stores' item definitions, which only accounts
// holding the shop permission may read; the drop permission alone reads none.
const SHOP_PERMISSION = "game.shop.manage-stock";
const NAMES_NEED_SHOP = "Item names need the Stores permission (game.shop.manage-stock), which this account does not hold; the rules show item ids.";

const mayReadItemNames = () => window.halvoUserHasPermission?.(SHOP_PERMISSION) === true;

/** Names the service sent with a table's rules, kept for their item ids. */
function keepSentNames(rules) {
  for (const rule of Array.isArray(rules) ? rules : []) {
    const id = Number(rule?.item_id);
    if (Number.isSafeInteger(id) && typeof rule?.item_name === "string" && rule.item_name !== "") ed.names.set(id, rule.item_name);
  }
}

/**
 * Looks up the names of items not yet known. Without the shop permission
 * nothing is asked (every answer would be the same refusal): the ids stand
 * and one note says why. Other failures are shown once under the rules,
 * each text with the ids it came for.
 */
async function lookUpNames(ids) {
  const missing = [...new Set(ids)].filter((id) => Number.isSafeInteger(id) && id >= 0 && !ed.names.has(id));
  const failures = new Map();
  if (!mayReadItemNames()) {
    const onScreen = ed.rules.map((rule) => wholeNumber(rule.item_id)).filter((id) => id !== null && !ed.names.has(id));
    byId("dropsNames").textContent = missing.length || onScreen.length ? NAMES_NEED_SHOP : "";
    return;
  }
  await Promise.all(
    missing.map(async (id) => {
      try {
        const item = await backend().StoresItemDefinition(id);
        ed.names.set(id, String(item?.name ?? ""));
      } catch (error) {
        const text = errorText(error);
        failures.set(text, [...(failures.get(text) ?? []), id]);
      }
    }),
  );
  byId("dropsNames").textContent = failures.size
    ? `Item names not found — ${[...failures].map(([text, failed]) => `${failed.sort((a, b) => a - b).join(", ")}: ${text}`).join("; ")}`
    : "";
  if (!ed.base) return;
  const table = currentTable();
  ed.rules.forEach((rule, i) => {
    const cell = byId("dropsRules").querySelector(`tr[data-key="${rule.key}"] [data-name]`);
    if (cell) cell.textContent = table.rules[i].item_name || "—";
  });
}

function applyTable(table, revision, exists) {
  ed.base = table;
  ed.revision = String(revision ?? "");
  ed.exists = exists;
  ed.generation++;
  keepSentNames(table.rules);
  ed.rules = (Array.isArray(table.rules) ? table.rules : []).map(ruleTexts);
  dropPlan();
  byId("dropsAtRevision").classList.add("hide");
  byId("dropsTitle").textContent = `${table.npc_name_snapshot || "Drop table"} · owner ${table.owner_id}`;
  byId("dropsRevision").textContent = exists ? `Revision ${ed.revision}${table.owner_type ? ` · ${table.owner_type}` : ""}` : "New table: not published yet";
  byId("dropsName").value = table.npc_name_snapshot ?? "";
  byId("dropsRollMax").value = String(table.weighted_roll_max ?? "");
  paintRules();
  byId("dropsDetail").dataset.state = "ready";
  paint();
  lookUpNames(ed.rules.map((rule) => wholeNumber(rule.item_id)));
  loadHistory();
}

function askDiscard(text) {
  byId("dropsGuardText").textContent = text;
  byId("dropsGuard").classList.remove("hide");
  byId("dropsGuard").querySelector('[data-guard="keep"]').focus();
  return new Promise((resolve) => (ed.guard = resolve));
}

async function mayLeave(ownerId) {
  if (ed.guard) return false;
  if (!isDirty() || ownerId === ed.base?.owner_id) return true;
  return askDiscard(`You have unsaved changes to the drop table of owner ${ed.base.owner_id}.`);
}

async function openTable(entry) {
  if (ed.busy || !(await mayLeave(entry.owner_id))) return false;
  const generation = ++ed.generation;
  setStatus("Loading…");
  try {
    const reply = await backend().NpcDropGet(entry.owner_id, "");
    if (generation !== ed.generation) return false;
    applyTable(reply.table, reply.revision, true);
    setStatus("");
  } catch (error) {
    if (generation === ed.generation) setStatus(errorText(error), true);
  }
  return true;
}

async function createTable() {
  const owner = wholeNumber(byId("dropsNewOwner").value);
  if (owner === null) return setStatus("Owner id must be a whole number.", true);
  if (ed.busy || !(await mayLeave(owner))) return;
  await run("Checking the owner's revision…", async () => {
    const history = await backend().NpcDropHistory(owner, false, 1);
    // The revision a new table starts from is the newest one that reached this owner.
    applyTable(newTable(owner, byId("dropsNewName").value.trim()), history?.entries?.[0]?.new_revision ?? "", false);
    setStatus("New table: add rules, then preview it.");
  });
}

const run = (label, work) => runOneAction(ed, { paint, setStatus }, label, work);

function preview(operation) {
  if (!ed.base) return;
  const table = operation === "delete" ? deletionTable(ed.base.owner_id) : previewTable(currentTable());
  return run(operation === "delete" ? "Previewing the removal…" : "Previewing the change…", async () => {
    dropPlan();
    const plan = await backend().NpcDropPreview(operation, table, ed.revision);
    paintPlan(plan, operation === "delete" ? "Removal" : "Change");
    setStatus(plan?.plan_token ? "Plan verified. Publish applies exactly this plan." : "The service gave no plan to publish.", !plan?.plan_token);
  });
}

function rollback(sourceRevision, all) {
  const owner = ed.base?.owner_id ?? 0;
  if (!all && !ed.base) return;
  return run("Previewing the rollback…", async () => {
    dropPlan();
    const expected = all ? String(ed.history?.live_revision ?? "") : ed.revision;
    const plan = await backend().NpcDropRollbackPreview(expected, sourceRevision, owner, all);
    paintPlan(plan, all ? "Rollback of every table" : "Rollback");
    setStatus(plan?.plan_token ? "Rollback verified. Publish applies exactly this plan." : "The service gave no plan to publish.", !plan?.plan_token);
  });
}

function publish() {
  const plan = ed.plan;
  if (!plan?.plan_token) return;
  return run("Publishing…", async () => {
    ed.plan = null;
    const outcome = dropPublishOutcome(await backend().NpcDropPublish(plan.plan_token, true));
    if (outcome.ok && ed.base) {
      try {
        const reply = await backend().NpcDropGet(ed.base.owner_id, "");
        applyTable(reply.table, reply.revision, true);
      } catch {
        // The table was removed: nothing is left to show.
        ed.base = null;
        byId("dropsDetail").dataset.state = "empty";
      }
    }
    setHTML(byId("dropsPlan"), html``);
    setStatus(outcome.text, !outcome.ok);
    list.reload();
    loadHistory();
  });
}

async function loadHistory() {
  const all = byId("dropsHistoryAll").checked;
  const owner = ed.base?.owner_id ?? 0;
  if (!all && !ed.base) return setHTML(byId("dropsHistory"), html``);
  const generation = ed.generation;
  byId("dropsHistoryStatus").textContent = "Loading…";
  try {
    const reply = await backend().NpcDropHistory(owner, all, 50);
    if (generation !== ed.generation || all !== byId("dropsHistoryAll").checked) return;
    ed.history = reply;
    const entries = Array.isArray(reply?.entries) ? reply.entries : [];
    byId("dropsHistoryStatus").textContent = entries.length ? "" : "No history.";
    setHTML(
      byId("dropsHistory"),
      html`${entries.map((entry) => {
        const line = historyLine(entry);
        return html`<li class="drops-history-entry" data-revision="${line.revision}">
          <div class="drops-history-text"><span class="drops-history-summary">${line.summary}</span>
          <span class="hint">${line.who} · ${line.when} · ${line.receipt} · ${line.revision}</span></div>
          <span class="drops-history-actions">
            <button type="button" class="button button-ghost" data-show="${line.revision}" ${ed.base ? html`` : html`disabled`}>View</button>
            <button type="button" class="button" data-rollback="${line.revision}">Preview rollback</button>
          </span>
        </li>`;
      })}`,
    );
  } catch (error) {
    if (generation === ed.generation) byId("dropsHistoryStatus").textContent = errorText(error);
  }
}

/** Shows the table on screen as it was at `revision`, read-only, under the history. */
async function showAtRevision(revision) {
  if (!ed.base) return;
  const owner = ed.base.owner_id;
  const generation = ed.generation;
  const box = byId("dropsAtRevision");
  box.classList.remove("hide");
  setHTML(box, html`<p class="hint" role="status">Loading revision ${revision}…</p>`);
  try {
    const reply = await backend().NpcDropGet(owner, revision);
    if (generation !== ed.generation) return;
    const table = reply?.table ?? {};
    keepSentNames(table.rules);
    await lookUpNames((table.rules ?? []).map((rule) => Number(rule?.item_id)));
    if (generation !== ed.generation) return;
    const rules = displayRules(table, ed.names);
    setHTML(
      box,
      html`<p class="drops-plan-title">At revision ${reply?.revision ?? revision}: ${table.npc_name_snapshot ?? ""} · rolls ${table.weighted_roll_max ?? ""}</p>
        <table class="drops-rules drops-rules-readonly"><thead><tr><th scope="col">Item</th><th scope="col">Amount</th><th scope="col">Chance</th></tr></thead>
        <tbody>${rules.map(
          (rule) => html`<tr><td>${rule.item_id} ${rule.item_name}</td><td>${rule.min === rule.max ? rule.min : `${rule.min}–${rule.max}`}</td><td>${chanceText(rule.effective_chance)}</td></tr>`,
        )}</tbody></table>`,
    );
  } catch (error) {
    if (generation === ed.generation) setHTML(box, html`<p class="error-line">${errorText(error)}</p>`);
  }
}

export function mountNpcDrops() {
  list = createStaffList(byId("dropsList"), {
    label: "Drop tables",
    placeholder: "Search by name or owner id",
    fetchPage: async (search, page) => {
      const reply = await backend().NpcDropList(search, page, DROPS_PER_PAGE, ownerType(byId("dropsType").value));
      return { ...reply, items: (Array.isArray(reply?.items) ? reply.items : []).map((entry) => ({ ...entry, id: entry.owner_id })) };
    },
    row: (entry) =>
      html`<span class="staff-row-id">${entry.owner_id}</span><span class="staff-row-name">${entry.npc_name_snapshot || "—"}</span><span class="drops-row-count" title="Rules">${entry.rule_count ?? ""}</span>`,
    select: openTable,
  });
  byId("dropsType").addEventListener("change", () => list.load());
  byId("dropsGuard").addEventListener("click", (event) => {
    const choice = event.target.closest("[data-guard]")?.dataset.guard;
    if (!choice || !ed.guard) return;
    byId("dropsGuard").classList.add("hide");
    const resolve = ed.guard;
    ed.guard = null;
    resolve(choice === "discard");
  });
  const edited = () => {
    if (ed.plan) dropPlan(), setStatus("");
    paint();
  };
  byId("dropsSettings").addEventListener("input", edited);
  byId("dropsRules").addEventListener("input", (event) => {
    const input = event.target.closest("input[data-field]");
    const tr = event.target.closest("tr[data-key]");
    const rule = ed.rules.find((r) => String(r.key) === tr?.dataset.key);
    if (!input || !rule) return;
    rule[input.dataset.field] = input.value;
    if (input.dataset.field === "item_id") {
      const id = wholeNumber(input.value);
      tr.querySelector("[data-name]").textContent = ed.names.get(id) || "—";
      clearTimeout(rule.timer);
      rule.timer = setTimeout(() => lookUpNames([id]), 300);
    }
    edited();
  });
  byId("dropsRules").addEventListener("click", (event) => {
    const tr = event.target.closest("tr[data-key]");
    if (!event.target.closest('[data-op="remove"]') || !tr || ed.busy) return;
    ed.rules = ed.rules.filter((rule) => String(rule.key) !== tr.dataset.key);
    paintRules();
    edited();
    (byId("dropsRules").querySelector('[data-op="remove"]') ?? byId("dropsAddRule")).focus();
  });
  byId("dropsAddRule").addEventListener("click", () => {
    if (!ed.base || ed.busy) return;
    ed.rules.push(ruleTexts({ item_id: "", min: 1, max: 1, weight: 1 }));
    paintRules();
    edited();
    byId("dropsRules").querySelector("tr:last-child input")?.focus();
  });
  byId("dropsNewTable").addEventListener("click", createTable);
  byId("dropsPreview").addEventListener("click", () => preview("upsert"));
  byId("dropsPreviewDelete").addEventListener("click", () => preview("delete"));
  byId("dropsPublish").addEventListener("click", publish);
  byId("dropsHistoryAll").addEventListener("change", loadHistory);
  byId("dropsHistory").addEventListener("click", (event) => {
    const revision = event.target.closest("[data-rollback]")?.dataset.rollback;
    if (revision) rollback(revision, byId("dropsHistoryAll").checked);
    const shown = event.target.closest("[data-show]")?.dataset.show;
    if (shown) showAtRevision(shown);
  });
}

export function loadNpcDrops() {
  return list?.load();
}
