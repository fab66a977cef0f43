// The bound methods of the music subsystem, by their exact names. A header,
// so the shell that owns the table instantiates the bindings itself.
#pragma once

#include "bridge/method_table.hpp"
#include "music/spotify.hpp"

namespace halvo {

inline void registerMusicMethods(MethodTable& table, Spotify& spotify) {
    table.bind("SpotifyStatus", spotify, &Spotify::SpotifyStatus);
    table.bind("SpotifyStartAuth", spotify, &Spotify::SpotifyStartAuth);
    table.bind("SpotifyNowPlaying", spotify, &Spotify::SpotifyNowPlaying);
    table.bind("SpotifyPlayPause", spotify, &Spotify::SpotifyPlayPause);
    table.bind("SpotifyNext", spotify, &Spotify::SpotifyNext);
    table.bind("SpotifyPrev", spotify, &Spotify::SpotifyPrev);
    table.bind("SpotifyDisconnect", spotify, &Spotify::SpotifyDisconnect);
}

}  // namespace halvo
