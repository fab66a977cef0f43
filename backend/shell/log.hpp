// The launcher log: "launcher.log" in the install root. logLine appends one
// time-stamped line and never fails; it is safe from any thread and from two
// processes at once (one append-mode write per entry, no lock).
#pragma once

#include <string_view>

namespace halvo {

void logLine(std::string_view message);

}  // namespace halvo
