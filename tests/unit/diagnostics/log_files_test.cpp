// The tail reader behind the log window, the crash relay and the support
// bundle, and the choice of the current client log.
#include "diagnostics/log_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_fixture.hpp"

namespace halvo::test {
namespace {

// "alpha\n" is bytes 0-5, "bravo\n" 6-11, "charlie\n" 12-19.
const std::string kThreeLines = "alpha\nbravo\ncharlie\n";

// One read of a file by tailFileFrom and the window it must give. The values from and to are byte
// offsets with to just past the last byte read, and fullReset tells that the content does not
// continue from offset. After a reset, from can differ from offset: kThreeLines read from 0 with a
// maximum of 10 starts at 12.
struct WindowCase {
    const char* name;
    std::string file;
    std::int64_t offset;
    std::int64_t maximum;
    std::string content;
    std::int64_t from;
    std::int64_t to;
    bool fullReset;
};

class TailFileFromTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TailFileFromTest, ReadsTheExpectedWindow) {
    const WindowCase& c = GetParam();
    TempHome home;
    const fs::path path = home.path() / "log.txt";
    writeFile(path, c.file);

    // The offset is where an earlier read ended, and the maximum bounds how many bytes one read
    // may return.
    auto window = tailFileFrom(path, c.offset, c.maximum);
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_EQ(window->content, c.content);
    EXPECT_EQ(window->fromOffset, c.from);
    EXPECT_EQ(window->toOffset, c.to);
    // The size is that of the whole file, even when the window holds only its end or nothing new.
    EXPECT_EQ(window->size, static_cast<std::int64_t>(c.file.size()));
    EXPECT_EQ(window->fullReset, c.fullReset);
}

// The maximum decides between continuing and starting over. From offset 2 with a maximum of 10, 18
// bytes are unread, so the last 10 are taken instead; these begin at byte 10, inside "bravo", and
// the window moves on to 12. From offset 10 exactly 10 bytes are unread, so the read continues,
// and its partial first line stays because the reader already has the rest of it.
INSTANTIATE_TEST_SUITE_P(
    Windows, TailFileFromTest,
    ::testing::Values(WindowCase{"FirstReadKeepsTheFirstLine", kThreeLines, 0, 100, kThreeLines, 0, 20, true},
                      WindowCase{"NothingNewAtTheEnd", kThreeLines, 20, 100, "", 20, 20, false},
                      WindowCase{"ContinuesFromTheOffset", kThreeLines, 6, 100, "bravo\ncharlie\n", 6, 20, false},
                      // A partial line written so far is delivered as it is; the next read continues it.
                      WindowCase{"ContinuesInsideALine", kThreeLines, 8, 100, "avo\ncharlie\n", 8, 20, false},
                      WindowCase{"ShorterFileStartsOver", kThreeLines, 25, 100, kThreeLines, 0, 20, true},
                      WindowCase{"WindowInsideALineStartsAtTheNextLine", kThreeLines, 0, 10, "charlie\n", 12, 20, true},
                      WindowCase{"TooFarBehindStartsOver", kThreeLines, 2, 10, "charlie\n", 12, 20, true},
                      WindowCase{"JustWithinTheMaximumContinues", kThreeLines, 10, 10, "o\ncharlie\n", 10, 20, false},
                      WindowCase{"WindowWithoutLineFeedKeepsEverything", "abcdefghij", 0, 4, "ghij", 6, 10, true},
                      WindowCase{"NegativeOffsetStartsOver", kThreeLines, -5, 100, kThreeLines, 0, 20, true},
                      WindowCase{"EmptyFile", "", 0, 100, "", 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TailFileFrom, ClampsTheMaximum) {
    TempHome home;
    const fs::path path = home.path() / "big.txt";
    // 3 MiB of 12-byte lines.
    writeFile(path, numberedLines(262144));
    // The size is 3145728 bytes, more than the largest window below, so each case has to cut
    // something off.
    const std::int64_t size = 262144 * 12;

    struct Case {
        std::int64_t maximum;
        std::int64_t window;
    };
    // Zero and negative maximums fall back to 131072 bytes, too large a one is cut to 2097152, and
    // 4096 is kept. With 4096 the window would begin at byte 3141632, which is 8 bytes into a
    // line; the 4 bytes left of that line are dropped and 4092 remain.
    for (const Case c : {Case{0, 131072}, Case{-1, 131072}, Case{10 * 1048576, 2097152}, Case{4096, 4096}}) {
        SCOPED_TRACE(c.maximum);
        auto window = tailFileFrom(path, 0, c.maximum);
        ASSERT_TRUE(window);
        EXPECT_LE(static_cast<std::int64_t>(window->content.size()), c.window);
        // Moving to the next whole line costs at most 11 bytes, so a larger loss means that the
        // window was cut too short.
        EXPECT_GT(static_cast<std::int64_t>(window->content.size()), c.window - 12);
        EXPECT_GE(window->fromOffset, size - c.window);
        // Lines are 12 bytes long, so a whole line starts at a multiple of 12.
        EXPECT_EQ(window->fromOffset % 12, 0) << "starts at a whole line";
        EXPECT_EQ(window->toOffset, size);
    }

    // A reader 2 MiB + 1 behind starts over even when it asked for more.
    auto behind = tailFileFrom(path, size - 2097153, 10 * 1048576);
    ASSERT_TRUE(behind);
    EXPECT_TRUE(behind->fullReset);
    // Exactly 2097152 unread bytes still fit. The read continues at byte 1048576, which is 4 bytes
    // inside a line, and the exact content size below shows that nothing is trimmed when
    // continuing.
    auto within = tailFileFrom(path, size - 2097152, 10 * 1048576);
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->fullReset);
    EXPECT_EQ(within->content.size(), 2097152u);
}

// A missing file is marked by its own flag, apart from the message, so a caller can tell it from
// other failures without reading the text.
TEST(TailFileFrom, MissingFileFails) {
    TempHome home;
    auto window = tailFileFrom(home.path() / "absent.txt", 0, 100);
    ASSERT_FALSE(window);
    EXPECT_TRUE(window.error().missingFile);
    EXPECT_NE(window.error().message.find("absent.txt"), std::string::npos);
}

class ClientLogChoice : public LogFixture {};

// The modification times run against the expected choice: session-latest.txt is the oldest of the
// three and must still win.
TEST_F(ClientLogChoice, SessionLatestWinsOverNewerFiles) {
    touchAt(write(logs() / "session-latest.txt", "latest\n"), 0);
    touchAt(write(root() / "client.log", "client\n"), 100);
    touchAt(write(logs() / "latest.txt", "other\n"), 200);

    auto log = findClientLog(root());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->source, "session-latest.txt");
    EXPECT_EQ(log->path, logs() / "session-latest.txt");
    EXPECT_EQ(log->size, 7);
}

// session-previous.txt and client.log share the time 10, so the table order decides between them.
// The folder would win outright under its name if the choice looked only at whether the path
// exists.
TEST_F(ClientLogChoice, WithoutSessionLatestTheNewestWinsAndTiesKeepTableOrder) {
    touchAt(write(logs() / "session-previous.txt", "previous\n"), 10);
    touchAt(write(root() / "client.log", "client\n"), 10);
    touchAt(write(logs() / "latest.txt", "latest\n"), 5);
    // A folder under a candidate's name is not a log.
    fs::create_directories(logs() / "session-latest.txt");

    auto log = findClientLog(root());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->source, "session-previous.txt");

