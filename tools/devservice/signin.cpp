// Sign-in: password and second factor, the current user, browser pairing,
// registration, human verification, play tokens and sign-out.
#include <algorithm>
#include <cctype>

#include "api.hpp"
#include "crypto.hpp"
#include "totp.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

// Works on its own copy, so the caller's spelling survives. The unsigned char parameter is needed
// because std::tolower is undefined for negative values, which a plain char can hold for bytes
// above 127.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lets a code be typed in groups: "123 456" becomes "123456" before secondFactor compares it.
std::string withoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
    }
    return out;
}

// True for an empty string as well, so a caller that needs digits has to check the length itself,
// as pairInitiate does.
bool isHex(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// "recovery" is true only while unused codes remain. secondFactor erases each one it accepts, so
// the flag turns false after the last.
Json twoFactorMethods(const Account& a) {
    return Json{{"device_key", a.deviceKey}, {"authenticator", a.hasAuthenticator()}, {"recovery", !a.recoveryCodes.empty()}};
}

// A human verification that is complete and still usable.
bool verified(ServiceData& data, const std::string& session) {
    // An empty id stands for a request that offered no verification.
    if (session.empty()) return false;
    auto it = data.verifications.find(session);
    // Uses find rather than operator[], so asking about an unknown session does not create one. At
    // exactly expiresAt the session already counts as expired.
    return it != data.verifications.end() && it->second.status == VerificationStatus::verified && !it->second.used &&
           data.now() < it->second.expiresAt;
}

// The record gets the token's length and fingerprint in place of the token, enough to tell two
// tokens apart in the event list.
Json tokenEvent(std::string_view kind, const Account& account, const LauncherToken& token) {
    return Json{{"kind", kind}, {"email", account.email}, {"token_len", token.token.size()},
                {"token", secretFingerprint(token.token)}};
}

// The order of the checks matters: cooldown, then password, then the account's standing, then the
// second factor. A token is issued only once all of them let the player through; with a second
// factor the reply holds a challenge instead, which secondFactor or a pairing takes up.
Reply login(ServiceData& data, const Json& body, const Caller& caller) {
    const std::string email = field(body, "email");
    const std::string verifySession = field(body, "verify_session");
    // The key is lower-cased so that changing the case of an address does not start a fresh count.
    // The entry is made before the account lookup, so failures for unknown addresses are counted
    // too.
    auto& failures = data.failedSignIns[lower(email)];
    // A sliding window: each failure ages out by itself, and one that is exactly kCooldownWindow
    // old still counts.
    std::erase_if(failures, [&](TimePoint at) { return data.now() - at > kCooldownWindow; });

    // A completed human verification lets a player past the cooldown.
    if (verified(data, verifySession)) {
        failures.clear();
    } else if (static_cast<int>(failures.size()) >= kCooldownFailures) {
        // Attempts refused here are not added to the failures, so retrying during the cooldown
        // does not prolong it.
        data.record({{"kind", "login_refused"}, {"email", email}, {"error", "cooldown"}});
        return Reply::error(429, "cooldown", "Too many failed sign-ins.");
    }

    Account* account = data.accountByEmail(email);
    // An unknown address and a wrong password share this branch, so the reply does not reveal
    // which of the two it was.
    if (!account || account->password != field(body, "password")) {
        failures.push_back(data.now());
        data.record({{"kind", "login_refused"}, {"email", email}, {"error", "invalid_credentials"}});
        return Reply::error(401, "invalid_credentials", "Email or password is incorrect.");
    }
    // The right password ends the count, even if the account's standing or the second factor stops
    // the sign-in below.
    failures.clear();
    // Asked after the password check, so that only someone who knows the password learns about the
    // account's standing.
    if (auto refusal = standingRefusal(*account)) {
        data.record({{"kind", "login_refused"}, {"email", email}, {"error", refusal->body["error"]}});
        return *refusal;
    }
    if (account->needsSecondFactor()) {
        // No token exists yet at this point. The challenge proves that the password step was
        // passed, and it holds the account's id, which is looked up afresh when the challenge is
        // used.
        std::string challenge = randomHex(32);
        data.challenges[challenge] = Challenge{.accountId = account->id, .expiresAt = data.now() + kChallengeLifetime};
        data.record({{"kind", "login_needs_2fa"}, {"email", account->email}});
        return Reply::ok(
            {{"needs_2fa", true}, {"challenge", challenge}, {"two_factor_methods", twoFactorMethods(*account)}});
    }
    LauncherToken& token = data.issueToken(*account, caller);
    data.record(tokenEvent("login", *account, token));
    return Reply::ok(signedInJson(token, *account));
}

// Trades a challenge from login for a token. The authenticator is tried first, then the recovery
// codes; a wrong code leaves the challenge open until its attempts run out.
Reply secondFactor(ServiceData& data, const Json& body, const Caller& caller) {
    auto it = data.challenges.find(field(body, "challenge"));
    if (it == data.challenges.end() || data.now() >= it->second.expiresAt) {
        // An expired challenge is removed when someone tries to use it. The test is needed because
        // erasing end() is undefined.
        if (it != data.challenges.end()) data.challenges.erase(it);
        return Reply::error(401, "challenge_expired", "The two-factor prompt timed out.");
    }
    Account* account = data.accountById(it->second.accountId);
    if (!account) return Reply::error(401, "challenge_expired", "The two-factor prompt timed out.");

    const std::string code = withoutBlanks(field(body, "code"));
    bool accepted = false;
    std::string method;
    if (account->hasAuthenticator()) {
        auto key = base32Decode(account->totpSecret);
        auto unixNow = std::chrono::duration_cast<std::chrono::seconds>(data.now().time_since_epoch()).count();
        // A secret that does not decode leaves `key` empty; the code is then refused here but may
        // still match a recovery code below.
        accepted = key && totpMatches(*key, code, unixNow);
        method = "authenticator";
    }
    // Also reached by accounts without an authenticator, for which a recovery code is the only
    // kind of code accepted here.
    if (!accepted) {
        // Recovery codes are single-use and compared without regard to case.
        auto used = std::ranges::find_if(account->recoveryCodes,
                                         [&](const std::string& rc) { return lower(rc) == lower(code); });
        // The check for an empty code keeps blank input from ever matching a stored entry.
        if (!code.empty() && used != account->recoveryCodes.end()) {
            account->recoveryCodes.erase(used);
            accepted = true;
            method = "recovery";
        }
    }
    if (!accepted) {
        // The failure that reaches kChallengeAttempts removes the challenge, so the next try gets
        // "challenge_expired" and the player starts again at login. `it` must not be used after
        // this.
        if (++it->second.attempts >= kChallengeAttempts) data.challenges.erase(it);
        data.record({{"kind", "2fa_refused"}, {"email", account->email}});
        return Reply::error(401, "invalid_code", "That code doesn't match.");
    }
    // The challenge is spent before the standing check, so it cannot be traded twice, and a
    // refusal on the next line uses it up as well.
    data.challenges.erase(it);
    // Checked again because the account's standing may have changed since the password step.
    if (auto refusal = standingRefusal(*account)) return *refusal;
    LauncherToken& token = data.issueToken(*account, caller);
    Json event = tokenEvent("2fa", *account, token);
    event["method"] = method;
    data.record(std::move(event));
    return Reply::ok(signedInJson(token, *account));
}

// Stores a pairing under a device code chosen by the caller, which then asks pairCheck about that
// same code. With a challenge, the pairing is also tied to the account that passed the password
// step.
Reply pairInitiate(ServiceData& data, const Json& body) {
    const std::string deviceCode = field(body, "device_code");
    const std::string verificationCode = field(body, "verification_code");
    const std::string challenge = field(body, "challenge");
    // The length test also rules out the empty string, which isHex would accept.
    if (deviceCode.size() < 32 || deviceCode.size() > 128 || !isHex(deviceCode)) {
        return Reply::error(422, "The device code must be 32 to 128 hexadecimal characters.");
    }
    if (verificationCode.empty() || verificationCode.size() > 32) {
        return Reply::error(422, "The verification code must be 1 to 32 characters.");
    }
    // A code is taken for as long as its pairing is stored, whether or not that has expired.
    // Without this check the emplace below would quietly keep the old pairing.
    if (data.pairings.contains(deviceCode)) return Reply::error(409, "That device code is already in use.");

    Pairing pairing;
    pairing.deviceCode = deviceCode;
    pairing.verificationCode = verificationCode;
    pairing.expiresAt = data.now() + kPairingLifetime;
    if (!challenge.empty()) {
        // The challenge is only looked at, not spent, so secondFactor can still accept a typed
        // code for it.
        auto it = data.challenges.find(challenge);
        if (it == data.challenges.end() || data.now() >= it->second.expiresAt) {
            return Reply::error(401, "challenge_expired", "The two-factor prompt timed out.");
        }
        Account* account = data.accountById(it->second.accountId);
        if (!account || !account->deviceKey) return Reply::error(422, "This account has no device key.");
        pairing.challenge = challenge;
        pairing.challengeAccountId = account->id;
    }
    data.pairings.emplace(deviceCode, std::move(pairing));
    data.record({{"kind", "pair_initiate"}, {"with_challenge", !challenge.empty()}});
    return Reply::ok({{"expires_in", kPairingLifetime.count()}});
}

// Meant to be called repeatedly. Pending, denied and expired are ordinary 200 replies told apart
// by "status"; only an unknown device code is a 404.
Reply pairCheck(ServiceData& data, const Json& body, const Caller& caller) {
    auto it = data.pairings.find(field(body, "device_code"));
    if (it == data.pairings.end()) return Reply::error(404, "Unknown device code.");
    Pairing& pairing = it->second;
    // Expiry is tested before the status, so even an approved pairing stops handing out its token
    // once its lifetime is over.
    if (data.now() >= pairing.expiresAt) return Reply::ok({{"status", "expired"}});
    switch (pairing.status) {
        case PairingStatus::pending: return Reply::ok({{"status", "pending"}});
        case PairingStatus::denied: return Reply::ok({{"status", "denied"}});
        case PairingStatus::approved: break;
    }
    Account* account = data.accountById(pairing.accountId);
    // An approval whose account has since disappeared is reported as a denial.
    if (!account) return Reply::ok({{"status", "denied"}});
    if (auto refusal = standingRefusal(*account)) return *refusal;
    // The token is made when the launcher first collects it, so its session
    // carries the launcher's name; later checks hand out the same one.
    const LauncherToken* token = pairing.token.empty() ? nullptr : data.findToken(pairing.token);
    // True on the first collection, and also when the stored token can no longer be found.
    if (!token) {
        token = &data.issueToken(*account, caller);
        // Keeps the token's text rather than a pointer, since the token's record can be erased, by
        // a sign-out for example.
        pairing.token = token->token;
        data.record(tokenEvent("pair_signed_in", *account, *token));
    }
    Json reply = signedInJson(*token, *account);
    reply["status"] = "approved";
    return Reply::ok(std::move(reply));
}

// Nothing is stored until every check has passed, so a refused registration leaves no trace.
Reply registration(ServiceData& data, const Json& body, const Caller& caller) {
    Account account;
    account.name = field(body, "name");
    account.email = field(body, "email");
    account.gameUsername = field(body, "game_username");
    account.password = field(body, "password");
    const std::string verifySession = field(body, "verify_session");
    if (account.name.empty() || account.email.empty() || account.gameUsername.empty() || account.password.empty()) {
        return Reply::error(422, "Fill in the name, e-mail, game name and password.");
    }
    if (account.email.find('@') == std::string::npos) return Reply::error(422, "That e-mail address is not valid.");
    if (account.password.size() < 12) return Reply::error(422, "Use a password of at least 12 characters.");
    if (!verified(data, verifySession)) return Reply::error(422, "Complete the human verification first.");
    if (data.accountByEmail(account.email)) return Reply::error(409, "That e-mail address is already registered.");
    if (std::ranges::any_of(data.accounts,
                            [&](const Account& a) { return lower(a.gameUsername) == lower(account.gameUsername); })) {
        return Reply::error(409, "That game name is taken.");
    }
    // Spent only now, so a player whose address or game name was taken can try again with the same
    // verification. The entry exists, because verified() found it above.
    data.verifications[verifySession].used = true;
    std::int64_t highest = 0;
    // One above the highest id in use: 3 and 7 give 8, and an empty list gives 1. Gaps are not
    // filled.
    for (const auto& a : data.accounts) highest = std::max(highest, a.id);
    account.id = highest + 1;
    account.roles = {"player"};
    account.effectiveRole = "player";
    account.createdAt = data.now();
    data.accounts.push_back(std::move(account));
    // `account` has been moved from, so everything below reads the stored one.
    Account& created = data.accounts.back();
    LauncherToken& token = data.issueToken(created, caller);
    data.record(tokenEvent("register", created, token));
    return Reply::ok(signedInJson(token, created));
}

Reply verifyStart(ServiceData& data) {
    std::string session = randomHex(24);
    data.verifications[session] = Verification{.expiresAt = data.now() + kVerificationLifetime};
    data.record({{"kind", "verify_start"}});
    return Reply::ok({{"session", session},
                      {"verify_url", data.webBaseUrl + "/launcher/verify?s=" + session},
                      {"ttl", kVerificationLifetime.count()}});
}

// Denied, used and timed-out sessions all read as "expired", since the answer to each is to start
// a new verification.
Reply verifyPoll(ServiceData& data, const std::string& session) {
    auto it = data.verifications.find(session);
    if (it == data.verifications.end()) return Reply::error(404, "Unknown verification session.");
    const Verification& v = it->second;
    if (v.status == VerificationStatus::denied || v.used || data.now() >= v.expiresAt) {
        return Reply::ok({{"status", "expired"}});
    }
    return Reply::ok({{"status", v.status == VerificationStatus::verified ? "verified" : "pending"}});
}

// Signs in with a play token instead of a password; no second factor is asked for here.
Reply consumePlayToken(ServiceData& data, const Json& body, const Caller& caller) {
    auto it = data.playTokens.find(field(body, "token"));
    // A play token is single-use: whatever happens next, it is gone.
    if (it == data.playTokens.end() || data.now() >= it->second.expiresAt) {
        if (it != data.playTokens.end()) data.playTokens.erase(it);
        return Reply::error(410, "invalid_play_token", "That play link is no longer valid.");
    }
    // Copied out first, because the erase on the next line invalidates `it`.
    std::int64_t accountId = it->second.accountId;
    data.playTokens.erase(it);
    Account* account = data.accountById(accountId);
    if (!account) return Reply::error(410, "invalid_play_token", "That play link is no longer valid.");
    if (auto refusal = standingRefusal(*account)) return *refusal;
    LauncherToken& token = data.issueToken(*account, caller);
    data.record(tokenEvent("play_token", *account, token));
    return Reply::ok(signedInJson(token, *account));
}

// Adds a POST handler whose JSON body is read before `fn(data, body, caller)`
// runs under the state lock.
template <class Fn>
void postJson(Routes& server, const char* path, DevState& state, Fn fn) {
    // The handler keeps its own copy of `fn` but only a reference to `state`, which therefore has
    // to outlive the server.
    server.Post(path, [&state, fn](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        Caller caller = callerOf(req);
        // The Reply is built under the lock and sent after `with` has returned, so writing the
        // response does not hold up other requests.
        send(res, state.with([&](ServiceData& data) { return fn(data, *body, caller); }));
    });
}

}  // namespace

