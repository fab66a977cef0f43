/*
 * Loads and saves the launcher configuration, which is split between one file and two token
 * stores. loadConfig reads the file, fills in the tokens from the stores and migrates plain-text
 * ones; saveConfig persists the tokens and then the file. ConfigStore puts one record and one
 * mutex around these functions. An empty token alone does not say whether the player signed out or
 * the store was unreadable, so the unread flags decide whether a save may delete the stored copy.
 */
#include "state/config.hpp"

#include "base/log.hpp"
#include "base/random.hpp"
#include "platform/atomic_file.hpp"
#include "platform/posix_file.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

// Far beyond any configuration we write; a larger file is treated as
// unreadable rather than pulled into memory.
constexpr std::size_t kMaxConfigBytes = 16u << 20;

// One non-empty token is enough for the pair to be saved. Failures are logged or ignored, so a
// failing store does not keep saveConfig from writing the file.
void saveSpotifyAuthorization(const LauncherConfig& config, SpotifyTokenStore& spotify) {
    if (config.SpotifyAccessToken.empty() && config.SpotifyRefreshToken.empty()) {
        // Empty because the store could not be read, not because the player
        // disconnected: what is stored stays for a run that can read it.
        if (config.SpotifyTokensUnread) return;
        (void)spotify.Delete();
        return;
    }
    if (auto saved = spotify.Save({config.SpotifyAccessToken, config.SpotifyRefreshToken}); !saved)
        logLine("secure spotify authorization save unavailable: " + saved.error().message);
}

void loadSpotifyTokens(LauncherConfig& config, SpotifyTokenStore& spotify) {
    auto tokens = spotify.Load();
    if (!tokens) {
        logLine("secure spotify authorization load unavailable: " + tokens.error().message);
        setSpotifyTokens(config, {}, {});
        // Has to follow setSpotifyTokens, which resets this flag. The other way round, the next
        // save would take the empty tokens for a disconnect and delete the stored ones.
        config.SpotifyTokensUnread = true;
        return;
    }
    setSpotifyTokens(config, std::move(tokens->AccessToken), std::move(tokens->RefreshToken));
}

void loadLauncherToken(LauncherConfig& config, TokenStore& tokens) {
    auto token = tokens.Load();
    if (token) {
        config.Token = std::move(*token);
        return;
    }
    logLine("secure launcher authorization load unavailable: " + token.error().message);
    config.Token.clear();
    // A retryable failure keeps the stored token; after any other, a save that still finds the
    // token empty deletes it.
    config.TokenUnread = token.error().retryable;
}

}  // namespace

