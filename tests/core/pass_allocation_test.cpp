// A redraw pass repeated on the same scene allocates nothing, on one thread or several: the
// memory of the banded pass is kept from pass to pass. Counted by replacing the global
// operator new of this test program (not under the sanitizers, which bring their own).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/thread_pool.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "support/scene_builder.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(PassAllocation, RepeatedPassesAllocateNothingOnAnyThreadCount) {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        entries.push_back({(i % 100 - 50) * 0.3, (i % 37) * 0.5, (i % 61 - 30) * 0.4,
                           i % 7 == 0 ? "guide" : (i % 11 == 0 ? "equ" : " "),
                           packRgb(i % 256, 100, 200)});
    }
    SceneState state = makeScene(entries);
    for (const int threads : {1, 4}) {
        setCoreThreadCount(threads);
        RasterSurface surface;
        surface.resize(533, 533, 1.0, 2);
        for (int k = 0; k < 3; ++k) plotsDraw(state, surface);  // sizes the pass's memory
        const long before = allocations.load();
        for (int k = 0; k < 2; ++k) plotsDraw(state, surface);
        EXPECT_EQ(before, allocations.load()) << threads << " threads";
        EXPECT_GT(surface.pixelsWritten(), 10000u);
    }
    setCoreThreadCount(configuredThreadCount());
}

}  // namespace

#endif
