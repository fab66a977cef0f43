// The preparation that follows a sign-in: five loaders run side by side
// (clean-up, launcher release record, Java runtime, client, cache), each
// reporting its row through "loader:progress" events, so that Play usually
// finds everything ready.
#pragma once

#include "host/host.hpp"
#include "release/manifest.hpp"
#include "session/game_session.hpp"

namespace halvo {

// Runs the five loaders on threads of their own and returns once every one
// has sent its final event. Never fails: each loader reports its own failure
// in its row, and PlayGame repeats what matters before a launch. Two runs at
// once are allowed; the install steps' own locks keep them apart. Blocks the
// calling (worker) thread.
void RunPostLoginFlow(const ReleaseEnvironment& env, HostSlot& context, const SessionPaths& paths);

}  // namespace halvo
