/*
 * Turns the JSON bodies Spotify sends into the link's records, and the status and track records
 * into JSON for the page. Each decoder first passes the body through parseObject, the one step
 * that can fail, and then reads fields with small typed helpers that fall back to an empty value.
 * A successful decode therefore shows only that the body was an object, not that any field was
 * present. Nothing here keeps state between calls, so the functions can be called in any order.
 */
#include "music/spotify_types.hpp"

#include <limits>

#include "base/json_parse.hpp"

namespace halvo {
namespace {

Result<Json> parseObject(std::string_view body) {
    Json value = parseBoundedJson(body);
    if (!value.is_object()) return fail("invalid JSON");
    return value;
}

// A member of `object` of the wanted kind, or an empty value of that kind.
const Json& member(const Json& object, std::string_view key) {
    // Static so that the returned reference stays valid after the call. A found member is a
    // reference into `object` and lives only as long as that does.
    static const Json kNull;
    // Lets lookups be chained without checks: a missing "item" yields null, and looking up "album"
    // in that null yields null again.
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

std::string text(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Whole numbers only; Spotify sends milliseconds and percentages as integers.
// A number outside the 64-bit range saturates rather than wrapping (or, for
// a fraction, being cast with undefined result).
std::int64_t integer(const Json& object, std::string_view key) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const Json& value = member(object, key);
    // Must come before the is_number_integer() test, which also holds for unsigned values:
    // 9223372036854775808 would otherwise come out negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMax) ? kMax : value.get<std::int64_t>();
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // As a double this literal rounds up to 2^63, the first value that no longer fits, hence
        // >= rather than >.
        if (d >= 9223372036854775807.0) return kMax;
        if (d <= -9223372036854775808.0) return kMin;
        return static_cast<std::int64_t>(d);
    }
    return 0;
}

bool boolean(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

}  // namespace

std::int64_t spotifyExpiresAt(std::int64_t now, std::int64_t expiresIn) {
    std::int64_t at = 0;
    // A sum can only overflow when both operands have the same sign, so the sign of expiresIn
    // tells which end was passed. 1000 + 3600 gives 4600; 1000 plus the 64-bit maximum gives that
    // maximum.
    if (__builtin_add_overflow(now, expiresIn, &at))
        return expiresIn > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return at;
}

void to_json(Json& j, const SpotifyStatus& s) {
    j = Json{{"connected", s.Connected}, {"configured", s.Configured}, {"restricted", s.Restricted}};
    if (!s.DisplayName.empty()) j["display_name"] = s.DisplayName;
}

void to_json(Json& j, const SpotifyTrack& t) {
    j = Json{{"is_playing", t.IsPlaying}, {"has_active", t.HasActive}};
    auto put = [&j](const char* key, const auto& value) {
        using V = std::decay_t<decltype(value)>;
        // Chosen at compile time, because a string cannot be compared with 0.
        if constexpr (std::is_same_v<V, std::string>) {
            if (!value.empty()) j[key] = value;
        } else {
            if (value != 0) j[key] = value;
        }
    };
    put("title", t.Title);
    put("artist", t.Artist);
    put("album", t.Album);
    put("album_art_url", t.AlbumArtURL);
    put("duration_ms", t.DurationMS);
    put("progress_ms", t.ProgressMS);
    put("device", t.Device);
    put("volume_pct", t.VolumePct);
    put("track_url", t.TrackURL);
}

Result<SpotifyTokenReply> decodeSpotifyTokens(std::string_view body) {
    Json reply = HALVO_TRY(parseObject(body));
    SpotifyTokenReply out;
    // An error reply that is a JSON object also gets here and leaves this empty, so callers have
    // to check it.
    out.AccessToken = text(reply, "access_token");
    out.RefreshToken = text(reply, "refresh_token");
    out.ExpiresIn = integer(reply, "expires_in");
    out.TokenType = text(reply, "token_type");
    out.Scope = text(reply, "scope");
    return out;
}

Result<SpotifyTrack> decodePlayerState(std::string_view body) {
    Json state = HALVO_TRY(parseObject(body));
    SpotifyTrack track;
    track.IsPlaying = boolean(state, "is_playing");
    track.ProgressMS = integer(state, "progress_ms");

    const Json& item = member(state, "item");
    track.Title = text(item, "name");
    track.HasActive = !track.Title.empty();
    track.DurationMS = integer(item, "duration_ms");
    track.TrackURL = text(member(item, "external_urls"), "spotify");
    if (const Json& artists = member(item, "artists"); artists.is_array()) {
        for (const Json& artist : artists) {
            // Comparing addresses finds the first artist; this needs the loop to bind by
            // reference, as a copy would never match.
            if (&artist != &artists.front()) track.Artist += ", ";
            track.Artist += text(artist, "name");
        }
    }
    const Json& album = member(item, "album");
    track.Album = text(album, "name");
    // Three images give index 1, a single one index 0; the empty check keeps index 0 from being
    // read out of range.
    if (const Json& images = member(album, "images"); images.is_array() && !images.empty())
        track.AlbumArtURL = text(images[images.size() / 2], "url");

    const Json& device = member(state, "device");
    track.Device = text(device, "name");
    track.VolumePct = integer(device, "volume_percent");
    return track;
}

std::string decodeDisplayName(std::string_view body) {
    auto me = parseObject(body);
    // The result is a plain string, so a failed parse becomes an empty name instead of an error.
    if (!me) return {};
    std::string name = text(*me, "display_name");
    return name.empty() ? text(*me, "id") : name;
}

}  // namespace halvo
