/*
 * Feeds hand-written Spotify replies to the decoders and compares the resulting records, and the
 * JSON those records turn back into, with fixed expectations. player() builds a full playback
 * reply in which only the album images vary, so the artwork cases and the whole-track case share
 * one body. The token cases go on to the expiry sum, because both must hold at the limits of a
 * 64-bit integer.
 */
#include "music/spotify_types.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace halvo {
namespace {

// Takes the images as plain Json rather than a list, so that a case can pass a value of the wrong
// type.
Json player(const Json& images) {
    return Json{{"is_playing", true},
                {"progress_ms", 61000},
                {"item",
                 {{"name", "Song"},
                  {"duration_ms", 200000},
                  {"external_urls", {{"spotify", "https://open.spotify.com/track/x"}}},
                  {"artists", {{{"name", "A"}}, {{"name", "B"}}}},
                  {"album", {{"name", "Album"}, {"images", images}}}}},
                {"device", {{"name", "Desk"}, {"volume_percent", 40}}}};
}

TEST(PlayerState, TheMiddleImageIsTheAlbumArt) {
    auto image = [](const char* url) { return Json{{"url", url}, {"height", 1}}; };
    struct Case {
        Json images;
        std::string art;
    };
    // The expected picks fit index size / 2: three images give index 1, two give 1 and one gives
    // 0. An empty list or a value that is no list yields an empty URL, and the track still
    // decodes.
    const Case cases[] = {
        {Json::array({image("large"), image("medium"), image("small")}), "medium"},
        {Json::array({image("only")}), "only"},
        {Json::array({image("a"), image("b")}), "b"},
        {Json::array(), ""},
        {Json("not a list"), ""},
    };
    for (const auto& c : cases) {
        auto track = decodePlayerState(player(c.images).dump());
        ASSERT_TRUE(track);
        EXPECT_EQ(track->AlbumArtURL, c.art) << c.images;
    }
}

TEST(PlayerState, DecodesTheTrackAndLeavesEmptyMembersOut) {
    auto track = decodePlayerState(player(Json::array()).dump());
    ASSERT_TRUE(track);
    SpotifyTrack want;
    want.IsPlaying = true;
    want.HasActive = true;
    want.Title = "Song";
    want.Artist = "A, B";
    want.Album = "Album";
    want.DurationMS = 200000;
    want.ProgressMS = 61000;
    want.Device = "Desk";
    want.VolumePct = 40;
    want.TrackURL = "https://open.spotify.com/track/x";
    EXPECT_EQ(*track, want);
    // The empty image list leaves the art URL empty, and the JSON then has no key for it at all.
    EXPECT_EQ(Json(*track), Json::parse(R"({"is_playing": true, "has_active": true, "title": "Song", "artist": "A, B",
        "album": "Album", "duration_ms": 200000, "progress_ms": 61000, "device": "Desk", "volume_pct": 40,
        "track_url": "https://open.spotify.com/track/x"})"));

    // Nothing current (an ad, a podcast gap): only the two flags.
    auto idle = decodePlayerState(R"({"is_playing": false, "item": null, "device": {"volume_percent": null}})");
    // A null item and a null volume count as absent, not as errors, and has_active stays false
    // although a device object is there.
    ASSERT_TRUE(idle);
    EXPECT_EQ(Json(*idle), Json::parse(R"({"is_playing": false, "has_active": false})"));

    EXPECT_EQ(decodePlayerState("<html>").error().message, "invalid JSON");
    // This is valid JSON but not an object, and it gets the same error as HTML.
    EXPECT_EQ(decodePlayerState("[]").error().message, "invalid JSON");
}

TEST(SpotifyRecords, StatusTokensAndDisplayName) {
    SpotifyStatus restricted;
    restricted.Restricted = true;
    EXPECT_EQ(Json(restricted), Json::parse(R"({"connected": false, "configured": false, "restricted": true})"));
    SpotifyStatus connected;
    connected.Connected = true;
    connected.DisplayName = "dj";
    EXPECT_EQ(Json(connected)["display_name"], "dj");

    auto tokens = decodeSpotifyTokens(R"({"access_token": "a", "token_type": "Bearer", "expires_in": 3600})");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->AccessToken, "a");
    // A reply without refresh_token still decodes and leaves the member empty.
    EXPECT_EQ(tokens->RefreshToken, "");
    EXPECT_EQ(tokens->ExpiresIn, 3600);
    EXPECT_FALSE(decodeSpotifyTokens("access_token=a"));

    // An absurd lifetime saturates: it neither wraps nor is cast out of range.
    struct Lifetime {
        const char* json;
        std::int64_t seconds;
    };
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // 18446744073709551615 is 2^64 - 1, which would wrap to -1 as a signed 64-bit number; 1e300
    // lies far outside the range, where a cast is undefined. 3600.9 just loses its fraction.
    for (const Lifetime& l : {Lifetime{"18446744073709551615", kMax}, Lifetime{"1e300", kMax},
                              Lifetime{"-1e300", kMin}, Lifetime{"3600.9", 3600}}) {
        auto t = decodeSpotifyTokens(std::string(R"({"access_token": "a", "expires_in": )") + l.json + "}");
        ASSERT_TRUE(t) << l.json;
        EXPECT_EQ(t->ExpiresIn, l.seconds) << l.json;
    }
    const std::int64_t now = 1'800'000'000;
    EXPECT_EQ(spotifyExpiresAt(now, 3600), now + 3600);
    // A plain now + kMax would overflow, which is undefined for signed integers, so the sum stops
    // at the limit. The next line does the same at the lower end.
    EXPECT_EQ(spotifyExpiresAt(now, kMax), kMax);
    EXPECT_EQ(spotifyExpiresAt(-now, kMin), kMin);
    EXPECT_EQ(spotifyExpiresAt(now, -60), now - 60);

    EXPECT_EQ(decodeDisplayName(R"({"display_name": "Dj", "id": "dj1"})"), "Dj");
    // A null name falls back to the id, and unreadable input gives an empty string instead of an
    // error.
    EXPECT_EQ(decodeDisplayName(R"({"display_name": null, "id": "dj1"})"), "dj1");
    EXPECT_EQ(decodeDisplayName("oops"), "");
}

}  // namespace
}  // namespace halvo
