/*
 * Converts appearance records to JSON and back, and checks them against fixed lists and ranges.
 * Decoding looks at member types alone and leaves missing members zero; valid() is the separate
 * step that rejects empty or out-of-range contents. decodeLauncherAppearance and
 * encodeAppearanceTheme run both steps in that order, while the conversions to JSON do no
 * checking. Apart from the constant tables, nothing is shared between calls.
 */
#include "state/appearance.hpp"

#include <algorithm>
#include <array>

#include "state/json_fields.hpp"

namespace halvo {
namespace {

// Compared with the raw text before parsing; a theme of exactly 16384 bytes still passes and one
// of 16385 fails.
constexpr std::size_t kMaxThemeBytes = 16384;

constexpr std::array<std::string_view, 4> kPresets = {"halvo", "obsidian", "ember", "tide"};
// Serves both UIFont and ContentFont. The latter also takes "inherit", which valid() tests
// separately because the UI font may not have it.
constexpr std::array<std::string_view, 6> kUIFonts = {"system-ui", "Inter",          "Segoe UI",
                                                      "Cinzel",    "Instrument Serif", "JetBrains Mono"};
constexpr std::array<std::string_view, 3> kCodeFonts = {"monospace", "Consolas", "JetBrains Mono"};
constexpr std::array<std::string_view, 4> kStyles = {"regular", "medium", "bold", "italic"};
constexpr std::array<std::string_view, 3> kModes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kMotions = {"system", "on", "off"};
constexpr std::array<std::string_view, 2> kDiffMarkers = {"color", "symbols"};

// The comparison is exact and case-sensitive. None of the tables holds an empty string, so a text
// member that was missing from the JSON fails here.
template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& allowed, std::string_view value) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool within(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One template serves both JSON types, so their keys cannot drift apart. With OrderedJson the
// order of the assignments is the order of the keys in the output. A new field belongs here, in
// readProfile and, if it has limits, in valid().
template <class J>
J profileToJson(const AppearanceProfile& p) {
    J out = J::object();
    out["preset"] = p.Preset;
    out["accent"] = p.Accent;
    out["secondary"] = p.Secondary;
    out["background"] = p.Background;
    out["foreground"] = p.Foreground;
    out["ui_font"] = p.UIFont;
    out["ui_size"] = p.UISize;
    out["ui_style"] = p.UIStyle;
    out["content_font"] = p.ContentFont;
    out["content_size"] = p.ContentSize;
    out["content_style"] = p.ContentStyle;
    out["code_font"] = p.CodeFont;
    out["code_size"] = p.CodeSize;
    out["code_style"] = p.CodeStyle;
    out["contrast"] = p.Contrast;
    out["shadow"] = p.Shadow;
    out["dynamic_accent"] = p.DynamicAccent;
    return out;
}

template <class J>
J toJson(const LauncherAppearance& a) {
    J out = J::object();
    out["mode"] = a.Mode;
    out["separate"] = a.Separate;
    out["profile"] = profileToJson<J>(a.Profile);
    out["light"] = profileToJson<J>(a.Light);
    out["dark"] = profileToJson<J>(a.Dark);
    out["motion"] = a.Motion;
    out["translucent_sidebar"] = a.TranslucentSidebar;
    out["full_width"] = a.FullWidth;
    out["smart_punctuation"] = a.SmartPunctuation;
    out["diff_markers"] = a.DiffMarkers;
    out["pointer_cursors"] = a.PointerCursors;
    return out;
}

// Returns false on a type mismatch anywhere in the profile.
bool readProfile(JsonFieldReader& parent, std::string_view key, AppearanceProfile& p) {
    const Json* value = parent.object(key);
    // The null pointer does not tell a missing key from one of the wrong type, so the parent's
    // mismatch flag decides. A missing profile leaves p untouched and is not a mismatch in itself.
    if (!value) return !parent.mismatched();
    JsonFieldReader r(*value);
    r.text("preset", p.Preset);
    r.text("accent", p.Accent);
    r.text("secondary", p.Secondary);
    r.text("background", p.Background);
    r.text("foreground", p.Foreground);
    r.text("ui_font", p.UIFont);
    r.integer("ui_size", p.UISize);
    r.text("ui_style", p.UIStyle);
    r.text("content_font", p.ContentFont);
    r.integer("content_size", p.ContentSize);
    r.text("content_style", p.ContentStyle);
    r.text("code_font", p.CodeFont);
    r.integer("code_size", p.CodeSize);
    r.text("code_style", p.CodeStyle);
    r.integer("contrast", p.Contrast);
    r.integer("shadow", p.Shadow);
    r.boolean("dynamic_accent", p.DynamicAccent);
    // This reader has its own mismatch flag, which the parent's does not include, so the caller
    // has to combine the results itself.
    return !r.mismatched();
}

}  // namespace

// The four colours stay empty and Shadow stays 0, both of which valid() accepts. The other values
// must stay within the tables and ranges used there.
AppearanceProfile AppearanceProfile::pageDefault() {
    AppearanceProfile p;
    p.Preset = "halvo";
    p.UIFont = "Inter";
    p.UISize = 13;
    p.UIStyle = "regular";
    p.ContentFont = "inherit";
    p.ContentSize = 13;
    p.ContentStyle = "regular";
    p.CodeFont = "monospace";
    p.CodeSize = 12;
    p.CodeStyle = "regular";
    p.Contrast = 60;
    return p;
}

// Ranges are inclusive at both ends. A default-constructed profile fails at once, since its empty
// Preset is not in the list; the colours are the only text members that may be empty.
bool AppearanceProfile::valid() const {
    return oneOf(kPresets, Preset) && appearanceColor(Accent) && appearanceColor(Secondary) &&
           appearanceColor(Background) && appearanceColor(Foreground) && oneOf(kUIFonts, UIFont) &&
           within(UISize, 10, 20) && oneOf(kStyles, UIStyle) &&
           (ContentFont == "inherit" || oneOf(kUIFonts, ContentFont)) && within(ContentSize, 10, 24) &&
           oneOf(kStyles, ContentStyle) && oneOf(kCodeFonts, CodeFont) && within(CodeSize, 9, 22) &&
           oneOf(kStyles, CodeStyle) && within(Contrast, 0, 100) && within(Shadow, 0, 100);
}

LauncherAppearance LauncherAppearance::pageDefault() {
    LauncherAppearance a;
    a.Mode = "system";
    a.Profile = a.Light = a.Dark = AppearanceProfile::pageDefault();
    a.Motion = "system";
    a.DiffMarkers = "color";
    a.PointerCursors = true;
    return a;
}

bool LauncherAppearance::valid() const {
    return oneOf(kModes, Mode) && Profile.valid() && Light.valid() && Dark.valid() && oneOf(kMotions, Motion) &&
           oneOf(kDiffMarkers, DiffMarkers);
}

bool appearanceColor(std::string_view text) {
    if (text.empty()) return true;
    // The length test comes first, so text[0] exists and exactly six characters are left to check:
    // "#1aB2c3" passes, "#fff" has size 4 and fails.
    return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), isHexDigit);
}

