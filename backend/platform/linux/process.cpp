/*
 * Runs a program, collects its output up to a limit and kills it when the time is up.
 * runCollectingOutput gives the child one pipe for both streams, reads until the pipe closes or
 * the deadline passes, then polls for the exit with reapIfEnded. Wait results from either path
 * become an ExitStatus through fromWaitStatus.
 */
#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <thread>

#include "platform/process_info.hpp"

namespace halvo {

namespace {

ExitStatus fromWaitStatus(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) {
        out.exited = true;
        out.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    }
    return out;
}

// The child as waitpid sees it now, without blocking; nullopt while it runs.
std::optional<ExitStatus> reapIfEnded(pid_t pid) {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return std::nullopt;
    // waitpid fails when there is no such child to wait for; reporting exit code 255 lets a
    // polling caller finish.
    if (done < 0) return ExitStatus{true, 255, 0};
    return fromWaitStatus(status);
}

// Owns one descriptor and closes it once. Copying is deleted because two owners would close the
// same number twice; -1 means nothing is held.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

// Gives "exit status 3" for a normal exit and, for SIGKILL, "signal: killed".
std::string ExitStatus::text() const {
    if (exited) return "exit status " + std::to_string(code);
    const char* name = ::strsignal(signal);
    std::string words = name ? name : "signal " + std::to_string(signal);
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return "signal: " + words;
}

ExitStatus waitForExit(pid_t pid) {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0) return ExitStatus{true, 255, 0};
    return fromWaitStatus(status);
}

Result<CollectedRun> runCollectingOutput(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                                         std::size_t outputLimit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + ::strerror(errno));
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);
    auto child = spawnDetached(executable, arguments, {}, ChildStreams{writeEnd.get(), writeEnd.get()});
    if (!child) return std::unexpected(child.error());
    // The parent's copy must go, or the pipe would never report its end after the child closes its
    // own.
    writeEnd.reset();
    const pid_t pid = *child;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    auto remainingMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Never negative, which poll would take as no time limit. Less than a whole millisecond
        // left counts as 0.
        return left > 0 ? static_cast<int>(left) : 0;
    };

    CollectedRun run;
    // Read until the output closes or the time is up.
    for (;;) {
        const int wait = remainingMs();
        if (wait == 0) break;
        pollfd p{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the limit is still read but dropped, so the child does not block on a full
        // pipe. With a limit of 5000 and 4096 bytes stored, room is 904, and after that 0.
        const std::size_t room = outputLimit - std::min(outputLimit, run.output.size());
        run.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    readEnd.reset();
    // The output may close before the program ends: wait for the rest of the
    // time, then stop the whole group.
    for (;;) {
        // Checked before the clock, so a child that has already ended is not marked as timed out,
        // even if something it started held the pipe open until the deadline.
        if (auto ended = reapIfEnded(pid)) {
            run.status = *ended;
            return run;
        }
        // Out of time: the negative pid below addresses the child's process group, and the second
        // call the child itself.
        if (remainingMs() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(remainingMs(), 10)));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    run.timedOut = true;
    // SIGKILL cannot be caught, so this blocking wait is for the kernel to end the child; it also
    // collects the status, leaving no zombie.
    run.status = waitForExit(pid);
    return run;
}

}  // namespace halvo
