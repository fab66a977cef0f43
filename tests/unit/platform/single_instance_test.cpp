#include "platform/single_instance.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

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

}  // namespace
}  // namespace halvo
