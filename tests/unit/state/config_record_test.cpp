/*
 * Exercises the conversions between LauncherConfig and JSON: decoding a stored file, encoding a
 * record, building the settings view and merging a settings update. Each test works on records it
 * builds in memory, so the tests share no state and can run in any order. Decoding judges members
 * one by one and takes a number such as a volume of -3 as written, while an update truncates and
 * clamps it. The exact strings and whole-object comparisons also pin down which fields are left
 * out.
 */
#include "state/config_record.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace halvo {
namespace {

TEST(DecodeLauncherConfig, UnusableBytesLeaveTheDefaults) {
    const LauncherConfig defaults;
    // Covers empty input, a cut-off object, complete JSON that is not an object, a good object
    // followed by extra text, and stray bytes. The font in the trailing-text case differs from the
    // default, so applying the readable part before refusing the rest would fail the comparison.
    for (const char* bytes : {"", "{", "[]", "null", "42", "{\"font\": \"Arial\"} trailing", "\xEF\xBB"})
        EXPECT_EQ(decodeLauncherConfig(bytes), defaults) << bytes;
    // Deep nesting is refused like any other unusable input, without
    // exhausting the stack.
    std::string deep = "{\"appearance\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(decodeLauncherConfig(deep), defaults);
}

TEST(DecodeLauncherConfig, WrongTypedMembersKeepTheirDefaultWhileOthersApply) {
    // Good and bad members are mixed in one object, so a decoder that gave up at the first wrong
    // type would lose the font and the volumes.
    LauncherConfig c = decodeLauncherConfig(R"({
        "font_size": "big", "music_volume": 0, "remember_me": "no", "heap_min_mb": 1024.0,
        "heap_max_mb": 9223372036854775808, "sfx_volume": -3, "font": "Arial", "keyboard_shortcuts": false,
        "username": null, "unknown": {"nested": true}
    })");
    EXPECT_EQ(c.FontSize, 13);
    EXPECT_TRUE(c.RememberMe);
    EXPECT_EQ(c.HeapMinMB, 0);  // integers only as whole JSON numbers
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, so the member
    // is skipped and the default 0 stays.
    EXPECT_EQ(c.HeapMaxMB, 0);  // and only when they fit 64 bits
    // The default is 35, so this shows that an explicit 0 is a real value and not taken as absent.
    EXPECT_EQ(c.MusicVolume, 0);
    EXPECT_EQ(c.SfxVolume, -3);  // the file is taken as written; clamping is for page updates
    EXPECT_EQ(c.Font, "Arial");
    EXPECT_FALSE(c.KeyboardShortcuts);
    EXPECT_EQ(c.Username, "");
}

TEST(DecodeLauncherConfig, InvalidUtf8DoesNotDiscardTheFile) {
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and "b" is one.
    LauncherConfig c = decodeLauncherConfig("{\"username\": \"a\xFF" "b\", \"music_volume\": 7}");
    // The bad byte is replaced by U+FFFD, which is EF BF BD in UTF-8, and the text around it is
    // kept.
    EXPECT_EQ(c.Username, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(c.MusicVolume, 7);
}

TEST(DecodeLauncherConfig, OlderFilesLeftFalseFlagsOut) {
    struct Case {
        const char* file;
        bool animations;
        bool keyboardShortcuts;
    };
    // A true marker without its flag means the user chose false, because such files omitted false
    // flags. Without a true marker, a missing flag falls back to the default true. Null counts as
    // missing, so the third case also gives false, and a flag that is present wins over the
    // marker.
    const Case cases[] = {
        {R"({})", true, true},
        {R"({"animations_set": true})", false, true},
        {R"({"animations_set": true, "animations": null})", false, true},
        {R"({"animations_set": true, "animations": true})", true, true},
        {R"({"animations_set": false})", true, true},
        {R"({"keyboard_shortcuts_set": true})", true, false},
        {R"({"keyboard_shortcuts_set": true, "keyboard_shortcuts": true})", true, true},
    };
    for (const auto& c : cases) {
        LauncherConfig config = decodeLauncherConfig(c.file);
        EXPECT_EQ(config.Animations, c.animations) << c.file;
        EXPECT_EQ(config.KeyboardShortcuts, c.keyboardShortcuts) << c.file;
    }
}

TEST(DecodeLauncherConfig, KeepsValidAppearanceAndDropsInvalidOne) {
    Json appearance = appearanceToPlainJson(LauncherAppearance::pageDefault());
    EXPECT_EQ(decodeLauncherConfig(Json{{"appearance", appearance}}.dump()).Appearance,
              LauncherAppearance::pageDefault());
    // One value out of range in one of the palettes is enough to drop the whole appearance; it is
    // not repaired member by member.
    appearance["light"]["code_size"] = 8;
    EXPECT_FALSE(decodeLauncherConfig(Json{{"appearance", appearance}}.dump()).Appearance);
    EXPECT_FALSE(decodeLauncherConfig(R"({"appearance": {"mode": "dark"}})").Appearance);
}

TEST(DecodeLauncherConfig, HandsBackLegacyPlainSecrets) {
    // Encoding never writes these three members, but decoding must still read them, or ConfigStore
    // could not move them from an old file into the token stores.
    LauncherConfig c = decodeLauncherConfig(
        R"({"token": "legacy", "spotify_access_token": "acc", "spotify_refresh_token": "ref"})");
    EXPECT_EQ(c.Token, "legacy");
    EXPECT_EQ(c.SpotifyAccessToken, "acc");
    EXPECT_EQ(c.SpotifyRefreshToken, "ref");
}

TEST(EncodeLauncherConfig, WritesFieldOrderWithOmissionsAndNoSecrets) {
    LauncherConfig c;
    // The three secrets are set only to prove that they do not reach the output.
    c.Token = "secret-launcher-token";
    c.SpotifyAccessToken = "secret-access";
    c.SpotifyRefreshToken = "secret-refresh";
    c.Username = "ada";
    c.HeapMinMB = -5;  // not zero, so written
    c.Font = "";
    c.Animations = false;
    c.AnimationsSet = false;
    c.MusicVolume = 0;
    c.SpotifyExpiresAt = 1700000000;
    // Comparing the full text fixes key order and indentation as well as the omissions. The zero
    // heap_max_mb, the empty font and the false animations_set are left out, while the false
    // animations flag and the zero music_volume are written, since leaving those out would bring
    // back their defaults.
    EXPECT_EQ(encodeLauncherConfig(c), R"({
  "username": "ada",
  "remember_me": true,
  "heap_min_mb": -5,
  "theme_color": "#9B5CF6",
  "theme_accent_color": "#D4A34A",
  "font_size": 13,
  "animations": false,
  "music_volume": 0,
  "sfx_volume": 80,
  "performance_hotkey": "F3",
  "keyboard_shortcuts": true,
  "keyboard_shortcuts_set": true,
  "viewport_fps": "Fps 30",
  "spotify_expires_at": 1700000000
})");
}

