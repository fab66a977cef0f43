// The records of the Spotify link: what the page is told (status and the
// current track) and what the accounts service answers at the token
// endpoint. Pure conversions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace halvo {

struct SpotifyStatus {
    bool Connected = false;
    std::string DisplayName;  // left out when empty
    bool Configured = false;  // a client id is available
    bool Restricted = false;  // the account lacks "launcher.spotify"
};

// Every member but the first two is left out of the JSON when empty or zero.
struct SpotifyTrack {
    bool IsPlaying = false;
    bool HasActive = false;  // the player reports a current item with a name
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string AlbumArtURL;
    std::int64_t DurationMS = 0;
    std::int64_t ProgressMS = 0;
    std::string Device;
    std::int64_t VolumePct = 0;
    std::string TrackURL;

    bool operator==(const SpotifyTrack&) const = default;
};

// The token endpoint's reply.
struct SpotifyTokenReply {
    std::string AccessToken;
    std::string RefreshToken;  // empty when the reply carries none
    std::int64_t ExpiresIn = 0;
    std::string TokenType;
    std::string Scope;
};

// The Unix second at which a token that lasts `expiresIn` seconds from `now`
// expires. The service's figure is not trusted to be sane: a sum beyond the
// 64-bit range saturates instead of wrapping into the past (or the far future).
[[nodiscard]] std::int64_t spotifyExpiresAt(std::int64_t now, std::int64_t expiresIn);

void to_json(Json& j, const SpotifyStatus& s);
void to_json(Json& j, const SpotifyTrack& t);

// The token endpoint's body. Error: "invalid JSON" for a body that is not a
// JSON object. Members of another JSON type count as absent.
[[nodiscard]] Result<SpotifyTokenReply> decodeSpotifyTokens(std::string_view body);

// The Web API's player state ("/v1/me/player") as the page's track:
// the title is the item's name, the artists joined with ", ", the album art
// the middle entry of the album's images (index count / 2: Spotify lists
// them largest first, so this picks a medium size). Members of another JSON
// type count as absent. Error: "invalid JSON" for a body that is not a JSON
// object.
[[nodiscard]] Result<SpotifyTrack> decodePlayerState(std::string_view body);

// "display_name" of "/v1/me", else its "id"; empty when neither is a
// non-empty text or the body is not JSON.
[[nodiscard]] std::string decodeDisplayName(std::string_view body);

}  // namespace halvo
