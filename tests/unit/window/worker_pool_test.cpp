// The window's worker pool: one slow bridge call must never hold up another,
// the thread count stays bounded, and closing never waits on a stuck call.
#include "shell/window/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace halvo {
namespace {

using namespace std::chrono_literals;

// Tasks that block until released, standing in for calls that wait on a
// download or a dialog.
class Gate {
public:
    void wait() { opened_.wait(); }
    void open() { promise_.set_value(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> opened_{promise_.get_future().share()};
};

bool eventually(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(1ms))
        if (condition()) return true;
    return false;
}

// Every test ends with close(), which waits for the threads: tasks refer to
// the test's locals, and the pool's threads are otherwise detached.
TEST(WorkerPool, ATaskRunsWhileEarlierOnesAreBlocked) {
    Gate gate;
    WorkerPool pool({.maxThreads = 8});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.post([&] { gate.wait(); }));
    std::promise<void> ran;
    ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    gate.open();
    EXPECT_EQ(pool.close(5s), 0u);
}

TEST(WorkerPool, PastTheCapTasksWaitTheirTurn) {
    Gate gate;
    WorkerPool pool({.maxThreads = 2});
    ASSERT_TRUE(pool.post([&] { gate.wait(); }));
    ASSERT_TRUE(pool.post([&] { gate.wait(); }));
    std::promise<void> ran;
    ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
    EXPECT_EQ(pool.threadCount(), 2u);
    gate.open();
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pool.close(5s), 0u);
}

TEST(WorkerPool, AThrowingTaskLeavesTheThreadWorking) {
    WorkerPool pool({.maxThreads = 1});
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
    std::promise<void> ran;
    ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pool.close(5s), 0u);
}

TEST(WorkerPool, CloseDropsQueuedTasksAndGivesUpOnStuckOnes) {
    Gate gate;
    std::promise<void> started;
    std::atomic<bool> queuedRan{false};
    WorkerPool pool({.maxThreads = 1});
    ASSERT_TRUE(pool.post([&] {
        started.set_value();
        gate.wait();
    }));
    started.get_future().wait();
    ASSERT_TRUE(pool.post([&] { queuedRan = true; }));

    EXPECT_EQ(pool.close(20ms), 1u);  // the stuck task is left running
    EXPECT_FALSE(pool.post([] {}));
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.threadCount() == 0; }));
    EXPECT_FALSE(queuedRan);
}

TEST(WorkerPool, IdleThreadsLeave) {
    WorkerPool pool({.maxThreads = 4, .idleTimeout = 10ms});
    std::promise<void> ran;
    ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
    ran.get_future().wait();
    EXPECT_TRUE(eventually([&] { return pool.threadCount() == 0; }));
    EXPECT_EQ(pool.close(5s), 0u);
}

}  // namespace
}  // namespace halvo
