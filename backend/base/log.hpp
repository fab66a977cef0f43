// The launcher log. logLine appends one time-stamped line and never fails;
// it is safe from any thread and from two processes at once (one
// append-mode write per entry, no lock).
//
// The log does not know the install layout: the program's entry point (and
// the test support) names the file once with setLogFileLocator, and the
// locator is asked again for every line, so a test that moves HOME moves the
// log with it. Until a locator is set, lines go nowhere.
#pragma once

#include <string>
#include <string_view>

namespace halvo {

// The log file's path; empty when there is none.
using LogFileLocator = std::string (*)();

void setLogFileLocator(LogFileLocator locator) noexcept;

void logLine(std::string_view message);

}  // namespace halvo
