// The model preview beside a game-data view's record, with its control strip
// (view directions and display toggles) under it. The preview module and
// three.js are fetched on the first show of a model, not with the view, and
// only the latest request is drawn. A failed fetch of those modules is not
// kept: the next show tries again.
import { backend } from "../shell/context.js";
import { createPreviewControls, DIRECTIONS, TOGGLES } from "./preview_controls.js";

/** What a staff preview starts with: the perspective view over the floor grid, the model's own colours. */
export const PREVIEW_DEFAULTS = Object.freeze({
  view: "perspective",
  grid: true,
  wireframe: false,
  points: false,
  shaded: false,
  spin: false,
  colorMode: "model",
});

const KEYS_HINT = `Keys while the preview has focus: ${DIRECTIONS.map((entry) => entry.key).join(" ")} view direction, ${TOGGLES.map((entry) => entry.key.toUpperCase()).join(" ")} display toggles.`;

// The preview and its strip share one area, so the strip's keys work from
// either. The container stays the element the views and tests know: it
// keeps the preview's data-state.
function wrap(container) {
  const area = document.createElement("div");
  area.className = "staff-preview-area";
  container.before(area);
  area.append(container);
  container.tabIndex = 0;
  // A named group, since a name on an element without a role is not read.
  // Said to screen readers; sighted staff find each key in its control's title.
  container.setAttribute("role", "group");
  container.setAttribute("aria-label", `3D model preview. ${KEYS_HINT}`);
  return area;
}

/**
 * `container` is an empty element. Returns {show(input), controller(),
 * settings()}, where `input` is the preview's render input (model ids or
 * parts, see model_runtime.js). `options` go to the preview as they are
 * (e.g. `loadModel`).
 */
export function mountPreview(container, options = {}) {
  const settings = { ...PREVIEW_DEFAULTS };
  let created = null;
  let latest = null;
  const area = wrap(container);
  const controls = createPreviewControls(
    settings,
    (changes) => {
      created?.then((preview) => preview.set(changes)).catch(() => {});
    },
    area,
  );
  area.append(controls.element);

  const ready = () => {
    if (!created) {
      const attempt = import("../model/model_preview.js").then(({ createModelPreview }) =>
        createModelPreview(container, { backend: backend(), ...options, ...settings }),
      );
      created = attempt;
      // A module that failed to arrive is asked for again on the next show.
      attempt.catch(() => {
        if (created === attempt) created = null;
      });
    }
    return created;
  };
  return {
    async show(input) {
      latest = input;
      try {
        const preview = await ready();
        if (latest === input) await preview.show(input);
      } catch (error) {
        container.dataset.state = "failed";
        container.textContent = `3D preview could not load: ${error?.message ?? error}`;
      }
    },
    /** The preview controller once loaded (for animation frames), or null. */
    controller: () => created?.catch(() => null) ?? null,
    /** The view and toggles the strip shows now. */
    settings: () => ({ ...settings }),
  };
}
