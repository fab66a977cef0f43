// The threads that answer page requests which may block: bridge calls (a
// bound method may download for minutes or wait for a dialog) and the asset
// handler. One slow call must never hold up the others, so the pool starts a
// new thread whenever a task arrives while every thread is busy, up to a cap;
// only past the cap do tasks wait their turn (first in, first out). Threads
// that stay idle for a while end again, so a quiet launcher keeps none.
//
// Has no GTK in it: the window code hands it plain closures.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace halvo {

class WorkerPool {
public:
    struct Limits {
        std::size_t maxThreads = 32;
        std::chrono::milliseconds idleTimeout{30'000};
    };

    explicit WorkerPool(Limits limits);
    WorkerPool() : WorkerPool(Limits{}) {}
    // Closes the pool with no grace period (see close()).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`; callable from any thread. Returns false, and drops the
    // task, when the pool is closed or no thread could be started to run it.
    // A task that throws is caught and ignored; tasks report their own
    // failures.
    [[nodiscard]] bool post(std::function<void()> task);

    // Stops taking tasks and drops the ones that have not started. Waits up
    // to `grace` for running tasks to end, then leaves the rest running on
    // their own (they keep the pool's bookkeeping alive until they finish).
    // Returns how many tasks were still running when it gave up.
    std::size_t close(std::chrono::milliseconds grace);

    // Snapshot for tests and logs.
    [[nodiscard]] std::size_t threadCount() const;

private:
    struct State;
    static void workerLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace halvo
