// A stand-in for Spotify's accounts service and Web API, on the service
// port under "/spotify/accounts" and "/spotify/api" (the dev build's Spotify
// base URLs):
//
//   GET  /spotify/accounts/authorize   the approval page (Approve / Deny)
//   POST /spotify/accounts/authorize   the decision: a redirect to the
//                                      redirect URI with code and state, or
//                                      error=access_denied and state
//   POST /spotify/accounts/api/token   authorization_code (the code verifier
//                                      must match the S256 challenge) and
//                                      refresh_token grants
//   GET  /spotify/api/v1/me, /v1/me/player; PUT /v1/me/player/pause|play;
//   POST /v1/me/player/next|previous
//
// and test control under "/_dev/spotify/". The state lives in ServiceData
// (so POST /_dev/reset {"state": true} starts it afresh) and is made on
// first use.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "control.hpp"
#include "state.hpp"

namespace halvo::devservice {

// The one client id the stand-in knows; "~/Halvo/spotify.json" of a dev
// setup holds it.
inline constexpr const char* kDevSpotifyClientId = "halvo-dev-spotify-client";

struct SpotifyGrant {
    std::string clientId;
    TimePoint expiresAt;
};

struct SpotifyCode {
    std::string clientId;
    std::string redirectUri;
    std::string challenge;
    TimePoint expiresAt;
};

enum class SpotifyPlayback { playing, paused, none };

struct SpotifyWorld {
    std::map<std::string, SpotifyCode> codes;          // single-use, 10 minutes
    std::map<std::string, SpotifyGrant> accessTokens;  // 1 hour
    std::map<std::string, SpotifyGrant> refreshTokens;
    int rejectRefreshes = 0;         // the next N refreshes answer 400
    bool omitRefreshToken = false;   // refresh replies carry no new refresh token
    std::int64_t accessLifetimeS = 3600;
    std::string displayName = "Dev Listener";
    std::string userId = "devlistener";

    SpotifyPlayback playback = SpotifyPlayback::playing;
    std::size_t track = 0;
    int images = 3;  // how many album images the player state lists: 0, 1 or 3
    std::int64_t positionMs = 42'000;  // at `positionAt`
    TimePoint positionAt{};
    std::string device = "Halvo Dev Speaker";
    int volume = 64;
    std::vector<Json> controls;  // the controls received, in order
};

// The world of `data`, made on first use.
SpotifyWorld& spotifyWorld(ServiceData& data);

void registerSpotify(Routes& routes, httplib::Server& service, DevState& state);

}  // namespace halvo::devservice