void registerSignIn(Routes& server, DevState& state) {
    postJson(server, "/api/launcher/login", state, login);
    postJson(server, "/api/launcher/2fa", state, secondFactor);
    // The small lambdas here give functions that need fewer arguments the signature postJson
    // calls.
    postJson(server, "/api/launcher/pair/initiate", state,
             [](ServiceData& data, const Json& body, const Caller&) { return pairInitiate(data, body); });
    postJson(server, "/api/launcher/pair/check", state, pairCheck);
    postJson(server, "/api/launcher/register", state, registration);
    postJson(server, "/api/launcher/verify/start", state,
             [](ServiceData& data, const Json&, const Caller&) { return verifyStart(data); });
    postJson(server, "/api/launcher/play-token/consume", state, consumePlayToken);

    server.Get("/api/launcher/verify/poll", [&state](const Request& req, Response& res) {
        std::string session = req.get_param_value("s");
        send(res, state.with([&](ServiceData& data) { return verifyPoll(data, session); }));
    });
    server.Get("/api/launcher/me", [&state](const Request& req, Response& res) {
        withSignedIn(state, req, res, [](ServiceData&, LauncherToken&, Account& account) {
            return Reply::ok({{"user", userJson(account)}});
        });
    });
    server.Post("/api/launcher/logout", [&state](const Request& req, Response& res) {
        withSignedIn(state, req, res, [](ServiceData& data, LauncherToken& token, Account& account) {
            data.record(tokenEvent("logout", account, token));
            // The copied key stays alive while the element that owns `token` is destroyed.
            data.tokens.erase(std::string(token.token));  // `token` dangles from here on
            return Reply::ok({{"ok", true}});
        });
    });
}

}  // namespace halvo::devservice
