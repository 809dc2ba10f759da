#include "scene/hover_pick.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "core/thread_pool.h"

namespace {

// Below this many screen points one thread scans them sooner than the pool's threads wake up.
constexpr std::size_t kScanAlone = std::size_t(1) << 17;

// The squared distance (twips) from (x, y) to screen point i, as every way of picking works it
// out.
inline double distanceTo(const double* px, const double* py, std::size_t i, double x, double y) {
    const double dx = px[i] - x;
    const double dy = py[i] - y;
    return dx * dx + dy * dy;
}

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
        const double d = distanceTo(px, py, i, x, y);
        if (d < n.best) {
            n.best = d;
            n.k = i;
            n.found = true;
        }
    }
    return n;
}

// The screen points of one pass sorted into a grid of cells, each cell with the box of its
// points, so that a pick looks only at the cells that may hold a point nearer than the best one
// found. The result is the scan's: a point's computed distance is never below its cell's
// computed distance (subtraction, squares and sums round monotonically), so a cell whose
// distance is above the best so far holds nothing that the scan would pick. Points that are not
// finite are left out: their distance is never below 1e10.
class PointIndex {
public:
    // Whether the index holds the points of st's latest pass.
    bool holds(const SceneState& st, std::size_t count) const {
        return st.screenPointsPass != 0 && state_ == &st && pass_ == st.screenPointsPass &&
               count_ == count && px_ == st.PsetX.data() && py_ == st.PsetY.data();
    }
    // True the first time a pass's points are asked for: a pass that is picked from once (a
    // drag redraws at each move) is scanned rather than sorted.
    bool firstAsk(const SceneState& st) {
        if (askedState_ == &st && askedPass_ == st.screenPointsPass) return false;
        askedState_ = &st;
        askedPass_ = st.screenPointsPass;
        return true;
    }
    void build(const SceneState& st, std::size_t count, ThreadPool& pool);
    std::size_t pick(double x, double y) const;

private:
    struct Box {
        double x0 = std::numeric_limits<double>::infinity();
        double x1 = -std::numeric_limits<double>::infinity();
        double y0 = std::numeric_limits<double>::infinity();
        double y1 = -std::numeric_limits<double>::infinity();
        void take(double x, double y) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        void take(const Box& b) {
            x0 = std::min(x0, b.x0);
            x1 = std::max(x1, b.x1);
            y0 = std::min(y0, b.y0);
            y1 = std::max(y1, b.y1);
        }
        // Never above the distance of a point inside; infinite when the cell is empty.
        double distance(double x, double y) const {
            const double dx = std::max({x0 - x, x - x1, 0.0});
            const double dy = std::max({y0 - y, y - y1, 0.0});
            return dx * dx + dy * dy;
        }
    };
    // The cell of a finite point; points off the grid go to its edge cells, whose boxes take
    // them in.
    std::size_t cellOf(double x, double y) const {
        const auto along = [this](double v, double from, double scale) {
            const double c = (v - from) * scale;
            return c < 0 ? std::size_t(0) : c >= side_ ? side_ - 1 : std::size_t(c);
        };
        return along(y, y0_, yScale_) * side_ + along(x, x0_, xScale_);
    }
    // The best of (best, k) and the points of cell c.
    void scanCell(std::size_t c, double x, double y, double& best, std::size_t& k,
                  bool& found) const;

    const SceneState* state_ = nullptr;
    std::uint64_t pass_ = 0;
    const double* px_ = nullptr;
    const double* py_ = nullptr;
    std::size_t count_ = 0;
    const SceneState* askedState_ = nullptr;
    std::uint64_t askedPass_ = 0;

    std::size_t side_ = 1;  // cells along each axis
    double x0_ = 0, y0_ = 0, xScale_ = 1, yScale_ = 1;
    std::vector<std::uint32_t> first_;   // of cell c's points in order_; side_^2 + 1 values
    std::vector<std::uint32_t> order_;   // point indices, cell by cell
    std::vector<Box> boxes_;             // of each cell
    std::vector<std::uint32_t> counts_;  // per task and cell, while building
    std::vector<Box> taskBoxes_;         // per task and cell, while building
};

