// The support view: a new ticket with an optional diagnostic report and
// screenshots, and one ticket's conversation with replies and close/reopen.
// The ticket list, the records and the sidebar's badge are in
// support_tickets.js.
//
// Retries never duplicate work: a new ticket keeps its report's request id
// until it is created and then its ticket reference, so a failed screenshot
// upload is finished without a second ticket; replies and screenshots keep
// their own request ids until they are accepted.
import { byId, html, setHTML, setText, show } from "../shell/dom.js";
import { backend, state } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";
import {
  isClosed,
  newDraft,
  refreshTickets,
  renderList,
  setViewReset,
  stampText,
  startSupportBadge,
  statusClass,
  statusLabel,
  ui,
  updateBadge,
} from "./support_tickets.js";

const SUBJECT_MAX = 160;
const NOTE_MAX = 2000;
const REPLY_MAX = 8000;
const MAX_SCREENSHOTS = 5;
const MAX_SCREENSHOT_BYTES = 10485760;
const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/webp"]);

/** A fresh random UUID for a request id. */
function randomUUID() {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function formatBytes(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return "";
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(0)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

/** Runs on every show of the view. */
export function loadSupport() {
  wire();
  startSupportBadge();
  refreshTickets();
  if (ui.mode === "ticket" && ui.reference) openTicket(ui.reference, { keepScroll: true });
}

// --- Panes --------------------------------------------------------------

function showPane(mode) {
  ui.mode = mode;
  show(byId("supportForm"), mode === "new");
  show(byId("supportThread"), mode === "ticket");
  renderList();
}

// --- Screenshots ----------------------------------------------------------

function readAsDataURL(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(`Could not read ${file.name}.`));
    reader.readAsDataURL(file);
  });
}

async function base64Of(file) {
  const url = await readAsDataURL(file);
  return url.slice(url.indexOf(",") + 1);
}

function imageType(file) {
  if (IMAGE_TYPES.has(file.type)) return file.type;
  const ext = /\.([a-z]+)$/i.exec(file.name)?.[1]?.toLowerCase();
  return { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp" }[ext] ?? "";
}

/** Adds chosen files to `shots`; returns the first refusal, or "". */
async function addShots(shots, files, limit) {
  let refusal = "";
  for (const file of files) {
    if (shots.length >= limit) {
      refusal = `Attach at most ${limit === 1 ? "one screenshot" : "five screenshots"}.`;
      break;
    }
    if (!imageType(file)) {
      refusal = `${file.name} is not a PNG, JPEG or WebP image.`;
      continue;
    }
    if (file.size > MAX_SCREENSHOT_BYTES) {
      refusal = `${file.name} is larger than 10 MB.`;
      continue;
    }
    let preview = "";
    try {
      preview = await readAsDataURL(file);
    } catch {
      // No thumbnail; the upload reads the file again.
    }
    shots.push({ file, requestId: randomUUID(), done: false, preview });
  }
  return refusal;
}

function renderShots(listId, shots, locked) {
  const list = byId(listId);
  if (!list) return;
  setHTML(
    list,
    html`${shots.map(
      (shot, index) => html`<li class="support-shot${shot.done ? " done" : ""}">
        ${/^data:image\/(png|jpeg|webp);/.test(shot.preview) ? html`<img src="${shot.preview}" alt="">` : html`<span class="support-shot-blank"></span>`}
        <span class="support-shot-name">${shot.file.name}</span>
        <span class="hint">${shot.done ? "Uploaded" : formatBytes(shot.file.size)}</span>
        ${locked || shot.done ? "" : html`<button type="button" class="button button-ghost support-shot-remove" data-remove-shot="${index}" aria-label="Remove ${shot.file.name}">Remove</button>`}
      </li>`,
    )}`,
  );
}

// --- New ticket -------------------------------------------------------------

function formError(text) {
  const line = byId("supportFormError");
  if (!line) return;
  line.textContent = text;
  show(line, Boolean(text));
}

function formStatus(text) {
  setText("supportFormStatus", text);
}

function updateCounts() {
  const count = (id, fieldId, max) => {
    const length = byId(fieldId)?.value.length ?? 0;
    setText(id, length > max * 0.8 ? `${length}/${max}` : "");
  };
  count("supportSubjectCount", "supportSubject", SUBJECT_MAX);
  count("supportMessageCount", "supportMessage", NOTE_MAX);
  count("supportReplyCount", "supportReply", REPLY_MAX);
}

function lockForm() {
  const created = Boolean(ui.draft.ticketId);
  for (const id of ["supportCategory", "supportSubject", "supportMessage", "supportIncludeDiagnostics", "supportReport"]) {
    const field = byId(id);
    if (field) field.disabled = ui.busy || created;
  }
  for (const id of ["supportPreview", "supportAddShots", "supportSubmit"]) {
    const button = byId(id);
    if (button) button.disabled = ui.busy || (created && id !== "supportSubmit");
  }
  const submit = byId("supportSubmit");
  if (submit) {
    submit.textContent = created ? "Finish uploads" : "Create ticket";
    submit.toggleAttribute("aria-busy", ui.busy);
  }
  show(byId("supportDiscard"), created && !ui.busy);
  renderShots("supportShots", ui.draft.shots, ui.busy || created);
}

function resetForm() {
  const form = byId("supportForm");
  form?.reset();
  setText("supportReport", "");
  const report = byId("supportReport");
  if (report) report.value = "";
  show(byId("supportPreviewBox"), false);
  show(byId("supportDiagnostics"), true);
  formError("");
  formStatus("");
  ui.draft = newDraft();
  lockForm();
  updateCounts();
}

async function previewReport() {
  const app = backend();
  if (!app || ui.busy) return false;
  ui.busy = true;
  lockForm();
  formError("");
  formStatus("Collecting diagnostics… this takes a few seconds.");
  try {
    const report = await app.PreviewSupportReport();
    const field = byId("supportReport");
    if (field) field.value = JSON.stringify(report ?? {}, null, 2);
    ui.draft.requestId = typeof report?.request_id === "string" ? report.request_id : "";
    show(byId("supportPreviewBox"), true);
    formStatus("Review the report below. It is sent with your ticket.");
    return true;
  } catch (error) {
    formError(errorText(error) || "Could not collect diagnostics.");
    formStatus("");
    return false;
  } finally {
    ui.busy = false;
    lockForm();
  }
}

function reviewedReport() {
  const text = byId("supportReport")?.value.trim() ?? "";
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error("The diagnostic report is not valid JSON. Fix it or collect it again.");
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) {
    throw new Error("The diagnostic report must be a JSON object. Collect it again.");
  }
  return value;
}

