// Opening web pages in the user's browser.
#pragma once

#include <string>

#include "base/error.hpp"
#include "host/host.hpp"

namespace halvo {

// Opens an "http" or "https" URL that names a host; anything else fails with
// "refusing non-web URL" so page input can never start a program or open a
// local file.
[[nodiscard]] Result<void> openBrowser(HostSlot& context, const std::string& url);

}  // namespace halvo
