#include "shell/window/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace halvo {

struct WorkerPool::State {
    explicit State(Limits l) : limits(l) {}

    const Limits limits;
    std::mutex mu;
    std::condition_variable work;      // a task arrived, or the pool closed
    std::condition_variable finished;  // a thread ended
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;  // alive, busy or idle
    std::size_t idle = 0;     // waiting for work
    bool closed = false;
};

WorkerPool::WorkerPool(Limits limits) {
    if (limits.maxThreads == 0) limits.maxThreads = 1;
    state_ = std::make_shared<State>(limits);
}

WorkerPool::~WorkerPool() {
    close(std::chrono::milliseconds::zero());
}

bool WorkerPool::post(std::function<void()> task) {
    std::unique_lock lock(state_->mu);
    if (state_->closed) return false;
    state_->queue.push_back(std::move(task));
    // Every queued task beyond the idle threads needs a thread of its own.
    if (state_->queue.size() > state_->idle && state_->threads < state_->limits.maxThreads) {
        try {
            // Detached: close() must be able to give up on a task that never
            // ends, and the thread's shared_ptr keeps the state alive.
            std::thread(&WorkerPool::workerLoop, state_).detach();
            ++state_->threads;
        } catch (const std::system_error&) {
            if (state_->threads == 0) {
                // Nobody would ever run it: refuse instead of queueing forever.
                state_->queue.pop_back();
                return false;
            }
        }
    }
    state_->work.notify_one();
    return true;
}

void WorkerPool::workerLoop(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mu);
    for (;;) {
        ++state->idle;
        bool woken = state->work.wait_for(lock, state->limits.idleTimeout,
                                          [&] { return state->closed || !state->queue.empty(); });
        --state->idle;
        if (!woken || state->closed) break;
        std::function<void()> task = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Tasks answer their own failures; a stray exception must not
            // take the thread (or the process) with it.
        }
        task = nullptr;  // release captures outside the lock
        lock.lock();
    }
    --state->threads;
    state->finished.notify_all();
}

std::size_t WorkerPool::close(std::chrono::milliseconds grace) {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(state_->mu);
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->work.notify_all();
    state_->finished.wait_for(lock, grace, [&] { return state_->threads == 0; });
    std::size_t busy = state_->threads - state_->idle;
    lock.unlock();
    return busy;  // `dropped` is destroyed here, outside the lock
}

std::size_t WorkerPool::threadCount() const {
    std::lock_guard lock(state_->mu);
    return state_->threads;
}

}  // namespace halvo
