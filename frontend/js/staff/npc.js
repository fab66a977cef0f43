// The NPC balance view: the game server's NPC definitions ("CFG").
import { createBalanceView } from "./balance.js";

let view = null;

export function mountNpc() {
  view = createBalanceView("npc", "npcBalance");
}

export function loadNpc() {
  return view?.load();
}
