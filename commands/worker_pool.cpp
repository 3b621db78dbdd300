/*
 * Jobs go into a queue guarded by one mutex, and each thread loops in run() taking them out; the
 * lock is released while a job runs, so jobs can overlap and may post more.
 */
#include "commands/worker_pool.hpp"

namespace orvane::commands {

// Zero becomes one, since without a thread queued jobs would never run.
WorkerPool::WorkerPool(std::size_t threads) : thread_count_(threads == 0 ? 1 : threads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (threads_.empty()) {
            threads_.reserve(thread_count_);
            for (std::size_t i = 0; i < thread_count_; ++i) {
                threads_.emplace_back([this] { run(); });
            }
        }
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tests the queue, not stopping_, so jobs still queued at shutdown are run first.
            if (queue_.empty()) {
                return;  // stopping and drained
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

}  // namespace orvane::commands
