// The account view's operations: the account record, where it is signed in
// (and revoking one of those places), the password, authenticator-app
// two-factor enrolment, and signing out everywhere. Each is one
// authenticated request; without a token they fail with "not signed in"
// and send nothing (LogoutAll instead succeeds at once).
//
// Thread safety: operations are independent and may run at the same time;
// each reads the token when it starts. Only LogoutAll changes local state,
// after the service confirmed it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "service/json_decode.hpp"
#include "service/service_client.hpp"

namespace halvo {

class ConfigStore;
class SignIn;

struct DiscordLink {
    std::string ID;
    std::string Username;
    std::string Avatar;
    std::optional<std::string> LinkedAt;
};

// Optional texts go to the page as JSON null when the service sent none.
struct AccountInfo {
    std::string Name;
    std::string Email;
    std::string GameUsername;
    bool TwoFactorEnabled = false;
    std::optional<std::string> CreatedAt;
    std::optional<std::string> LastLoginAt;
    std::optional<std::string> LastIP;
    std::int64_t ActiveTokens = 0;
    std::optional<DiscordLink> Discord;  // left out when absent
};

struct BrowserAccountSession {
    std::string Handle;
    std::optional<std::string> Browser;
    std::optional<std::string> Platform;
    std::optional<std::string> IPAddress;
    std::string LastActiveAt;
};

struct LauncherAccountSession {
    std::string Handle;
    std::string Name;
    bool Current = false;  // the token of this launcher
    std::optional<std::string> IPAddress;
    std::optional<std::string> LastUsedAt;
    std::optional<std::string> CreatedAt;
    std::optional<std::string> ExpiresAt;
};

struct AccountSessions {
    std::vector<BrowserAccountSession> BrowserSessions;
    std::vector<LauncherAccountSession> LauncherSessions;
};

void decodeMembers(JsonDecoder& d, DiscordLink& r);
void decodeMembers(JsonDecoder& d, AccountInfo& r);
void decodeMembers(JsonDecoder& d, BrowserAccountSession& r);
void decodeMembers(JsonDecoder& d, LauncherAccountSession& r);
void decodeMembers(JsonDecoder& d, AccountSessions& r);
void to_json(Json& j, const DiscordLink& r);
void to_json(Json& j, const AccountInfo& r);
void to_json(Json& j, const BrowserAccountSession& r);
void to_json(Json& j, const LauncherAccountSession& r);
void to_json(Json& j, const AccountSessions& r);

class Account {
public:
    // Every reference must outlive this object; `signIn` signs out locally
    // after LogoutAll and translates the password change's failures.
    Account(ServiceClient& client, ConfigStore& config, SignIn& signIn, ServiceEndpoints endpoints);

    // Bound methods.
    Result<AccountInfo> GetAccount();
    Result<AccountSessions> GetAccountSessions();
    // kind: exactly "browser" or "launcher"; handle: 32 to 128 bytes.
    Result<void> RevokeAccountSession(std::string kind, std::string handle);
    // The service's message (possibly empty) when it answers "ok".
    Result<std::string> ChangePassword(std::string currentPassword, std::string newPassword,
                                       std::string confirmation);
    Result<Json> TwoFactorEnable();
    Result<std::map<std::string, std::string>> TwoFactorQRCode();
    Result<std::string> TwoFactorSecret();
    Result<std::vector<std::string>> TwoFactorConfirm(std::string code);
    Result<std::vector<std::string>> TwoFactorRecoveryCodes();
    Result<void> TwoFactorDisable(std::string password);
    Result<void> LogoutAll();

private:
    [[nodiscard]] Result<std::string> requireToken() const;

    ServiceClient& client_;
    ConfigStore& config_;
    SignIn& signIn_;
    ServiceEndpoints endpoints_;
};

}  // namespace halvo
