// The seasonal application icon: "default" most of the year, "halloween"
// from September to the day before the third Monday of November, "winter"
// from then to the end of the year.

export function appIconSeason(date) {
  const month = date.getMonth() + 1;
  if (month <= 8) return "default";
  if (month === 12) return "winter";
  if (month !== 11) return "halloween";
  const weekdayOfFirst = new Date(date.getFullYear(), 10, 1).getDay();
  const thirdMonday = 15 + ((8 - weekdayOfFirst) % 7);
  return date.getDate() < thirdMonday ? "halloween" : "winter";
}

/** Points every app-icon image and the page icon at the season's PNG. */
export function refreshAppIcons(doc = document, date = new Date()) {
  const src = `assets/icons/${appIconSeason(date)}.png`;
  for (const image of doc.querySelectorAll("img[data-halvo-app-icon]")) {
    if (image.getAttribute("src") !== src) image.setAttribute("src", src);
  }
  const link = doc.getElementById("halvoAppIcon");
  if (link && link.getAttribute("href") !== src) link.setAttribute("href", src);
}

/** Keeps the icons current: every 30 s, on focus and on visibility changes. */
export function startAppIconClock(win = window) {
  const refresh = () => refreshAppIcons(win.document);
  refresh();
  const timer = win.setInterval(refresh, 30_000);
  win.addEventListener("focus", refresh);
  win.document.addEventListener("visibilitychange", refresh);
  win.addEventListener("unload", () => win.clearInterval(timer), { once: true });
}
