#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// A fixed set of threads that run the numbered tasks of one job together with the caller, for
// the passes over all entries (the load and the redraw pass). The threads are made once and
// wait between jobs; a job stores nothing on the heap. Thread t of T (the caller is 0) runs
// tasks t, t + T, t + 2T, ...: the same task number lands on the same thread job after job, so
// the rows and entries that a task keeps writing stay in that thread's cache. A thread that is
// done with its own tasks takes those another thread has not begun yet: a thread that comes
// late to a job (the system ran something else on its core, or it was asleep) holds the job up
// by the task it is in, not by all of its tasks. Tasks of one job run at the same time, so each
// must write only what is its own. Between the jobs of one pass, and for a moment after, the
// threads watch for the next job instead of sleeping: waking a sleeping thread takes far longer
// than the steps of a pass (on virtual machines, up to a millisecond), and a redraw pass is two
// jobs in quick succession.
class ThreadPool {
public:
    // How a thread is made, as pthread_create makes it (tests put in failures).
    using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // `threads` counts the caller: 1 makes no thread and runs every job on the caller. When the
    // system cannot make them all (a limit on threads or on address space), the pool has the
    // threads it could make, down to the caller alone, and says so once on standard error.
    explicit ThreadPool(int threads, ThreadCreate create = nullptr);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return threads_; }
    // Whether the tasks of a job of threads() tasks, started here and now, run at the same
    // time, one on each thread, so that they may wait for each other (a thread takes another's
    // tasks only once its own have ended): not on one thread, nor from inside a task, where a
    // job runs on the calling thread alone.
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
    static void* startWorker(void* start);
    // Runs the tasks of job `job` (its number's low bits) of thread `slot`, then those that
    // other threads have not begun.
    void takeTasks(int slot, std::uint64_t job);
    // Begins and runs the next task of thread t's share of job `job`; false when none is left.
    bool takeTask(int t, std::uint64_t job);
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
    Call call_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    // Thread t's share of the current job, tasks t, t + T, ...: the job's number (its low
    // kJobBits bits), how many tasks the share has and how many of them have been begun, in one
    // word, so that a thread begins a task of the share in one step, and never one of a job
    // that has ended.
    static constexpr int kJobBits = 22, kTaskBits = 21;
    static constexpr std::uint64_t kTaskMask = (std::uint64_t(1) << kTaskBits) - 1;
    struct alignas(64) Share {
        std::atomic<std::uint64_t> word{0};
    };
    std::unique_ptr<Share[]> shares_;
    std::atomic<int> done_ = 0;  // tasks of the current job that have ended
    std::atomic<bool> stopping_ = false;
    std::mutex errorMutex_;
    std::exception_ptr error_;
    struct WorkerStart {
        ThreadPool* pool;
        int slot;
    };
    std::vector<WorkerStart> starts_;  // what each thread is started with
    std::vector<pthread_t> workers_;
};

// Each thread's stack: the passes' deepest frames take some 30 kB, and address space that a
// limit (ulimit -v) counts is not reserved for nothing (the system's default is 8 MB a thread).
constexpr std::size_t kPoolThreadStack = std::size_t(2) << 20;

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
