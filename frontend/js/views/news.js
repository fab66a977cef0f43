// The news view: the service's published updates as cards.
import { byId, html, setHTML, setText, ymd } from "../shell/dom.js";
import { backend, forgetLoadedViews, showView } from "../shell/context.js";
import { errorText } from "../shell/runtime.js";

const SKELETON_CARDS = 4;
let articles = [];
let wired = false;

// Covers come only from the launcher's own cover route (same origin, path only).
function localCover(url) {
  return typeof url === "string" && /^\/(?!\/)/.test(url) ? url : "";
}

function webLink(url) {
  return typeof url === "string" && /^https?:\/\//i.test(url.trim()) ? url.trim() : "";
}

function tagName(tag) {
  if (tag && typeof tag === "object") return String(tag.name ?? tag.label ?? tag.slug ?? "");
  return tag == null ? "" : String(tag);
}

const placeholder = () =>
  html`<div class="news-cover-placeholder" aria-hidden="true"><svg viewBox="0 0 64 40"><circle cx="47" cy="11" r="5"/><path d="M0 40 L18 17 L29 29 L38 21 L64 40 Z"/></svg></div>`;

function card(article, index) {
  const cover = localCover(article?.cover_image_url);
  const tag = Array.isArray(article?.tags) ? tagName(article.tags[0]) : "";
  const date = article?.published_at ? ymd(article.published_at) : "";
  return html`<article class="card news-card">
    <div class="news-cover">${cover ? html`<img class="news-cover-img" src="${cover}" alt="" loading="lazy" decoding="async">` : placeholder()}</div>
    <div class="news-body">
      <div class="news-meta">
        ${tag ? html`<span class="pill${tag.trim().toLowerCase() === "patch" ? " pill-warning" : ""}">${tag}</span>` : ""}
        ${date ? html`<time class="news-date" datetime="${date}">${date}</time>` : ""}
      </div>
      <h2 class="news-title">${article?.title ?? ""}</h2>
      <p class="news-excerpt">${article?.excerpt ?? ""}</p>
      ${webLink(article?.url) ? html`<button type="button" class="button button-ghost news-more" data-news-index="${index}">Read more <span aria-hidden="true">→</span></button>` : ""}
    </div>
  </article>`;
}

function skeleton() {
  const one = html`<div class="card news-card news-skeleton" aria-hidden="true">
    <div class="news-cover skeleton"></div>
    <div class="news-body">
      <div class="skeleton news-skeleton-line" style="width: 34%"></div>
      <div class="skeleton news-skeleton-title"></div>
      <div class="skeleton news-skeleton-line"></div>
      <div class="skeleton news-skeleton-line" style="width: 72%"></div>
    </div>
  </div>`;
  return new Array(SKELETON_CARDS).fill(one);
}

function wire(list) {
  if (wired) return;
  wired = true;
  list.addEventListener("click", (event) => {
    const more = event.target.closest?.("[data-news-index]");
    if (more) {
      const url = webLink(articles[Number(more.dataset.newsIndex)]?.url);
      if (url) backend()?.OpenExternal(url).catch((error) => console.error("[news] could not open", error));
      return;
    }
    if (event.target.closest?.("#newsRetry")) {
      forgetLoadedViews("news");
      showView("news");
    }
  });
  // A cover that cannot be shown gives way to the drawn picture.
  list.addEventListener(
    "error",
    (event) => {
      const image = event.target;
      if (!(image instanceof HTMLImageElement) || !image.classList.contains("news-cover-img")) return;
      const holder = image.parentElement;
      if (holder) setHTML(holder, placeholder());
    },
    true,
  );
}

/** Loads the news list (the view's loader). */
export async function loadNews() {
  const list = byId("newsList");
  if (!list) return;
  wire(list);
  articles = [];
  setText("newsStatus", "Loading latest updates…");
  list.setAttribute("aria-busy", "true");
  list.classList.remove("news-list-message");
  setHTML(list, html`${skeleton()}`);
  const app = backend();
  let received;
  try {
    if (!app) throw new Error("launcher bridge unavailable");
    received = await app.GetNews();
  } catch (error) {
    console.error("[news] GetNews failed", errorText(error));
    setText("newsStatus", "");
    list.removeAttribute("aria-busy");
    list.classList.add("news-list-message");
    setHTML(
      list,
      html`<div class="empty-state news-message">Couldn't reach the server. <button type="button" class="button-link" id="newsRetry">Retry</button></div>`,
    );
    return;
  }
  articles = Array.isArray(received) ? received : [];
  list.removeAttribute("aria-busy");
  if (articles.length === 0) {
    setText("newsStatus", "");
    list.classList.add("news-list-message");
    setHTML(list, html`<div class="empty-state news-message">No updates published yet.</div>`);
    return;
  }
  setText("newsStatus", "Patch notes and announcements from the Halvo team.");
  setHTML(list, html`${articles.map(card)}`);
}