async function uploadShots(app, reference, shots, progress) {
  const pending = shots.filter((shot) => !shot.done);
  let n = 0;
  for (const shot of pending) {
    n += 1;
    progress(`Uploading screenshot ${n} of ${pending.length}…`);
    await app.UploadSupportScreenshot(reference, await base64Of(shot.file), shot.requestId);
    shot.done = true;
  }
}

async function submitTicket(event) {
  event.preventDefault();
  const app = backend();
  if (!app || ui.busy) return;
  formError("");
  const subject = byId("supportSubject")?.value.trim() ?? "";
  const note = byId("supportMessage")?.value.trim() ?? "";
  const category = byId("supportCategory")?.value || "technical";
  const include = Boolean(byId("supportIncludeDiagnostics")?.checked);
  if (!ui.draft.ticketId) {
    if (!subject) {
      formError("Enter a subject.");
      byId("supportSubject")?.focus();
      return;
    }
    if (!note) {
      formError("Describe the problem in the message.");
      byId("supportMessage")?.focus();
      return;
    }
    if (include && byId("supportPreviewBox")?.classList.contains("hide") && !(await previewReport())) return;
  }

  ui.busy = true;
  lockForm();
  try {
    if (!ui.draft.ticketId) {
      const base = include ? reviewedReport() : {};
      if (!ui.draft.requestId) ui.draft.requestId = randomUUID();
      const report = {
        ...base,
        request_id: ui.draft.requestId,
        subject: subject.slice(0, SUBJECT_MAX),
        category,
        note: note.slice(0, NOTE_MAX),
      };
      formStatus("Creating your ticket…");
      const reference = await app.SubmitSupportReport(report);
      if (!reference) throw new Error("The ticket was sent, but the service did not name it. Refresh the list.");
      ui.draft.ticketId = reference;
      lockForm();
    }
    await uploadShots(app, ui.draft.ticketId, ui.draft.shots, (text) => {
      formStatus(text);
      renderShots("supportShots", ui.draft.shots, true);
    });
    const reference = ui.draft.ticketId;
    ui.busy = false;
    resetForm();
    await refreshTickets();
    await openTicket(reference);
    setText("supportReplyStatus", `Ticket ${reference} created.`);
  } catch (error) {
    formStatus("");
    const text = errorText(error) || "Could not create the ticket.";
    formError(
      ui.draft.ticketId
        ? `${text} Ticket ${ui.draft.ticketId} was created; select “Finish uploads” to send the remaining screenshots.`
        : text,
    );
  } finally {
    ui.busy = false;
    lockForm();
  }
}