TEST(EncodeLauncherConfig, RoundTripsEveryWrittenField) {
    // The token fields stay empty here: encoding drops them, so a record holding them could not
    // compare equal after the round trip.
    LauncherConfig c;
    c.Username = "ada";
    c.LastTab = "news";
    c.RememberMe = false;
    c.InstallUUID = "u";
    c.DeviceHash = "d";
    c.CloseAction = "tray";
    c.PrivacyNoticeSeen = true;
    c.VerifySession = "v";
    c.HeapMinMB = 512;
    c.HeapMaxMB = 4096;
    c.ThemeColor = "#000000";
    c.ThemeAccentColor = "#111111";
    c.DynamicAccent = true;
    c.Font = "Cinzel";
    c.FontSize = 11;
    c.FontShadow = 40;
    c.Animations = false;
    c.Appearance = LauncherAppearance::pageDefault();
    c.MusicVolume = 0;
    c.SfxVolume = 100;
    c.PerformanceHotkey = "F4";
    c.DevOverlayDetails = true;
    c.KeyboardShortcuts = false;
    c.ViewportFPS = "Unlimited";
    c.ModelTweening = true;
    c.SpotifyExpiresAt = 99;
    c.SpotifyDisplayName = "dj";
    c.DownloadLimitKBps = 2048;
    EXPECT_EQ(decodeLauncherConfig(encodeLauncherConfig(c)), c);
}

TEST(PublicLauncherSettings, ShowsTheSubsetWithEffectiveHeaps) {
    LauncherConfig c;
    c.Token = "secret";
    c.InstallUUID = "3f0c0a52-0000-4000-8000-000000000000";
    c.LastTab = "news";
    c.DeviceHash = "hash";
    c.SpotifyDisplayName = "dj";
    // The whole object is compared, so a leaked token, device hash or last tab fails the test as
    // an extra key. The install id appears only as a flag, and the stored heap values of 0 are
    // shown as the effective 1024 and 2048.
    EXPECT_EQ(publicLauncherSettings(c), Json::parse(R"({
        "username": "", "remember_me": true, "install_uuid_configured": true,
        "heap_min_mb": 1024, "heap_max_mb": 2048,
        "theme_color": "#9B5CF6", "theme_accent_color": "#D4A34A", "font": "Inter", "font_size": 13,
        "animations": true, "music_volume": 35, "sfx_volume": 80, "performance_hotkey": "F3",
        "keyboard_shortcuts": true, "viewport_fps": "Fps 30", "download_limit_kbps": 0
    })"));
}

