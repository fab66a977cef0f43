// The launcher log. logLine appends one time-stamped line and never fails;
// it is safe from any thread and from two processes at once (one
// append-mode write per entry, no lock).
//
// One logLine call is always exactly one line of the file. Messages carry
// outside text (handoff payloads, server answers, system error texts), and
// the log's tail travels into crash reports and support bundles, so a
// message must never be able to forge an entry or hide part of one: every
// message passes logSafeText before it is written, whoever the caller is.
//
// The log does not know the install layout: the program's entry point (and
// the test support) names the file once with setLogFileLocator, and the
// locator is asked again for every line, so a test that moves HOME moves the
// log with it. Until a locator is set, lines go nowhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo {

// The log file's path; empty when there is none.
using LogFileLocator = std::string (*)();

void setLogFileLocator(LogFileLocator locator) noexcept;

// The most bytes of one message after escaping: a longer one keeps what fits
// and ends in "… (N bytes cut)", N counting the message bytes left out.
inline constexpr std::size_t kLogMessageLimit = 16384;

// `message` as it is written to the log: valid UTF-8 stays as it is, while
// control characters become visible escapes, so the text stays on one line
// and a terminal shows it as it is. Line feed, carriage return and tab become
// "\n", "\r", "\t"; every other C0 control and DEL "\xHH"; C1 controls and
// the Unicode line and paragraph separators "\uHHHH"; each byte that is not
// part of valid UTF-8 (overlong forms and surrogates included) "\xHH".
// Backslashes are left alone. Longer than kLogMessageLimit: cut as above,
// never inside an escape or a character.
[[nodiscard]] std::string logSafeText(std::string_view message);

void logLine(std::string_view message);

}  // namespace halvo
