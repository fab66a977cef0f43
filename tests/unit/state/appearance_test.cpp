/*
 * Checks the rules for the launcher's appearance settings at three levels: single colours, whole
 * profiles and records, and their JSON text, both as stored settings and as a theme file. Most
 * tests start from pageDefault(), which is itself checked to be valid, and change one thing, so a
 * failure points to that one value. The JSON tests write this default out with
 * appearanceToPlainJson and alter the copy before they decode or encode it. The tests share no
 * state and can run in any order.
 */
#include "state/appearance.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace halvo {
namespace {

TEST(AppearanceColor, AcceptsEmptyOrHashAndSixHexDigits) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Empty text is valid. Otherwise there must be exactly six digits after the hash: five, seven
    // and the short form with three all fail, as does the letter G.
    const Case cases[] = {
        {"", true},         {"#9B5CF6", true}, {"#9b5cf6", true},  {"#9B5CF", false},
        {"9B5CF6", false},  {"#9B5CF60", false}, {"#9G5CF6", false}, {"#FFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(appearanceColor(c.text), c.valid) << '"' << c.text << '"';
}

TEST(AppearanceProfile, ValidityFollowsTheListsAndRanges) {
    using Change = std::function<void(AppearanceProfile&)>;
    struct Case {
        const char* what;
        Change change;
        bool valid;
    };
    // The sizes are tried next to their limits: a code size of 8 fails while 9 and 22 pass, and a
    // content size of 24 passes while 25 fails. The value inherit is allowed for the content font
    // but not for the UI font. The last row shows that a default-constructed profile is not valid,
    // so code that needs a usable one has to start from pageDefault().
    const Case cases[] = {
        {"page default", [](AppearanceProfile&) {}, true},
        {"lower-case accent", [](AppearanceProfile& p) { p.Accent = "#9b5cf6"; }, true},
        {"accent without #", [](AppearanceProfile& p) { p.Accent = "9B5CF6"; }, false},
        {"short background", [](AppearanceProfile& p) { p.Background = "#9B5CF"; }, false},
        {"unknown preset", [](AppearanceProfile& p) { p.Preset = "neon"; }, false},
        {"code_size 8", [](AppearanceProfile& p) { p.CodeSize = 8; }, false},
        {"code_size 9", [](AppearanceProfile& p) { p.CodeSize = 9; }, true},
        {"code_size 22", [](AppearanceProfile& p) { p.CodeSize = 22; }, true},
        {"content_size 24", [](AppearanceProfile& p) { p.ContentSize = 24; }, true},
        {"content_size 25", [](AppearanceProfile& p) { p.ContentSize = 25; }, false},
        {"ui_size 9", [](AppearanceProfile& p) { p.UISize = 9; }, false},
        {"content_font inherit", [](AppearanceProfile& p) { p.ContentFont = "inherit"; }, true},
        {"content_font Cinzel", [](AppearanceProfile& p) { p.ContentFont = "Cinzel"; }, true},
        {"ui_font inherit", [](AppearanceProfile& p) { p.UIFont = "inherit"; }, false},
        {"code_font Inter", [](AppearanceProfile& p) { p.CodeFont = "Inter"; }, false},
        {"style case matters", [](AppearanceProfile& p) { p.UIStyle = "Bold"; }, false},
        {"contrast 101", [](AppearanceProfile& p) { p.Contrast = 101; }, false},
        {"shadow -1", [](AppearanceProfile& p) { p.Shadow = -1; }, false},
        {"zero profile", [](AppearanceProfile& p) { p = AppearanceProfile{}; }, false},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that a change from one row cannot affect the next.
        AppearanceProfile profile = AppearanceProfile::pageDefault();
        c.change(profile);
        EXPECT_EQ(profile.valid(), c.valid) << c.what;
    }
}

TEST(LauncherAppearance, ValidityCoversGlobalsAndAllThreeProfiles) {
    using Change = std::function<void(LauncherAppearance&)>;
    struct Case {
        const char* what;
        Change change;
        bool valid;
    };
    // The dark profile is checked even though separate is false in the default, so an unused
    // profile with a bad value still makes the whole record invalid. The light row uses an empty
    // preset, which is refused, although an empty colour is allowed.
    const Case cases[] = {
        {"page default", [](LauncherAppearance&) {}, true},
        {"mode auto", [](LauncherAppearance& a) { a.Mode = "auto"; }, false},
        {"diff_markers none", [](LauncherAppearance& a) { a.DiffMarkers = "none"; }, false},
        {"motion reduce", [](LauncherAppearance& a) { a.Motion = "reduce"; }, false},
        {"bad dark profile while not separate", [](LauncherAppearance& a) { a.Dark.CodeSize = 8; }, false},
        {"bad light profile", [](LauncherAppearance& a) { a.Light.Preset = ""; }, false},
    };
    for (const auto& c : cases) {
        LauncherAppearance appearance = LauncherAppearance::pageDefault();
        c.change(appearance);
        EXPECT_EQ(appearance.valid(), c.valid) << c.what;
    }
}

TEST(DecodeLauncherAppearance, AcceptsOnlyCompleteWellTypedValidRecords) {
    const Json valid = appearanceToPlainJson(LauncherAppearance::pageDefault());
    // Writing the default out and reading it back must give an equal record. This also shows that
    // the text the refused cases start from is good.
    auto decoded = decodeLauncherAppearance(valid.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, LauncherAppearance::pageDefault());

    auto without = [&](const char* key) {
        Json copy = valid;
        copy.erase(key);
        return copy.dump();
    };
    // Takes a JSON pointer, so that a value inside a profile can be replaced as well, for example
    // /profile/ui_size. Each call works on its own copy of the valid record.
    auto with = [&](const Json::json_pointer& where, Json value) {
        Json copy = valid;
        copy[where] = std::move(value);
        return copy.dump();
    };
    // The value 13.0 equals the default UI size and is in range, so only its being written as a
    // fraction can refuse it. A decoder that converts numbers silently would let it pass.
    const std::string refused[] = {
        "{",
        "[]",
        "null",
        without("mode"),                                  // missing key reads as "" (not allowed)
        with("/separate"_json_pointer, "yes"),            // wrong type
        with("/profile/ui_size"_json_pointer, 13.0),      // not a whole JSON number
        with("/dark"_json_pointer, 5),                    // profile of the wrong type
        with("/light/accent"_json_pointer, "#12345"),     // invalid colour
    };
    for (const auto& bytes : refused) {
        auto result = decodeLauncherAppearance(bytes);
        ASSERT_FALSE(result) << bytes;
        // Syntax errors, wrong types and forbidden values all give the same message, so a caller
        // cannot tell them apart by it.
        EXPECT_EQ(result.error().message, "invalid launcher appearance settings");
    }
}

// The version is a Json value and not an int, so that tests can also pass the text "1" or the
// fraction 1.5.
std::string themeText(const Json& appearance, const Json& version = 1) {
    return Json{{"version", version}, {"appearance", appearance}}.dump();
}

TEST(EncodeAppearanceTheme, WritesTheCanonicalFile) {
    Json appearance = appearanceToPlainJson(LauncherAppearance::pageDefault());
    // A key that the record does not know is no error here; it is missing from the expected text
    // below.
    appearance["unknown"] = "dropped";
    appearance["profile"]["accent"] = "#9b5cf6";  // the backend accepts either case
    auto theme = encodeAppearanceTheme(themeText(appearance));
    ASSERT_TRUE(theme) << theme.error().message;

    // The white space is part of the expected text. The inner lines have six spaces and the
    // closing brace four, which is where a profile stands two levels deep at two spaces each.
    // Indenting this block to suit the code around it would break the test.
    const std::string profile = R"({
      "preset": "halvo",
      "accent": "ACCENT",
      "secondary": "",
      "background": "",
      "foreground": "",
      "ui_font": "Inter",
      "ui_size": 13,
      "ui_style": "regular",
      "content_font": "inherit",
      "content_size": 13,
      "content_style": "regular",
      "code_font": "monospace",
      "code_size": 12,
      "code_style": "regular",
      "contrast": 60,
      "shadow": 0,
      "dynamic_accent": false
    })";
    // Replaces the six letters ACCENT in a copy, as the three profiles differ only in that value:
    // the changed colour in the first, and an empty one in light and dark.
    auto withAccent = [&](const std::string& accent) {
        std::string text = profile;
        text.replace(text.find("ACCENT"), 6, accent);
        return text;
    };
    // Fixes the order of the keys, the indentation and the end of the file, which has no line
    // break after the last brace. The accent stays in lower case as given.
    const std::string expected = "{\n  \"version\": 1,\n  \"appearance\": {\n    \"mode\": \"system\",\n"
                                 "    \"separate\": false,\n    \"profile\": " +
                                 withAccent("#9b5cf6") + ",\n    \"light\": " + withAccent("") +
                                 ",\n    \"dark\": " + withAccent("") +
                                 ",\n    \"motion\": \"system\",\n    \"translucent_sidebar\": false,\n"
                                 "    \"full_width\": false,\n    \"smart_punctuation\": false,\n"
                                 "    \"diff_markers\": \"color\",\n    \"pointer_cursors\": true\n  }\n}";
    EXPECT_EQ(*theme, expected);
}

