#pragma once

#include <string_view>

namespace halvo {

// The launcher's own version, as the page, the service and updates see it.
inline constexpr std::string_view kLauncherVersion = "3.10";

}  // namespace halvo