TEST(ApplyLauncherSettings, TruncatesClampsAndIgnoresOtherTypes) {
    using Read = std::function<std::int64_t(const LauncherConfig&)>;
    // These readers let one table check different fields of the record.
    const Read heapMin = [](const LauncherConfig& c) { return c.HeapMinMB; };
    const Read heapMax = [](const LauncherConfig& c) { return c.HeapMaxMB; };
    const Read fontSize = [](const LauncherConfig& c) { return c.FontSize; };
    const Read music = [](const LauncherConfig& c) { return c.MusicVolume; };
    const Read shadow = [](const LauncherConfig& c) { return c.FontShadow; };
    struct Case {
        const char* update;
        Read field;
        std::int64_t expected;
    };
    // Truncation comes before clamping: 25.9 becomes 25 and then 20, and -0.5 becomes 0 and then
    // 10. Values that are not numbers leave the default, such as 35 for the music volume. The last
    // case, 2^53, still converts to an integer and so clamps to the upper end, 100, unlike the
    // larger values above it.
    const Case cases[] = {
        {R"({"heap_min_mb": 100})", heapMin, 256},
        {R"({"heap_max_mb": 999999})", heapMax, 16384},
        {R"({"font_size": 25.9})", fontSize, 20},
        {R"({"font_size": 10.9})", fontSize, 10},
        {R"({"font_size": -0.5})", fontSize, 10},
        {R"({"music_volume": -5})", music, 0},
        {R"({"music_volume": 99.99})", music, 99},
        {R"({"music_volume": "50"})", music, 35},
        {R"({"music_volume": true})", music, 35},
        {R"({"music_volume": null})", music, 35},
        // Too large for a 64-bit integer counts as below the range.
        {R"({"music_volume": 1e300})", music, 0},
        {R"({"font_shadow": 9223372036854775807})", shadow, 0},
        {R"({"font_shadow": 18446744073709551615})", shadow, 0},
        {R"({"heap_max_mb": 1e19})", heapMax, 256},
        {R"({"font_shadow": 9007199254740992})", shadow, 100},
    };
    for (const auto& c : cases) {
        LauncherConfig config;
        applyLauncherSettings(config, Json::parse(c.update));
        EXPECT_EQ(c.field(config), c.expected) << c.update;
    }
}

TEST(ApplyLauncherSettings, SetsFlagsTextsAndChoiceMarkers) {
    LauncherConfig c;
    // Both markers start false, so finding them true below proves that the update set them.
    c.AnimationsSet = false;
    c.KeyboardShortcutsSet = false;
    applyLauncherSettings(c, Json::parse(R"({
        "remember_me": false, "close_action": "anything", "theme_color": "#123456", "font": "Cinzel",
        "animations": false, "keyboard_shortcuts": true, "viewport_fps": "Fps 60", "model_tweening": true,
        "dev_overlay_details": true, "dynamic_accent": true, "performance_hotkey": "F9",
        "theme_accent_color": 5, "username": "not-settable", "install_uuid": "not-settable"
    })"));
    EXPECT_FALSE(c.RememberMe);
    EXPECT_EQ(c.CloseAction, "anything");
    EXPECT_EQ(c.ThemeColor, "#123456");
    EXPECT_EQ(c.ThemeAccentColor, "#D4A34A");
    EXPECT_EQ(c.Font, "Cinzel");
    EXPECT_FALSE(c.Animations);
    EXPECT_TRUE(c.AnimationsSet);
    EXPECT_TRUE(c.KeyboardShortcuts);
    // The marker records that a choice was made, not which one: it is set for shortcuts turned on
    // just as for animations turned off.
    EXPECT_TRUE(c.KeyboardShortcutsSet);
    EXPECT_EQ(c.ViewportFPS, "Fps 60");
    EXPECT_TRUE(c.ModelTweening && c.DevOverlayDetails && c.DynamicAccent);
    EXPECT_EQ(c.PerformanceHotkey, "F9");
    EXPECT_EQ(c.Username, "");
    EXPECT_EQ(c.InstallUUID, "");
}

TEST(ApplyLauncherSettings, HeapMinimumNeverExceedsTheEffectiveMaximum) {
    struct Case {
        std::int64_t storedMin, storedMax;
        const char* update;
        std::int64_t min, max;
    };
    // A stored 0 stands for the default, 1024 for the minimum and 2048 for the maximum. In the
    // first case 4096 is therefore cut to 2048 while the stored maximum stays 0. In the third, the
    // default minimum of 1024 exceeds the new maximum, so 300 is stored for both.
    const Case cases[] = {
        {0, 0, R"({"heap_min_mb": 4096})", 2048, 0},
        {0, 0, R"({"heap_min_mb": 4096, "heap_max_mb": 8192})", 4096, 8192},
        {0, 0, R"({"heap_max_mb": 300})", 300, 300},
        {3000, 0, R"({})", 2048, 0},  // applies even when no heap key is given
        {512, 0, R"({"font": "Inter"})", 512, 0},
    };
    for (const auto& c : cases) {
        LauncherConfig config;
        config.HeapMinMB = c.storedMin;
        config.HeapMaxMB = c.storedMax;
        applyLauncherSettings(config, Json::parse(c.update));
        EXPECT_EQ(config.HeapMinMB, c.min) << c.update;
        EXPECT_EQ(config.HeapMaxMB, c.max) << c.update;
    }
}

}  // namespace
}  // namespace halvo
