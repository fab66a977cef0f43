// One action at a time in an editor: `state.busy` is set while `work` runs
// (the editor's buttons read it when `paint` redraws them), `label` is shown
// first, and a failure is shown as the text that came.
import { errorText } from "../shell/runtime.js";

export async function runOneAction(state, { paint, setStatus }, label, work) {
  if (state.busy) return;
  state.busy = true;
  paint();
  setStatus(label);
  try {
    await work();
  } catch (error) {
    setStatus(errorText(error), true);
  } finally {
    state.busy = false;
    paint();
  }
}
