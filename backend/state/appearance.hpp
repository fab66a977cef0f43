// The launcher's appearance record (colour mode, palette, type, motion and
// layout switches) as stored in the configuration under "appearance" and as
// written to theme files. The backend only checks records against the fixed
// lists and ranges and writes them; the page turns them into styles.
//
// Pure values and functions: no I/O, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace halvo {

// One palette-and-type profile. Members are zero/empty by default, which is
// what a decoded record holds for missing keys (and is not valid).
struct AppearanceProfile {
    std::string Preset;
    std::string Accent;
    std::string Secondary;
    std::string Background;
    std::string Foreground;
    std::string UIFont;
    std::int64_t UISize = 0;
    std::string UIStyle;
    std::string ContentFont;
    std::int64_t ContentSize = 0;
    std::string ContentStyle;
    std::string CodeFont;
    std::int64_t CodeSize = 0;
    std::string CodeStyle;
    std::int64_t Contrast = 0;
    std::int64_t Shadow = 0;
    bool DynamicAccent = false;

    // The page's default profile (valid).
    [[nodiscard]] static AppearanceProfile pageDefault();
    [[nodiscard]] bool valid() const;
    bool operator==(const AppearanceProfile&) const = default;
};

struct LauncherAppearance {
    std::string Mode;
    bool Separate = false;
    AppearanceProfile Profile;
    AppearanceProfile Light;
    AppearanceProfile Dark;
    std::string Motion;
    bool TranslucentSidebar = false;
    bool FullWidth = false;
    bool SmartPunctuation = false;
    std::string DiffMarkers;
    bool PointerCursors = false;

    // The page's default appearance (valid).
    [[nodiscard]] static LauncherAppearance pageDefault();
    // All three profiles are checked, whichever one the page uses.
    [[nodiscard]] bool valid() const;
    bool operator==(const LauncherAppearance&) const = default;
};

// The empty text, or "#" and exactly six hexadecimal digits in either case.
[[nodiscard]] bool appearanceColor(std::string_view text);

// Every field in field order, under the JSON keys of the stored record.
[[nodiscard]] OrderedJson appearanceToJson(const LauncherAppearance& appearance);
[[nodiscard]] Json appearanceToPlainJson(const LauncherAppearance& appearance);

// Reads a record from a parsed JSON value. Lenient (the configuration
// file): members of the wrong type keep their zero value; a non-object
// gives nullopt. Strict (anything the page sends): any member of the wrong
// type, or a non-object, gives nullopt. Missing members are zero either way.
// Validity is not checked here.
enum class Strictness { Lenient, Strict };
[[nodiscard]] std::optional<LauncherAppearance> appearanceFromJson(const Json& value, Strictness strictness);

// JSON bytes -> a valid record, or "invalid launcher appearance settings".
[[nodiscard]] Result<LauncherAppearance> decodeLauncherAppearance(std::string_view bytes);

// A theme file's text -> the canonical theme file ({"version": 1,
// "appearance": ...}, two-blank indentation, field order, no trailing line
// feed; unknown keys dropped). Fails with "appearance theme exceeds 16 KiB"
// past 16384 bytes, else "invalid Halvo appearance theme" for bad JSON, a
// "version" other than the integer 1, or an invalid appearance.
[[nodiscard]] Result<std::string> encodeAppearanceTheme(std::string_view text);

}  // namespace halvo
