import assert from "node:assert/strict";
import { test } from "node:test";

import {
  firstOfferedMethod,
  offeredMethods,
  pairAnswer,
  pairPollSeconds,
  verifyPollSeconds,
} from "../../frontend/js/logic/login_rules.js";

test("second-factor choices follow the account's methods", () => {
  const cases = [
    // [two_factor_methods, offered device/authenticator/recovery, focused first]
    [{ device_key: true, authenticator: false, recovery: true }, [true, false, true], "device_key"],
    [{ device_key: false, authenticator: true, recovery: false }, [false, true, false], "authenticator"],
    [{ device_key: false, authenticator: true, recovery: true }, [false, true, true], "authenticator"],
    [{ device_key: false, authenticator: false, recovery: false }, [false, false, false], null],
    // Without an "authenticator" key both code methods are offered, whatever "recovery" says.
    [{ device_key: false, recovery: false }, [false, true, true], "authenticator"],
    [{}, [false, true, true], "authenticator"],
    [undefined, [false, true, true], "authenticator"],
    // Only a literal false hides the authenticator; only a literal true shows device key and recovery.
    [{ device_key: "yes", authenticator: 0, recovery: 1 }, [false, true, false], "authenticator"],
  ];
  for (const [methods, [deviceKey, authenticator, recovery], first] of cases) {
    const offered = offeredMethods(methods);
    assert.deepEqual(offered, { device_key: deviceKey, authenticator, recovery }, JSON.stringify(methods));
    assert.equal(firstOfferedMethod(offered), first, JSON.stringify(methods));
  }
});

test("polling windows: at least a minute for pairing, defaults when the service is silent", () => {
  assert.equal(pairPollSeconds(600), 600);
  assert.equal(pairPollSeconds(30), 60);
  assert.equal(pairPollSeconds(undefined), 600);
  assert.equal(pairPollSeconds(0), 600);
  assert.equal(pairPollSeconds("900"), 900);
  assert.equal(verifyPollSeconds(90), 90);
  assert.equal(verifyPollSeconds(undefined), 180);
  assert.equal(verifyPollSeconds(0), 180);
});

test("a pairing answer signs in, keeps waiting or stops with its error", () => {
  const user = { id: 1, email: "player@halvo.test" };
  const cases = [
    [{ success: true, user }, "signed-in"],
    [{ success: false, error: "pending" }, "wait"],
    [{ success: false }, "wait"],
    [null, "wait"],
    ["", "wait"],
    // Success without a user is not a sign-in; it carries no error either.
    [{ success: true }, "wait"],
    [{ success: false, error: "The sign-in was denied in the browser." }, "stop"],
    [{ success: false, error: "That sign-in attempt expired — please try again." }, "stop"],
  ];
  for (const [result, meaning] of cases) assert.equal(pairAnswer(result), meaning, JSON.stringify(result));
});
