/*
 * Returns the version text the build defines; without one, compilation stops.
 */
#include "base/version.hpp"

#ifndef HALVO_LAUNCHER_VERSION
#error "HALVO_LAUNCHER_VERSION must name the launcher version"
#endif

namespace halvo {

std::string_view launcherVersion() { return HALVO_LAUNCHER_VERSION; }

}  // namespace halvo
