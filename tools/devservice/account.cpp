// Account and security: the account record, its sessions, the password, and
// authenticator-app two-factor enrolment.
#include <algorithm>

#include "api.hpp"
#include "crypto.hpp"
#include "qr_svg.hpp"
#include "totp.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

constexpr int kRecoveryCodeCount = 8;

// An absent time becomes JSON null, so the key stays in the reply and the reader needs no separate
// case for a missing one.
Json optionalTime(const std::optional<TimePoint>& when) { return when ? Json(rfc3339(*when)) : Json(); }

Json optionalText(const std::string& text) { return text.empty() ? Json() : Json(text); }

// Codes such as "k7q2m-x9p4d": two groups of five from an alphabet without
// look-alike characters.
std::vector<std::string> newRecoveryCodes() {
    constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    std::vector<std::string> codes;
    for (int i = 0; i < kRecoveryCodeCount; ++i) {
        std::string code;
        // Ten random bytes give ten characters, each byte taken modulo the 31 letters and digits:
        // 40 % 31 is 9, which picks "k". The dash goes in when five characters are there. It makes
        // the length six, so the test can't match again, and a finished code has 11 characters.
        for (unsigned char b : randomBytes(10)) {
            if (code.size() == 5) code.push_back('-');
            code.push_back(kAlphabet[b % kAlphabet.size()]);
        }
        codes.push_back(std::move(code));
    }
    return codes;
}

// Builds the account record for the launcher. Tokens are counted on each call instead of kept as a
// total, so expired entries still in the map are left out. A token whose expiry equals the current
// time already counts as expired.
Json accountInfo(ServiceData& data, const Account& a) {
    auto liveTokens = std::ranges::count_if(data.tokens, [&](const auto& entry) {
        return entry.second.accountId == a.id && data.now() < entry.second.expiresAt;
    });
    Json info{
        {"name", a.name},
        {"email", a.email},
        {"game_username", a.gameUsername},
        {"two_factor_enabled", a.hasAuthenticator()},
        {"created_at", rfc3339(a.createdAt)},
        {"last_login_at", optionalTime(a.lastLoginAt)},
        {"last_ip", optionalText(a.lastIp)},
        {"active_tokens", liveTokens},
    };
    // Unlike the optional fields above, which are sent as null, this key is left out when there is
    // nothing to show.
    if (!a.discord.is_null()) info["discord"] = a.discord;
    return info;
}

// Lists both kinds of session. Only handles are sent, never the token values, and revokeSession
// takes those handles back. The caller's token is needed to mark which launcher entry is the one
// asking.
Json sessions(ServiceData& data, const Account& a, const LauncherToken& caller) {
    Json browser = Json::array();
    for (const auto& s : a.browserSessions) {
        browser.push_back({{"handle", s.handle},
                           {"browser", optionalText(s.browser)},
                           {"platform", optionalText(s.platform)},
                           {"ip_address", optionalText(s.ipAddress)},
                           {"last_active_at", rfc3339(s.lastActiveAt)}});
    }
    // These point into data.tokens and spare copying the records. They hold only while the map is
    // unchanged, so nothing may add or erase tokens before the reply is built.
    std::vector<const LauncherToken*> mine;
    for (const auto& [value, token] : data.tokens) {
        if (token.accountId == a.id && data.now() < token.expiresAt) mine.push_back(&token);
    }
    // Oldest first, so the order comes from creation time and not from how the map stores its
    // keys.
    std::ranges::sort(mine, {}, &LauncherToken::createdAt);
    Json launcher = Json::array();
    for (const LauncherToken* t : mine) {
        launcher.push_back({{"handle", t->handle},
                            {"name", t->name},
                            {"current", t->token == caller.token},
                            {"ip_address", optionalText(t->ipAddress)},
                            {"last_used_at", rfc3339(t->lastUsedAt)},
                            {"created_at", rfc3339(t->createdAt)},
                            {"expires_at", rfc3339(t->expiresAt)}});
    }
    return Json{{"browser_sessions", browser}, {"launcher_sessions", launcher}};
}

// Ends one session of the signed-in account, found by its handle. Kind and handle are checked for
// form first (422), then looked up (404). A handle of 32 or 128 characters passes, one of 31 or
// 129 doesn't.
Reply revokeSession(ServiceData& data, const Json& body, Account& account) {
    const std::string kind = field(body, "kind");
    const std::string handle = field(body, "handle");
    if (kind != "browser" && kind != "launcher") return Reply::error(422, "invalid session kind");
    if (handle.size() < 32 || handle.size() > 128) return Reply::error(422, "invalid session handle");
    if (kind == "browser") {
        if (std::erase_if(account.browserSessions, [&](const BrowserSession& s) { return s.handle == handle; }) == 0) {
            return Reply::error(404, "That session was not found.");
        }
    } else {
        // The account id is part of the match, so a handle belonging to another account gets the
        // same 404 as one that doesn't exist.
        auto it = std::ranges::find_if(data.tokens, [&](const auto& entry) {
            return entry.second.accountId == account.id && entry.second.handle == handle;
        });
        if (it == data.tokens.end()) return Reply::error(404, "That session was not found.");
        data.tokens.erase(it);
    }
    data.record({{"kind", "session_revoked"}, {"email", account.email}, {"session_kind", kind}});
    return Reply::ok({{"ok", true}});
}