function discardDraft() {
  const reference = ui.draft.ticketId;
  resetForm();
  if (reference) {
    refreshTickets();
    openTicket(reference);
  }
}

// --- One ticket -----------------------------------------------------------

function threadError(text) {
  const line = byId("supportThreadError");
  if (!line) return;
  line.textContent = text;
  show(line, Boolean(text));
}

function isMine(message) {
  const name = state.user?.name;
  return Boolean(name) && message.author_name === name;
}

function renderTicket(ticket, { keepScroll = false } = {}) {
  const messagesList = byId("supportMessages");
  const previousScroll = messagesList?.scrollTop ?? 0;
  const status = String(ticket.status ?? "open");
  setText("supportThreadSubject", ticket.subject || "(no subject)");
  const category = ticket.category ? ` · ${statusLabel(ticket.category)}` : "";
  setText("supportThreadMeta", `${ticket.reference ?? ui.reference}${category}`);
  const pill = byId("supportThreadStatus");
  if (pill) {
    pill.className = statusClass(status);
    pill.textContent = statusLabel(status);
  }
  const toggle = byId("supportThreadToggle");
  if (toggle) {
    toggle.textContent = status === "closed" ? "Reopen ticket" : "Close ticket";
    show(toggle, status !== "merged");
  }

  const notice = byId("supportThreadNotice");
  if (notice) {
    const discord = typeof ticket.discord_url === "string" && /^https:\/\//i.test(ticket.discord_url) ? ticket.discord_url : "";
    if (status === "merged") setHTML(notice, html`This ticket was merged into another one. Follow the conversation there.`);
    else if (status === "closed") setHTML(notice, html`This ticket is closed. Reopen it to reply.`);
    else if (discord) setHTML(notice, html`Staff also follow this ticket on Discord. <button type="button" class="button-link" data-href="${discord}">Open in Discord</button>`);
    else setHTML(notice, html``);
    show(notice, status === "merged" || status === "closed" || Boolean(discord));
  }

  const messages = (Array.isArray(ticket.messages) ? ticket.messages : []).filter((m) => m && !m.internal);
  if (messagesList) {
    setHTML(
      messagesList,
      messages.length
        ? html`${messages.map((message) => {
            const mine = isMine(message);
            const deleted = Boolean(message.deleted_at);
            return html`<li class="support-message ${mine ? "mine" : "staff"}">
              <div class="support-message-head">
                <span class="support-author">${message.author_name || (mine ? "You" : "Halvo Support")}</span>
                ${mine ? "" : html`<span class="support-staff-tag">Staff</span>`}
                <time datetime="${message.created_at ?? ""}">${stampText(message.created_at)}</time>
                ${message.edited_at && !deleted ? html`<span class="support-edited">edited</span>` : ""}
              </div>
              <div class="support-message-body${deleted ? " deleted" : ""}">${deleted ? "This message was deleted." : String(message.body ?? "")}</div>
            </li>`;
          })}`
        : html`<li class="empty-state">No messages yet.</li>`,
    );
    messagesList.scrollTop = keepScroll ? previousScroll : messagesList.scrollHeight;
  }

  const attachments = Array.isArray(ticket.attachments) ? ticket.attachments : [];
  const attachmentList = byId("supportAttachments");
  if (attachmentList) {
    setHTML(
      attachmentList,
      html`${attachments.map(
        (a) => html`<li class="support-attachment${a.expired_at ? " expired" : ""}">
          <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2.5" y="3.5" width="11" height="9" rx="1.5" /><path d="M4.5 10.5l2.5-3 2 2 1.5-1.5 1.5 2.5" /></svg>
          <span class="support-attachment-name">${a.name || "screenshot"}</span>
          <span class="hint">${a.expired_at ? "expired" : formatBytes(a.bytes)}</span>
        </li>`,
      )}`,
    );
    show(attachmentList, attachments.length > 0);
  }

  const closed = isClosed(status);
  for (const id of ["supportReply", "supportReplySend", "supportReplyAddShot"]) {
    const element = byId(id);
    if (element) element.disabled = closed || ui.busy;
  }
  const reply = byId("supportReply");
  if (reply) reply.placeholder = closed ? "This ticket is closed." : "Write a reply…";
}

