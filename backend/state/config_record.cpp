/*
 * Translates the configuration record to and from its JSON forms: the stored file, the public
 * settings sent to the page, and the partial updates that come back. Decoding starts from the
 * record's defaults and lays the file's members over them; updates are laid over an existing
 * record in the same way, with numbers forced into range. The functions work on their arguments
 * alone and do no I/O or locking, which is left to the caller.
 */
#include "state/config_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "state/json_fields.hpp"

namespace halvo {
namespace {

// A member counts as given when it is there and not null (null is how
// absence has always read).
bool given(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

bool isTrue(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A left-out key reads back as the record's default, so in the file this suits only fields whose
// default is zero, empty or false. The volumes, "animations" and "keyboard_shortcuts" are assigned
// directly, so that a chosen 0 or false is there to be read.
template <class J, class T>
void putUnlessZero(J& out, const char* key, const T& value) {
    if (value != T{}) out[key] = value;
}

// A page number as a 64-bit integer, truncated toward zero. Numbers travel
// as doubles, so a value that a double cannot hold as a 64-bit integer
// (including integers that round up to 2^63) reads as the lowest integer,
// which every clamp turns into the range's minimum.
std::int64_t truncatedNumber(const Json& value) {
    double number = std::trunc(value.get<double>());
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // Written as a negated range test so that NaN lands here too. The upper bound is exclusive
    // because 2^63 itself does not fit, and casting it would be undefined. For example,
    // 9223372036854775807 becomes 2^63 as a double and returns the minimum.
    if (!(number >= -kLimit && number < kLimit)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

}  // namespace

std::int64_t downloadLimitFromJson(const Json* value) {
    if (value == nullptr || !value->is_number()) return 0;
    const std::int64_t kbps = truncatedNumber(*value);
    // Out of range gives 0 instead of the nearest bound, unlike the clamped numbers in
    // applyLauncherSettings. The bounds themselves are accepted.
    return kbps >= kDownloadLimitKBps.low && kbps <= kDownloadLimitKBps.high ? kbps : 0;
}

LauncherConfig decodeLauncherConfig(std::string_view bytes) {
    LauncherConfig c;
    auto parsed = parseJsonLenient(bytes);
    if (!parsed || !parsed->is_object()) return c;
    const Json& file = *parsed;

    JsonFieldReader r(file);
    r.text("username", c.Username);
    r.text("last_tab", c.LastTab);
    r.boolean("remember_me", c.RememberMe);
    r.text("install_uuid", c.InstallUUID);
    r.text("device_hash", c.DeviceHash);
    r.text("close_action", c.CloseAction);
    r.boolean("privacy_notice_seen", c.PrivacyNoticeSeen);
    r.text("verify_session", c.VerifySession);
    r.integer("heap_min_mb", c.HeapMinMB);
    r.integer("heap_max_mb", c.HeapMaxMB);
    r.text("theme_color", c.ThemeColor);
    r.text("theme_accent_color", c.ThemeAccentColor);
    r.boolean("dynamic_accent", c.DynamicAccent);
    r.text("font", c.Font);
    r.integer("font_size", c.FontSize);
    r.integer("font_shadow", c.FontShadow);
    r.boolean("animations", c.Animations);
    r.boolean("animations_set", c.AnimationsSet);
    if (const Json* appearance = r.object("appearance")) {
        auto decoded = appearanceFromJson(*appearance, Strictness::Lenient);
        // A stored record that does not pass is dropped, never repaired.
        if (decoded && decoded->valid()) c.Appearance = std::move(*decoded);
    }
    r.integer("music_volume", c.MusicVolume);
    r.integer("sfx_volume", c.SfxVolume);
    r.text("performance_hotkey", c.PerformanceHotkey);
    r.boolean("dev_overlay_details", c.DevOverlayDetails);
    r.boolean("keyboard_shortcuts", c.KeyboardShortcuts);
    r.boolean("keyboard_shortcuts_set", c.KeyboardShortcutsSet);
    r.text("viewport_fps", c.ViewportFPS);
    r.boolean("model_tweening", c.ModelTweening);
    r.integer("spotify_expires_at", c.SpotifyExpiresAt);
    r.text("spotify_display_name", c.SpotifyDisplayName);
    // Read outside the field reader so that a stored limit meets the same range test as one from
    // the page; a missing key keeps the default.
    if (auto it = file.find("download_limit_kbps"); it != file.end()) c.DownloadLimitKBps = downloadLimitFromJson(&*it);

    // Secrets that older launchers kept in plain text.
    r.text("token", c.Token);
    r.text("spotify_access_token", c.SpotifyAccessToken);
    r.text("spotify_refresh_token", c.SpotifyRefreshToken);

    // Older writers left a false "animations" or "keyboard_shortcuts" out
    // of the file while recording that the user had chosen it.
    if (!given(file, "animations") && isTrue(file, "animations_set")) c.Animations = false;
    // Must run after the fields above have been read, as it overrides them. A file with
    // "keyboard_shortcuts_set": true and no "keyboard_shortcuts" ends up false; with an explicit
    // true beside it, the true stands.
    if (!given(file, "keyboard_shortcuts") && isTrue(file, "keyboard_shortcuts_set")) c.KeyboardShortcuts = false;
    return c;
}

// Writes neither the launcher token nor the two Spotify tokens, which belong in the stores; a new
// secret field must stay out of here as well. The order of the assignments is the key order in the
// file.
std::string encodeLauncherConfig(const LauncherConfig& c) {
    OrderedJson out = OrderedJson::object();
    out["username"] = c.Username;
    putUnlessZero(out, "last_tab", c.LastTab);
    out["remember_me"] = c.RememberMe;
    putUnlessZero(out, "install_uuid", c.InstallUUID);
    putUnlessZero(out, "device_hash", c.DeviceHash);
    putUnlessZero(out, "close_action", c.CloseAction);
    putUnlessZero(out, "privacy_notice_seen", c.PrivacyNoticeSeen);
    putUnlessZero(out, "verify_session", c.VerifySession);
    putUnlessZero(out, "heap_min_mb", c.HeapMinMB);
    putUnlessZero(out, "heap_max_mb", c.HeapMaxMB);
    putUnlessZero(out, "theme_color", c.ThemeColor);
    putUnlessZero(out, "theme_accent_color", c.ThemeAccentColor);
    putUnlessZero(out, "dynamic_accent", c.DynamicAccent);
    putUnlessZero(out, "font", c.Font);
    putUnlessZero(out, "font_size", c.FontSize);
    putUnlessZero(out, "font_shadow", c.FontShadow);
    out["animations"] = c.Animations;
    putUnlessZero(out, "animations_set", c.AnimationsSet);
    if (c.Appearance) out["appearance"] = appearanceToJson(*c.Appearance);
    out["music_volume"] = c.MusicVolume;
    out["sfx_volume"] = c.SfxVolume;
    putUnlessZero(out, "performance_hotkey", c.PerformanceHotkey);
    putUnlessZero(out, "dev_overlay_details", c.DevOverlayDetails);
    out["keyboard_shortcuts"] = c.KeyboardShortcuts;
    putUnlessZero(out, "keyboard_shortcuts_set", c.KeyboardShortcutsSet);
    putUnlessZero(out, "viewport_fps", c.ViewportFPS);
    putUnlessZero(out, "model_tweening", c.ModelTweening);
    putUnlessZero(out, "spotify_expires_at", c.SpotifyExpiresAt);
    putUnlessZero(out, "spotify_display_name", c.SpotifyDisplayName);
    putUnlessZero(out, "download_limit_kbps", c.DownloadLimitKBps);
    // Text that is not valid UTF-8 (a name from elsewhere) is written with
    // U+FFFD instead of failing the whole save.
    return out.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Picks the fields the page may see. The tokens, the UUID itself, the device hash, the last tab
// and the Spotify fields are left out, and a new record field reaches the page only when it is
// added here.
Json publicLauncherSettings(const LauncherConfig& c) {
    Json out = Json::object();
    out["username"] = c.Username;
    out["remember_me"] = c.RememberMe;
    out["install_uuid_configured"] = !c.InstallUUID.empty();
    putUnlessZero(out, "close_action", c.CloseAction);
    // These are the values in effect, with defaults filled in; the file keeps the raw fields,
    // where 0 means that nothing is stored.
    out["heap_min_mb"] = c.HeapMin();
    out["heap_max_mb"] = c.HeapMax();
    putUnlessZero(out, "theme_color", c.ThemeColor);
    putUnlessZero(out, "theme_accent_color", c.ThemeAccentColor);
    putUnlessZero(out, "dynamic_accent", c.DynamicAccent);
    putUnlessZero(out, "font", c.Font);
    putUnlessZero(out, "font_size", c.FontSize);
    putUnlessZero(out, "font_shadow", c.FontShadow);
    out["animations"] = c.Animations;
    if (c.Appearance) out["appearance"] = appearanceToPlainJson(*c.Appearance);
    out["music_volume"] = c.MusicVolume;
    out["sfx_volume"] = c.SfxVolume;
    putUnlessZero(out, "performance_hotkey", c.PerformanceHotkey);
    putUnlessZero(out, "dev_overlay_details", c.DevOverlayDetails);
    out["keyboard_shortcuts"] = c.KeyboardShortcuts;
    putUnlessZero(out, "viewport_fps", c.ViewportFPS);
    putUnlessZero(out, "model_tweening", c.ModelTweening);
    out["download_limit_kbps"] = c.DownloadLimitKBps;
    return out;
}

void applyLauncherSettings(LauncherConfig& c, const Json& update) {
    if (!update.is_object()) return;
    // Returns null for a missing key or a wrong type, and the setters below then leave their field
    // alone. The pointer refers into update.
    auto withType = [&](std::string_view key, auto isType) -> const Json* {
        auto it = update.find(key);
        return it != update.end() && isType(*it) ? &*it : nullptr;
    };
    auto text = [&](std::string_view key, std::string& field) {
        if (auto* v = withType(key, [](const Json& j) { return j.is_string(); })) field = v->get<std::string>();
    };
    // Returns whether a value was given, not the value itself: a false from the page still returns
    // true, which the "_set" flags below rely on.
    auto boolean = [&](std::string_view key, bool& field) {
        if (auto* v = withType(key, [](const Json& j) { return j.is_boolean(); })) {
            field = v->get<bool>();
            return true;
        }
        return false;
    };
    // Fractions are cut before clamping: for font_size, 25.7 becomes 25 and then 20. A huge 1e30
    // reads as the lowest integer and so ends at 10, not 20.
    auto number = [&](std::string_view key, std::int64_t& field, std::int64_t low, std::int64_t high) {
        if (auto* v = withType(key, [](const Json& j) { return j.is_number(); }))
            field = std::clamp(truncatedNumber(*v), low, high);
    };

    boolean("remember_me", c.RememberMe);
    text("close_action", c.CloseAction);
    // The bounds apply to each heap field on its own here. The two are compared at the end, once
    // both have their new values, so that a pair sent together is judged as a pair.
    number("heap_min_mb", c.HeapMinMB, 256, 16384);
    number("heap_max_mb", c.HeapMaxMB, 256, 16384);
    text("theme_color", c.ThemeColor);
    text("theme_accent_color", c.ThemeAccentColor);
    boolean("dynamic_accent", c.DynamicAccent);
    text("font", c.Font);
    number("font_size", c.FontSize, 10, 20);
    number("font_shadow", c.FontShadow, 0, 100);
    // The flag records that a value was chosen, even one equal to the current setting.
    if (boolean("animations", c.Animations)) c.AnimationsSet = true;
    number("music_volume", c.MusicVolume, 0, 100);
    number("sfx_volume", c.SfxVolume, 0, 100);
    text("performance_hotkey", c.PerformanceHotkey);
    boolean("dev_overlay_details", c.DevOverlayDetails);
    if (boolean("keyboard_shortcuts", c.KeyboardShortcuts)) c.KeyboardShortcutsSet = true;
    text("viewport_fps", c.ViewportFPS);
    boolean("model_tweening", c.ModelTweening);
    // Presence is enough here: null, text or an out-of-range number sets the limit to 0, where the
    // other fields would ignore or clamp it.
    if (auto it = update.find("download_limit_kbps"); it != update.end())
        c.DownloadLimitKBps = downloadLimitFromJson(&*it);

    // A minimum above the maximum would stop the JVM from starting; the
    // maximum wins. With no maximum stored, that is its default of 2048.
    if (c.HeapMax() < c.HeapMin()) c.HeapMinMB = c.HeapMax();
}

// Clearing the unread flag makes empty tokens passed here mean a disconnect, so the next save
// deletes the stored pair. loadSpotifyTokens sets the flag again after a failed read.
void setSpotifyTokens(LauncherConfig& config, std::string accessToken, std::string refreshToken) {
    config.SpotifyAccessToken = std::move(accessToken);
    config.SpotifyRefreshToken = std::move(refreshToken);
    config.SpotifyTokensUnread = false;
}

}  // namespace halvo
