// Fuzz targets run with HOME pointed at a path that cannot be created, so
// the launcher log drops every entry instead of growing without end.
#pragma once

#include <cstdlib>

namespace halvo::fuzz {

inline void silenceLauncherLog() { setenv("HOME", "/dev/null/halvo-fuzz", 1); }

}  // namespace halvo::fuzz
