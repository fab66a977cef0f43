// What the stores editor works out without the DOM: the save body built from
// the form (positions renumbered from 0, the restock interval held to 1 to
// 3600 seconds), each slot's price limits, and the currency choices.

/** Shops asked for per page. */
export const STORES_PER_PAGE = 50;
export const RESTOCK_MIN = 1;
export const RESTOCK_MAX = 3600;

const INTEGER = /^-?\d+$/;

/** A whole number typed into a field: {value} or {problem}. */
export function readInteger(text, { min = -Infinity } = {}) {
  const trimmed = String(text ?? "").trim();
  if (!INTEGER.test(trimmed) || !Number.isSafeInteger(Number(trimmed))) return { problem: "a whole number" };
  const value = Number(trimmed);
  if (value < min) return { problem: `at least ${min}` };
  return { value };
}

/** The restock interval held to 1 to 3600 seconds; text that is no number reads as 1. */
export function clampRestock(value) {
  const n = Math.round(Number(String(value ?? "").trim() || NaN));
  if (!Number.isFinite(n)) return RESTOCK_MIN;
  return Math.min(RESTOCK_MAX, Math.max(RESTOCK_MIN, n));
}

const present = (value) => value !== null && value !== undefined && value !== "";

/**
 * A slot's limits as shown: the lowest price a player may buy at (the
 * allowed minimum, else the configured floor) and the highest price the
 * shop pays for the item sold back (the allowed maximum, else the slot's
 * own sell price). Either is null when the service gave neither.
 */
export function priceLimits(slot) {
  const lowest = present(slot?.minimumAllowedSellPrice) ? slot.minimumAllowedSellPrice : present(slot?.configuredSellFloor) ? slot.configuredSellFloor : null;
  const highest = present(slot?.maximumAllowedBuyPrice) ? slot.maximumAllowedBuyPrice : present(slot?.sellPrice) ? slot.sellPrice : null;
  return { lowestPurchase: lowest === null ? null : Number(lowest), highestSellBack: highest === null ? null : Number(highest) };
}

/**
 * Price problems of a slot against its limits (only when known): the
 * service decides, the editor only points them out.
 */
export function priceWarnings(limits, sellPrice, buyPrice) {
  const warnings = [];
  if (limits.lowestPurchase !== null && Number.isFinite(sellPrice) && sellPrice < limits.lowestPurchase) warnings.push("sell");
  if (limits.highestSellBack !== null && Number.isFinite(buyPrice) && buyPrice > limits.highestSellBack) warnings.push("buy");
  return warnings;
}

/**
 * The currencies a shop may choose: those of `StoresEnums`, with the shop's
 * own first when the list lacks it; the shop's own alone when the list
 * could not be read (`enums` null).
 */
export function currencyChoices(enums, own) {
  const mine = String(own ?? "");
  const listed = Array.isArray(enums?.currencies) ? enums.currencies.filter((c) => typeof c === "string") : null;
  if (!listed) return mine ? [mine] : [];
  return mine && !listed.includes(mine) ? [mine, ...listed] : [...listed];
}

/** Slots in their order with `position` renumbered from 0. */
export function renumber(slots) {
  return slots.map((slot, position) => ({ ...slot, position }));
}

/** Moves the slot at `from` by `step` places (clamped to the list); a new list. */
export function moveSlot(slots, from, step) {
  const to = Math.min(slots.length - 1, Math.max(0, from + step));
  if (to === from || from < 0 || from >= slots.length) return slots;
  const next = [...slots];
  const [slot] = next.splice(from, 1);
  next.splice(to, 0, slot);
  return next;
}

/**
 * The save body from the form's texts: {payload} with all eight keys, or
 * {problems} naming each field that does not read. `form` holds the texts
 * and choices: name, npcId, currency, canBuyFromPlayer, canSellToPlayer,
 * restockIntervalSeconds, slots [{itemId, amount, buyPrice, sellPrice}].
 */
export function savePayload(form, expectedRevision) {
  const problems = [];
  const int = (text, label, min) => {
    const read = readInteger(text, { min });
    if ("problem" in read) problems.push(`${label} must be ${read.problem}`);
    return read.value ?? 0;
  };
  const npcId = int(form.npcId, "NPC id", 0);
  const items = renumber(form.slots ?? []).map((slot) => ({
    position: slot.position,
    itemId: int(slot.itemId, `Slot ${slot.position} item id`, 0),
    amount: int(slot.amount, `Slot ${slot.position} stock`, 0),
    buyPrice: int(slot.buyPrice, `Slot ${slot.position} buy-back price`, 0),
    sellPrice: int(slot.sellPrice, `Slot ${slot.position} price`, 0),
  }));
  if (problems.length) return { problems };
  return {
    payload: {
      expectedRevision: String(expectedRevision ?? ""),
      name: String(form.name ?? ""),
      npcId,
      currency: String(form.currency ?? ""),
      canBuyFromPlayer: form.canBuyFromPlayer === true,
      canSellToPlayer: form.canSellToPlayer === true,
      restockIntervalSeconds: clampRestock(form.restockIntervalSeconds),
      items,
    },
  };
}

/** The form's texts for a shop as the service sent it. */
export function formOf(detail) {
  return {
    name: String(detail?.name ?? ""),
    npcId: String(detail?.npcId ?? 0),
    currency: String(detail?.currency ?? ""),
    canBuyFromPlayer: detail?.canBuyFromPlayer === true,
    canSellToPlayer: detail?.canSellToPlayer === true,
    restockIntervalSeconds: String(detail?.restockIntervalSeconds ?? RESTOCK_MIN),
    slots: (Array.isArray(detail?.items) ? detail.items : []).map((item) => ({
      itemId: String(item.itemId ?? ""),
      itemName: String(item.itemName ?? ""),
      amount: String(item.amount ?? 0),
      currentAmount: item.currentAmount ?? null,
      buyPrice: String(item.buyPrice ?? 0),
      sellPrice: String(item.sellPrice ?? 0),
      limits: priceLimits(item),
    })),
  };
}

/** Whether the form differs from the shop it was loaded from. */
export function formChanged(form, detail) {
  const now = savePayload(form, "");
  if (now.problems) return true;
  const before = savePayload(formOf(detail), "");
  return JSON.stringify(now.payload) !== JSON.stringify(before.payload);
}
