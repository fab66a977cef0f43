// A home folder on a disk that is (almost) full, as a player's can be: a
// small tmpfs mounted over the test's own temporary HOME. Downloads ask for
// room first and say how much they need; a download that fills the disk
// anyway leaves nothing behind; the configuration and the stored sign-in
// survive a save that has no room; a retry with room succeeds.
//
// Mounting needs root (CI runs as root); as anyone else the tests skip.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "launcher_fixture.hpp"
#include "platform/disk_space.hpp"
#include "release/download.hpp"
#include "release/runtime.hpp"
#include "service/curl_transport.hpp"
#include "unit/release/test_http_server.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

class FullDiskTest : public IntegrationTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
        // The mount point is this test's own HOME folder, so tests running
        // beside it never see the small disk.
        const std::string options = "size=4m,mode=0700";
        if (::mount("tmpfs", home.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted_ = true;
        IntegrationTest::SetUp();
    }
    void TearDown() override {
        IntegrationTest::TearDown();
        if (mounted_) ::umount2(home.path().c_str(), MNT_DETACH);
    }

    // More room on the same disk.
    void growDisk(const std::string& size) {
        const std::string options = "size=" + size;
        ASSERT_EQ(::mount("tmpfs", home.path().c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0)
            << std::strerror(errno);
    }
    // Takes every byte that is left, in `filler`.
    void fillDisk(const fs::path& filler) {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size())) {
        }
        out.close();
        ASSERT_LT(freeBytes(home.path()).value(), 4096);
    }
    // Every file under the home folder but the log, for "nothing was left
    // behind".
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(home.path()))
            if (entry.is_regular_file() && entry.path() != home.root() / "launcher.log")
                out.push_back(fs::relative(entry.path(), home.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    const ReleaseEnvironment& env() { return launcher->release->environment(); }

private:
    bool mounted_ = false;
};

TEST_F(FullDiskTest, TheRuntimeAsksForRoomFirstAndARetryWithRoomInstalls) {
    const std::vector<std::string> before = files();
    const int fetched = dev().requests("/runtimes/jre-linux-x64.zip");
    auto refused = ensureJRE(env(), installRoot(), javaBinPath(), {});
    ASSERT_FALSE(refused);
    std::smatch parts;
    const std::regex shape(R"(not enough free space in (.+): (\d+\.\d) MB needed, (\d+\.\d) MB free)");
    ASSERT_TRUE(std::regex_match(refused.error().message, parts, shape)) << refused.error().message;
    EXPECT_EQ(parts[1].str(), installRoot().string());
    EXPECT_GT(std::stod(parts[2].str()), 40.0) << "the archive's pinned size and the margin";
    EXPECT_LE(std::stod(parts[3].str()), 4.0) << "at most the small disk";
    EXPECT_EQ(dev().requests("/runtimes/jre-linux-x64.zip"), fetched) << "nothing was fetched";
    EXPECT_EQ(files(), before) << "nothing was left behind";

    growDisk("1g");
    auto installed = ensureJRE(env(), installRoot(), javaBinPath(), {});
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(jreLooksValid(installRoot() / "jre"));
    EXPECT_FALSE(fs::exists(installRoot() / "jre-linux-x64.zip"));
}

// Whatever the size check could not know (a body without a length, a disk
// that fills up from elsewhere), a download that runs out of space deletes
// what it wrote; a stated length is measured before the file is started.
TEST_F(FullDiskTest, ADownloadThatRunsOutOfSpaceLeavesNoPartialFile) {
    TestHttpServer server;
    auto http = CurlTransport::create().value();
    const fs::path destination = installRoot() / "big.bin";
    struct Case {
        std::string query;
        std::string errorStart;
    };
    const Case cases[] = {
        {"/data?size=8388608&chunked=1", "write download: write " + destination.string() + ": no space left on device"},
        {"/data?size=8388608", "not enough free space in " + installRoot().string() + ": 16.0 MB needed, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::vector<std::string> before = files();
        auto got = downloadFlow(*http, server.url(c.query), destination, "Downloading", 0, "", {});
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().message.starts_with(c.errorStart)) << got.error().message;
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(files(), before);
        EXPECT_GT(freeBytes(home.path()).value(), 2 << 20) << "the disk has its room back";
    }
}

TEST_F(FullDiskTest, ConfigurationAndSignInSurviveASaveWithoutRoom) {
    ASSERT_EQ(signIn(kPlayer, kPlayerPassword)["success"], true);
    const fs::path configFile = installRoot() / "config.json";
    const std::string config = readFile(configFile);
    const std::string token = readFile(launcherTokenPath());
    ASSERT_FALSE(config.empty());
    ASSERT_FALSE(token.empty());
    const fs::path filler = home.path() / "filler";
    fillDisk(filler);
    const std::vector<std::string> before = files();

    auto saved = launcher->call("SaveSettings", Json::array({Json{{"music_volume", 7}}}));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("no space left on device"), std::string::npos) << saved.error().message;
    // A new sign-in saves a new token and a new configuration: neither fits.
    ASSERT_EQ(signIn("staff@halvo.test", "staff-password")["success"], true);
    launcher->config.save();

    EXPECT_EQ(readFile(configFile), config) << "the old configuration is whole";
    EXPECT_EQ(readFile(launcherTokenPath()), token) << "the old sign-in is whole";
    EXPECT_EQ(files(), before) << "no temporary file is left";

    // With room again, the launcher that restarts finds the old sign-in.
    fs::remove(filler);
    restart();
    EXPECT_EQ(launcher->login("RevalidateStoredToken", Json::array())["user"]["email"], kPlayer);
}

}  // namespace
}  // namespace halvo::test