// Runs its checks in order and changes nothing until all have passed: the current password, the
// confirmation, the length, then that the new one differs. The length is counted in bytes, so 11
// plain letters are refused and 12 accepted.
Reply changePassword(ServiceData& data, const Json& body, const LauncherToken& caller, Account& account) {
    // 422 rather than 401: a 401 would tell the launcher its token is gone.
    if (field(body, "current_password") != account.password) {
        return Reply::error(422, "invalid_credentials", "The current password is wrong.");
    }
    const std::string next = field(body, "new_password");
    if (next != field(body, "new_password_confirmation")) return Reply::error(422, "The new passwords do not match.");
    if (next.size() < 12) return Reply::error(422, "Use a password of at least 12 characters.");
    if (next == account.password) return Reply::error(422, "Choose a password you have not used here before.");
    account.password = next;
    // Other launchers sign in again; this one stays signed in.
    std::string current = caller.token;
    // The map is keyed by the token value, so comparing the key with the copied string spares the
    // caller's own entry. With three live tokens on the account, two are erased and the count
    // recorded is 2.
    int revoked = static_cast<int>(std::erase_if(data.tokens, [&](const auto& entry) {
        return entry.second.accountId == account.id && entry.first != current;
    }));
    data.record({{"kind", "password_changed"}, {"email", account.email}, {"other_tokens_revoked", revoked}});
    return Reply::ok({{"ok", true}, {"message", "Password changed. Other launchers were signed out."}});
}

// Unlike changePassword, this takes no token to keep, and it clears the browser sessions too.
Reply logoutAll(ServiceData& data, Account& account) {
    int revoked = data.revokeTokensOf(account.id);
    account.browserSessions.clear();
    data.record({{"kind", "logout_all"}, {"email", account.email}, {"tokens_revoked", revoked}});
    return Reply::ok({{"ok", true}});
}

// Starts enrolment without turning it on: the new secret waits in pendingTotpSecret until
// confirmTwoFactor has seen a code made from it. Calling this again before then replaces the
// secret, so an app set up from the earlier one has to be set up again.
Reply enableTwoFactor(ServiceData& data, Account& account) {
    if (account.hasAuthenticator()) return Reply::error(409, "Two-factor authentication is already on.");
    account.pendingTotpSecret = newTotpSecret();
    data.record({{"kind", "2fa_enrolment_started"}, {"email", account.email}});
    return Reply::ok({{"ok", true}, {"status", "pending_confirmation"}});
}

// The secret shown while enrolling (or, once on, the active one).
const std::string& shownSecret(const Account& account) {
    // The result refers to a string inside the account. Copy it if it has to outlast a change to
    // either secret.
    return account.pendingTotpSecret.empty() ? account.totpSecret : account.pendingTotpSecret;
}

// Turns two-factor on once the user proves the app holds the pending secret. A wrong code leaves
// that secret in place, so the user can try again without a new enrolment.
Reply confirmTwoFactor(ServiceData& data, const Json& body, Account& account) {
    if (account.pendingTotpSecret.empty()) return Reply::error(409, "Start two-factor enrolment first.");
    auto key = base32Decode(account.pendingTotpSecret);
    auto unixNow = std::chrono::duration_cast<std::chrono::seconds>(data.now().time_since_epoch()).count();
    std::string code = field(body, "code");
    // Apps often show codes in groups, so "123 456" is compared as "123456". Taking the character
    // as unsigned matters, because isspace is undefined for negative values.
    std::erase_if(code, [](unsigned char c) { return std::isspace(c); });
    // The key check comes first, since a secret that failed to decode can't be dereferenced. Both
    // failures get the same answer.
    if (!key || !totpMatches(*key, code, unixNow)) {
        // The launcher reads "ok" false with its texts from a successful reply.
        return Reply::ok({{"ok", false},
                          {"error", "invalid_code"},
                          {"message", "That code doesn't match — enter the current code from your app."}});
    }
    // Moves the secret to its active place and empties the pending one in one step. A repeated
    // confirm then finds nothing pending and gets the 409 above.
    account.totpSecret = std::exchange(account.pendingTotpSecret, std::string());
    // This replaces the whole list, so codes issued to the account earlier stop being listed.
    account.recoveryCodes = newRecoveryCodes();
    data.record({{"kind", "2fa_enabled"}, {"email", account.email}});
    return Reply::ok({{"ok", true}, {"recovery_codes", account.recoveryCodes}});
}

