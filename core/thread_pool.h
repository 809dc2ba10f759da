#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// A fixed set of threads that run the numbered tasks of one job together with the caller, for
// the passes over all entries (the load and the redraw pass). The threads are made once and
// wait between jobs; a job stores nothing on the heap. Thread t of T (the caller is 0) runs
// tasks t, t + T, t + 2T, ...: the same task number lands on the same thread job after job, so
// the rows and entries that a task keeps writing stay in that thread's cache. Tasks of one job
// run at the same time, so each must write only what is its own. Between the jobs of one pass,
// and for a moment after, the threads watch for the next job instead of sleeping: waking a
// sleeping thread takes far longer than the steps of a pass (on virtual machines, up to a
// millisecond), and a redraw pass is two jobs in quick succession.
class ThreadPool {
public:
    // `threads` counts the caller: 1 makes no thread and runs every job on the caller.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return threads_; }
    // Whether the tasks of a job of threads() tasks, started here and now, run at the same
    // time, one on each thread, so that they may wait for each other: not on one thread, nor
    // from inside a task, where a job runs on the calling thread alone.
    bool runsTogether() const;

    // Runs task(0) to task(count - 1) and returns when all have ended. The first exception a
    // task throws is thrown again here once every task has ended. A job started from inside a
    // task, or while another thread's job runs, is run on the calling thread or waits its turn.
    template <class Task>
    void run(int count, Task&& task) {
        using Call = std::remove_reference_t<Task>;
        runJob(
            count, [](void* context, int index) { (*static_cast<Call*>(context))(index); },
            const_cast<void*>(static_cast<const void*>(&task)));
    }

private:
    using Call = void (*)(void*, int);
    void runJob(int count, Call call, void* context);
    void workerLoop(int slot);
    void takeTasks(int slot);
    // Waits until `done` holds: a short while watching, then asleep on `wake` under stateMutex_.
    template <class Done>
    void await(std::condition_variable& wake, Done done);

    int threads_;
    std::mutex jobMutex_;  // one job at a time
    // The current job, numbered. Set under stateMutex_, so that sleeping workers see it; a
    // watching worker reads the number alone, published after the job's fields.
    std::mutex stateMutex_;
    std::condition_variable started_, finished_;
    std::atomic<unsigned long long> job_ = 0;
    std::atomic<int> busy_ = 0;  // workers still in the current job
    Call call_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    std::atomic<bool> stopping_ = false;
    std::mutex errorMutex_;
    std::exception_ptr error_;
    std::vector<std::jthread> workers_;
};

// The most threads the passes use when STARVIEW_THREADS does not say otherwise.
constexpr int kDefaultMostThreads = 16;

// The thread count of the process: STARVIEW_THREADS when it holds a whole number from 1 to
// 256, else the hardware's count of threads, at most kDefaultMostThreads (1 when unknown).
int configuredThreadCount();

// The process's pool, made on first use with configuredThreadCount() threads.
ThreadPool& corePool();

// Replaces the process's pool by one of `threads` threads (tests and benchmarks compare
// thread counts in one process). No pass may be running.
void setCoreThreadCount(int threads);