    // Once latest.txt is newer than the tied pair, its time outweighs its place in the table.
    touchAt(logs() / "latest.txt", 20);
    log = findClientLog(root());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->source, "latest.txt");
}

// A log under a name that is not in the table is ignored, and the tail read then answers with an
// empty snapshot, not an error.
TEST_F(ClientLogChoice, NoCandidateMeansNoLog) {
    write(root() / "other.log", "x\n");
    EXPECT_FALSE(findClientLog(root()));
    const ClientLogSnapshot snapshot = readClientLogTail(root(), 100);
    EXPECT_TRUE(snapshot.Path.empty());
    EXPECT_TRUE(snapshot.Content.empty());
}

TEST_F(ClientLogChoice, TailIsAlwaysAFreshWindowWithinItsLimits) {
    // 300 000 bytes: more than the largest client tail.
    write(logs() / "session-latest.txt", numberedLines(25000));
    struct Case {
        std::int64_t maximum;
        std::int64_t window;
    };
    // Zero falls back to 65536 bytes and a large maximum is cut to 262144. For 125 the window
    // would begin at byte 299875, 7 bytes into a line; dropping the other 5 leaves 120 bytes, the
    // last ten lines.
    for (const Case c : {Case{0, 65536}, Case{1000000, 262144}, Case{125, 125}}) {
        SCOPED_TRACE(c.maximum);
        const ClientLogSnapshot s = readClientLogTail(root(), c.maximum);
        EXPECT_EQ(s.Source, "session-latest.txt");
        EXPECT_EQ(s.Size, 300000);
        // The tail takes no earlier offset, so there is nothing it could continue from.
        EXPECT_TRUE(s.FullReset);
        EXPECT_EQ(s.ToOffset, 300000);
        EXPECT_LE(static_cast<std::int64_t>(s.Content.size()), c.window);
        EXPECT_GT(static_cast<std::int64_t>(s.Content.size()), c.window - 12);
        EXPECT_TRUE(s.Content.ends_with("line 025000\n"));
        EXPECT_TRUE(s.Content.starts_with("line "));
    }
}

TEST(FormatModifiedAt, LocalTimeWithTrimmedFractionAndZone) {
    const char* previous = std::getenv("TZ");
    // The value is copied because the setenv calls below may invalidate the pointer that getenv
    // returned.
    const std::string saved = previous ? previous : "";
    struct Case {
        const char* zone;
        std::chrono::nanoseconds fraction;
        const char* text;
    };
    // 2026-03-01T14:05:09Z
    const auto base = std::chrono::sys_seconds(std::chrono::seconds(1772373909));
    // A POSIX zone string counts hours west of UTC, so its sign is the reverse of the printed one:
    // "CET-1" prints +01:00, and "XST+3:30" turns 14:05:09 into 10:35:09-03:30. Trailing zeros of
    // the fraction go, a zero fraction goes with its point, and 7 nanoseconds need all nine
    // digits.
    for (const Case c : {Case{"UTC0", std::chrono::nanoseconds(250'000'000), "2026-03-01T14:05:09.25Z"},
                         Case{"UTC0", std::chrono::nanoseconds(0), "2026-03-01T14:05:09Z"},
                         Case{"UTC0", std::chrono::nanoseconds(7), "2026-03-01T14:05:09.000000007Z"},
                         Case{"CET-1", std::chrono::nanoseconds(500'000'000), "2026-03-01T15:05:09.5+01:00"},
                         Case{"XST+3:30", std::chrono::nanoseconds(0), "2026-03-01T10:35:09-03:30"}}) {
        SCOPED_TRACE(c.text);
        setenv("TZ", c.zone, 1);
        // The C library takes up the changed TZ for local time here.
        tzset();
        const auto time = std::chrono::file_clock::from_sys(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(base + c.fraction));
        EXPECT_EQ(formatModifiedAt(time), c.text);
    }
    // The zone belongs to the whole process, so later tests would inherit the last case. The loop
    // uses EXPECT, which does not return on a mismatch, so this part still runs.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace halvo::test
