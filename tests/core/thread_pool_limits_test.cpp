// A pool whose threads the system cannot all make (a limit on threads or on address space): it
// runs on the threads it got, down to the caller alone, says so once on standard error, and
// waits for no thread that was never made.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/thread_pool.h"

namespace {

// Makes the first `allowed` threads and then fails as the system does when it has none left.
std::atomic<int> allowed{0};
int createSome(pthread_t* id, const pthread_attr_t* attributes, void* (*start)(void*), void* arg) {
    if (allowed.fetch_sub(1) <= 0) return EAGAIN;
    return pthread_create(id, attributes, start, arg);
}

// Runs a job of `count` tasks and says whether each ran once.
bool runsEveryTaskOnce(ThreadPool& pool, int count) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    pool.run(count, [&](int k) { runs[std::size_t(k)].fetch_add(1); });
    for (const auto& r : runs)
        if (r.load() != 1) return false;
    return true;
}

TEST(ThreadPoolLimits, ThePoolRunsOnTheThreadsItCouldMake) {
    for (const int made : {0, 1, 3, 7}) {
        SCOPED_TRACE(std::to_string(made) + " threads made of 7");
        allowed = made;
        {
            ThreadPool pool(8, createSome);
            EXPECT_EQ(made + 1, pool.threads());
            EXPECT_EQ(made > 0, pool.runsTogether());
            for (const int count : {1, 2, 8, 100, 1000}) {
                EXPECT_TRUE(runsEveryTaskOnce(pool, count)) << count << " tasks";
            }
            // Tasks that wait for each other run together only where the pool says so.
            if (pool.runsTogether()) {
                std::atomic<int> arrived{0};
                pool.run(pool.threads(), [&](int) {
                    arrived.fetch_add(1);
                    while (arrived.load() < pool.threads()) {
                    }
                });
                EXPECT_EQ(pool.threads(), arrived.load());
            }
        }  // ended without waiting for a thread never made
    }
}

// The message comes once in a process's life, however many pools meet the limit: seen in a
// fresh process (the test program started again for this test alone).
TEST(ThreadPoolLimits, FewerThreadsAreReportedOnceOnStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int k = 0; k < 3; ++k) {
                allowed = 2;
                ThreadPool pool(6, createSome);
                if (pool.threads() != 3 || !runsEveryTaskOnce(pool, 50)) _exit(3);
            }
            std::fputs("three pools made\n", stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^starview3d: 3 of the 6 threads asked for could be made \\(Resource temporarily "
        "unavailable\\); the passes run on 3\\.\nthree pools made\n$");
}

}  // namespace
