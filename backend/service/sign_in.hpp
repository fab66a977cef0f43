// Signing the player in and out: password (with a second factor), browser
// pairing, registration, the remembered token, a play token from a deep
// link, and human verification. Also the current user, the permission check
// before privileged actions, and opening web site pages already signed in.
//
// Thread safety: every member may be called from any thread. Only Login is
// serialised (a second one at the same time answers "already signing in…"
// at once). The current user is replaced as a whole under its own mutex.
// The token and the sign-in fields live in the ConfigStore; every change of
// them is saved at once, which also stores or deletes the token file.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "service/login_types.hpp"
#include "service/service_client.hpp"

namespace halvo {

class ConfigStore;
struct LauncherConfig;

// Opens a URL in the player's browser. The shell's opener refuses anything
// but an http or https URL with a host ("refusing non-web URL").
using BrowserOpener = std::function<Result<void>(const std::string& url)>;

// The sentence for one of the service's sign-in codes ("banned",
// "cooldown", "invalid_code", "account_locked", "account_disabled",
// "challenge_expired", "invalid_credentials"); any other text unchanged.
// The comparison is exact and case-sensitive. `webHost` names the public
// web site in the appeal and password-reset hints.
[[nodiscard]] std::string translateSignInError(std::string_view text, std::string_view webHost);

class SignIn {
public:
    // `client` and `config` must outlive this object.
    SignIn(ServiceClient& client, ConfigStore& config, ServiceEndpoints endpoints, BrowserOpener openBrowser);

    // Bound methods. Sign-in operations report failures in the result's
    // "error"; StartBrowserPair, VerifyStart, VerifyPoll and OpenWithHandoff
    // fail with the text instead. Logout never fails.
    LoginResult Login(std::string email, std::string password, std::string verifySession, bool remember);
    LoginResult VerifyTwoFA(std::string challenge, std::string code, bool remember);
    Result<BrowserPairStart> StartBrowserPair(std::string challenge);
    LoginResult PollBrowserPair(std::string deviceCode);
    LoginResult RevalidateStoredToken();
    LoginResult Register(std::string name, std::string email, std::string gameUsername, std::string password,
                         std::string verifySession);
    // {"session", "verify_url", "ttl"}; opens the verification page.
    Result<Json> VerifyStart();
    Result<std::string> VerifyPoll(std::string session);
    void Logout();
    // Opens a web site path (such as "/user/profile#discord") through a
    // one-time signed-in link when a token is held, else directly.
    Result<void> OpenWithHandoff(std::string path);

    // The play-token exchange behind ConsumeDeepLink, given the token the
    // caller has already taken from the pending slot. Any program, and any
    // web page through a "halvo:" link, can hand the launcher a play token,
    // so a session for another account than the one signed in now (a token
    // held and its user known) replaces it only when `confirmSwitch` says
    // so; it is asked once the exchange has told whose session it is, before
    // anything of the current one changes. Declined (or no question to ask):
    // the new session is revoked, the current account stays signed in
    // untouched, and the result fails with "Account switch declined — still
    // signed in as <current>.". Signed out, or the same account: no question.
    [[nodiscard]] LoginResult exchangePlayToken(const std::string& playToken,
                                                const AccountSwitchQuestion& confirmSwitch);

    // GET of the current user for `token`.
    [[nodiscard]] Result<User> revalidateToken(const std::string& token);

    // Asks the service for the current user and requires every named
    // permission (exact names). Errors: "this action requires an
    // authenticated account", "verify action access: %w", "this account is
    // not active", "this action requires the %s permission".
    [[nodiscard]] Result<User> requireFreshPermissions(const std::vector<std::string>& names);

    // The user last confirmed by the service; all fields zero when signed out.
    [[nodiscard]] User currentUser() const;

    // Clears the token and the verify session, saves, forgets the user.
    void signOutLocally();

    // translateSignInError for this launcher's web site.
    [[nodiscard]] std::string translate(std::string_view text) const;

private:
    LoginResult becomeSignedIn(const std::string& token, const User& user,
                               const std::function<void(LauncherConfig&)>& changes);
    void setCurrentUser(User user);
    // The account signed in now when `incoming` would replace another one,
    // else nullopt.
    [[nodiscard]] std::optional<User> accountReplacedBy(const User& incoming) const;
    // Ends a session the launcher will not use. Best effort and silent
    // towards the page: a refusal must not read as the current account's
    // authorization expiring.
    void revokeUnusedSession(const std::string& token);
    Result<void> openInBrowser(const std::string& url) const;

    ServiceClient& client_;
    ConfigStore& config_;
    ServiceEndpoints endpoints_;
    BrowserOpener openBrowser_;

    std::atomic_flag loginBusy_;
    mutable std::mutex userMu_;
    User currentUser_;
};

}  // namespace halvo
