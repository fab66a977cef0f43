// Small DOM helpers shared by the page's modules.

/** Replaces the placeholder `[data-slot=name]` with the partial "views/<file>". */
export async function insertPartial(name, file) {
  const slot = document.querySelector(`[data-slot="${name}"]`);
  if (!slot) return null;
  const response = await fetch(`views/${file}`, { cache: "no-cache" });
  if (!response.ok) throw new Error(`views/${file}: ${response.status}`);
  const template = document.createElement("template");
  template.innerHTML = (await response.text()).trim();
  const nodes = [...template.content.childNodes];
  slot.replaceWith(...nodes);
  return nodes.find((node) => node.nodeType === Node.ELEMENT_NODE) ?? null;
}

export function setPane(pane) {
  document.body.dataset.pane = pane;
  if (pane === "dashboard") document.getElementById("main")?.scrollTo?.(0, 0);
}

export function setText(id, text) {
  const element = document.getElementById(id);
  if (element && element.textContent !== text) element.textContent = text;
}
