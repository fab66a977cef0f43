// The launcher's configuration record ("config.json" in the install root)
// and its pure conversions: decoding the file with its defaults and legacy
// keys, encoding it in field order, the public subset for the page, and
// applying a settings update from the page. No I/O here (see
// config.hpp); every function is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "state/appearance.hpp"

namespace halvo {

// Field order is the key order of the file. Member initialisers are the
// defaults of a first start.
struct LauncherConfig {
    std::string Token;  // never written to the file; kept by the token store
    std::string Username;
    std::string LastTab;
    bool RememberMe = true;
    std::string InstallUUID;
    std::string DeviceHash;
    std::string CloseAction;
    bool PrivacyNoticeSeen = false;
    std::string VerifySession;
    std::int64_t HeapMinMB = 0;
    std::int64_t HeapMaxMB = 0;
    std::string ThemeColor = "#9B5CF6";
    std::string ThemeAccentColor = "#D4A34A";
    bool DynamicAccent = false;
    std::string Font = "Inter";
    std::int64_t FontSize = 13;
    std::int64_t FontShadow = 0;
    bool Animations = true;
    bool AnimationsSet = true;
    std::optional<LauncherAppearance> Appearance;
    std::int64_t MusicVolume = 35;
    std::int64_t SfxVolume = 80;
    std::string PerformanceHotkey = "F3";
    bool DevOverlayDetails = false;
    bool KeyboardShortcuts = true;
    bool KeyboardShortcutsSet = true;
    std::string ViewportFPS = "Fps 30";
    bool ModelTweening = false;
    std::string SpotifyAccessToken;   // never written; kept by the Spotify token store
    std::string SpotifyRefreshToken;  // never written; kept by the Spotify token store
    std::int64_t SpotifyExpiresAt = 0;
    std::string SpotifyDisplayName;
    // The download speed limit in KiB per second ("KB/s" to the player);
    // 0 is off. Always 0 or within kDownloadLimitKBps.
    std::int64_t DownloadLimitKBps = 0;
    // Never written. Set when the Spotify store could not be read at
    // start-up (a locked or absent keyring): the two tokens are then empty
    // for this run without meaning "disconnected", and saves leave the
    // stored copy alone until the tokens are set again (setSpotifyTokens).
    bool SpotifyTokensUnread = false;
    // Never written. Set when the launcher token could not be read at
    // start-up for a reason that may pass (keyring locked, slow or absent,
    // the file unreadable for now): the player starts signed out, but saves
    // leave the stored token alone until a new one is stored or the player
    // signs out. A token that was read and found invalid is not kept.
    bool TokenUnread = false;

    // The heap sizes the client starts with: the stored value when above 0,
    // else 1024 and 2048 MiB.
    [[nodiscard]] std::int64_t HeapMin() const { return HeapMinMB > 0 ? HeapMinMB : 1024; }
    [[nodiscard]] std::int64_t HeapMax() const { return HeapMaxMB > 0 ? HeapMaxMB : 2048; }

    bool operator==(const LauncherConfig&) const = default;
};

// The download speed limits a stored or sent value may name, in KiB/s.
// Below 16 KB/s the Java runtime alone would take about an hour, above
// 1 GB/s no link needs holding back: both are read as a damaged value.
struct DownloadLimitRange {
    std::int64_t low = 16;
    std::int64_t high = 1024 * 1024;
};
inline constexpr DownloadLimitRange kDownloadLimitKBps{};

// A download speed limit as stored or sent ("download_limit_kbps"): a JSON
// number truncated toward zero, kept when it lies within kDownloadLimitKBps;
// anything else (absent, null, text, negative, zero, out of range) is 0,
// no limit.
[[nodiscard]] std::int64_t downloadLimitFromJson(const Json* value);

// The limit in bytes per second for the transport; 0 when off.
[[nodiscard]] inline std::int64_t downloadLimitBytesPerSecond(const LauncherConfig& config) {
    return config.DownloadLimitKBps > 0 ? config.DownloadLimitKBps * 1024 : 0;
}

// Replaces both Spotify tokens (empty texts disconnect); from then on saves
// make the protected store follow the record again.
void setSpotifyTokens(LauncherConfig& config, std::string accessToken, std::string refreshToken);

// The file's bytes onto the defaults, without touching disk or any store:
//  - bytes that are not one JSON object leave every default standing;
//  - a member of the wrong JSON type keeps its default, the others apply;
//  - integer members accept only whole JSON numbers that fit 64 bits;
//  - "animations" (or "keyboard_shortcuts") absent while "animations_set"
//    (or "keyboard_shortcuts_set") is true means false, as older launchers
//    left false out;
//  - an appearance that is not valid is dropped;
//  - legacy plain-text secrets are returned in their fields: "token" in
//    `Token`, "spotify_access_token" and "spotify_refresh_token" in the
//    Spotify fields. The loader decides what to do with them.
[[nodiscard]] LauncherConfig decodeLauncherConfig(std::string_view bytes);

// The record as the file's bytes: field order, keys omitted when empty
// where the format says so, two-blank indentation, no trailing line feed.
// `Token` and the two Spotify tokens are never written. `Username` is
// written as held (the writer blanks it when RememberMe is off).
[[nodiscard]] std::string encodeLauncherConfig(const LauncherConfig& config);

// The public subset for the page ("LauncherSettings"): the UUID only as
// "install_uuid_configured", effective heap sizes, no secrets, no internal
// flags.
[[nodiscard]] Json publicLauncherSettings(const LauncherConfig& config);

// Applies the known members of a settings update (a JSON object) of the
// right JSON type; everything else is ignored. Numbers are truncated toward
// zero and clamped; one too large for a 64-bit integer counts as below the
// range. Afterwards a heap minimum above the effective maximum is lowered to
// it. "download_limit_kbps" is the exception to "ignored": present with any
// value it is read by downloadLimitFromJson, so a value that is not a
// sensible limit turns the limit off rather than keeping an old one. "appearance" is not handled here (the caller validates it first).
void applyLauncherSettings(LauncherConfig& config, const Json& update);

}  // namespace halvo