TEST(EncodeAppearanceTheme, RefusesOversizedAndInvalidThemes) {
    const Json appearance = appearanceToPlainJson(LauncherAppearance::pageDefault());
    const std::string valid = themeText(appearance);

    // Padding with white space keeps the JSON valid, so only the size decides.
    std::string atLimit = valid + std::string(16384 - valid.size(), ' ');
    // The text is exactly 16384 bytes long and passes; one more space is refused, with a message
    // of its own.
    EXPECT_TRUE(encodeAppearanceTheme(atLimit));
    auto tooLarge = encodeAppearanceTheme(atLimit + " ");
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().message, "appearance theme exceeds 16 KiB");

    Json invalidRecord = appearance;
    invalidRecord["mode"] = "auto";
    // The version must be the whole number 1: 2, the text "1" and 1.5 all fail. A missing
    // appearance is refused and not replaced by the default, and a record that breaks a rule gives
    // the same message as text that is no JSON at all.
    const std::string refused[] = {
        themeText(appearance, 2),
        themeText(appearance, "1"),
        themeText(appearance, 1.5),
        Json{{"version", 1}}.dump(),
        themeText(invalidRecord),
        "not json",
        "[1]",
    };
    for (const auto& text : refused) {
        auto result = encodeAppearanceTheme(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message, "invalid Halvo appearance theme") << text;
    }
}

}  // namespace
}  // namespace halvo
