/*
 * Exercises the launcher's log writer on real files under a temporary home folder. The tests write
 * through logLine and read the result back from logPath, covering first use, several threads at
 * once and a log path that is a folder.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "state/paths.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

TEST(LauncherLog, FirstEntryCreatesTheFolderWithAStampedLine) {
    test::TempHome home;
    ASSERT_FALSE(std::filesystem::exists(home.root()));
    logLine("startup: hello");
    std::string text = test::readFile(logPath());
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}) startup: hello\n)")))
        << text;
}

TEST(LauncherLog, ConcurrentWritersNeverInterleaveWithinALine) {
    test::TempHome home;
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) logLine("test: writer " + std::to_string(t) + " line " + std::string(200, 'a' + t));
        });
    for (auto& w : writers) w.join();
    std::istringstream in(test::readFile(logPath()));
    int count = 0;
    // One captured letter plus 199 repeats of it makes the 200-character run, so a run mixing two
    // writers' letters, such as 'a' and 'b', fails. The count of 4 * 300 = 1200 then catches lost
    // or split lines.
    std::regex shape(R"(\S+ test: writer (\d) line ([a-d])\2{199})");
    for (std::string line; std::getline(in, line); ++count) EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LauncherLog, AnUnwritableLogIsSilentlySkipped) {
    test::TempHome home;
    std::filesystem::create_directories(logPath());  // a folder where the file should be
    logLine("test: dropped");
    EXPECT_TRUE(std::filesystem::is_directory(logPath()));
}

}  // namespace
}  // namespace halvo
