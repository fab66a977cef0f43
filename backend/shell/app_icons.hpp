// Seasonal application icons: "default" most of the year, "halloween" from
// September to the day before the third Monday of November, "winter" from
// then to the end of December.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>

namespace halvo {

// Season for a local calendar date (tm_year, tm_mon, tm_mday are read).
[[nodiscard]] std::string_view appIconSeason(const std::tm& local);

// The season for the current local time.
[[nodiscard]] std::string_view currentAppIconSeason();

// The built-in icon bytes of a season ("png" or "ico"); empty when unknown.
[[nodiscard]] std::span<const unsigned char> appIconBytes(std::string_view season, std::string_view extension);

}  // namespace halvo
