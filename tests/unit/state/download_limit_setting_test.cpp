// The download speed limit as the configuration file and the settings view
// hand it over: a whole number of KB/s within a sensible range, and off for
// anything else, whichever way it arrives.
#include <gtest/gtest.h>

#include "state/config_record.hpp"

namespace halvo {
namespace {

struct Case {
    const char* value;  // the JSON value of "download_limit_kbps"
    std::int64_t kbps;  // what the record keeps; 0 is off
};

// One table for the file and for the page: both must agree on what a
// value means, or a limit the page saved could read back as something else.
const Case kCases[] = {
    {"1024", 1024},
    {"16", 16},            // the lowest limit kept
    {"1048576", 1048576},  // 1 GB/s, the highest
    {"2048.9", 2048},      // truncated toward zero, like every number
    {"0", 0},              // off, as written by the page
    {"15", 0},             // too slow to be meant
    {"1048577", 0},        // too fast to need a limit
    {"-512", 0},           // negative
    {"-0.5", 0},
    {"1e300", 0},  // too large for a 64-bit integer
    {"9223372036854775807", 0},
    {"\"2048\"", 0},  // text, even when it reads as a number
    {"\"2 MB/s\"", 0},
    {"true", 0},
    {"null", 0},
    {"[1024]", 0},
    {"{\"kbps\": 1024}", 0},
};

TEST(DownloadLimitSetting, TheFileKeepsASensibleLimitAndReadsAnythingElseAsOff) {
    for (const auto& c : kCases) {
        const std::string file = std::string(R"({"username": "ana", "download_limit_kbps": )") + c.value + "}";
        const LauncherConfig config = decodeLauncherConfig(file);
        EXPECT_EQ(config.DownloadLimitKBps, c.kbps) << c.value;
        // The rest of the file still applies around a damaged limit.
        EXPECT_EQ(config.Username, "ana") << c.value;
    }
    EXPECT_EQ(decodeLauncherConfig(R"({"username": "ana"})").DownloadLimitKBps, 0) << "absent means off";
}

TEST(DownloadLimitSetting, ASavedValueReplacesTheLimitAndAnInvalidOneTurnsItOff) {
    for (const auto& c : kCases) {
        LauncherConfig config;
        config.DownloadLimitKBps = 512;  // a limit set earlier
        applyLauncherSettings(config, Json::parse(std::string(R"({"download_limit_kbps": )") + c.value + "}"));
        EXPECT_EQ(config.DownloadLimitKBps, c.kbps) << c.value;
    }
    LauncherConfig config;
    config.DownloadLimitKBps = 512;
    applyLauncherSettings(config, Json::parse(R"({"music_volume": 20})"));
    EXPECT_EQ(config.DownloadLimitKBps, 512) << "an update without the key keeps the limit";
}

TEST(DownloadLimitSetting, IsWrittenOnlyWhenOnAndAlwaysShownToThePage) {
    LauncherConfig config;
    EXPECT_EQ(encodeLauncherConfig(config).find("download_limit_kbps"), std::string::npos);
    EXPECT_EQ(publicLauncherSettings(config)["download_limit_kbps"], 0);
    EXPECT_EQ(downloadLimitBytesPerSecond(config), 0);

    config.DownloadLimitKBps = 2048;
    EXPECT_NE(encodeLauncherConfig(config).find(R"("download_limit_kbps": 2048)"), std::string::npos);
    EXPECT_EQ(publicLauncherSettings(config)["download_limit_kbps"], 2048);
    EXPECT_EQ(downloadLimitBytesPerSecond(config), 2 * 1024 * 1024);
}

}  // namespace
}  // namespace halvo
