#include "shell/app_icons.hpp"

#include <string>

#include "shell/embedded_files.hpp"

namespace halvo {

std::string_view appIconSeason(const std::tm& local) {
    int month = local.tm_mon + 1;
    if (month <= 8) return "default";
    if (month == 12) return "winter";
    if (month != 11) return "halloween";
    // Weekday of 1 November (Sunday = 0) by Sakamoto's method; the third
    // Monday of November is then day 15 + ((8 - w) mod 7).
    static constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int year = local.tm_year + 1900;
    int weekday = (year + year / 4 - year / 100 + year / 400 + offsets[10] + 1) % 7;
    int thirdMonday = 15 + (8 - weekday) % 7;
    return local.tm_mday < thirdMonday ? "halloween" : "winter";
}

std::string_view currentAppIconSeason() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return appIconSeason(local);
}

std::span<const unsigned char> appIconBytes(std::string_view season, std::string_view extension) {
    auto file = findEmbeddedFile("assets/icons/" + std::string(season) + "." + std::string(extension));
    return file ? file->bytes : std::span<const unsigned char>{};
}

}  // namespace halvo
