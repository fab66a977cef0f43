// The model preview beside a game-data view's record. The preview module and
// three.js are fetched on the first show of a model, not with the view, and
// only the latest request is drawn.
import { backend } from "../shell/context.js";

/**
 * `container` is an empty element. Returns {show(input)}, where `input` is
 * the preview's render input (model ids or parts, see model_runtime.js).
 */
export function mountPreview(container, options = {}) {
  let created = null;
  let latest = null;
  const ready = () => {
    created ??= import("../model/model_preview.js").then(({ createModelPreview }) =>
      createModelPreview(container, { backend: backend(), ...options }),
    );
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
    controller: () => created,
  };
}
