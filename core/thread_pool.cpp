#include "core/thread_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

namespace {

// True on the pool's own threads while they run tasks: a job started there runs inline.
thread_local bool insideTask = false;

constexpr int kMostConfiguredThreads = 256;

// How long a thread watches for what it waits for before it sleeps: longer than the gaps
// between the jobs of a pass and between passes drawn one after the other, short enough to
// leave an idle machine's cores idle.
constexpr auto kWatchTime = std::chrono::microseconds(300);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::mutex processPoolMutex;
std::unique_ptr<ThreadPool> processPool;

// A child made by fork() has the parent's pool but none of its threads: the child drops it
// (it cannot be ended without them) and makes its own on first use.
void forgetPoolInChild() { static_cast<void>(processPool.release()); }

}  // namespace

// Says once in the process's life that fewer threads than asked for could be made.
static void reportFewerThreads(int made, int asked, int error) {
    static std::atomic<bool> reported = false;
    if (reported.exchange(true)) return;
    std::fprintf(stderr,
                 "starview3d: %d of the %d threads asked for could be made (%s); the passes run "
                 "on %d.\n",
                 made, asked, std::strerror(error), made);
}

void* ThreadPool::startWorker(void* start) {
    const WorkerStart& s = *static_cast<WorkerStart*>(start);
    s.pool->workerLoop(s.slot);
    return nullptr;
}

ThreadPool::ThreadPool(int threads, ThreadCreate create)
    : threads_(std::max(1, threads)), shares_(new Share[std::size_t(std::max(1, threads))]) {
    if (!create) create = pthread_create;
    const int asked = threads_;
    starts_.reserve(std::size_t(asked));
    workers_.reserve(std::size_t(asked));
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0;
    if (sized)
        pthread_attr_setstacksize(&attributes,
                                  std::max(kPoolThreadStack, std::size_t(PTHREAD_STACK_MIN)));
    int made = 1, error = 0;
    // Made one by one in slot order, so that the slots of the threads made are 1 to made - 1. A
    // thread reads threads_ only in a job, published after the count below is settled.
    for (; made < asked; ++made) {
        starts_.push_back({this, made});
        pthread_t id;
        error =
            create(&id, sized ? &attributes : nullptr, &ThreadPool::startWorker, &starts_.back());
        if (error != 0) break;
        workers_.push_back(id);
    }
    if (sized) pthread_attr_destroy(&attributes);
    threads_ = made;
    if (made < asked) reportFewerThreads(made, asked, error);
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard lock(stateMutex_);
        stopping_.store(true);
    }
    started_.notify_all();
    // Only the threads that were made are waited for.
    for (const pthread_t id : workers_) pthread_join(id, nullptr);
}

template <class Done>
void ThreadPool::await(std::condition_variable& wake, Done done) {
    // Watching: the clock is read every few dozen checks; when other threads want the core
    // (more threads than cores), it is handed on.
    const auto until = std::chrono::steady_clock::now() + kWatchTime;
    for (int round = 0;; ++round) {
        if (done()) return;
        if (round % 32 == 31) {
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::yield();
        }
        relax();
    }
    std::unique_lock lock(stateMutex_);
    wake.wait(lock, done);
}

void ThreadPool::workerLoop(int slot) {
    unsigned long long seen = 0;
    for (;;) {
        await(started_, [&] { return stopping_.load() || job_.load() != seen; });
        if (stopping_.load()) return;
        seen = job_.load();
        takeTasks(slot, seen);
    }
}

bool ThreadPool::takeTask(int t, std::uint64_t job) {
    constexpr std::uint64_t jobMask = (std::uint64_t(1) << kJobBits) - 1;
    std::atomic<std::uint64_t>& word = shares_[std::size_t(t)].word;
    std::uint64_t w = word.load(std::memory_order_acquire);
    for (;;) {
        if ((w >> (2 * kTaskBits)) != (job & jobMask)) return false;  // another job's
        if ((w & kTaskMask) >= ((w >> kTaskBits) & kTaskMask)) return false;
        if (word.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel)) break;
    }
    // Begun, so the job lasts until this task ends: its fields stay as they are.
    const int count = count_;
    const int k = t + int(w & kTaskMask) * threads_;
    try {
        call_(context_, k);
    } catch (...) {
        const std::lock_guard lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        // The caller checks done_ under the lock before it sleeps: taking the lock here makes
        // sure it is asleep, or has not checked yet, when it is woken.
        { const std::lock_guard lock(stateMutex_); }
        finished_.notify_one();
    }
    return true;
}

