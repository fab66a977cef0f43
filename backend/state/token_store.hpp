// Where the launcher keeps secrets between runs: the bearer token in
// "<install root>/security/launcher-authorization.halvo" and the two Spotify
// tokens in "<install root>/security/spotify-authorization.halvo", each an
// opaque blob of the per-user DataProtector (platform/secret_key.hpp), so a
// copy taken to another user or machine does not open.
//
// Threads: the stores keep no state of their own. Save and Delete run only
// inside configuration saves, which the configuration mutex serialises;
// Load runs at start-up. Errors carry the system's or the protector's text
// and never the secret itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/secret_key.hpp"

namespace halvo {

namespace fs = std::filesystem;

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // Removes the stored token; a missing file is success.
    [[nodiscard]] virtual Result<void> Delete() = 0;
    // The stored token; empty (and no failure) when there is none.
    [[nodiscard]] virtual Result<std::string> Load() = 0;
    // Replaces the stored token. Nothing changes on failure.
    [[nodiscard]] virtual Result<void> Save(std::string_view token) = 0;
};

// The text unchanged when it is a token we store and accept back: no
// leading or trailing white space ("credential store returned malformed
// authorization"), 32 to 4096 bytes ("credential store returned an invalid
// authorization"), no CR, LF or NUL ("credential store returned malformed
// authorization"), checked in that order.
[[nodiscard]] Result<std::string> validatedLauncherToken(std::string_view text);

class ProtectedTokenStore final : public TokenStore {
public:
    // `protector` must outlive the store. An empty `file` means
    // launcherTokenPath(), looked up on every call.
    explicit ProtectedTokenStore(const DataProtector& protector, fs::path file = {});

    [[nodiscard]] Result<void> Delete() override;
    [[nodiscard]] Result<std::string> Load() override;
    [[nodiscard]] Result<void> Save(std::string_view token) override;

private:
    [[nodiscard]] fs::path path() const;

    const DataProtector& protector_;
    fs::path file_;
};

struct SpotifyTokens {
    std::string AccessToken;
    std::string RefreshToken;
    [[nodiscard]] bool empty() const { return AccessToken.empty() && RefreshToken.empty(); }
};

// The protected entry of the Spotify connection, separate from the launcher
// token so that signing out of the launcher leaves Spotify connected.
class SpotifyTokenStore {
public:
    virtual ~SpotifyTokenStore() = default;
    [[nodiscard]] virtual Result<void> Delete() = 0;
    // Both tokens; both empty when nothing is stored.
    [[nodiscard]] virtual Result<SpotifyTokens> Load() = 0;
    [[nodiscard]] virtual Result<void> Save(const SpotifyTokens& tokens) = 0;
};

// "<install root>/security/spotify-authorization.halvo"
[[nodiscard]] fs::path spotifyTokenPath();

// Stores the two tokens as a small JSON object ({"access_token",
// "refresh_token"}) sealed by the protector.
class ProtectedSpotifyTokenStore final : public SpotifyTokenStore {
public:
    // `protector` must outlive the store. An empty `file` means
    // spotifyTokenPath(), looked up on every call.
    explicit ProtectedSpotifyTokenStore(const DataProtector& protector, fs::path file = {});

    [[nodiscard]] Result<void> Delete() override;
    [[nodiscard]] Result<SpotifyTokens> Load() override;
    [[nodiscard]] Result<void> Save(const SpotifyTokens& tokens) override;

private:
    [[nodiscard]] fs::path path() const;

    const DataProtector& protector_;
    fs::path file_;
};

}  // namespace halvo
