/*
 * Pins down how progress reports are worded, turned into JSON and sent to the launcher's window
 * shell. Plain values are checked first, then events captured by a recording shell behind a host
 * slot, then the download reports that pass a title, detail and percent to a sink. Expected
 * payloads are parsed from JSON text, so whitespace in the literals does not matter.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "release/download.hpp"
#include "release/progress.hpp"
#include "support/recording_shell.hpp"

namespace halvo {
namespace {

TEST(LoaderProgressTest, JsonLeavesOutAnEmptyError) {
    EXPECT_EQ(toJson(LoaderProgress{"jre", "Extracting", "3 / 9 files", 33, false, ""}),
              Json::parse(R"({"loader":"jre","title":"Extracting","detail":"3 / 9 files","pct":33,"done":false})"));
    // An empty detail keeps its key; only an empty err is dropped.
    EXPECT_EQ(
        toJson(LoaderProgress{"client", "Failed", "", 0, true, "short write"}),
        Json::parse(R"({"loader":"client","title":"Failed","detail":"","pct":0,"done":true,"err":"short write"})"));
}

TEST(ProgressEventsTest, NothingIsSentWithoutAContext) {
    HostSlot slot;
    // With no shell in the slot these calls must return quietly, and their reports are dropped,
    // not queued for later.
    emitLoader(slot, "jre", "t", "d", 1, true, "e");
    emitProgress(slot, 1, "t", "d");
    loaderSink(slot, "jre")("t", "d", 1);

    test::RecordingShell shell;
    slot.set(&shell);
    emitLoader(slot, "cache", "Checking", "", 5, true, "boom");
    emitProgress(slot, 42, "Downloading launcher update", "1.0 MB of 2.0 MB");
    // A loader sink takes no done flag or error, so its events carry done as false and no err key.
    loaderSink(slot, "jre")("Downloading Java runtime", "0.5 / 47.3 MB", 1);

    auto events = shell.events();
    // Stops the test here on a wrong count, since the checks below index into the list.
    ASSERT_EQ(events.size(), 3u) << "the calls made before the context was set send nothing";
    EXPECT_EQ(events[0].name, "loader:progress");
    EXPECT_EQ(events[0].payload,
              Json::parse(R"({"loader":"cache","title":"Checking","detail":"","pct":5,"done":true,"err":"boom"})"));
    EXPECT_EQ(events[1].name, "update:progress");
    EXPECT_EQ(events[1].payload,
              Json::parse(R"({"pct":42,"title":"Downloading launcher update","detail":"1.0 MB of 2.0 MB"})"));
    EXPECT_EQ(events[2].name, "loader:progress");
    EXPECT_EQ(
        events[2].payload,
        Json::parse(
            R"({"loader":"jre","title":"Downloading Java runtime","detail":"0.5 / 47.3 MB","pct":1,"done":false})"));
}

TEST(MebibytesTest, OneDecimalOfBinaryMegabytes) {
    // 52428 and 52429 straddle 0.05 of 1048576 bytes, where rounding moves from 0.0 to 0.1. The
    // last value exceeds 32 bits and stays in megabytes.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.0"},       {52428, "0.0"},     {52429, "0.1"},           {1048576, "1.0"},
        {1572864, "1.5"}, {49597235, "47.3"}, {10737418240, "10240.0"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(mebibytes(bytes), text) << bytes;
}

TEST(FlowReportTest, DetailAndPercentFollowTheTotal) {
    struct Case {
        std::int64_t written, total;
        const char* detail;
        int pct;  // emitFlowProgress; emitFlowFinal always says 100
    };
    // A total of zero or less counts as unknown: no total in the detail, and 0 percent. Percent
    // rounds down while the text rounds to nearest, so 4194303 of 4194304 reads 4.0 / 4.0 MB at
    // 99. Past the total it is capped at 100.
    const Case cases[] = {
        {0, 0, "0.0 MB downloaded", 0},
        {3145728, 0, "3.0 MB downloaded", 0},
        {3145728, -1, "3.0 MB downloaded", 0},
        {1048576, 4194304, "1.0 / 4.0 MB", 25},
        {4194303, 4194304, "4.0 / 4.0 MB", 99},
        {4194304, 4194304, "4.0 / 4.0 MB", 100},
        {9437184, 4194304, "9.0 / 4.0 MB", 100},  // a body running past the expected size
        {1, 1, "0.0 / 0.0 MB", 100},
    };
    for (const auto& c : cases) {
        std::vector<std::tuple<std::string, std::string, int>> got;
        ProgressSink sink = [&](std::string_view title, std::string_view detail, int pct) {
            got.emplace_back(title, detail, pct);
        };
        emitFlowProgress(sink, "Downloading Java runtime", c.written, c.total);
        emitFlowFinal(sink, "Downloading Java runtime", c.written, c.total);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], std::make_tuple(std::string("Downloading Java runtime"), std::string(c.detail), c.pct))
            << c.written << "/" << c.total;
        EXPECT_EQ(got[1], std::make_tuple(std::string("Downloading Java runtime"), std::string(c.detail), 100))
            << c.written << "/" << c.total;
    }
    emitFlowProgress(nullptr, "t", 1, 2);  // an empty sink reports nothing
    emitFlowFinal(nullptr, "t", 1, 2);
}

}  // namespace
}  // namespace halvo