OrderedJson appearanceToJson(const LauncherAppearance& appearance) { return toJson<OrderedJson>(appearance); }
Json appearanceToPlainJson(const LauncherAppearance& appearance) { return toJson<Json>(appearance); }

std::optional<LauncherAppearance> appearanceFromJson(const Json& value, Strictness strictness) {
    if (!value.is_object()) return std::nullopt;
    LauncherAppearance a;
    JsonFieldReader r(value);
    r.text("mode", a.Mode);
    r.boolean("separate", a.Separate);
    bool profilesMatch = readProfile(r, "profile", a.Profile);
    // readProfile stands left of && so that it runs even after an earlier profile failed; the
    // other way round, a lenient read would leave the later profiles zero.
    profilesMatch = readProfile(r, "light", a.Light) && profilesMatch;
    profilesMatch = readProfile(r, "dark", a.Dark) && profilesMatch;
    r.text("motion", a.Motion);
    r.boolean("translucent_sidebar", a.TranslucentSidebar);
    r.boolean("full_width", a.FullWidth);
    r.boolean("smart_punctuation", a.SmartPunctuation);
    r.text("diff_markers", a.DiffMarkers);
    r.boolean("pointer_cursors", a.PointerCursors);
    if (strictness == Strictness::Strict && (r.mismatched() || !profilesMatch)) return std::nullopt;
    return a;
}

Result<LauncherAppearance> decodeLauncherAppearance(std::string_view bytes) {
    auto parsed = parseJsonLenient(bytes);
    std::optional<LauncherAppearance> appearance;
    if (parsed) appearance = appearanceFromJson(*parsed, Strictness::Strict);
    // A parse failure, a wrong type and a forbidden value end in the same error. An empty object
    // {} fails too: it decodes, but its empty Mode is not in kModes.
    if (!appearance || !appearance->valid()) return fail("invalid launcher appearance settings");
    return *appearance;
}

Result<std::string> encodeAppearanceTheme(std::string_view text) {
    if (text.size() > kMaxThemeBytes) return fail("appearance theme exceeds 16 KiB");
    auto invalid = [] { return fail("invalid Halvo appearance theme"); };

    auto parsed = parseJsonLenient(text);
    if (!parsed || !parsed->is_object()) return invalid();
    JsonFieldReader r(*parsed);
    // Starts at 0 so that a theme without a "version" fails the comparison with 1 below.
    std::int64_t version = 0;
    r.integer("version", version);
    // Without an "appearance" member this stays empty and valid() rejects it, so absence needs no
    // test of its own.
    LauncherAppearance appearance;
    if (const Json* member = r.object("appearance")) {
        auto decoded = appearanceFromJson(*member, Strictness::Strict);
        if (!decoded) return invalid();
        appearance = std::move(*decoded);
    }
    if (r.mismatched() || version != 1 || !appearance.valid()) return invalid();

    OrderedJson theme = OrderedJson::object();
    theme["version"] = 1;
    theme["appearance"] = appearanceToJson(appearance);
    return theme.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace halvo
