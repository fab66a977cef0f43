#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

// Kills and reaps a forked writer however the test leaves its scope, so a
// failed assertion never leaves it running.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

int countTemps(const fs::path& dir) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".halvo-save-")) ++count;
    return count;
}

TEST(WriteLauncherFile, ReplacesTheTargetWithAPrivateFile) {
    test::TempHome home;
    fs::path target = home.path() / "config.json";
    test::writeFile(target, "old");
    ASSERT_TRUE(writeLauncherFile(target, "new content"));
    EXPECT_EQ(test::readFile(target), "new content");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(countTemps(home.path()), 0);
}

TEST(WriteLauncherFile, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    test::TempHome home;
    fs::path target = home.path() / "config.json";
    fs::create_directories(target / "inside");
    auto result = writeLauncherFile(target, "bytes");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("rename ")) << result.error().message;
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(countTemps(home.path()), 0);
}

TEST(WriteLauncherFile, MissingFolderFailsWithoutCreatingAnything) {
    test::TempHome home;
    auto result = writeLauncherFile(home.path() / "absent" / "config.json", "bytes");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("createtemp ")) << result.error().message;
    EXPECT_FALSE(fs::exists(home.path() / "absent"));
}

// A write that stops half-way (here: the file size limit, which holds even
// for root) must leave the old file whole and no partial temporary file.
TEST(WriteLauncherFile, InterruptedWriteLeavesTheOldFileWhole) {
    test::TempHome home;
    fs::path target = home.path() / "config.json";
    test::writeFile(target, "old");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = writeLauncherFile(target, std::string(64 * 1024, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("write ")) << result.error().message;
    EXPECT_EQ(test::readFile(target), "old");
    EXPECT_EQ(countTemps(home.path()), 0);
}

// A writer killed at arbitrary moments while a reader keeps opening the
// target: every read sees one complete version, never a torn or short one.
TEST(WriteLauncherFile, ReadersAndCrashesNeverSeeAPartialFile) {
    test::TempHome home;
    fs::path target = home.path() / "data.bin";
    const std::string versionA(512 * 1024, 'a');
    const std::string versionB(512 * 1024, 'b');
    ASSERT_TRUE(writeLauncherFile(target, versionA));

    const int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) (void)writeLauncherFile(target, i % 2 ? versionA : versionB);
        }
        {
            ChildGuard writer{child};
            for (int read = 0; read < 40; ++read) {
                std::string seen = test::readFile(target);
                ASSERT_TRUE(seen == versionA || seen == versionB) << "torn read of " << seen.size() << " bytes";
                std::this_thread::sleep_for(std::chrono::microseconds(300 + 97 * read));
            }
        }
        std::string final = test::readFile(target);
        ASSERT_TRUE(final == versionA || final == versionB) << "torn file of " << final.size() << " bytes";
    }
    // Each crash may leave one stray temporary file, never more.
    EXPECT_LE(countTemps(home.path()), rounds);
}

}  // namespace
}  // namespace halvo
