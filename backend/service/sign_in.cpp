/*
 * Signs the player in by password, second factor, browser pairing, registration or play token.
 * Each of these routes posts to the service, checks that the reply holds a token and ends in
 * becomeSignedIn, which saves the token in the config and then replaces the cached user. Later
 * calls read the token from the config again. RevalidateStoredToken and requireFreshPermissions
 * ask the service whose token it is and refresh the cached user. Pairing and human verification
 * are each a start call followed by polls with the code or session it returned.
 */
#include "service/sign_in.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "service/random_codes.hpp"
#include "state/config.hpp"

namespace halvo {
namespace {

// Replies read here; members not listed are ignored.
struct MeReply {
    User UserRecord;
};
void decodeMembers(JsonDecoder& d, MeReply& r) { d("user", r.UserRecord); }

struct PairInitiateReply {
    std::int64_t ExpiresIn = 0;
};
void decodeMembers(JsonDecoder& d, PairInitiateReply& r) { d("expires_in", r.ExpiresIn); }

// Token and UserRecord are read only when Status is "approved"; any other status decides the
// answer alone.
struct PairCheckReply {
    std::string Status;
    std::string Token;
    User UserRecord;
};
void decodeMembers(JsonDecoder& d, PairCheckReply& r) {
    d("status", r.Status);
    d("token", r.Token);
    d("user", r.UserRecord);
}

struct VerifyStartReply {
    std::string Session;
    std::string VerifyURL;
    std::int64_t TTL = 0;
};
void decodeMembers(JsonDecoder& d, VerifyStartReply& r) {
    d("session", r.Session);
    d("verify_url", r.VerifyURL);
    d("ttl", r.TTL);
}

struct VerifyPollReply {
    std::string Status;
};
void decodeMembers(JsonDecoder& d, VerifyPollReply& r) { d("status", r.Status); }

struct PlayTokenReply {
    std::string Token;
    User UserRecord;
    // Used only when Token is empty, to say in the error why no session came back.
    std::string ErrorCode;
};
void decodeMembers(JsonDecoder& d, PlayTokenReply& r) {
    d("token", r.Token);
    d("user", r.UserRecord);
    d("error", r.ErrorCode);
}

struct SsoMintReply {
    std::string URL;
};
void decodeMembers(JsonDecoder& d, SsoMintReply& r) { d("url", r.URL); }

// Clears the busy flag on every path out of Login.
class BusyGuard {
public:
    // Expects a flag the caller has already set, since the guard only clears it. Built before a
    // successful test_and_set, it would let a refused second Login clear the flag of the first.
    explicit BusyGuard(std::atomic_flag& flag) : flag_(flag) {}
    // The release pairs with the acquire in Login, so the next Login sees everything this one
    // wrote before leaving.
    ~BusyGuard() { flag_.clear(std::memory_order_release); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    std::atomic_flag& flag_;
};

}  // namespace

// Callers pass the message of a failed request, which may be a bare code or ordinary text. With a
// webHost of "example.org", "banned" ends in "Appeal at example.org/appeal.", so the host must
// come without a trailing slash.
std::string translateSignInError(std::string_view text, std::string_view webHost) {
    if (text == "banned") return fmt::format("This IP or account is locked out. Appeal at {}/appeal.", webHost);
    if (text == "cooldown")
        return fmt::format(
            "Too many failed sign-ins. Wait a few minutes and try again, or appeal at {}/appeal.", webHost);
    if (text == "invalid_code") return "That authenticator or recovery code doesn't match — check it and try again.";
    if (text == "account_locked")
        return fmt::format("This account is locked. Reset your password at {}/forgot-password.", webHost);
    if (text == "account_disabled") return "This account is disabled. Open a ticket on Discord (#support).";
    if (text == "challenge_expired") return "The two-factor prompt timed out — please sign in again.";
    if (text == "invalid_credentials") return "Email or password is incorrect — double-check and try again.";
    return std::string(text);
}

SignIn::SignIn(ServiceClient& client, ConfigStore& config, ServiceEndpoints endpoints, BrowserOpener openBrowser)
    : client_(client), config_(config), endpoints_(std::move(endpoints)), openBrowser_(std::move(openBrowser)) {}

std::string SignIn::translate(std::string_view text) const { return translateSignInError(text, endpoints_.webHost()); }

// The check turns a missing opener into an ordinary error, where calling an empty std::function
// would throw. StartBrowserPair and VerifyStart only log a failure from here; OpenWithHandoff
// returns it.
Result<void> SignIn::openInBrowser(const std::string& url) const {
    if (!openBrowser_) return fail("no browser opener");
    return openBrowser_(url);
}

// Returns a copy made under the mutex, so the caller can go on using it while another thread
// replaces the user.
User SignIn::currentUser() const {
    std::lock_guard lock(userMu_);
    return currentUser_;
}

void SignIn::setCurrentUser(User user) {
    std::lock_guard lock(userMu_);
    currentUser_ = std::move(user);
}

// The token and the fields a route sets through `changes` go into one config update, so they are
// saved together. Fields a route does not touch keep their earlier values. The cached user follows
// only after the config holds its token.
LoginResult SignIn::becomeSignedIn(const std::string& token, const User& user,
                                   const std::function<void(LauncherConfig&)>& changes) {
    config_.update([&](LauncherConfig& c) {
        c.Token = token;
        changes(c);
    });
    setCurrentUser(user);
    LoginResult result;
    result.Success = true;
    result.UserRecord = user;
    return result;
}

// Sends no request, so it also works offline or with a session the service has already ended.
// Username and RememberMe stay in the config.
void SignIn::signOutLocally() {
    config_.update([](LauncherConfig& c) {
        c.Token.clear();
        c.TokenUnread = false;  // signed out: a token the keyring kept from us goes too
        c.VerifySession.clear();
    });
    // An empty user has ID 0 and no email, which accountReplacedBy takes as nobody being signed
    // in.
    setCurrentUser(User{});
}

LoginResult SignIn::Login(std::string email, std::string password, std::string verifySession, bool remember) {
    // test_and_set returns the old value: false for the first caller, who goes on with the flag
    // now set, and true for one arriving meanwhile, who returns without waiting.
    if (loginBusy_.test_and_set(std::memory_order_acquire)) return LoginResult::failure("already signing in…");
    BusyGuard busy(loginBusy_);

    OrderedJson body{{"email", email}, {"password", password}};
    // The key is left out altogether when there is no verification session; Register sends it even
    // when empty.
    if (!verifySession.empty()) body["verify_session"] = verifySession;
    auto reply = client_.postJSONWithLimit<LoginResponse>(endpoints_.service("/api/launcher/login"), body, {},
                                                          kServiceWriteTimeout, kOneMiB);
    if (!reply) return LoginResult::failure(translate(reply.error().message));

    // Tested before the token, because a reply that asks for a second factor need not carry one
    // and would otherwise read as a failed sign-in. Nothing is saved yet; the caller needs the
    // challenge to go on with VerifyTwoFA.
    if (reply->NeedsTwoFA) {
        LoginResult result;
        result.NeedsTwoFA = true;
        result.Challenge = reply->Challenge;
        result.Methods = reply->Methods;
        return result;
    }
    // A request can succeed and still bring no session. The service's own message is then
    // preferred to the general sentence.
    if (reply->Token.empty())
        return LoginResult::failure(reply->Message.empty() ? "Sign-in failed — no token returned." : reply->Message);
    return becomeSignedIn(reply->Token, reply->UserRecord, [&](LauncherConfig& c) {
        c.Username = email;
        c.RememberMe = remember;
        // An empty value is stored too, which clears a session left from an earlier sign-in.
        c.VerifySession = verifySession;
    });
}

// The second step after Login answered NeedsTwoFA, with the challenge from that result. It does
// not take the busy flag, which Login has already released by then.
LoginResult SignIn::VerifyTwoFA(std::string challenge, std::string code, bool remember) {
    // The code is trimmed so that blanks picked up when pasting do not make it wrong.
    OrderedJson body{{"challenge", challenge}, {"code", std::string(trim(code))}};
    auto reply = client_.postJSONWithLimit<LoginResponse>(endpoints_.service("/api/launcher/2fa"), body, {},
                                                          kServiceWriteTimeout, kOneMiB);
    if (!reply) return LoginResult::failure(translate(reply.error().message));
    if (reply->Token.empty()) return LoginResult::failure("2FA verification did not return a token.");
    return becomeSignedIn(reply->Token, reply->UserRecord, [&](LauncherConfig& c) { c.RememberMe = remember; });
}

// The launcher makes both codes itself and registers them before opening the browser, so the
// service already knows the device code when the approval page asks for it. The caller then passes
// the same DeviceCode to PollBrowserPair.
Result<BrowserPairStart> SignIn::StartBrowserPair(std::string challenge) {
    BrowserPairStart start;
    start.DeviceCode = randHex(32);
    start.VerificationCode = randUserCode(2, 4);

    OrderedJson body{{"device_code", start.DeviceCode}, {"verification_code", start.VerificationCode}};
    if (!challenge.empty()) body["challenge"] = challenge;
    auto reply = client_.postJSONWithLimit<PairInitiateReply>(endpoints_.service("/api/launcher/pair/initiate"), body,
                                                              {}, kServiceWriteTimeout, kOneMiB);
    if (!reply) return failWrapped("pair initiate", reply.error());
    start.ExpiresIn = reply->ExpiresIn;

    start.ApproveURL = endpoints_.web("/launcher/pair?c=") + start.DeviceCode;
    // A failed open is only logged: the pairing is already registered, and the returned ApproveURL
    // still lets the player reach the page another way.
    if (auto opened = openInBrowser(start.ApproveURL); !opened)
        logLine("pair: openBrowser failed: " + opened.error().message);
    return start;
}

// Asks once per call and does not wait. "pending" comes back as a failure with exactly that text,
// so a caller must compare the error string to tell "ask again" from a final answer.
LoginResult SignIn::PollBrowserPair(std::string deviceCode) {
    if (deviceCode.empty()) return LoginResult::failure("missing device code");
    OrderedJson body{{"device_code", deviceCode}};
    auto reply = client_.postJSONWithLimit<PairCheckReply>(endpoints_.service("/api/launcher/pair/check"), body, {},
                                                           kServiceWriteTimeout, kOneMiB);
    if (!reply) return LoginResult::failure(translate(reply.error().message));

    const std::string& status = reply->Status;
    if (status == "pending") return LoginResult::failure("pending");
    if (status == "denied") return LoginResult::failure("The sign-in was denied in the browser.");
    if (status == "expired") return LoginResult::failure("That sign-in attempt expired — please try again.");
    if (status == "approved") {
        if (reply->Token.empty()) return LoginResult::failure("Browser approved but no token was returned.");
        std::string email = reply->UserRecord.Email;
        return becomeSignedIn(reply->Token, reply->UserRecord, [&](LauncherConfig& c) {
            c.Username = email;
            // This route is given no remember choice, so it always switches it on.
            c.RememberMe = true;
        });
    }
    // An empty status ends up here as well.
    return LoginResult::failure("Unexpected pairing status: " + status);
}

// Uses the token it is given and changes no state of this class, leaving the consequences to its
// callers: on failure RevalidateStoredToken drops the stored token, while requireFreshPermissions
// keeps it.
Result<User> SignIn::revalidateToken(const std::string& token) {
    auto reply =
        client_.getJSONWithLimit<MeReply>(endpoints_.service("/api/launcher/me"), token, kServiceReadTimeout, kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    return std::move(reply->UserRecord);
}

// Confirms a token remembered from an earlier run. Until this or another confirmation has set the
// current user, accountReplacedBy does not count the stored token as a signed-in account.
LoginResult SignIn::RevalidateStoredToken() {
    std::string token = config_.token();
    if (token.empty()) return LoginResult::failure("no stored token");
    auto user = revalidateToken(token);
    if (!user) {
        // Refused or unreachable alike: the remembered token is dropped.
        config_.update([](LauncherConfig& c) { c.Token.clear(); });
        return LoginResult::failure(user.error().message);
    }
    // Copied here, because the same user is moved into the result below.
    setCurrentUser(*user);
    LoginResult result;
    result.Success = true;
    result.UserRecord = std::move(*user);
    return result;
}

LoginResult SignIn::Register(std::string name, std::string email, std::string gameUsername, std::string password,
                             std::string verifySession) {
    OrderedJson body{{"name", name},
                     {"email", email},
                     {"game_username", gameUsername},
                     {"password", password},
                     {"verify_session", verifySession}};
    auto reply = client_.postJSONWithLimit<LoginResponse>(endpoints_.service("/api/launcher/register"), body, {},
                                                          kServiceWriteTimeout, kOneMiB);
    if (!reply) return LoginResult::failure(translate(reply.error().message));
    if (reply->Token.empty())
        return LoginResult::failure(reply->Message.empty() ? "Registration failed — no token returned."
                                                           : reply->Message);
    // Username becomes the chosen name here, whereas Login stores the email. RememberMe keeps its
    // earlier value.
    return becomeSignedIn(reply->Token, reply->UserRecord, [&](LauncherConfig& c) { c.Username = name; });
}

// The session in the answer is the one to pass to VerifyPoll. The URL is returned as well as
// opened, so a browser that would not start is only logged and the page can still offer the link.
Result<Json> SignIn::VerifyStart() {
    auto reply = client_.postJSONWithLimit<VerifyStartReply>(endpoints_.service("/api/launcher/verify/start"),
                                                             OrderedJson::object(), {}, kServiceWriteTimeout, kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    if (auto opened = openInBrowser(reply->VerifyURL); !opened) logLine("openBrowser: " + opened.error().message);
    return Json{{"session", reply->Session}, {"verify_url", reply->VerifyURL}, {"ttl", reply->TTL}};
}

// Hands the service's status on as it is; giving it a meaning is left to the caller, unlike in
// PollBrowserPair.
Result<std::string> SignIn::VerifyPoll(std::string session) {
    auto reply = client_.getJSONWithLimit<VerifyPollReply>(endpoints_.service("/api/launcher/verify/poll?s=") + session,
                                                           {}, kServiceReadTimeout, kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    return std::move(reply->Status);
}

// The service is told first, while the token is still at hand, since signOutLocally erases it. A
// failed request is only logged, and the local sign-out happens regardless.
void SignIn::Logout() {
    if (std::string token = config_.token(); !token.empty()) {
        auto sent = client_.postJSONWithLimit(endpoints_.service("/api/launcher/logout"), OrderedJson::object(), token,
                                              kServiceWriteTimeout, kOneMiB);
        if (!sent) logLine("logout: " + sent.error().message);
    }
    signOutLocally();
}

std::optional<User> SignIn::accountReplacedBy(const User& incoming) const {
    // Signed in means a token held and the account behind it confirmed in
    // this run; a remembered token the page has not revalidated yet leaves
    // the sign-in pane showing, where a deep link has always gone through.
    if (config_.token().empty()) return std::nullopt;
    User current = currentUser();
    if (current.ID == 0 && current.Email.empty()) return std::nullopt;
    // The ID decides whenever the current account has one: 7 against 7 is the same account even if
    // the email differs, and 7 against 0 counts as another. Only a current ID of 0 falls back to
    // comparing emails exactly.
    const bool sameAccount = current.ID != 0 ? current.ID == incoming.ID : current.Email == incoming.Email;
    if (sameAccount) return std::nullopt;
    return current;
}

void SignIn::revokeUnusedSession(const std::string& token) {
    // Sent by hand rather than through the helpers: their 401 handling would
    // announce an expired authorization, and the page would sign the
    // current account out.
    HttpRequest request;
    request.method = "POST";
    request.url = endpoints_.service("/api/launcher/logout");
    request.timeout = kServiceWriteTimeout;
    request.bodyLimit = kOneMiB;
    request.redirects = RedirectPolicy::Follow;
    request.body = "{}";
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Accept", "application/json");
    request.headers.add("User-Agent", launcherUserAgent());
    request.headers.add("Authorization", "Bearer " + token);
    auto response = client_.transport().roundTrip(request);
    // An HTTP refusal still arrives as a response, so transport errors and statuses from 400 up
    // are logged separately.
    if (!response)
        logLine("logout: " + response.error().message);
    else if (response->status >= 400)
        logLine(fmt::format("logout: HTTP {}", response->status));
}

LoginResult SignIn::exchangePlayToken(const std::string& playToken, const AccountSwitchQuestion& confirmSwitch) {
    auto reply = client_.postJSONWithLimit<PlayTokenReply>(endpoints_.service("/api/launcher/play-token/consume"),
                                                           OrderedJson{{"token", playToken}}, {}, kServiceWriteTimeout,
                                                           kOneMiB);
    if (!reply) return LoginResult::failure(wrap("consume failed", reply.error()).message);
    if (reply->Token.empty()) return LoginResult::failure(fmt::format("consume returned no token ({})", reply->ErrorCode));
    if (auto current = accountReplacedBy(reply->UserRecord)) {
        // The empty check must come first, since calling an empty std::function throws.
        if (!confirmSwitch || !confirmSwitch(reply->UserRecord, *current)) {
            // The new token has not been stored anywhere, so this is the last point at which its
            // session can be ended.
            revokeUnusedSession(reply->Token);
            return LoginResult::failure(
                fmt::format("Account switch declined — still signed in as {}.", accountLabel(*current)));
        }
    }
    std::string name = reply->UserRecord.Name;
    return becomeSignedIn(reply->Token, reply->UserRecord, [&](LauncherConfig& c) {
        c.Username = name;
        c.RememberMe = true;
    });
}

// Asks the service instead of trusting the cached user, so a permission withdrawn since sign-in
// counts at once. An empty list still demands a valid token and an active account.
Result<User> SignIn::requireFreshPermissions(const std::vector<std::string>& names) {
    std::string token = config_.token();
    if (token.empty()) return fail("this action requires an authenticated account");
    auto user = revalidateToken(token);
    if (!user) return failWrapped("verify action access", user.error());
    // Cached before the checks, so currentUser shows an inactive account or a lost permission even
    // when the call fails.
    setCurrentUser(*user);
    if (!user->Active) return fail("this account is not active");
    for (const auto& name : names)
        if (std::find(user->Permissions.begin(), user->Permissions.end(), name) == user->Permissions.end())
            return fail(fmt::format("this action requires the {} permission", name));
    return std::move(*user);
}

// An empty path succeeds without opening anything. Without a token, or when no signed-in link can
// be had, the plain page opens and the player may have to sign in there.
Result<void> SignIn::OpenWithHandoff(std::string path) {
    if (path.empty()) return {};
    std::string fallback = endpoints_.web(path);
    if (std::string token = config_.token(); !token.empty()) {
        auto reply = client_.postJSONWithLimit<SsoMintReply>(endpoints_.service("/api/launcher/sso/mint"),
                                                             OrderedJson{{"target", path}}, token, kServiceWriteTimeout,
                                                             kOneMiB);
        // Once a link has been received, a failure to open it is returned and the plain page is
        // not tried.
        if (reply && !reply->URL.empty()) return openInBrowser(reply->URL);
        if (!reply) logLine("sso-mint failed, opening fallback: " + reply.error().message);
    }
    return openInBrowser(fallback);
}

}  // namespace halvo
