#include "platform/single_instance.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

// Asks a fresh child process whether it may run; its exit code answers.
bool childMayRun() {
    pid_t pid = fork();
    if (pid == 0) _exit(acquireSingleInstance() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstLives) {
    test::TempHome home;
    std::string runtime = home.path().string();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(singleInstanceLockPath(), home.path() / "Halvo-Veverovo-Diro.lock");

    EXPECT_TRUE(childMayRun()) << "nobody holds the lock yet";
    // Fork a holder that keeps the lock until told to stop. It reports through
    // `ready` once it has tried, so no probe can race it for the lock.
    int stopFds[2];
    int readyFds[2];
    ASSERT_EQ(pipe(stopFds), 0);
    ASSERT_EQ(pipe(readyFds), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(stopFds[1]);
        close(readyFds[0]);
        char got = acquireSingleInstance() ? 1 : 0;
        [[maybe_unused]] auto w = write(readyFds[1], &got, 1);
        char c;
        [[maybe_unused]] auto n = read(stopFds[0], &c, 1);
        _exit(got ? 0 : 1);
    }
    close(stopFds[0]);
    close(readyFds[1]);
    char holderGot = 0;
    ASSERT_EQ(read(readyFds[0], &holderGot, 1), 1);
    close(readyFds[0]);
    EXPECT_EQ(holderGot, 1);
    EXPECT_FALSE(childMayRun());
    EXPECT_NE(test::readFile(home.root() / "launcher.log").find("single-instance: another launcher is already running"),
              std::string::npos);
    close(stopFds[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(childMayRun()) << "the lock ends with its process";
    unsetenv("XDG_RUNTIME_DIR");
}

// Without $XDG_RUNTIME_DIR the lock lives in a folder of the temporary
// folder that must be this user's alone; a folder anyone could have made
// first, or a link, is never used.
TEST(SingleInstance, TheFallbackLockFolderMustBePrivate) {
    test::TempHome home;
    unsetenv("XDG_RUNTIME_DIR");
    const char* savedTmp = std::getenv("TMPDIR");
    const std::string previousTmp = savedTmp ? savedTmp : "";
    setenv("TMPDIR", home.path().c_str(), 1);
    const fs::path folder = home.path() / ("Halvo-Veverovo-Diro-" + std::to_string(getuid()));
    EXPECT_EQ(singleInstanceLockPath(), folder / "Halvo-Veverovo-Diro.lock");

    EXPECT_TRUE(childMayRun());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::exists(folder / "Halvo-Veverovo-Diro.lock"));

    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"open to others", [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         }},
        {"a link to a private folder", [&] { fs::create_directory_symlink(elsewhere, folder); }},
        {"a file", [&] { test::writeFile(folder, ""); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        c.plant();
        EXPECT_TRUE(childMayRun()) << c.name << ": the launcher still runs, without the lock";
        EXPECT_FALSE(fs::exists(elsewhere / "Halvo-Veverovo-Diro.lock")) << c.name;
        std::error_code ec;
        EXPECT_FALSE(fs::exists(folder / "Halvo-Veverovo-Diro.lock", ec)) << c.name;
    }
    EXPECT_NE(test::readFile(home.root() / "launcher.log").find("is not a private folder of this user"),
              std::string::npos);
    if (savedTmp) setenv("TMPDIR", previousTmp.c_str(), 1); else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace halvo
