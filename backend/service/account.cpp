/*
 * Turns each account operation into one JSON request to the service and reshapes the answer for
 * the caller. A call takes the token from the config store, builds the address from the endpoints
 * and hands both to the service client, which fills a reply struct through its `decodeMembers`
 * overload. The account and session types also have `to_json`, which writes them out again under
 * the same keys, so a renamed key has to change in both places. Replies that matter only inside
 * one operation stay in the anonymous namespace, and their methods return just the useful part or
 * an error.
 */
#include "service/account.hpp"

#include "service/sign_in.hpp"
#include "state/config.hpp"

namespace halvo {

void decodeMembers(JsonDecoder& d, DiscordLink& r) {
    d("id", r.ID);
    d("username", r.Username);
    d("avatar", r.Avatar);
    d("linked_at", r.LinkedAt);
}

void decodeMembers(JsonDecoder& d, AccountInfo& r) {
    d("name", r.Name);
    d("email", r.Email);
    d("game_username", r.GameUsername);
    d("two_factor_enabled", r.TwoFactorEnabled);
    d("created_at", r.CreatedAt);
    d("last_login_at", r.LastLoginAt);
    d("last_ip", r.LastIP);
    d("active_tokens", r.ActiveTokens);
    // The nested object is read by the `DiscordLink` overload above; the optional stays empty when
    // there is no link, and `to_json` relies on that to drop the key.
    d("discord", r.Discord);
}

void decodeMembers(JsonDecoder& d, BrowserAccountSession& r) {
    d("handle", r.Handle);
    d("browser", r.Browser);
    d("platform", r.Platform);
    d("ip_address", r.IPAddress);
    d("last_active_at", r.LastActiveAt);
}

void decodeMembers(JsonDecoder& d, LauncherAccountSession& r) {
    d("handle", r.Handle);
    d("name", r.Name);
    d("current", r.Current);
    d("ip_address", r.IPAddress);
    d("last_used_at", r.LastUsedAt);
    d("created_at", r.CreatedAt);
    d("expires_at", r.ExpiresAt);
}

// The elements of both lists are read by the two session overloads above, so a new session field
// belongs there.
void decodeMembers(JsonDecoder& d, AccountSessions& r) {
    d("browser_sessions", r.BrowserSessions);
    d("launcher_sessions", r.LauncherSessions);
}

namespace {

// Tests whether a value is present, not whether it has characters: a missing text becomes null,
// while a present but empty one stays "".
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Replies whose members are read one by one.
struct ChangePasswordReply {
    // Starts as false, so success has to be stated by the service and is not assumed.
    bool Ok = false;
    std::string Message;
    std::string ErrorText;
};
void decodeMembers(JsonDecoder& d, ChangePasswordReply& r) {
    d("ok", r.Ok);
    d("message", r.Message);
    d("error", r.ErrorText);
}

// Carries both outcomes of a confirmation: `RecoveryCodes` is used when `Ok` is true, the two
// texts only when it is false.
struct ConfirmReply {
    bool Ok = false;
    std::vector<std::string> RecoveryCodes;
    std::string ErrorText;
    std::string Message;
};
void decodeMembers(JsonDecoder& d, ConfirmReply& r) {
    d("ok", r.Ok);
    d("recovery_codes", r.RecoveryCodes);
    d("error", r.ErrorText);
    d("message", r.Message);
}

struct SecretReply {
    std::string Secret;
};
void decodeMembers(JsonDecoder& d, SecretReply& r) { d("secret", r.Secret); }

struct CodesReply {
    std::vector<std::string> Codes;
};
void decodeMembers(JsonDecoder& d, CodesReply& r) { d("codes", r.Codes); }

}  // namespace

void to_json(Json& j, const DiscordLink& r) {
    j = Json{{"id", r.ID}, {"username", r.Username}, {"avatar", r.Avatar}, {"linked_at", optionalText(r.LinkedAt)}};
}

void to_json(Json& j, const AccountInfo& r) {
    j = Json{{"name", r.Name},
             {"email", r.Email},
             {"game_username", r.GameUsername},
             {"two_factor_enabled", r.TwoFactorEnabled},
             {"created_at", optionalText(r.CreatedAt)},
             {"last_login_at", optionalText(r.LastLoginAt)},
             {"last_ip", optionalText(r.LastIP)},
             {"active_tokens", r.ActiveTokens}};
    // Added after the rest because an absent link must leave the key out entirely, unlike the
    // optional texts above, which appear as null.
    if (r.Discord) j["discord"] = *r.Discord;
}

// `last_active_at` is a plain string and is written as it stands; the three optional texts can
// become null.
void to_json(Json& j, const BrowserAccountSession& r) {
    j = Json{{"handle", r.Handle},
             {"browser", optionalText(r.Browser)},
             {"platform", optionalText(r.Platform)},
             {"ip_address", optionalText(r.IPAddress)},
             {"last_active_at", r.LastActiveAt}};
}

void to_json(Json& j, const LauncherAccountSession& r) {
    j = Json{{"handle", r.Handle},
             {"name", r.Name},
             {"current", r.Current},
             {"ip_address", optionalText(r.IPAddress)},
             {"last_used_at", optionalText(r.LastUsedAt)},
             {"created_at", optionalText(r.CreatedAt)},
             {"expires_at", optionalText(r.ExpiresAt)}};
}

void to_json(Json& j, const AccountSessions& r) {
    j = Json{{"browser_sessions", r.BrowserSessions}, {"launcher_sessions", r.LauncherSessions}};
}

Account::Account(ServiceClient& client, ConfigStore& config, SignIn& signIn, ServiceEndpoints endpoints)
    : client_(client), config_(config), signIn_(signIn), endpoints_(std::move(endpoints)) {}

// Looks the token up on every call instead of caching it, so signing in or out takes effect with
// the next operation. The caller gets its own copy, which stays the same for the whole request.
Result<std::string> Account::requireToken() const {
    std::string token = config_.token();
    if (token.empty()) return fail("not signed in");
    return token;
}

Result<AccountInfo> Account::GetAccount() {
    auto token = HALVO_TRY(requireToken());
    return client_.getJSONWithLimit<AccountInfo>(endpoints_.service("/api/launcher/account"), token,
                                                 kServiceReadTimeout, kOneMiB);
}

Result<AccountSessions> Account::GetAccountSessions() {
    auto token = HALVO_TRY(requireToken());
    return client_.getJSONWithLimit<AccountSessions>(endpoints_.service("/api/launcher/account/sessions"), token,
                                                     kServiceReadTimeout, kOneMiB);
}

Result<void> Account::RevokeAccountSession(std::string kind, std::string handle) {
    auto token = HALVO_TRY(requireToken());
    // Both arguments are checked before anything is sent, but after the token, so a signed-out
    // caller sees "not signed in" even with a bad kind. The comparison is exact: "Browser" is
    // refused.
    if (kind != "browser" && kind != "launcher") return fail("invalid session kind");
    // The bounds are inclusive and count bytes: 32 and 128 pass, 31 and 129 fail. Only the length
    // is checked here, not the characters.
    if (handle.size() < 32 || handle.size() > 128) return fail("invalid session handle");
    return client_.postJSONWithLimit(endpoints_.service("/api/launcher/account/sessions/revoke"),
                                     OrderedJson{{"kind", kind}, {"handle", handle}}, token, kServiceWriteTimeout,
                                     kOneMiB);
}

// Can fail in two ways: the request itself fails, or the service answers without "ok". The
// confirmation is sent along as given; whether it matches the new password is not compared here.
Result<std::string> Account::ChangePassword(std::string currentPassword, std::string newPassword,
                                            std::string confirmation) {
    auto token = HALVO_TRY(requireToken());
    OrderedJson body{{"current_password", currentPassword},
                     {"new_password", newPassword},
                     {"new_password_confirmation", confirmation}};
    auto reply = client_.postJSONWithLimit<ChangePasswordReply>(
        endpoints_.service("/api/launcher/account/change-password"), body, token, kServiceWriteTimeout, kOneMiB);
    // Only the message text is kept, passed through the sign-in translation; the other operations
    // return the client's error unchanged.
    if (!reply) return fail(signIn_.translate(reply.error().message));
    if (reply->Ok) return std::move(reply->Message);
    // `Message` is not consulted on a refusal. The fixed sentence ensures the caller never gets an
    // empty error.
    return fail(reply->ErrorText.empty() ? "Password change failed." : reply->ErrorText);
}

// Passes the service's top-level members on under their own names, without a fixed struct, so new
// members reach the caller with no change here.
Result<Json> Account::TwoFactorEnable() {
    auto token = HALVO_TRY(requireToken());
    auto reply = client_.postJSONWithLimit<std::map<std::string, Json>>(
        endpoints_.service("/api/launcher/2fa/enable"), OrderedJson::object(), token, kServiceWriteTimeout, kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    // Starting from an explicit object makes a reply without members come out as {} and not as
    // null.
    Json out = Json::object();
    for (auto& [key, value] : *reply) out[key] = std::move(value);
    return out;
}

Result<std::map<std::string, std::string>> Account::TwoFactorQRCode() {
    auto token = HALVO_TRY(requireToken());
    return client_.getJSONWithLimit<std::map<std::string, std::string>>(
        endpoints_.service("/api/launcher/2fa/qr-code"), token, kServiceReadTimeout, kOneMiB);
}

Result<std::string> Account::TwoFactorSecret() {
    auto token = HALVO_TRY(requireToken());
    auto reply = client_.getJSONWithLimit<SecretReply>(endpoints_.service("/api/launcher/2fa/secret"), token,
                                                       kServiceReadTimeout, kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    return std::move(reply->Secret);
}

// Returns the recovery codes when the service accepts the code, and otherwise the most specific
// refusal text available.
Result<std::vector<std::string>> Account::TwoFactorConfirm(std::string code) {
    auto token = HALVO_TRY(requireToken());
    auto reply = client_.postJSONWithLimit<ConfirmReply>(endpoints_.service("/api/launcher/2fa/confirm"),
                                                         OrderedJson{{"code", code}}, token, kServiceWriteTimeout,
                                                         kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    if (reply->Ok) return std::move(reply->RecoveryCodes);
    // `Message` wins over `ErrorText` when both are set; with neither, the fixed text below is
    // used. `ChangePassword` differs: it reads only `ErrorText` on a refusal.
    if (!reply->Message.empty()) return fail(reply->Message);
    if (!reply->ErrorText.empty()) return fail(reply->ErrorText);
    return fail("invalid code");
}

Result<std::vector<std::string>> Account::TwoFactorRecoveryCodes() {
    auto token = HALVO_TRY(requireToken());
    auto reply = client_.getJSONWithLimit<CodesReply>(endpoints_.service("/api/launcher/2fa/recovery-codes"), token,
                                                      kServiceReadTimeout, kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    return std::move(reply->Codes);
}

Result<void> Account::TwoFactorDisable(std::string password) {
    auto token = HALVO_TRY(requireToken());
    return client_.postJSONWithLimit(endpoints_.service("/api/launcher/2fa/disable"),
                                     OrderedJson{{"password", password}}, token, kServiceWriteTimeout, kOneMiB);
}

// Reads the token directly because `requireToken` would turn "already signed out" into an error,
// while here it means there is nothing left to do.
Result<void> Account::LogoutAll() {
    std::string token = config_.token();
    if (token.empty()) return {};
    auto sent = client_.postJSONWithLimit(endpoints_.service("/api/launcher/account/logout-all"),
                                          OrderedJson::object(), token, kServiceWriteTimeout, kOneMiB);
    // Returning before the local sign-out matters: after a failed request this launcher keeps its
    // token, so the caller can try again.
    if (!sent) return sent;
    signIn_.signOutLocally();
    return {};
}

}  // namespace halvo
