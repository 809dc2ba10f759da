#include "scene/hover_pick.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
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

// The screen points from..to - 1 in pieces of consecutive points, each scanned on its own by
// whichever thread is free (a thread that wakes late leaves its share to the others); the
// pieces' nearest, taken from the highest piece down with the same strict comparison, give what
// one scan from the highest index down gives.
class PieceScan {
public:
    // Into one piece when few, so that one thread scans them sooner than the pool's threads
    // wake up.
    PieceScan(const double* px, const double* py, std::size_t from, std::size_t to)
        : px_(px),
          py_(py),
          from_(from),
          span_(to - from),
          pieces_(span_ < kScanAlone ? 1 : kPieces) {}
    // Scans the next piece not taken yet; false when none is left.
    bool scanNext(double x, double y) {
        const std::size_t p = next_.fetch_add(1, std::memory_order_relaxed);
        if (p >= pieces_) return false;
        nearest_[p] = scanRange(px_, py_, from_ + span_ * p / pieces_,
                                from_ + span_ * (p + 1) / pieces_, x, y);
        return true;
    }
    // Once every piece is scanned.
    Nearest nearest() const {
        Nearest n;
        for (std::size_t p = pieces_; p-- > 0;) {
            if (nearest_[p].found && nearest_[p].best < n.best) n = nearest_[p];
        }
        return n;
    }

private:
    static constexpr std::size_t kPieces = 64;
    const double* px_;
    const double* py_;
    std::size_t from_, span_, pieces_;
    std::atomic<std::size_t> next_{0};
    Nearest nearest_[kPieces];
};

// The nearest of the screen points from..to - 1, on the pool's threads when there are many.
Nearest scanOnPool(const double* px, const double* py, std::size_t from, std::size_t to, double x,
                   double y, ThreadPool& pool) {
    if (pool.threads() <= 1 || to - from < kScanAlone) return scanRange(px, py, from, to, x, y);
    PieceScan scan(px, py, from, to);
    pool.run(pool.threads(), [&](int) {
        while (scan.scanNext(x, y)) {
        }
    });
    return scan.nearest();
}

// Of two nearest points, the one the scan of both ranges would pick, `high` from the higher
// indices: of equal distances the higher index.
Nearest nearerOf(const Nearest& low, const Nearest& high) {
    return high.found && (!low.found || high.best <= low.best) ? high : low;
}

// The screen points of one pass sorted into a grid of cells, so that a pick looks only at the
// cells that may hold a point nearer than the best one found. Each column (and row) keeps the
// lowest and highest coordinate of its points, and a cell's points lie in the box of its column
// and row. The result is the scan's: a point's computed distance is never below the computed
// distance of its cell's box (subtraction, squares and sums round monotonically), so a cell
// whose distance is above the best so far holds nothing that the scan would pick. Points that
// are not finite are left out: their distance is never below 1e10.
//
// The points are sorted in runs of consecutive indices, each run on its own by one thread (a
// counting sort in the thread's cache), a few runs at each pick; until the last run is sorted a
// pick takes the runs sorted so far from the cells and scans the others, on the same threads
// and at the same time as the runs it sorts.
class PointIndex {
public:
    // Whether the index holds every point of st's latest pass.
    bool holds(const SceneState& st, std::size_t count) const {
        return started_ && runsDone_ == runs_ && key_ == keyOf(st, count);
    }
    // True the first time a pass's points are asked for: a pass that is picked from once (a
    // drag redraws at each move) is scanned rather than sorted.
    bool firstAsk(const SceneState& st) {
        if (askedState_ == &st && askedPass_ == st.screenPointsPass) return false;
        askedState_ = &st;
        askedPass_ = st.screenPointsPass;
        return true;
    }
    // The nearest of st's points, picked while the next share of sorting them is done
    // (starting afresh for points other than those under way): first the columns and rows,
    // then a few runs, more as fewer points are left to scan, no run begun once kShareSeconds
    // have gone by but the first, so that no pick waits long.
    Nearest sortSomeAndPick(const SceneState& st, std::size_t count, double x, double y,
                            ThreadPool& pool);
    // The nearest of the sorted points.
    Nearest pick(double x, double y) const;

private:
    // Points a run: its tables stay in a thread's cache, and sorting one takes well under
    // a millisecond.
    static constexpr std::size_t kRunPoints = std::size_t(1) << 15;
    // About how many times as long sorting a point takes as scanning it.
    static constexpr std::size_t kSortCost = 5;
    // How long a share may go on starting runs.
    static constexpr double kShareSeconds = 100e-6;
    // Bins of the table that puts a coordinate in its column (or row).
    static constexpr std::size_t kBins = 8192;
    // The cell of a point that is not finite.
    static constexpr std::uint32_t kNoCell = std::numeric_limits<std::uint32_t>::max();