// Also cancels an enrolment that was started but not confirmed, so the 409 is only for accounts
// with neither an authenticator nor a pending secret. The password is asked for in both cases.
Reply disableTwoFactor(ServiceData& data, const Json& body, Account& account) {
    if (!account.hasAuthenticator() && account.pendingTotpSecret.empty()) {
        return Reply::error(409, "Two-factor authentication is already off.");
    }
    if (field(body, "password") != account.password) {
        return Reply::error(422, "invalid_credentials", "The password is wrong.");
    }
    account.totpSecret.clear();
    account.pendingTotpSecret.clear();
    // An account with a device key keeps its recovery codes, since they still serve that second
    // factor. The recovery-codes route below uses the same condition.
    if (!account.deviceKey) account.recoveryCodes.clear();
    data.record({{"kind", "2fa_disabled"}, {"email", account.email}});
    return Reply::ok({{"ok", true}});
}

// A signed-in POST whose JSON body is read first.
template <class Fn>
void postSignedIn(Routes& server, const char* path, DevState& state, Fn fn) {
    // The handler keeps a reference to state, which must therefore outlive the server's routes,
    // and its own copy of fn.
    server.Post(path, [&state, fn](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        // jsonBody has already sent the 400 reply, so nothing more may be written here. This comes
        // before the sign-in check, so a malformed body gets 400 whatever the token.
        if (!body) return;
        withSignedIn(state, req, res, [&](ServiceData& data, LauncherToken& token, Account& account) {
            return fn(data, *body, token, account);
        });
    });
}

template <class Fn>
void getSignedIn(Routes& server, const char* path, DevState& state, Fn fn) {
    // fn goes to withSignedIn as it is, so it takes the data, token and account but no body.
    server.Get(path, [&state, fn](const Request& req, Response& res) { withSignedIn(state, req, res, fn); });
}

}  // namespace

void registerAccount(Routes& server, DevState& state) {
    getSignedIn(server, "/api/launcher/account", state, [](ServiceData& data, LauncherToken&, Account& account) {
        return Reply::ok(accountInfo(data, account));
    });
    getSignedIn(server, "/api/launcher/account/sessions", state,
                [](ServiceData& data, LauncherToken& token, Account& account) {
                    return Reply::ok(sessions(data, account, token));
                });
    postSignedIn(server, "/api/launcher/account/sessions/revoke", state,
                 [](ServiceData& data, const Json& body, LauncherToken&, Account& account) {
                     return revokeSession(data, body, account);
                 });
    // Passed without a lambda because its parameters already match the order postSignedIn uses:
    // data, body, token, account. Changing that signature breaks this line.
    postSignedIn(server, "/api/launcher/account/change-password", state, changePassword);
    postSignedIn(server, "/api/launcher/account/logout-all", state,
                 [](ServiceData& data, const Json&, LauncherToken&, Account& account) {
                     return logoutAll(data, account);
                 });

    postSignedIn(server, "/api/launcher/2fa/enable", state,
                 [](ServiceData& data, const Json&, LauncherToken&, Account& account) {
                     return enableTwoFactor(data, account);
                 });
    getSignedIn(server, "/api/launcher/2fa/qr-code", state, [](ServiceData&, LauncherToken&, Account& account) {
        // Empty only when enrolment was never started and two-factor is off, since shownSecret
        // falls back to the active secret.
        if (shownSecret(account).empty()) return Reply::error(409, "Start two-factor enrolment first.");
        // The app computes its codes from these parameters, so they have to agree with what
        // totpMatches checks when the enrolment is confirmed.
        std::string uri = "otpauth://totp/Halvo:" + account.email + "?secret=" + shownSecret(account) +
                          "&issuer=Halvo&algorithm=SHA1&digits=6&period=30";
        return Reply::ok({{"svg", enrolmentSvg(uri)}});
    });
    getSignedIn(server, "/api/launcher/2fa/secret", state, [](ServiceData&, LauncherToken&, Account& account) {
        if (shownSecret(account).empty()) return Reply::error(409, "Start two-factor enrolment first.");
        return Reply::ok({{"secret", shownSecret(account)}});
    });
    postSignedIn(server, "/api/launcher/2fa/confirm", state,
                 [](ServiceData& data, const Json& body, LauncherToken&, Account& account) {
                     return confirmTwoFactor(data, body, account);
                 });
    getSignedIn(server, "/api/launcher/2fa/recovery-codes", state,
                [](ServiceData&, LauncherToken&, Account& account) {
                    if (!account.hasAuthenticator() && !account.deviceKey) {
                        return Reply::error(409, "Two-factor authentication is off.");
                    }
                    return Reply::ok({{"codes", account.recoveryCodes}});
                });
    postSignedIn(server, "/api/launcher/2fa/disable", state,
                 [](ServiceData& data, const Json& body, LauncherToken&, Account& account) {
                     return disableTwoFactor(data, body, account);
                 });
}

}  // namespace halvo::devservice
