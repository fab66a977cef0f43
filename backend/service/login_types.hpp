// Account and sign-in records shared with the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/json_decode.hpp"

namespace halvo {

struct User {
    std::int64_t ID = 0;
    std::string Name;
    std::string Email;
    std::string GameUsername;
    std::vector<std::string> Roles;
    std::string EffectiveRole;
    std::vector<std::string> Permissions;
    std::string AuthorityVersion;
    bool Active = false;
};

struct TwoFactorMethods {
    bool DeviceKey = false;
    bool Authenticator = false;
    bool Recovery = false;
};

// How an account is named to the player: "Name (e-mail)", or whichever of
// the two is known, or "account #ID". A display name is the account's own
// choice, so the e-mail goes with it wherever the player must tell two
// accounts apart.
[[nodiscard]] inline std::string accountLabel(const User& u) {
    if (!u.Name.empty() && !u.Email.empty() && u.Name != u.Email) return u.Name + " (" + u.Email + ")";
    if (!u.Name.empty()) return u.Name;
    if (!u.Email.empty()) return u.Email;
    return "account #" + std::to_string(u.ID);
}

// Asked before a deep link's session replaces the account signed in now:
// true switches to `incoming`, false keeps `current`. Runs on the calling
// thread and may wait for the player.
using AccountSwitchQuestion = std::function<bool(const User& incoming, const User& current)>;

// The result of every sign-in operation: success with a user, a second
// factor needed (challenge and methods), or a failure text.
struct LoginResult {
    bool Success = false;
    bool NeedsTwoFA = false;
    std::string Challenge;
    TwoFactorMethods Methods;
    std::optional<User> UserRecord;
    std::string ErrorMessage;

    static LoginResult failure(std::string message) {
        LoginResult r;
        r.ErrorMessage = std::move(message);
        return r;
    }
};

inline void to_json(Json& j, const User& u) {
    j = Json{{"id", u.ID},
             {"name", u.Name},
             {"email", u.Email},
             {"game_username", u.GameUsername},
             {"roles", u.Roles},
             {"effective_role", u.EffectiveRole},
             {"permissions", u.Permissions},
             {"authority_version", u.AuthorityVersion},
             {"active", u.Active}};
}

inline void to_json(Json& j, const TwoFactorMethods& m) {
    j = Json{{"device_key", m.DeviceKey}, {"authenticator", m.Authenticator}, {"recovery", m.Recovery}};
}

inline void to_json(Json& j, const LoginResult& r) {
    j = Json{{"success", r.Success}};
    if (r.NeedsTwoFA) j["needs_2fa"] = true;
    if (!r.Challenge.empty()) j["challenge"] = r.Challenge;
    j["two_factor_methods"] = r.Methods;
    if (r.UserRecord) j["user"] = *r.UserRecord;
    if (!r.ErrorMessage.empty()) j["error"] = r.ErrorMessage;
}

inline void decodeMembers(JsonDecoder& d, User& u) {
    d("id", u.ID);
    d("name", u.Name);
    d("email", u.Email);
    d("game_username", u.GameUsername);
    d("roles", u.Roles);
    d("effective_role", u.EffectiveRole);
    d("permissions", u.Permissions);
    d("authority_version", u.AuthorityVersion);
    d("active", u.Active);
}

inline void decodeMembers(JsonDecoder& d, TwoFactorMethods& m) {
    d("device_key", m.DeviceKey);
    d("authenticator", m.Authenticator);
    d("recovery", m.Recovery);
}

// The service's reply to a password sign-in, a second factor and a
// registration.
struct LoginResponse {
    std::string Token;
    User UserRecord;
    bool NeedsTwoFA = false;
    std::string Challenge;
    TwoFactorMethods Methods;
    std::string ErrorCode;
    std::string Message;
};

inline void decodeMembers(JsonDecoder& d, LoginResponse& r) {
    d("token", r.Token);
    d("user", r.UserRecord);
    d("needs_2fa", r.NeedsTwoFA);
    d("challenge", r.Challenge);
    d("two_factor_methods", r.Methods);
    d("error", r.ErrorCode);
    d("message", r.Message);
}

// A started browser pairing, as the page shows it.
struct BrowserPairStart {
    std::string DeviceCode;        // 64 lower-case hexadecimal characters
    std::string VerificationCode;  // "ABCD-EFGH"
    std::int64_t ExpiresIn = 0;    // seconds, from the service
    std::string ApproveURL;
};

inline void to_json(Json& j, const BrowserPairStart& p) {
    j = Json{{"device_code", p.DeviceCode},
             {"verification_code", p.VerificationCode},
             {"expires_in", p.ExpiresIn},
             {"approve_url", p.ApproveURL}};
}

}  // namespace halvo
