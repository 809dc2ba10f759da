#include "scene/hover_pick.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/thread_pool.h"

namespace {

// Below this many screen points one thread scans them sooner than the pool's threads wake up.
constexpr std::size_t kScanAlone = std::size_t(1) << 17;

// The nearest screen point of a run and its squared distance (twips); found stays false when
// none is nearer than 1e5 twips.
struct Nearest {
    double best = 1e10;
    std::size_t k = 0;
    bool found = false;
};

// The nearest of the screen points from..to - 1, scanned from the highest index down with a
// strict comparison, so of equal distances the highest index stays.

Nearest scanRange(const double* px, const double* py, std::size_t from, std::size_t to, double x,
                  double y) {
    Nearest n;
    for (std::size_t i = to; i-- > from;) {
        const double dx = px[i] - x;
        const double dy = py[i] - y;
        const double d = dx * dx + dy * dy;
        if (d < n.best) {
            n.best = d;
            n.k = i;
            n.found = true;
        }
    }
    return n;
}

}  // namespace

std::int32_t pickNearestEntry(const SceneState& state, double x, double y) {
    if (state.ActivateLines_SumNumber < 0) return 0;
    // Only screen points that a pass has written take part (none before the first load).
    const std::size_t held = std::min(state.PsetX.size(), state.PsetY.size());
    const std::size_t count = std::min(std::size_t(state.ActivateLines_SumNumber) + 1, held);
    const double* const px = state.PsetX.data();
    const double* const py = state.PsetY.data();
    ThreadPool& pool = corePool();
    if (count < kScanAlone || pool.threads() <= 1) {
        return static_cast<std::int32_t>(scanRange(px, py, 0, count, x, y).k);
    }
    // Runs of consecutive points, taken by whichever thread is free (a thread that wakes late
    // leaves its share to the others); the runs' nearest, taken from the highest run down with
    // the same strict comparison, give what one scan from the highest index down gives.
    constexpr std::size_t kRuns = 64;
    Nearest nearest[kRuns];
    std::atomic<std::size_t> next{0};
    pool.run(pool.threads(), [&](int) {
        for (std::size_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) < kRuns;) {
            nearest[r] = scanRange(px, py, count * r / kRuns, count * (r + 1) / kRuns, x, y);
        }
    });
    double best = 1e10;
    std::size_t k = 0;
    for (std::size_t r = kRuns; r-- > 0;) {
        if (nearest[r].found && nearest[r].best < best) {
            best = nearest[r].best;
            k = nearest[r].k;
        }
    }
    return static_cast<std::int32_t>(k);
}

double ColorSoftize(double FullColor) {
    double v = std::floor(FullColor);
    const double blue = std::floor(v / 65536);
    v -= 65536 * blue;
    const double green = std::floor(v / 256);
    const double red = v - 256 * green;
    auto soft = [](double c) { return std::floor(0.5 * c + 0.5); };
    return 65536 * soft(blue) + 256 * soft(green) + soft(red);
}
