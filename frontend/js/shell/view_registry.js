// The dashboard's views, one row each. Nothing of a view is in the page until
// it is first shown: then its partial (in views/), its style sheets and its
// module are fetched together, once, and the partial goes into the main area.
// A new view is a new row here and a partial; page.js does the rest.
//
//   partial   the view's markup, one <section class="view" data-view=NAME>
//   styles    style sheets the view needs beyond the page's own
//   module    the view's module, relative to this file
//   slots     further partials the view owns, by the page slot they fill
//   mount     the module's function run once, when the partial is in the page
//   load      the module's loader: runs on the first show after each sign-in,
//             or on every show with `everyShow`
//
// This module holds data only, so the node tests can check every row against
// the files it names.

function placeholder(name) {
  return Object.freeze({ partial: `${name}.html`, styles: [] });
}

// A game-data view: its partial, the staff style sheet and its module in
// staff/, mounted once and loaded once per sign-in.
function staffView(name, mount, load) {
  return Object.freeze({ partial: `${name}.html`, styles: ["css/staff.css"], module: `../staff/${name}.js`, mount, load });
}

export const VIEWS = Object.freeze({
  home: Object.freeze({ partial: "home.html", styles: ["css/home.css"], module: "../views/home.js", mount: "mountHome" }),
  news: Object.freeze({ partial: "news.html", styles: ["css/news.css"], module: "../views/news.js", load: "loadNews" }),
  account: Object.freeze({
    partial: "account.html",
    styles: ["css/account.css"],
    module: "../views/account.js",
    slots: Object.freeze({ "twofa-modal": "_twofa_modal.html" }),
    load: "loadAccount",
    everyShow: true,
  }),
  support: Object.freeze({
    partial: "support.html",
    styles: ["css/support.css"],
    module: "../views/support.js",
    load: "loadSupport",
    everyShow: true,
  }),
  music: Object.freeze({
    partial: "music.html",
    styles: ["css/music.css"],
    module: "../views/music.js",
    mount: "mountMusic",
    load: "loadMusic",
    everyShow: true,
  }),
  admin: Object.freeze({
    partial: "admin.html",
    styles: ["css/staff.css", "css/staff-server.css"],
    module: "../staff/admin.js",
    mount: "mountAdmin",
    load: "loadAdmin",
  }),
  "client-logs": Object.freeze({
    partial: "client-logs.html",
    styles: ["css/logs.css", "css/staff-server.css"],
    module: "../views/logs.js",
    load: "loadClientLogs",
  }),
  server: Object.freeze({
    partial: "server.html",
    styles: ["css/staff.css", "css/staff-server.css"],
    module: "../staff/server.js",
    mount: "mountServer",
    load: "loadServer",
  }),
  cache: staffView("cache", "mountCache", "loadCache"),
  "sprite-group": Object.freeze({ partial: "sprite-group.html", styles: ["css/staff.css"], module: "../staff/sprite_group.js", mount: "mountSpriteGroup", load: "loadSpriteGroup" }),
  model: staffView("model", "mountModel", "loadModel"),
  item: Object.freeze({ partial: "item.html", styles: ["css/staff.css", "css/staff-balance.css"], module: "../staff/item.js", mount: "mountItem", load: "loadItem" }),
  stores: Object.freeze({ partial: "stores.html", styles: ["css/staff.css", "css/staff-stores.css"], module: "../staff/stores.js", mount: "mountStores", load: "loadStores" }),
  npc: Object.freeze({ partial: "npc.html", styles: ["css/staff.css", "css/staff-balance.css"], module: "../staff/npc.js", mount: "mountNpc", load: "loadNpc" }),
  "npc-placement": Object.freeze({
    partial: "npc-placement.html",
    styles: ["css/staff.css", "css/staff-placement.css"],
    module: "../staff/placement.js",
    mount: "mountNpcPlacement",
    load: "loadNpcPlacement",
  }),
  "npc-drops": Object.freeze({ partial: "npc-drops.html", styles: ["css/staff.css", "css/staff-drops.css"], module: "../staff/npc_drops.js", mount: "mountNpcDrops", load: "loadNpcDrops" }),
  object: staffView("object", "mountObject", "loadObject"),
  anim: staffView("anim", "mountAnim", "loadAnim"),
  texture: staffView("texture", "mountTexture", "loadTexture"),
  interface: staffView("interface", "mountInterface", "loadInterface"),
  map: Object.freeze({ partial: "map.html", styles: [], module: "../views/map.js", load: "loadMap" }),
  settings: Object.freeze({
    partial: "settings.html",
    styles: ["css/settings.css", "css/appearance-editor.css"],
    module: "../views/settings.js",
    load: "loadSettings",
  }),
});

export const VIEW_NAMES = Object.freeze(Object.keys(VIEWS));

/** The view's row, or null for a name that is not a view. */
export function viewEntry(name) {
  return Object.hasOwn(VIEWS, name) ? VIEWS[name] : null;
}
