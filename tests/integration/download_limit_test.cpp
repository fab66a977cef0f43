// The download speed limit end to end: saved through the settings method,
// read by the launcher's transport as a download starts, and holding a
// Java runtime download from the dev service to about the chosen rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "launcher_fixture.hpp"
#include "release/runtime.hpp"

namespace halvo::test {
namespace {

constexpr std::int64_t kBody = 4 * 1024 * 1024;

class DownloadLimitTest : public IntegrationTest {
protected:
    // One runtime download of a kBody-byte archive; the pins refuse it
    // afterwards, which does not matter here: only its length does.
    double secondsForOneDownload() {
        dev().fault({{"path", "/runtimes/jre-linux-x64.zip"}, {"status", 200}, {"body", "x"}, {"oversize_bytes", kBody}});
        const auto start = std::chrono::steady_clock::now();
        auto done = ensureJRE(launcher->release->environment(), installRoot(), javaBinPath(), {});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(done);
        if (!done) {
            EXPECT_EQ(done.error().message.rfind(fmt::format("downloaded artifact size mismatch: got {} bytes", kBody), 0),
                      0u)
                << done.error().message;
        }
        return std::chrono::duration<double>(took).count();
    }
};

TEST_F(DownloadLimitTest, ARuntimeDownloadAtOneMegabytePerSecondTakesAboutWhatItShould) {
    auto saved = launcher->call("SaveSettings", Json::array({Json{{"download_limit_kbps", 1024}}}));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ((*saved)["download_limit_kbps"], 1024);
    const double limited = secondsForOneDownload();

    // Off again: the next download reads the setting anew.
    ASSERT_TRUE(launcher->call("SaveSettings", Json::array({Json{{"download_limit_kbps", 0}}})));
    const double unlimited = secondsForOneDownload();

    std::printf("[ figure ] %lld bytes from the dev service: %.2f s at a limit of 1 MB/s (%.2f MB/s), "
                "%.2f s without a limit\n",
                static_cast<long long>(kBody), limited, kBody / 1048576.0 / limited, unlimited);
    // Four seconds at the limit. Only a lower bound is asserted, at a
    // quarter of that: libcurl now and then lets the first second run fast
    // before it holds back, and a busy machine makes a download slower,
    // never faster.
    EXPECT_GT(limited, 1.0) << "the download was not held to the limit";
}

}  // namespace
}  // namespace halvo::test
