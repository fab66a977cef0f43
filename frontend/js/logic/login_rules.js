// Rules of the sign-in pane that need no page: which second factors to offer,
// how each code method asks for its code, and how long the browser sign-in
// and the human verification are polled.

/** The second-factor methods, in the order the pane offers (and focuses) them. */
export const METHOD_ORDER = Object.freeze(["device_key", "authenticator", "recovery"]);

/**
 * Which choices to show for a `two_factor_methods` record. A record without
 * an "authenticator" key comes from an older service that did not say, so
 * both code methods are offered then.
 */
export function offeredMethods(methods) {
  const record = methods && typeof methods === "object" ? methods : {};
  const saysAuthenticator = Object.hasOwn(record, "authenticator");
  return {
    device_key: record.device_key === true,
    authenticator: !saysAuthenticator || record.authenticator !== false,
    recovery: !saysAuthenticator || record.recovery === true,
  };
}

/** The first offered method in pane order, or null when none is offered. */
export function firstOfferedMethod(offered) {
  return METHOD_ORDER.find((method) => offered[method]) ?? null;
}

/** How the code row asks for each code method. */
export const CODE_METHODS = Object.freeze({
  authenticator: Object.freeze({
    inputMode: "numeric",
    placeholder: "Enter the six-digit code",
    label: "Authentication Code",
    submit: "Verify code",
  }),
  recovery: Object.freeze({
    inputMode: "text",
    placeholder: "Enter an unused recovery code",
    label: "Recovery Code",
    submit: "Verify recovery code",
  }),
});

export const PAIR_POLL_MS = 2000;
export const VERIFY_POLL_MS = 1500;

/** Seconds a browser sign-in is polled: the service's "expires_in" (600 when absent), at least 60. */
export function pairPollSeconds(expiresIn) {
  const given = Number(expiresIn);
  return Math.max(60, Number.isFinite(given) && given > 0 ? given : 600);
}

/** Seconds a human verification is polled: the reply's "ttl", 180 when absent. */
export function verifyPollSeconds(ttl) {
  const given = Number(ttl);
  return Number.isFinite(given) && given > 0 ? given : 180;
}

/**
 * What one `PollBrowserPair` answer means: "signed-in" (a user came back),
 * "stop" (a final error to show) or "wait" (pending, empty or unreadable).
 */
export function pairAnswer(result) {
  if (!result || typeof result !== "object") return "wait";
  if (result.success && result.user) return "signed-in";
  const error = typeof result.error === "string" ? result.error : "";
  return error === "" || error === "pending" ? "wait" : "stop";
}