    // Whose points: the scene, its pass, how many and where they are.
    struct Key {
        const SceneState* state = nullptr;
        std::uint64_t pass = 0;
        std::size_t count = 0;
        const double* px = nullptr;
        const double* py = nullptr;
        bool operator==(const Key& o) const {
            return state == o.state && pass == o.pass && count == o.count && px == o.px &&
                   py == o.py;
        }
    };
    static Key keyOf(const SceneState& st, std::size_t count) {
        return {&st, st.screenPointsPass, count, st.PsetX.data(), st.PsetY.data()};
    }

    // The lowest and highest coordinate of each column's (or row's) points.
    struct Extent {
        std::vector<double> low, high;
        void clear(std::size_t side) {
            low.assign(side, std::numeric_limits<double>::infinity());
            high.assign(side, -std::numeric_limits<double>::infinity());
        }
        void take(std::size_t c, double v) {
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
        void take(const Extent& e) {
            for (std::size_t c = 0; c < low.size(); ++c) {
                low[c] = std::min(low[c], e.low[c]);
                high[c] = std::max(high[c], e.high[c]);
            }
        }
        // The squared distance from v to each column, the way a point's is worked out: never
        // above that of a point in it; infinite for a column without points.
        void gaps(double v, std::vector<double>& out) const {
            out.resize(low.size());
            for (std::size_t c = 0; c < low.size(); ++c) {
                const double d = std::max({low[c] - v, v - high[c], 0.0});
                out[c] = d * d;
            }
        }
    };

    // Which column (or row) a coordinate falls in: evenly spaced bins between the coordinates
    // that a sample of the points puts one column's share below and above, each bin with the
    // column that the sample's points below it make, so that each column holds about as many
    // points. The points on the surface crowd into a small part of the plane, while those
    // behind the camera lie very far off. The columns need not be exact: the extents bound what
    // each holds.
    struct Axis {
        std::vector<std::uint16_t> bins;
        double lo = 0, scale = 0;
        std::size_t last = 0;  // the last column
        void make(std::vector<double>& sample, std::size_t side);
        // Of a finite v.
        std::size_t column(double v) const {
            if (bins.empty() || v < lo) return 0;
            const double t = (v - lo) * scale;  // not below 0; NaN when inf * 0
            return t < double(kBins) ? bins[std::size_t(std::int32_t(t))] : last;
        }
    };
    // The cell of a finite point.
    std::size_t cellOf(double x, double y) const {
        return yAxis_.column(y) * side_ + xAxis_.column(x);
    }

    // What a thread sorts its runs with: the count and then the next place of each cell's
    // points, the run's points' cells, and the extents of the points it sorted in this share.
    struct Slot {
        std::vector<std::uint32_t> counts;
        std::vector<std::uint32_t> cells;
        Extent xs, ys;
        bool used = false;
    };

    // The points below this index are sorted into the cells.
    std::size_t sortedEnd() const { return std::min(count_, runsDone_ * kRunPoints); }
    // The columns and rows from a sample of the points.
    void start(std::size_t count);
    // Sorts run r into order_ and its row of starts_.
    void sortRun(std::size_t r, Slot& slot) const;
    // The best of `n` and the sorted points of cell c.
    void scanCell(std::size_t c, double x, double y, Nearest& n) const;

    Key key_;
    bool started_ = false;
    const SceneState* askedState_ = nullptr;
    std::uint64_t askedPass_ = 0;

    const double* px_ = nullptr;
    const double* py_ = nullptr;
    std::size_t count_ = 0;
    std::size_t side_ = 1;  // cells along each axis
    Axis xAxis_, yAxis_;
    Extent xs_, ys_;                       // of the sorted points
    std::size_t runs_ = 0, runsDone_ = 0;  // runs 0 .. runsDone_ - 1 are sorted
    // Point indices, run by run (each run's at the run's own place) and in a run cell by cell.
    std::unique_ptr<std::uint32_t[]> order_;
    std::size_t orderSize_ = 0;
    // Run r's row of side_^2 + 1 values: where in order_ the points of each cell begin, and
    // where the run's points end.
    std::unique_ptr<std::uint32_t[]> starts_;
    std::size_t startsSize_ = 0;
    std::vector<Slot> slots_;
    mutable std::vector<double> xGaps_, yGaps_;  // of a pick
};

void PointIndex::Axis::make(std::vector<double>& sample, std::size_t side) {
    bins.clear();
    lo = 0;
    scale = 0;
    last = 0;
    const std::size_t n = sample.size();
    if (n == 0 || side <= 1) return;
    last = side - 1;
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(n / side), sample.end());
    lo = sample[n / side];
    const std::size_t top = n * (side - 1) / side;
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(top), sample.end());
    const double width = sample[top] - lo;
    scale = width > 0 && std::isfinite(double(kBins) / width) ? double(kBins) / width : 0;
    bins.assign(kBins, 0);
    std::size_t below = 0;  // then the sample's points below each bin
    for (const double v : sample) {
        if (v < lo) {
            ++below;
            continue;
        }
        const double t = (v - lo) * scale;
        if (t < double(kBins)) ++bins[std::size_t(std::int32_t(t))];
    }
    for (std::size_t b = 0; b < kBins; ++b) {
        const std::size_t in = bins[b];
        bins[b] = std::uint16_t(std::min(last, below * side / n));
        below += in;
    }
}

