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
    // Takes the next steps of sorting st's points into cells, a run of points a thread at a
    // time so that no pick waits long; true once the index holds them.
    bool buildSome(const SceneState& st, std::size_t count, ThreadPool& pool);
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
    // The cell of a finite point: the columns and rows its coordinates fall in between the
    // edges.
    std::size_t cellOf(double x, double y) const {
        // The number of edges at or below v, by halving without a branch on v (random points
        // would mispredict most branches).
        const auto along = [](const std::vector<double>& edges, double v) {
            std::size_t n = edges.size();
            if (n == 0) return std::size_t(0);
            const double* base = edges.data();
            while (n > 1) {
                const std::size_t half = n / 2;
                base = base[half] <= v ? base + half : base;
                n -= half;
            }
            return std::size_t(base - edges.data()) + (*base <= v ? 1 : 0);
        };
        return along(yEdges_, y) * side_ + along(xEdges_, x);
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

    std::size_t side_ = 1;                 // cells along each axis
    std::vector<double> xEdges_, yEdges_;  // side_ - 1 each, ascending, between the cells
    std::vector<std::uint32_t> first_;     // of cell c's points in order_; side_^2 + 1 values
    std::vector<std::uint32_t> order_;     // point indices, cell by cell
    std::vector<Box> boxes_;               // of each cell
    // The sorting under way (a run of points a thread at each pick): whose points, and the next
    // step.
    const SceneState* buildState_ = nullptr;
    std::uint64_t buildPass_ = 0;
    std::size_t buildCount_ = 0;
    const double* buildX_ = nullptr;
    const double* buildY_ = nullptr;
    int step_ = 0, runs_ = 1;
    std::vector<std::uint32_t> counts_;  // per run and cell, while sorting
    std::vector<Box> runBoxes_;          // per run and cell, while sorting
};