void ThreadPool::takeTasks(int slot, std::uint64_t job) {
    insideTask = true;
    while (takeTask(slot, job)) {
    }
    for (int d = 1; d < threads_; ++d) {
        const int t = (slot + d) % threads_;
        while (takeTask(t, job)) {
        }
    }
    insideTask = false;
}

bool ThreadPool::runsTogether() const { return !workers_.empty() && !insideTask; }

void ThreadPool::runJob(int count, Call call, void* context) {
    if (count <= 0) return;
    if (workers_.empty() || count == 1 || insideTask) {
        for (int k = 0; k < count; ++k) call(context, k);
        return;
    }
    // A share holds at most kTaskMask tasks: a larger job runs as several.
    const int most = int(std::min<std::uint64_t>(kTaskMask * std::uint64_t(threads_),
                                                 std::uint64_t(std::numeric_limits<int>::max())));
    if (count > most) {
        struct Part {
            Call call;
            void* context;
            int offset;
        };
        for (int from = 0; from < count; from += std::min(most, count - from)) {
            Part part{call, context, from};
            runJob(
                std::min(most, count - from),
                [](void* p, int k) {
                    const Part& part = *static_cast<Part*>(p);
                    part.call(part.context, part.offset + k);
                },
                &part);
        }
        return;
    }
    const std::lock_guard jobLock(jobMutex_);
    std::uint64_t job;
    {
        const std::lock_guard lock(stateMutex_);
        call_ = call;
        context_ = context;
        count_ = count;
        error_ = nullptr;
        done_.store(0);
        job = job_.load() + 1;
        constexpr std::uint64_t jobMask = (std::uint64_t(1) << kJobBits) - 1;
        for (int t = 0; t < threads_; ++t) {
            const auto tasks = std::uint64_t(t < count ? (count - t + threads_ - 1) / threads_ : 0);
            shares_[std::size_t(t)].word.store(
                ((job & jobMask) << (2 * kTaskBits)) | (tasks << kTaskBits),
                std::memory_order_release);
        }
        job_.store(job);  // publishes the fields above to the watching workers
    }
    started_.notify_all();
    takeTasks(0, job);
    await(finished_, [this, count] { return done_.load() == count; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

int configuredThreadCount() {
    if (const char* text = std::getenv("STARVIEW_THREADS")) {
        const std::string_view value(text);
        int n = 0;
        bool digits = !value.empty() && value.size() <= 3;
        for (const char c : value) {
            if (c < '0' || c > '9') digits = false;
            n = n * 10 + (c - '0');
        }
        if (digits && n >= 1 && n <= kMostConfiguredThreads) return n;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : std::min<int>(int(hardware), kDefaultMostThreads);
}

namespace {

// Under a limit on address space (ulimit -v) the reservations of the C library's memory arenas
// are what runs out first: each thread that allocates gets an arena of its own, 64 MB of address
// space reserved, which on 16 threads is a gigabyte before anything is stored. Under such a limit
// the threads share a few arenas instead (an eighth of the limit in all).
void fitArenasToAddressSpace() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    constexpr rlim_t kArenaReserve = rlim_t(64) << 20;
    const rlim_t arenas = std::max<rlim_t>(1, limit.rlim_cur / 8 / kArenaReserve);
    // Never more than the two heaps the program keeps anyway (see the scene state's allocator).
    mallopt(M_ARENA_MAX, int(std::min<rlim_t>(arenas, 2)));
}

void fitArenasOnce() {
    static const bool fitted = (fitArenasToAddressSpace(), true);
    static_cast<void>(fitted);
}

}  // namespace

ThreadPool& corePool() {
    const std::lock_guard lock(processPoolMutex);
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, forgetPoolInChild) == 0;
    static_cast<void>(forkHandled);
    fitArenasOnce();
    if (!processPool) processPool = std::make_unique<ThreadPool>(configuredThreadCount());
    return *processPool;
}

void setCoreThreadCount(int threads) {
    const std::lock_guard lock(processPoolMutex);
    fitArenasOnce();
    processPool.reset();
    processPool = std::make_unique<ThreadPool>(threads);
}