void PointIndex::start(std::size_t count) {
    // About 512 points a cell.
    side_ = std::clamp<std::size_t>(std::size_t(std::sqrt(double(count) / 512)), 1, 1024);
    constexpr std::size_t kSample = 4096;
    const std::size_t step = std::max<std::size_t>(1, count / kSample);
    std::vector<double> xs, ys;
    xs.reserve(kSample + 1);
    ys.reserve(kSample + 1);
    for (std::size_t i = 0; i < count; i += step) {
        if (std::isfinite(px_[i]) && std::isfinite(py_[i])) {
            xs.push_back(px_[i]);
            ys.push_back(py_[i]);
        }
    }
    // Without a finite point in the sample every point goes to the first cell.
    if (xs.empty()) side_ = 1;
    xAxis_.make(xs, side_);
    yAxis_.make(ys, side_);
    xs_.clear(side_);
    ys_.clear(side_);
    const std::size_t cells = side_ * side_;
    runs_ = (count + kRunPoints - 1) / kRunPoints;
    runsDone_ = 0;
    // Left as they are until a run writes them (a larger scene's pages are taken as its runs
    // are sorted, not all at one pick).
    if (orderSize_ < count) {
        order_.reset();
        order_.reset(new std::uint32_t[count]);
        orderSize_ = count;
    }
    if (startsSize_ < runs_ * (cells + 1)) {
        starts_.reset();
        starts_.reset(new std::uint32_t[runs_ * (cells + 1)]);
        startsSize_ = runs_ * (cells + 1);
    }
}

void PointIndex::sortRun(std::size_t r, Slot& slot) const {
    const std::size_t cells = side_ * side_;
    const std::size_t from = r * kRunPoints, to = std::min(count_, from + kRunPoints);
    std::uint32_t* const counts = slot.counts.data();
    std::uint32_t* const cellOfPoint = slot.cells.data();
    std::fill(counts, counts + cells, 0u);
    for (std::size_t i = from; i < to; ++i) {
        const double x = px_[i], y = py_[i];
        if (!std::isfinite(x) || !std::isfinite(y)) {
            cellOfPoint[i - from] = kNoCell;
            continue;
        }
        const std::size_t col = xAxis_.column(x), row = yAxis_.column(y);
        const std::size_t c = row * side_ + col;
        cellOfPoint[i - from] = std::uint32_t(c);
        ++counts[c];
        slot.xs.take(col, x);
        slot.ys.take(row, y);
    }
    std::uint32_t* const starts = starts_.get() + r * (cells + 1);
    auto at = std::uint32_t(from);
    for (std::size_t c = 0; c < cells; ++c) {
        starts[c] = at;
        const std::uint32_t n = counts[c];
        counts[c] = at;
        at += n;
    }
    starts[cells] = at;
    for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t c = cellOfPoint[i - from];
        if (c != kNoCell) order_[counts[c]++] = std::uint32_t(i);
    }
}

