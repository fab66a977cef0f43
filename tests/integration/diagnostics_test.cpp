// The crash relay and the chunked client-log upload against the dev service.
#include <gtest/gtest.h>

#include "diagnostics/crash_logs.hpp"
#include "diagnostics/log_viewer.hpp"
#include "launcher_fixture.hpp"
#include "state/paths.hpp"

namespace halvo::test {
namespace {

class DiagnosticsIntegrationTest : public IntegrationTest {};

TEST_F(DiagnosticsIntegrationTest, UploadsAClientLogOfThreeChunks) {
    // Besides signing in, this remembers the password and the token, and TearDown fails the test
    // if either turns up in launcher.log.
    signIn(kPlayer, kPlayerPassword);
    // 4194381 bytes: two blocks of 2097152 and a rest of 77, hence the three chunks expected
    // below.
    std::string bytes(2 * 2097152 + 77, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    writeFile(home.root() / "logs" / "session-latest.txt", bytes);
    // Uploads recorded earlier are cleared, so the count of one below covers this upload alone.
    dev().control("DELETE", "/_dev/log-uploads");
    // One chunk request is answered with 503; the upload can only complete if that chunk is sent
    // again.
    dev().fault({{"path", "/api/launcher/log-upload/chunk"}, {"count", 1}, {"status", 503}});

    LogViewer viewer(launcher->service->client(), launcher->config, dev().endpoints(), installRoot(), logPath());
    auto link = viewer.UploadClientLog();
    ASSERT_TRUE(link) << link.error().message;
    Json uploads = dev().control("GET", "/_dev/log-uploads")["uploads"];
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["url"], *link);
    EXPECT_EQ(uploads[0]["total_chunks"], 3);
    EXPECT_EQ(uploads[0]["complete"], true);
    // An exact byte total shows the refused chunk was neither lost nor counted twice.
    EXPECT_EQ(uploads[0]["received_bytes"], bytes.size());
}

TEST_F(DiagnosticsIntegrationTest, RelaysACrash) {
    signIn(kPlayer, kPlayerPassword);
    writeFile(home.root() / "hs_err_pid9.log", "# fatal\n");
    writeFile(home.root() / "logs" / "session-latest.txt", "last words\n");
    // The last argument runs work inline, so a relay handed to it has finished before the reports
    // are read, without polling.
    CrashLogs crashes(launcher->service->client(), launcher->config, launcher->slot, dev().endpoints(), installRoot(),
                      logPath(), [](std::function<void()> work) { work(); });
    // Three seconds back, so both files written above are newer than this time.
    crashes.reportJVMCrash(134, std::chrono::system_clock::now() - std::chrono::seconds(3));
    Json reports = dev().control("GET", "/_dev/crash-relays")["reports"];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["report"]["exit_code"], 134);
    EXPECT_EQ(reports[0]["report"]["tail"], "last words\n");
    EXPECT_EQ(reports[0]["report"]["hs_err_tail"], "# fatal\n");
    EXPECT_NE(readFile(home.root() / "launcher.log").find("crash-relay: submitted (exit=134)"), std::string::npos);
}

}  // namespace
}  // namespace halvo::test
