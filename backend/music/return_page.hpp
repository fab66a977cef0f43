// The page the player's browser shows when Spotify sends it back to the
// loopback listener: one card saying the link worked, or why it did not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/html.hpp"

namespace halvo {

enum class SpotifyOutcome { Connected, Failed };

// A self-contained HTML page: no outside resources, a no-referrer policy
// (the callback URL carries the code and state), the title "Halvo · Spotify
// · connected" or "… · error", and one card with an escaped heading and
// paragraph (`failure` is the paragraph of a failed outcome). `serifFont`
// (WOFF2 bytes, may be empty) is inlined so the page shows the launcher's
// own serif face without loading anything.
[[nodiscard]] std::string spotifyReturnPage(SpotifyOutcome outcome, std::string_view failure,
                                            std::span<const unsigned char> serifFont);

}  // namespace halvo