LauncherConfig loadConfig(TokenStore& tokens, SpotifyTokenStore& spotify) {
    auto bytes = readFileIfExists(configPath(), kMaxConfigBytes);
    // The first test is a failed read, the second a missing file. Both start from the defaults and
    // write nothing back.
    if (!bytes || !*bytes) {
        LauncherConfig config;
        if (config.RememberMe) loadLauncherToken(config, tokens);
        loadSpotifyTokens(config, spotify);
        return config;
    }

    LauncherConfig config = decodeLauncherConfig(
        std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
    bool rewrite = false;

    // The decoder hands back what older launchers left in plain text.
    std::string legacyToken = std::exchange(config.Token, std::string());
    if (config.RememberMe) {
        if (!legacyToken.empty()) {
            config.Token = legacyToken;
            if (auto saved = tokens.Save(config.Token); !saved)
                logLine("secure launcher authorization migration unavailable: " + saved.error().message);
            // Set whether or not the store took the token: the rewritten file no longer holds it,
            // and saveConfig tries the store once more.
            rewrite = true;
        } else {
            loadLauncherToken(config, tokens);
        }
    } else {
        (void)tokens.Delete();
    }
    cleanseString(legacyToken);

    if (!config.SpotifyAccessToken.empty() || !config.SpotifyRefreshToken.empty()) {
        // Rewrite only once the protected copy exists, so a failing store
        // does not lose the connection at the same time.
        if (auto saved = spotify.Save({config.SpotifyAccessToken, config.SpotifyRefreshToken}); saved)
            rewrite = true;
        else
            logLine("secure spotify authorization migration unavailable: " + saved.error().message);
    } else {
        loadSpotifyTokens(config, spotify);
    }

    if (rewrite) saveConfig(config, tokens, spotify);
    return config;
}

void saveLauncherAuthorization(const LauncherConfig& config, TokenStore& tokens) {
    // With RememberMe off, control reaches the delete at the end even when a token is in memory:
    // it stays there for this run, but no stored copy is kept.
    if (config.RememberMe && !config.Token.empty()) {
        if (auto saved = tokens.Save(config.Token); !saved)
            logLine("secure launcher authorization save unavailable: " + saved.error().message);
        return;
    }
    // Empty because it could not be read this run, not because the player
    // signed out: the stored token stays for a run that can read it.
    if (config.RememberMe && config.TokenUnread) return;
    (void)tokens.Delete();
}

void saveConfig(const LauncherConfig& config, TokenStore& tokens, SpotifyTokenStore& spotify) {
    saveLauncherAuthorization(config, tokens);
    saveSpotifyAuthorization(config, spotify);
    if (auto written = writeLauncherConfig(config); !written)
        logLine("launcher configuration save failed: " + written.error().message);
}

Result<void> writeLauncherConfig(const LauncherConfig& config) {
    // A copy, because clearing the name must not reach the caller's record.
    LauncherConfig copy = config;
    // Without "remember me" the name is kept for this run only.
    if (!copy.RememberMe) copy.Username.clear();
    std::string bytes = encodeLauncherConfig(copy);

    fs::path path = configPath();
    if (auto made = makeDirectories(path.parent_path(), 0755); !made)
        return failWrapped("create launcher configuration directory", made.error());
    if (auto written = writeLauncherFile(path, bytes); !written)
        return failWrapped("write launcher configuration", written.error());
    return {};
}

// ---- ConfigStore -----------------------------------------------------------

ConfigStore::ConfigStore(TokenStore& tokens, SpotifyTokenStore& spotify) : tokens_(tokens), spotify_(spotify) {}

void ConfigStore::load() {
    std::lock_guard lock(mutex_);
    config_ = loadConfig(tokens_, spotify_);
}

std::string ConfigStore::ensureInstallUUID() {
    std::lock_guard lock(mutex_);
    // Test and creation share one lock, so two threads cannot each make a UUID.
    if (config_.InstallUUID.empty()) {
        config_.InstallUUID = newUUIDv4();
        saveLocked();
    }
    return config_.InstallUUID;
}

void ConfigStore::save() {
    std::lock_guard lock(mutex_);
    saveLocked();
}

// The caller must hold mutex_. It is not recursive, so a member that already holds it must call
// this and not save().
void ConfigStore::saveLocked() { saveConfig(config_, tokens_, spotify_); }

Json ConfigStore::settings() const {
    std::lock_guard lock(mutex_);
    return publicLauncherSettings(config_);
}

Result<Json> ConfigStore::saveSettings(const Json& update) {
    std::optional<LauncherAppearance> appearance;
    // Tells an absent member from a null one, since both leave the optional empty: absent keeps
    // the stored appearance, null clears it.
    bool appearanceGiven = false;
    if (update.is_object()) {
        if (auto it = update.find("appearance"); it != update.end()) {
            appearanceGiven = true;
            if (!it->is_null()) {
                // Turned back into text so that the decoder for raw bytes does the checking.
                // Invalid UTF-8 is replaced, where the default handler would throw.
                auto decoded = decodeLauncherAppearance(it->dump(-1, ' ', false, Json::error_handler_t::replace));
                if (!decoded) return std::unexpected(decoded.error());
                appearance = std::move(*decoded);
            }
        }
    }

    std::lock_guard lock(mutex_);
    // Works on a copy so that a failed write leaves config_ as it was.
    LauncherConfig next = config_;
    applyLauncherSettings(next, update);
    if (appearanceGiven) next.Appearance = appearance;
    if (auto written = writeLauncherConfig(next); !written) return std::unexpected(written.error());

    // Nothing else changes the record while we hold the mutex, so the
    // written copy is exactly the update applied to the in-memory record.
    config_ = std::move(next);
    // The same boolean test decides in applyLauncherSettings whether the field changes. The call
    // below reads the new config_, so it has to follow the move; a store failure is not returned,
    // and the settings still count as saved.
    if (auto it = update.find("remember_me"); it != update.end() && it->is_boolean())
        saveLauncherAuthorization(config_, tokens_);
    return publicLauncherSettings(config_);
}

std::string ConfigStore::lastTab() const {
    std::lock_guard lock(mutex_);
    return config_.LastTab;
}

void ConfigStore::setLastTab(const std::string& tab) {
    std::lock_guard lock(mutex_);
    if (tab.empty() || tab == config_.LastTab) return;
    config_.LastTab = tab;
    saveLocked();
}

std::string ConfigStore::closeAction() const {
    std::lock_guard lock(mutex_);
    return config_.CloseAction;
}

bool ConfigStore::markPrivacyNoticeSeen() {
    std::lock_guard lock(mutex_);
    // Test and set share one lock, so of several callers at once only one gets true.
    if (config_.PrivacyNoticeSeen) return false;
    config_.PrivacyNoticeSeen = true;
    saveLocked();
    return true;
}

std::string ConfigStore::token() const {
    std::lock_guard lock(mutex_);
    return config_.Token;
}

void ConfigStore::setToken(std::string token) {
    std::lock_guard lock(mutex_);
    config_.Token = std::move(token);
}

// The copy carries the tokens, unlike the JSON from settings().
LauncherConfig ConfigStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace halvo
