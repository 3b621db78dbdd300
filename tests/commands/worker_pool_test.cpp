/*
 * Checks a worker pool by the results its jobs leave in locals, read without a lock once the inner
 * scope ends, because the pool's destructor has to finish every queued job first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "commands/worker_pool.hpp"

namespace orvane::commands {
namespace {

TEST(WorkerPool, RunsEveryQueuedJobBeforeItIsDestroyed) {
    std::vector<int> ran;
    {
        WorkerPool pool(1);
        for (int i = 0; i < 50; ++i) {
            pool.post([&ran, i] { ran.push_back(i); });  // one thread: no lock needed
        }
    }
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        // A single thread must also keep the posting order, so slot i holds i.
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    }
}

TEST(WorkerPool, RunsAsManyJobsAtOnceAsItHasThreads) {
    constexpr int threads = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int saw_all = 0;
    {
        WorkerPool pool(threads);
        for (int i = 0; i < threads; ++i) {
            pool.post([&] {
                std::unique_lock lock(mutex);
                // Never counted down: with only three threads it would stay at 3 until a waiting
                // job timed out and freed its thread, and that job's missing increment would leave
                // saw_all below 4.
                ++running;
                changed.notify_all();
                // Each job waits until all of them run at the same time.
                if (changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return running == threads; })) {
                    ++saw_all;
                }
            });
        }
    }
    EXPECT_EQ(saw_all, threads);
}

}  // namespace
}  // namespace orvane::commands
