/*
 * Turns the seed accounts file into Account records and holds the service's working state:
 * accounts, launcher tokens and an event log. loadSeedAccounts checks the whole file first; its
 * result goes to DevState, which keeps one untouched copy and works on another, so restoreSeed can
 * go back to the start. Tokens refer to accounts by id, not by pointer. The ServiceData methods
 * here take no lock themselves, whereas restoreSeed replaces all the data under the DevState
 * mutex, so pointers obtained earlier must not be used after it.
 */
#include "state.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "crypto.hpp"
#include "totp.hpp"

namespace halvo::devservice {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Accepts whole seconds in UTC only. "2024-03-05T10:00:00Z" passes; a "+02:00" offset or a
// fraction puts another character where the Z must be and gives nullopt.
std::optional<TimePoint> parseRfc3339(const std::string& text) {
    std::tm tm{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. timegm
    // then reads the fields as UTC, where mktime would apply the machine's time zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return Clock::from_time_t(timegm(&tm));
}

// Compares against standingName, so the spellings live in one place. A new Standing has to be
// added to this list as well, or the seed cannot name it.
std::optional<Standing> parseStanding(std::string_view name) {
    for (Standing s : {Standing::good, Standing::banned, Standing::locked, Standing::disabled}) {
        if (standingName(s) == name) return s;
    }
    return std::nullopt;
}

// Anything but an array gives an empty list, and items that are not strings are dropped.
std::vector<std::string> stringList(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::string stringOf(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Stops at the first problem and returns it as text; the caller puts the file name in front. `now`
// is the moment that relative and missing times are worked out from.
std::expected<Account, std::string> accountFromSeed(const Json& in, TimePoint now) {
    if (!in.is_object()) return std::unexpected("an account is not a JSON object");
    Account a;
    a.id = in.value("id", std::int64_t{0});
    a.name = stringOf(in, "name");
    a.email = stringOf(in, "email");
    a.gameUsername = stringOf(in, "game_username");
    a.password = stringOf(in, "password");
    // A missing id reads as 0 and missing text as empty, so this one check covers both absent and
    // unusable values.
    if (a.id <= 0 || a.email.empty() || a.password.empty()) {
        return std::unexpected("every account needs a positive \"id\", an \"email\" and a \"password\"");
    }
    a.roles = stringList(in.value("roles", Json::array()));
    a.effectiveRole = stringOf(in, "effective_role");
    a.permissions = stringList(in.value("permissions", Json::array()));
    if (auto v = stringOf(in, "authority_version"); !v.empty()) a.authorityVersion = v;
    a.active = in.value("active", true);
    // Leaving out the standing means "good", but a misspelt one is an error, so a typo cannot
    // quietly turn a banned account into a good one.
    auto standing = parseStanding(in.value("standing", std::string("good")));
    if (!standing) return std::unexpected(a.email + ": unknown \"standing\"");
    a.standing = *standing;
    a.totpSecret = stringOf(in, "totp_secret");
    if (!a.totpSecret.empty() && !base32Decode(a.totpSecret)) {
        return std::unexpected(a.email + ": \"totp_secret\" is not base32");
    }
    a.recoveryCodes = stringList(in.value("recovery_codes", Json::array()));
    a.deviceKey = in.value("device_key", false);
    a.discord = in.value("discord", Json());
    // Ages are given in minutes before loading, so 90 means an hour and a half ago whenever the
    // service starts. Handles are random and differ on each load.
    for (const auto& s : in.value("browser_sessions", Json::array())) {
        a.browserSessions.push_back(BrowserSession{
            .handle = randomHex(24),
            .browser = stringOf(s, "browser"),
            .platform = stringOf(s, "platform"),
            .ipAddress = stringOf(s, "ip_address"),
            .lastActiveAt = now - std::chrono::minutes(s.value("last_active_minutes_ago", 0)),
        });
    }
    a.createdAt = parseRfc3339(stringOf(in, "created_at")).value_or(now);
    return a;
}

}  // namespace

std::string_view standingName(Standing standing) {
    switch (standing) {
        case Standing::good: return "good";
        case Standing::banned: return "banned";
        case Standing::locked: return "locked";
        case Standing::disabled: return "disabled";
    }
    return "good";
}

std::string rfc3339(TimePoint when) {
    std::time_t t = Clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Fields are listed by hand, so a new Account field stays out until it is added here. The
// password, TOTP secret and recovery codes are left out.
Json userJson(const Account& a) {
    return Json{
        {"id", a.id},
        {"name", a.name},
        {"email", a.email},
        {"game_username", a.gameUsername},
        {"roles", a.roles},
        {"effective_role", a.effectiveRole},
        {"permissions", a.permissions},
        {"authority_version", a.authorityVersion},
        {"active", a.active},
    };
}

// The pointer leads into the `accounts` vector and may dangle once that vector grows or is
// replaced. It is null if no account has the id.
Account* ServiceData::accountById(std::int64_t id) {
    auto it = std::ranges::find(accounts, id, &Account::id);
    return it == accounts.end() ? nullptr : &*it;
}

Account* ServiceData::accountByEmail(std::string_view email) {
    std::string wanted = lower(email);
    auto it = std::ranges::find_if(accounts, [&](const Account& a) { return lower(a.email) == wanted; });
    return it == accounts.end() ? nullptr : &*it;
}

// Also stamps the login time and address on the account. One reading of the clock serves all the
// times, so the token expires exactly kTokenLifetime after its creation.
LauncherToken& ServiceData::issueToken(Account& account, const Caller& caller) {
    TimePoint at = now();
    // The launcher names itself "Halvo-Veverovo-Diro/VERSION"; anything else
    // (curl, a test) is listed by its own User-Agent.
    std::string name = "Halvo Launcher";
    // "Halvo-Veverovo-Diro/1.4" is listed as "Halvo Launcher 1.4". Without a slash the whole
    // User-Agent is used, and an empty one leaves plain "Halvo Launcher".
    if (auto slash = caller.userAgent.find('/'); caller.userAgent.starts_with("Halvo-") && slash != std::string::npos) {
        name += " " + caller.userAgent.substr(slash + 1);
    } else if (!caller.userAgent.empty()) {
        name = caller.userAgent;
    }
    std::string token = randomHex(32);
    account.lastLoginAt = at;
    account.lastIp = caller.ipAddress;
    auto [it, inserted] = tokens.emplace(token, LauncherToken{
                                                    .token = token,
                                                    .accountId = account.id,
                                                    .handle = randomHex(32),
                                                    .name = name,
                                                    .ipAddress = caller.ipAddress,
                                                    .createdAt = at,
                                                    .expiresAt = at + kTokenLifetime,
                                                    .lastUsedAt = at,
                                                });
    return it->second;
}

// An expired token is erased when looked up, so the caller sees null just as for an unknown one.
// It already counts as expired at the exact moment of expiresAt.
LauncherToken* ServiceData::findToken(std::string_view token) {
    auto it = tokens.find(std::string(token));
    if (it == tokens.end()) return nullptr;
    if (now() >= it->second.expiresAt) {
        tokens.erase(it);
        return nullptr;
    }
    return &it->second;
}

int ServiceData::revokeTokensOf(std::int64_t accountId) {
    return static_cast<int>(std::erase_if(tokens, [&](const auto& entry) { return entry.second.accountId == accountId; }));
}

// Sets "at" itself, replacing any value the caller put there. The 1001st event drops the oldest
// 100 and leaves 901, so trimming happens once per hundred events, not on each one.
void ServiceData::record(Json event) {
    event["at"] = rfc3339(now());
    events.push_back(std::move(event));
    // A long test run must not grow the log without bound.
    if (events.size() > 1000) events.erase(events.begin(), events.begin() + 100);
}

// All or nothing: one bad account fails the whole load.
std::expected<std::vector<Account>, std::string> loadSeedAccounts(const std::filesystem::path& dataDir) {
    auto file = dataDir / "accounts.json";
    std::ifstream in(file);
    if (!in) return std::unexpected("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON comes back as a discarded value, which the check below
    // turns into an error.
    Json seed = Json::parse(text.str(), nullptr, false);
    if (seed.is_discarded() || !seed.is_object() || !seed.contains("accounts") || !seed["accounts"].is_array()) {
        return std::unexpected(file.string() + ": expected an object with an \"accounts\" list");
    }
    std::vector<Account> accounts;
    TimePoint now = Clock::now();
    for (const auto& entry : seed["accounts"]) {
        auto account = accountFromSeed(entry, now);
        if (!account) return std::unexpected(file.string() + ": " + account.error());
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

// The copy must come from `seed_`, since the parameter has already been moved from.
DevState::DevState(std::vector<Account> seed) : seed_(std::move(seed)) { data_.accounts = seed_; }

// Drops issued tokens, events and account changes. The web base URL is not part of the seed, so it
// is carried across. Browser session handles return to the values made at load, because `seed_`
// holds them.
void DevState::restoreSeed() {
    std::lock_guard guard(mu_);
    std::string webBaseUrl = data_.webBaseUrl;
    data_ = ServiceData{};
    data_.accounts = seed_;
    data_.webBaseUrl = webBaseUrl;
}

}  // namespace halvo::devservice
