// The dev service's memory: accounts (seeded from accounts.json), launcher
// tokens, second-factor challenges, browser pairings, human verifications,
// play tokens, web hand-off tickets, a log of notable events and what the
// launcher API announces.
//
// Everything lives in one `ServiceData` behind one mutex; handlers run their
// whole read-modify-write inside `DevState::with`, so a request sees and
// leaves the state consistent. Nothing here is persisted: a restart (or
// POST /_dev/reset {"state": true}) starts again from the seed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::devservice {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

inline constexpr std::chrono::hours kTokenLifetime{8};
inline constexpr std::chrono::minutes kChallengeLifetime{5};
inline constexpr std::chrono::seconds kPairingLifetime{600};
inline constexpr std::chrono::seconds kVerificationLifetime{180};
inline constexpr std::chrono::minutes kPlayTokenLifetime{5};
inline constexpr std::chrono::seconds kSsoTicketLifetime{60};
// Failed password sign-ins of one e-mail address within the window that put
// it on cooldown.
inline constexpr int kCooldownFailures = 5;
inline constexpr std::chrono::minutes kCooldownWindow{15};
inline constexpr int kChallengeAttempts = 5;

enum class Standing { good, banned, locked, disabled };

struct BrowserSession {
    std::string handle;
    std::string browser;
    std::string platform;
    std::string ipAddress;
    TimePoint lastActiveAt;
};

struct Account {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::string gameUsername;
    std::string password;
    std::vector<std::string> roles;
    std::string effectiveRole;
    std::vector<std::string> permissions;
    std::string authorityVersion = "1";
    bool active = true;
    Standing standing = Standing::good;
    std::string totpSecret;         // base32; empty while the authenticator is off
    std::string pendingTotpSecret;  // enrolment started, not yet confirmed
    std::vector<std::string> recoveryCodes;  // the unused ones
    bool deviceKey = false;
    Json discord;  // null when no Discord account is linked
    std::vector<BrowserSession> browserSessions;
    TimePoint createdAt;
    std::optional<TimePoint> lastLoginAt;
    std::string lastIp;

    [[nodiscard]] bool hasAuthenticator() const { return !totpSecret.empty(); }
    [[nodiscard]] bool needsSecondFactor() const { return hasAuthenticator() || deviceKey; }
};

struct LauncherToken {
    std::string token;
    std::int64_t accountId = 0;
    std::string handle;  // what the sessions list shows instead of the token
    std::string name;
    std::string ipAddress;
    TimePoint createdAt;
    TimePoint expiresAt;
    TimePoint lastUsedAt;
};

struct Challenge {
    std::int64_t accountId = 0;
    TimePoint expiresAt;
    int attempts = 0;
};

enum class PairingStatus { pending, approved, denied };

struct Pairing {
    std::string deviceCode;
    std::string verificationCode;
    std::string challenge;  // set when the pairing confirms a password sign-in
    std::int64_t challengeAccountId = 0;
    PairingStatus status = PairingStatus::pending;
    std::int64_t accountId = 0;  // who approved
    std::string token;           // issued on the first check after approval
    TimePoint expiresAt;
};

enum class VerificationStatus { pending, verified, denied };

struct Verification {
    VerificationStatus status = VerificationStatus::pending;
    TimePoint expiresAt;
    bool used = false;  // a registration consumed it
};

struct PlayToken {
    std::int64_t accountId = 0;
    TimePoint expiresAt;
};

struct SsoTicket {
    std::int64_t accountId = 0;
    std::string target;
    TimePoint expiresAt;
};

// What GET /api/launcher announces. Tests switch it with POST /_dev/launcher;
// a reset restores these defaults.
struct Announcement {
    std::string clientVersion;                   // empty: the newest published client
    std::optional<std::string> launcherVersion;  // unset: the running launcher's own version (no update)
    bool maintenance = false;
    std::string maintenanceMessage;
    std::string motd = "Welcome back to Halvo.";
    Json overrides = Json::object();  // merged over the finished announcement (RFC 7396)
};

// The Spotify stand-in's accounts, tokens and player (spotify.hpp).
struct SpotifyWorld;

// Who is asking, as far as a token record needs it.
struct Caller {
    std::string userAgent;
    std::string ipAddress;
};

struct ServiceData {
    std::vector<Account> accounts;
    std::map<std::string, LauncherToken> tokens;
    std::map<std::string, Challenge> challenges;
    std::map<std::string, Pairing> pairings;
    std::map<std::string, Verification> verifications;
    std::map<std::string, PlayToken> playTokens;
    std::map<std::string, SsoTicket> ssoTickets;
    std::map<std::string, std::int64_t> siteSessions;  // web site cookie -> account
    std::map<std::string, std::vector<TimePoint>> failedSignIns;  // by lower-case e-mail
    std::vector<Json> events;
    std::chrono::seconds clockOffset{0};
    std::string webBaseUrl;  // "https://127.0.0.1:PORT", for URLs the API hands out
    Announcement announcement;
    std::optional<Json> news;  // the list POST /_dev/news set; nullopt: the default news
    std::shared_ptr<SpotifyWorld> spotify;  // made on first use (spotifyWorld)

    // The service's clock: real time plus the offset tests may add.
    [[nodiscard]] TimePoint now() const { return Clock::now() + clockOffset; }

    [[nodiscard]] Account* accountById(std::int64_t id);
    [[nodiscard]] Account* accountByEmail(std::string_view email);  // case-insensitive

    // A new launcher token for `account`, valid kTokenLifetime.
    LauncherToken& issueToken(Account& account, const Caller& caller);
    // The live record of `token`, or null when it is unknown, revoked or expired.
    [[nodiscard]] LauncherToken* findToken(std::string_view token);
    // Revokes every token of the account; returns how many.
    int revokeTokensOf(std::int64_t accountId);

    // Appends to the event log with the service time as "at".
    void record(Json event);
};

// Loads the seed accounts of `dataDir`/accounts.json.
[[nodiscard]] std::expected<std::vector<Account>, std::string> loadSeedAccounts(const std::filesystem::path& dataDir);

class DevState {
public:
    explicit DevState(std::vector<Account> seed);

    // Runs `fn(ServiceData&)` under the state mutex and returns its result.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard guard(mu_);
        return fn(data_);
    }

    // Forgets every token, pairing, verification and event and restores the
    // seed accounts.
    void restoreSeed();

private:
    std::mutex mu_;
    std::vector<Account> seed_;
    ServiceData data_;
};

// Wire forms.
[[nodiscard]] std::string rfc3339(TimePoint when);
[[nodiscard]] Json userJson(const Account& account);
[[nodiscard]] std::string_view standingName(Standing standing);

}  // namespace halvo::devservice