async function openTicket(reference, { keepScroll = false } = {}) {
  const app = backend();
  if (!app || !reference) return;
  const switching = reference !== ui.reference;
  ui.reference = reference;
  if (switching) {
    ui.ticket = null;
    ui.replyShots = [];
    ui.reply = { requestId: "", body: "" };
    const reply = byId("supportReply");
    if (reply) reply.value = "";
    renderShots("supportReplyShots", ui.replyShots, false);
    setText("supportReplyStatus", "");
    threadError("");
    setText("supportThreadSubject", ui.tickets.find((t) => t.reference === reference)?.subject ?? reference);
    setText("supportThreadMeta", reference);
    setHTML(byId("supportMessages"), html`<li class="support-message-skeleton skeleton" aria-hidden="true"></li><li class="support-message-skeleton skeleton mine" aria-hidden="true"></li>`);
  }
  showPane("ticket");
  const thread = byId("supportThread");
  thread?.setAttribute("aria-busy", "true");
  const seq = ++ui.ticketSeq;
  try {
    const ticket = await app.GetSupportTicket(reference);
    if (seq !== ui.ticketSeq) return;
    ui.ticket = ticket ?? {};
    renderTicket(ui.ticket, { keepScroll: keepScroll && !switching });
    threadError("");
    // Reading the ticket marks its replies as read.
    const listed = ui.tickets.find((t) => t.reference === reference);
    if (listed) {
      listed.unread = 0;
      if (ticket?.status) listed.status = ticket.status;
      renderList();
      updateBadge();
    }
  } catch (error) {
    if (seq !== ui.ticketSeq) return;
    threadError(errorText(error) || "Could not open the ticket.");
  } finally {
    if (seq === ui.ticketSeq) thread?.setAttribute("aria-busy", "false");
  }
}

async function sendReply(event) {
  event.preventDefault();
  const app = backend();
  if (!app || ui.busy || !ui.reference) return;
  const field = byId("supportReply");
  const body = field?.value ?? "";
  const hasText = body.trim() !== "";
  const pendingShots = ui.replyShots.filter((shot) => !shot.done);
  if (!hasText && pendingShots.length === 0) {
    threadError("Write a reply or attach a screenshot first.");
    field?.focus();
    return;
  }
  threadError("");
  // The same text keeps its request id, so a retry after a lost answer is
  // recognised by the service instead of posted twice.
  if (hasText && (ui.reply.body !== body || !ui.reply.requestId)) ui.reply = { requestId: randomUUID(), body };
  ui.busy = true;
  const sendButton = byId("supportReplySend");
  if (sendButton) {
    sendButton.disabled = true;
    sendButton.setAttribute("aria-busy", "true");
  }
  const reference = ui.reference;
  try {
    if (hasText) {
      setText("supportReplyStatus", "Sending…");
      await app.ReplySupportTicket(reference, body.slice(0, REPLY_MAX), ui.reply.requestId);
      ui.reply = { requestId: "", body: "" };
      if (field && ui.reference === reference) field.value = "";
    }
    await uploadShots(app, reference, ui.replyShots, (text) => setText("supportReplyStatus", text));
    ui.replyShots = [];
    renderShots("supportReplyShots", ui.replyShots, false);
    setText("supportReplyStatus", "Sent.");
    updateCounts();
    await openTicket(reference);
    refreshTickets({ quiet: true });
  } catch (error) {
    setText("supportReplyStatus", "");
    threadError(errorText(error) || "Could not send the reply.");
    renderShots("supportReplyShots", ui.replyShots, false);
  } finally {
    ui.busy = false;
    sendButton?.removeAttribute("aria-busy");
    if (ui.ticket) renderTicket(ui.ticket, { keepScroll: true });
  }
}