void PointIndex::build(const SceneState& st, std::size_t count, ThreadPool& pool) {
    const double* const px = st.PsetX.data();
    const double* const py = st.PsetY.data();
    // About 64 points a cell; the grid spans all but the outer 1% of the points on each side
    // (a few points behind the camera lie very far off), taken from a sample.
    side_ = std::clamp<std::size_t>(std::size_t(std::sqrt(double(count) / 64)), 1, 1024);
    std::vector<double> xs, ys;
    const std::size_t step = std::max<std::size_t>(1, count / 4096);
    for (std::size_t i = 0; i < count; i += step) {
        if (std::isfinite(px[i]) && std::isfinite(py[i])) {
            xs.push_back(px[i]);
            ys.push_back(py[i]);
        }
    }
    const auto span = [this](std::vector<double>& v, double& from, double& scale) {
        from = 0;
        double to = 1;
        if (!v.empty()) {
            std::sort(v.begin(), v.end());
            from = v[v.size() / 100];
            to = v[v.size() - 1 - v.size() / 100];
        }
        scale = to > from ? double(side_) / (to - from) : 1.0;
        if (!std::isfinite(scale) || !(scale > 0)) scale = 1.0;
    };
    span(xs, x0_, xScale_);
    span(ys, y0_, yScale_);

    const std::size_t cells = side_ * side_;
    const int tasks = std::max(1, pool.threads());
    const auto from = [count, tasks](int t) { return count * std::size_t(t) / std::size_t(tasks); };
    counts_.assign(cells * std::size_t(tasks), 0);
    taskBoxes_.assign(cells * std::size_t(tasks), Box{});
    pool.run(tasks, [&](int t) {
        std::uint32_t* const counts = counts_.data() + cells * std::size_t(t);
        Box* const boxes = taskBoxes_.data() + cells * std::size_t(t);
        for (std::size_t i = from(t), end = from(t + 1); i < end; ++i) {
            if (!std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
            const std::size_t c = cellOf(px[i], py[i]);
            ++counts[c];
            boxes[c].take(px[i], py[i]);
        }
    });
    // Where each task's points of each cell go: cell by cell, the tasks in order, so that each
    // cell lists its points by index.
    first_.assign(cells + 1, 0);
    boxes_.assign(cells, Box{});
    std::uint32_t at = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        first_[c] = at;
        for (int t = 0; t < tasks; ++t) {
            const std::size_t slot = cells * std::size_t(t) + c;
            const std::uint32_t n = counts_[slot];
            counts_[slot] = at;
            at += n;
            boxes_[c].take(taskBoxes_[slot]);
        }
    }
    first_[cells] = at;
    order_.resize(at);
    pool.run(tasks, [&](int t) {
        std::uint32_t* const next = counts_.data() + cells * std::size_t(t);
        for (std::size_t i = from(t), end = from(t + 1); i < end; ++i) {
            if (!std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
            order_[next[cellOf(px[i], py[i])]++] = std::uint32_t(i);
        }
    });
    state_ = &st;
    pass_ = st.screenPointsPass;
    px_ = px;
    py_ = py;
    count_ = count;
}

void PointIndex::scanCell(std::size_t c, double x, double y, double& best, std::size_t& k,
                          bool& found) const {
    for (std::uint32_t j = first_[c]; j < first_[c + 1]; ++j) {
        const std::size_t i = order_[j];
        const double d = distanceTo(px_, py_, i, x, y);
        // Of equal distances the highest index, whatever order the cells come in.
        if (d < best || (found && d == best && i > k)) {
            best = d;
            k = i;
            found = true;
        }
    }
}

std::size_t PointIndex::pick(double x, double y) const {
    double best = 1e10;
    std::size_t k = 0;
    bool found = false;
    // The pointer's cell and those around it first, which makes most other cells too far.
    const std::size_t home = cellOf(x, y);
    const std::size_t row = home / side_, col = home % side_;
    const std::size_t r0 = row > 0 ? row - 1 : 0, r1 = std::min(side_ - 1, row + 1);
    const std::size_t c0 = col > 0 ? col - 1 : 0, c1 = std::min(side_ - 1, col + 1);
    for (std::size_t r = r0; r <= r1; ++r) {
        for (std::size_t c = c0; c <= c1; ++c) scanCell(r * side_ + c, x, y, best, k, found);
    }
    const std::size_t cells = side_ * side_;
    for (std::size_t c = 0; c < cells; ++c) {
        const double near = boxes_[c].distance(x, y);
        if (!(near < best || (found && near == best))) continue;
        const std::size_t r = c / side_, cc = c % side_;
        if (r0 <= r && r <= r1 && c0 <= cc && cc <= c1) continue;  // scanned above
        scanCell(c, x, y, best, k, found);
    }
    return k;
}

PointIndex& pointIndex() {
    static PointIndex index;
    return index;
}
std::mutex pointIndexMutex;

}  // namespace

std::int32_t pickNearestEntry(const SceneState& state, double x, double y) {
    if (state.ActivateLines_SumNumber < 0) return 0;
    // Only screen points that a pass has written take part (none before the first load).
    const std::size_t held = std::min(state.PsetX.size(), state.PsetY.size());
    const std::size_t count = std::min(std::size_t(state.ActivateLines_SumNumber) + 1, held);
    const double* const px = state.PsetX.data();
    const double* const py = state.PsetY.data();
    ThreadPool& pool = corePool();
    if (count < kScanAlone) {
        return static_cast<std::int32_t>(scanRange(px, py, 0, count, x, y).k);
    }
    // Points of a pass that are picked from more than once are sorted into cells; the scan
    // stays for points written otherwise and for a pointer that is not finite.
    if (state.screenPointsPass != 0 && std::isfinite(x) && std::isfinite(y) &&
        count <= std::numeric_limits<std::uint32_t>::max()) {
        const std::lock_guard<std::mutex> lock(pointIndexMutex);
        PointIndex& index = pointIndex();
        if (!index.holds(state, count) && !index.firstAsk(state)) index.build(state, count, pool);
        if (index.holds(state, count)) return static_cast<std::int32_t>(index.pick(x, y));
    }
    if (pool.threads() <= 1) {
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
