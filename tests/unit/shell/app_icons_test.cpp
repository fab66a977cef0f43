#include "shell/app_icons.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(AppIconSeason, DateTable) {
    struct Case {
        int year, month, day;
        const char* season;
    };
    const Case cases[] = {
        {2026, 8, 31, "default"},  {2026, 9, 1, "halloween"},   {2026, 12, 31, "winter"},
        {2027, 1, 1, "default"},   {2026, 11, 15, "halloween"}, {2026, 11, 16, "winter"},
        {2025, 11, 16, "halloween"}, {2025, 11, 17, "winter"},  {2027, 11, 14, "halloween"},
        {2027, 11, 15, "winter"},  {2024, 11, 17, "halloween"}, {2024, 11, 18, "winter"},
    };
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        EXPECT_EQ(appIconSeason(t), c.season) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(AppIconSeason, EverySeasonHasBothImages) {
    for (const char* season : {"default", "halloween", "winter"}) {
        auto png = appIconBytes(season, "png");
        ASSERT_GT(png.size(), 8u) << season;
        EXPECT_EQ(png[1], 'P');
        EXPECT_GT(appIconBytes(season, "ico").size(), 0u) << season;
    }
}

}  // namespace
}  // namespace halvo
