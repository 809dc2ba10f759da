// The pool's hand-over between threads under load: many small jobs, one after the other, with
// tasks and gaps around the time a waiting thread watches before it sleeps, so that every way
// of waking (watching, asleep, just falling asleep) is met again and again. A wake-up that is
// lost leaves a job unfinished: the test then hangs until the suite's time limit ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

void spinFor(std::chrono::microseconds time) {
    const auto until = Clock::now() + time;
    while (Clock::now() < until) {
    }
}

TEST(ThreadPoolWakeUp, ManySmallJobsAllEndWithEveryTaskRunOnce) {
    std::mt19937 random(1224);
    // Around the 300 microseconds a thread watches before it sleeps.
    std::uniform_int_distribution<int> nearWatchTime(270, 340);
    for (const int threads : {2, 3, 5, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ThreadPool pool(threads);
        std::vector<std::atomic<int>> runs(std::size_t(threads) * 2);
        for (int job = 0; job < 2000; ++job) {
            const int kind = job % 7 == 5 ? 1 : job % 7 == 6 ? 3 : job % 7;
            const int count = kind == 4 ? threads * 2 : threads;
            // Kind 0: tiny tasks; 1: the workers' tasks last about the watch time, so the
            // caller falls asleep as they end; 2: the caller's task lasts it, so the workers
            // fall asleep as the caller ends; 3: tiny tasks after a gap of about the watch time,
            // so the workers are falling asleep when the job comes; 4: twice as many tasks.
            const auto busy = std::chrono::microseconds(nearWatchTime(random));
            if (kind == 3) spinFor(busy);
            for (auto& r : runs) r.store(0, std::memory_order_relaxed);
            pool.run(count, [&](int task) {
                if ((kind == 1 && task % threads != 0) || (kind == 2 && task == 0)) spinFor(busy);
                runs[std::size_t(task)].fetch_add(1, std::memory_order_relaxed);
            });
            for (int task = 0; task < count; ++task) {
                ASSERT_EQ(1, runs[std::size_t(task)].load()) << "job " << job << ", task " << task;
            }
        }
    }
}

// Jobs started by several threads at once wait their turn and all end.
TEST(ThreadPoolWakeUp, JobsFromSeveralCallersAllEnd) {
    ThreadPool pool(4);
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c) {
        callers.emplace_back([&pool, &total, c] {
            for (int job = 0; job < 400; ++job) {
                pool.run(4, [&](int task) {
                    if ((job + c + task) % 7 == 0) spinFor(std::chrono::microseconds(250));
                    total.fetch_add(1, std::memory_order_relaxed);
                });
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(3 * 400 * 4, total.load());
}

}  // namespace