bool PointIndex::buildSome(const SceneState& st, std::size_t count, ThreadPool& pool) {
    const double* const px = st.PsetX.data();
    const double* const py = st.PsetY.data();
    if (buildState_ != &st || buildPass_ != st.screenPointsPass || buildCount_ != count ||
        buildX_ != px || buildY_ != py) {
        buildState_ = &st;
        buildPass_ = st.screenPointsPass;
        buildCount_ = count;
        buildX_ = px;
        buildY_ = py;
        step_ = 0;
    }
    if (step_ == 0) {
        // About 512 points a cell (the tables of each run stay in a thread's cache). The edges
        // between columns and rows are taken where a sample of the points puts as many points
        // in each: the points on the surface crowd into a small part of the plane, while those
        // behind the camera lie very far off.
        side_ = std::clamp<std::size_t>(std::size_t(std::sqrt(double(count) / 512)), 1, 1024);
        std::vector<double> xs, ys;
        const std::size_t step = std::max<std::size_t>(1, count / 8192);
        for (std::size_t i = 0; i < count; i += step) {
            if (std::isfinite(px[i]) && std::isfinite(py[i])) {
                xs.push_back(px[i]);
                ys.push_back(py[i]);
            }
        }
        const auto edges = [this](std::vector<double>& v, std::vector<double>& out) {
            out.clear();
            if (v.empty()) return;
            std::sort(v.begin(), v.end());
            for (std::size_t e = 1; e < side_; ++e) out.push_back(v[v.size() * e / side_]);
        };
        edges(xs, xEdges_);
        edges(ys, yEdges_);
        // Without a finite point in the sample every point goes to the first cell.
        if (xEdges_.empty() || yEdges_.empty()) {
            side_ = 1;
            xEdges_.clear();
            yEdges_.clear();
        }
        runs_ = int(std::clamp<std::size_t>(count / 16384, 1, 64));
        const std::size_t cells = side_ * side_;
        counts_.assign(cells * std::size_t(runs_), 0);
        runBoxes_.assign(cells * std::size_t(runs_), Box{});
        step_ = 1;
        return false;
    }
    const std::size_t cells = side_ * side_;
    const int runs = runs_;
    const auto from = [count, runs](int r) { return count * std::size_t(r) / std::size_t(runs); };
    // Runs first .. last - 1 of consecutive points, taken by whichever thread is free (a thread
    // that wakes late leaves its share to the others), each run with tables of its own.
    const auto eachRun = [&pool](int first, int last, auto&& work) {
        std::atomic<int> next{first};
        pool.run(pool.threads(), [&](int) {
            for (int r; (r = next.fetch_add(1, std::memory_order_relaxed)) < last;) work(r);
        });
    };
    // Steps 1 to runs count the points of one run each; runs + 1 finds where each cell's points
    // go; runs + 2 to 2 runs + 1 place one run's points each.
    const int last = std::min(step_ + std::max(1, pool.threads()), 2 * runs + 2);
    if (step_ <= runs) {
        const int to = std::min(last, runs + 1);
        eachRun(step_ - 1, to - 1, [&](int r) {
            std::uint32_t* const counts = counts_.data() + cells * std::size_t(r);
            Box* const boxes = runBoxes_.data() + cells * std::size_t(r);
            for (std::size_t i = from(r), end = from(r + 1); i < end; ++i) {
                if (!std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
                const std::size_t c = cellOf(px[i], py[i]);
                ++counts[c];
                boxes[c].take(px[i], py[i]);
            }
        });
        step_ = to;
        return false;
    }
    if (step_ == runs + 1) {
        // Where each run's points of each cell go: cell by cell, the runs in order, so that each
        // cell lists its points by index. The cells are shared out in parts among the threads.
        first_.assign(cells + 1, 0);
        boxes_.assign(cells, Box{});
        constexpr int kParts = 64;
        const auto part = [cells](int k) { return cells * std::size_t(k) / kParts; };
        eachRun(0, kParts, [&](int k) {
            for (std::size_t c = part(k); c < part(k + 1); ++c) {
                std::uint32_t n = 0;
                for (int r = 0; r < runs; ++r) {
                    const std::size_t slot = cells * std::size_t(r) + c;
                    n += counts_[slot];
                    boxes_[c].take(runBoxes_[slot]);
                }
                first_[c + 1] = n;
            }
        });
        for (std::size_t c = 0; c < cells; ++c) first_[c + 1] += first_[c];
        eachRun(0, kParts, [&](int k) {
            for (std::size_t c = part(k); c < part(k + 1); ++c) {
                std::uint32_t at = first_[c];
                for (int r = 0; r < runs; ++r) {
                    const std::size_t slot = cells * std::size_t(r) + c;
                    const std::uint32_t n = counts_[slot];
                    counts_[slot] = at;
                    at += n;
                }
            }
        });
        order_.resize(first_[cells]);
        ++step_;
        return false;
    }
    eachRun(step_ - runs - 2, last - runs - 2, [&](int r) {
        std::uint32_t* const next = counts_.data() + cells * std::size_t(r);
        for (std::size_t i = from(r), end = from(r + 1); i < end; ++i) {
            if (!std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
            order_[next[cellOf(px[i], py[i])]++] = std::uint32_t(i);
        }
    });
    step_ = last;
    if (step_ < 2 * runs + 2) return false;
    state_ = &st;
    pass_ = st.screenPointsPass;
    px_ = px;
    py_ = py;
    count_ = count;
    buildState_ = nullptr;
    return true;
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
    // Points of a pass that are picked from more than once are sorted into cells, a part at each
    // pick, and scanned until that is done; the scan stays for points written otherwise and for
    // a pointer that is not finite.
    if (state.screenPointsPass != 0 && std::isfinite(x) && std::isfinite(y) &&
        count <= std::numeric_limits<std::uint32_t>::max()) {
        const std::lock_guard<std::mutex> lock(pointIndexMutex);
        PointIndex& index = pointIndex();
        if (index.holds(state, count) ||
            (!index.firstAsk(state) && index.buildSome(state, count, pool))) {
            return static_cast<std::int32_t>(index.pick(x, y));
        }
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
