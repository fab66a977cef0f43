// Reading and writing "config.json" and keeping the one in-memory record.
//
// The free functions are the building blocks; ConfigStore owns the
// process's in-memory LauncherConfig and the configuration mutex, which
// guards every read and change of that record and every write of the file
// and of the token files, so two saves never interleave. The launcher token
// and the Spotify tokens never reach "config.json": they go through the
// stores handed in.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/json.hpp"
#include "state/config_record.hpp"
#include "state/token_store.hpp"

namespace halvo {

// The record from disk with the defaults, the migrations and the tokens
// from the stores. Never fails: an unreadable or malformed file gives the
// defaults. A plain-text token in the file is moved into the token store
// and the file rewritten at once; plain-text Spotify tokens are moved into
// their store and the file rewritten once that succeeded. A Spotify store
// that cannot be read (a locked or absent keyring) leaves the tokens empty
// for this run and marks them unread, so later saves keep the stored copy.
[[nodiscard]] LauncherConfig loadConfig(TokenStore& tokens, SpotifyTokenStore& spotify);

// Token persistence first, then the file. Failures are logged, never
// returned. The caller holds the configuration mutex (or runs before any
// other thread uses the record).
void saveConfig(const LauncherConfig& config, TokenStore& tokens, SpotifyTokenStore& spotify);

// Saves the token when RememberMe is on and the token is not empty (logging
// "secure launcher authorization save unavailable: ..." on failure);
// otherwise deletes the stored token, ignoring a failure.
void saveLauncherAuthorization(const LauncherConfig& config, TokenStore& tokens);

// The file only. Errors: "create launcher configuration directory: ..." and
// "write launcher configuration: ..." around the system's error.
[[nodiscard]] Result<void> writeLauncherConfig(const LauncherConfig& config);

// The process-wide configuration. Every member is safe from any thread;
// callbacks given to read() and update() run under the configuration mutex
// and must not call back into the store.
class ConfigStore {
public:
    // Both stores must outlive this object.
    ConfigStore(TokenStore& tokens, SpotifyTokenStore& spotify);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // loadConfig, made the in-memory record. Once, at start-up.
    void load();
    // The install UUID, made and saved first when there is none.
    // Start-up calls it for the side effect only, hence no [[nodiscard]].
    std::string ensureInstallUUID();
    // saveConfig of the in-memory record.
    void save();

    // LoadConfig: the public settings of the in-memory record.
    [[nodiscard]] Json settings() const;
    // SaveSettings: validates an "appearance" member first (its error, e.g.
    // "invalid launcher appearance settings", leaves everything unchanged),
    // writes the updated copy, and only then changes the in-memory record;
    // a "remember_me" member saves or deletes the stored token at once.
    // Returns the new public settings or the write error.
    [[nodiscard]] Result<Json> saveSettings(const Json& update);

    [[nodiscard]] std::string lastTab() const;
    // Stores and saves a non-empty tab that differs from the stored one.
    void setLastTab(const std::string& tab);
    [[nodiscard]] std::string closeAction() const;
    // False when the notice was seen already; otherwise records it, saves,
    // and returns true (the caller then shows the notice).
    [[nodiscard]] bool markPrivacyNoticeSeen();

    [[nodiscard]] std::string token() const;
    // In memory only; call save() to persist.
    void setToken(std::string token);

    // A copy of the whole record.
    [[nodiscard]] LauncherConfig snapshot() const;

    // f(const LauncherConfig&) under the mutex; returns what f returns
    // (return values, never references into the record).
    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(config_));
    }

    // f(LauncherConfig&) under the mutex, then saveConfig, still under it.
    template <class F>
    void update(F&& f) {
        std::lock_guard lock(mutex_);
        std::forward<F>(f)(config_);
        saveLocked();
    }

private:
    void saveLocked();

    TokenStore& tokens_;
    SpotifyTokenStore& spotify_;
    mutable std::mutex mutex_;
    LauncherConfig config_;
};

}  // namespace halvo
