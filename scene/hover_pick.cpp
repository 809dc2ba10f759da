#include "scene/hover_pick.h"

#include <algorithm>
#include <cmath>

#include "core/thread_pool.h"

namespace {

// Below this many screen points one thread scans them sooner than the pool's threads wake up.
constexpr std::size_t kScanAlone = std::size_t(1) << 17;

// The nearest of the screen points from..to - 1, scanned from the highest index down with a
// strict comparison, so of equal distances the highest index stays; found stays false when
// none is nearer than `best` (squared twips) to begin with.
struct Nearest {
    double best = 1e10;
    std::size_t k = 0;
    bool found = false;
};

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
    const int parts = count < kScanAlone ? 1 : pool.threads();
    if (parts <= 1) return static_cast<std::int32_t>(scanRange(px, py, 0, count, x, y).k);
    // Each thread scans a run of consecutive points; the runs, taken from the highest down
    // with the same strict comparison, give what one scan from the highest index down gives.
    constexpr int kMostParts = 256;
    Nearest nearest[kMostParts];
    const int used = std::min(parts, kMostParts);
    pool.run(used, [&](int t) {
        const std::size_t from = count * std::size_t(t) / std::size_t(used);
        const std::size_t to = count * std::size_t(t + 1) / std::size_t(used);
        nearest[t] = scanRange(px, py, from, to, x, y);
    });
    double best = 1e10;
    std::size_t k = 0;
    for (int t = used; t-- > 0;) {
        if (nearest[t].found && nearest[t].best < best) {
            best = nearest[t].best;
            k = nearest[t].k;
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
