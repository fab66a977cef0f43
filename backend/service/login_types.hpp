// Account and sign-in records shared with the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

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

}  // namespace halvo