async function toggleClosed() {
  const app = backend();
  if (!app || ui.busy || !ui.ticket) return;
  const closing = ui.ticket.status !== "closed";
  const button = byId("supportThreadToggle");
  ui.busy = true;
  if (button) button.disabled = true;
  threadError("");
  setText("supportReplyStatus", closing ? "Closing the ticket…" : "Reopening the ticket…");
  try {
    await app.SetSupportTicketClosed(ui.reference, closing);
    setText("supportReplyStatus", closing ? "Ticket closed." : "Ticket reopened.");
    ui.busy = false;
    await openTicket(ui.reference, { keepScroll: true });
    refreshTickets({ quiet: true });
  } catch (error) {
    setText("supportReplyStatus", "");
    threadError(errorText(error) || "Could not change the ticket.");
  } finally {
    ui.busy = false;
    if (button) button.disabled = false;
  }
}

// --- Smart punctuation -------------------------------------------------------

// The appearance module owns the setting and the typing helper; another
// part of the page may not have them yet, so their absence is tolerated.
async function attachPunctuation() {
  try {
    const [punctuation, appearance] = await Promise.all([
      import("../logic/smart_punctuation.js"),
      import("./appearance.js"),
    ]);
    const { attachSmartPunctuation } = punctuation;
    const { smartPunctuationEnabled } = appearance;
    if (typeof attachSmartPunctuation !== "function") return;
    const enabled = () => (typeof smartPunctuationEnabled === "function" ? Boolean(smartPunctuationEnabled()) : false);
    for (const field of document.querySelectorAll(".view-support [data-smart-punctuation]")) {
      attachSmartPunctuation(field, enabled);
    }
  } catch {
    // Plain typing.
  }
}

// --- Wiring ----------------------------------------------------------------

function wire() {
  if (ui.wired) return;
  ui.wired = true;
  // A new user (or none) starts from an empty form on the new-ticket pane.
  setViewReset(() => {
    resetForm();
    showPane("new");
    const list = byId("supportTickets");
    if (list) list.setAttribute("aria-busy", "true");
  });
  byId("supportTickets")?.addEventListener("click", (event) => {
    const button = event.target.closest("[data-ticket]");
    if (button) openTicket(button.dataset.ticket);
  });
  byId("supportNew")?.addEventListener("click", () => {
    ui.reference = "";
    showPane("new");
    byId("supportSubject")?.focus();
  });
  byId("supportRefresh")?.addEventListener("click", () => {
    refreshTickets();
    if (ui.mode === "ticket" && ui.reference) openTicket(ui.reference, { keepScroll: true });
  });

  byId("supportForm")?.addEventListener("submit", submitTicket);
  byId("supportDiscard")?.addEventListener("click", discardDraft);
  byId("supportPreview")?.addEventListener("click", () => previewReport());
  byId("supportIncludeDiagnostics")?.addEventListener("change", (event) => {
    show(byId("supportDiagnostics"), event.target.checked);
  });
  byId("supportAddShots")?.addEventListener("click", () => byId("supportFiles")?.click());
  byId("supportFiles")?.addEventListener("change", async (event) => {
    const input = event.target;
    const refusal = await addShots(ui.draft.shots, [...(input.files ?? [])], MAX_SCREENSHOTS);
    input.value = "";
    formError(refusal);
    lockForm();
  });
  byId("supportShots")?.addEventListener("click", (event) => {
    const button = event.target.closest("[data-remove-shot]");
    if (!button || ui.busy) return;
    ui.draft.shots.splice(Number(button.dataset.removeShot), 1);
    lockForm();
  });

  byId("supportReplyForm")?.addEventListener("submit", sendReply);
  byId("supportReply")?.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      byId("supportReplyForm")?.requestSubmit();
    }
  });
  byId("supportThreadToggle")?.addEventListener("click", toggleClosed);
  byId("supportReplyAddShot")?.addEventListener("click", () => byId("supportReplyFiles")?.click());
  byId("supportReplyFiles")?.addEventListener("change", async (event) => {
    const input = event.target;
    const refusal = await addShots(ui.replyShots, [...(input.files ?? [])], MAX_SCREENSHOTS);
    input.value = "";
    threadError(refusal);
    renderShots("supportReplyShots", ui.replyShots, false);
  });
  byId("supportReplyShots")?.addEventListener("click", (event) => {
    const button = event.target.closest("[data-remove-shot]");
    if (!button || ui.busy) return;
    ui.replyShots.splice(Number(button.dataset.removeShot), 1);
    renderShots("supportReplyShots", ui.replyShots, false);
  });

  for (const id of ["supportSubject", "supportMessage", "supportReply"]) {
    byId(id)?.addEventListener("input", updateCounts);
  }
  attachPunctuation();
  lockForm();
  updateCounts();
}
