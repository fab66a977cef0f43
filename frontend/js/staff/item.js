// The item balance view: the game server's item definitions ("CFG").
import { createBalanceView } from "./balance.js";

let view = null;

export function mountItem() {
  view = createBalanceView("item", "itemBalance");
}

export function loadItem() {
  return view?.load();
}