Nearest PointIndex::sortSomeAndPick(const SceneState& st, std::size_t count, double x, double y,
                                    ThreadPool& pool) {
    if (!(key_ == keyOf(st, count))) {
        key_ = keyOf(st, count);
        started_ = false;
        runsDone_ = 0;
    }
    px_ = st.PsetX.data();
    py_ = st.PsetY.data();
    count_ = count;
    const bool starting = !started_;
    const std::size_t sorted = starting ? 0 : sortedEnd();
    const int threads = std::max(1, pool.threads());
    if (slots_.size() < std::size_t(threads)) slots_.resize(std::size_t(threads));
    for (Slot& slot : slots_) slot.used = false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(kShareSeconds));
    // Runs first .. last - 1 may be sorted by this share (none while the columns are made): one
    // while every point is scanned, and one more for each kSortCost runs sorted, so that the
    // share and the scan of the points not sorted yet together never take the threads much
    // longer than scanning every point does; at most one a thread.
    const std::size_t first = runsDone_;
    const std::size_t share = std::min<std::size_t>(std::size_t(threads), 1 + first / kSortCost);
    const std::size_t last = starting ? first : std::min(runs_, first + share);
    std::atomic<std::size_t> next{first};
    PieceScan scan(px_, py_, sorted, count);
    Nearest low;
    // The caller's thread first makes the columns and rows or picks from the sorted points;
    // every thread then sorts runs while there is time and scans the other points' pieces.
    pool.run(threads, [&](int t) {
        if (t == 0) {
            if (starting) {
                start(count);
            } else if (sorted > 0) {
                low = pick(x, y);
            }
        }
        Slot& slot = slots_[std::size_t(t)];
        for (;;) {
            // The first run is always taken, so that every share sorts one.
            const std::size_t r = next.load(std::memory_order_relaxed);
            if (r < last && (r == first || Clock::now() < deadline)) {
                const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
                if (mine < last) {
                    // Made ready by the thread that uses it (the first time, its pages are
                    // taken on the threads at once).
                    if (!slot.used) {
                        slot.counts.resize(side_ * side_);
                        slot.cells.resize(kRunPoints);
                        slot.xs.clear(side_);
                        slot.ys.clear(side_);
                        slot.used = true;
                    }
                    sortRun(mine, slot);
                    continue;
                }
            }
            if (!scan.scanNext(x, y)) break;
        }
    });
    started_ = true;
    runsDone_ = std::min(next.load(), last);
    for (const Slot& slot : slots_) {
        if (!slot.used) continue;
        xs_.take(slot.xs);
        ys_.take(slot.ys);
    }
    return nearerOf(low, scan.nearest());
}

void PointIndex::scanCell(std::size_t c, double x, double y, Nearest& n) const {
    const std::size_t stride = side_ * side_ + 1;
    const std::uint32_t* starts = starts_.get();
    for (std::size_t r = 0; r < runsDone_; ++r, starts += stride) {
        for (std::uint32_t j = starts[c], end = starts[c + 1]; j < end; ++j) {
            const std::size_t i = order_[j];
            const double d = distanceTo(px_, py_, i, x, y);
            // Of equal distances the highest index, whatever order the cells come in.
            if (d < n.best || (n.found && d == n.best && i > n.k)) {
                n.best = d;
                n.k = i;
                n.found = true;
            }
        }
    }
}

Nearest PointIndex::pick(double x, double y) const {
    Nearest n;
    // The pointer's cell and those around it first, which makes most other cells too far.
    const std::size_t row = yAxis_.column(y), col = xAxis_.column(x);
    const std::size_t r0 = row > 0 ? row - 1 : 0, r1 = std::min(side_ - 1, row + 1);
    const std::size_t c0 = col > 0 ? col - 1 : 0, c1 = std::min(side_ - 1, col + 1);
    for (std::size_t r = r0; r <= r1; ++r) {
        for (std::size_t c = c0; c <= c1; ++c) scanCell(r * side_ + c, x, y, n);
    }
    // Then every other cell near enough, row by row.
    xs_.gaps(x, xGaps_);
    ys_.gaps(y, yGaps_);
    const auto nearEnough = [&n](double d) { return d < n.best || (n.found && d == n.best); };
    for (std::size_t r = 0; r < side_; ++r) {
        const double dy = yGaps_[r];
        if (!nearEnough(dy)) continue;  // nor any cell of the row
        for (std::size_t c = 0; c < side_; ++c) {
            if (!nearEnough(xGaps_[c] + dy)) continue;
            if (r0 <= r && r <= r1 && c0 <= c && c <= c1) continue;  // scanned above
            scanCell(r * side_ + c, x, y, n);
        }
    }
    return n;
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
    // Points of a pass that are picked from more than once are sorted into cells, a share at
    // each pick; meanwhile the sorted ones are picked from the cells and the others scanned.
    // The scan stays for points written otherwise and for a pointer that is not finite.
    if (state.screenPointsPass != 0 && std::isfinite(x) && std::isfinite(y) &&
        count <= std::numeric_limits<std::uint32_t>::max()) {
        const std::lock_guard<std::mutex> lock(pointIndexMutex);
        PointIndex& index = pointIndex();
        if (index.holds(state, count)) return static_cast<std::int32_t>(index.pick(x, y).k);
        if (!index.firstAsk(state)) {
            return static_cast<std::int32_t>(index.sortSomeAndPick(state, count, x, y, pool).k);
        }
    }
    return static_cast<std::int32_t>(scanOnPool(px, py, 0, count, x, y, pool).k);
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
