#pragma once

#include <string_view>

namespace halvo {

// The launcher's own version, as the page, the service and updates see it
// ("3.10"). Defined in its own object (backend/version), so a build of the
// next release can link the same libraries with a different version.
[[nodiscard]] std::string_view launcherVersion();

}  // namespace halvo
