// Deploying the record on screen into the live cache: a preview lists the
// safety gates and the planned archive, and Publish stays disabled unless
// the service called the plan safe. Objects publish by their ids; interfaces
// publish exactly the plan the preview verified (its plan token).
import { html, setHTML } from "../shell/dom.js";
import { errorText } from "../shell/runtime.js";
import { bytesText, deployVerdict, gateRows, publishOutcome } from "./staff_model.js";

export function createDeployPanel(root, { type, backend }) {
  setHTML(
    root,
    html`<div class="staff-deploy" data-state="idle">
      <div class="staff-deploy-actions">
        <button type="button" class="button staff-deploy-preview" disabled>Preview deploy</button>
        <button type="button" class="button button-primary staff-deploy-publish" disabled>Publish</button>
      </div>
      <p class="staff-deploy-status status-line" role="status" aria-live="polite"></p>
      <ul class="staff-deploy-gates" aria-label="Deploy gates"></ul>
      <dl class="staff-deploy-plan hide"></dl>
    </div>`,
  );
  const box = root.querySelector(".staff-deploy");
  const previewButton = root.querySelector(".staff-deploy-preview");
  const publishButton = root.querySelector(".staff-deploy-publish");
  const status = root.querySelector(".staff-deploy-status");
  const gates = root.querySelector(".staff-deploy-gates");
  const plan = root.querySelector(".staff-deploy-plan");
  const state = { id: null, preview: null, busy: false, generation: 0 };

  function setStatus(text, failed = false) {
    status.textContent = text;
    status.classList.toggle("error-line", failed);
  }
  function paintButtons() {
    previewButton.disabled = state.busy || state.id === null;
    publishButton.disabled = state.busy || !deployVerdict(state.preview, type).canPublish;
  }
  function clear() {
    state.preview = null;
    setHTML(gates, html``);
    plan.classList.add("hide");
    box.dataset.state = "idle";
  }

  function paintPreview(result) {
    setHTML(
      gates,
      html`${gateRows(result, type).map(
        (gate) =>
          html`<li class="staff-gate ${gate.passed ? "passed" : "failed"}" data-gate="${gate.name}"><span aria-hidden="true">${gate.passed ? "✓" : "✗"}</span> ${gate.name}<span class="sr-only">${gate.passed ? " passed" : " failed"}</span></li>`,
      )}`,
    );
    setHTML(
      plan,
      html`<dt>Live archive</dt><dd>${bytesText(result.live_archive_size)} · ${result.live_archive_sha256 ?? ""}</dd>
        <dt>Planned archive</dt><dd>${bytesText(result.planned_archive_size)} · ${result.planned_archive_sha256 ?? ""}</dd>
        <dt>Planned manifest</dt><dd>${result.planned_manifest_sha256 ?? ""}</dd>`,
    );
    plan.classList.remove("hide");
  }

  async function run(work) {
    state.busy = true;
    paintButtons();
    const generation = state.generation;
    try {
      await work(() => generation === state.generation);
    } finally {
      state.busy = false;
      paintButtons();
    }
  }

  previewButton.addEventListener("click", () =>
    run(async (current) => {
      clear();
      box.dataset.state = "previewing";
      setStatus("Building the deploy preview…");
      try {
        const result = await backend().CacheDeployPreview(type, [state.id]);
        if (!current()) return;
        state.preview = result;
        paintPreview(result);
        const verdict = deployVerdict(result, type);
        box.dataset.state = verdict.canPublish ? "safe" : "blocked";
        setStatus(verdict.message, !verdict.canPublish && result?.pending_edits !== 0);
      } catch (error) {
        if (!current()) return;
        box.dataset.state = "failed";
        setStatus(errorText(error), true);
      }
    }),
  );

  publishButton.addEventListener("click", () =>
    run(async (current) => {
      const preview = state.preview;
      if (!deployVerdict(preview, type).canPublish) return;
      setStatus("Publishing…");
      try {
        const result =
          type === "interface"
            ? await backend().CacheDeployPublishPlan(type, [state.id], preview.plan_token)
            : await backend().CacheDeployPublish(type, [state.id]);
        if (!current()) return;
        const outcome = publishOutcome(result);
        state.preview = null;
        box.dataset.state = outcome.ok ? "published" : "refused";
        setStatus(outcome.text, !outcome.ok);
      } catch (error) {
        if (!current()) return;
        box.dataset.state = "failed";
        setStatus(errorText(error), true);
      }
    }),
  );

  return {
    /** The record on screen changed (or was saved): a new preview is needed. */
    setId(id) {
      state.generation++;
      state.id = id;
      clear();
      setStatus("");
      paintButtons();
    },
  };
}
