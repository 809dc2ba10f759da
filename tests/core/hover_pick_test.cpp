#include "scene/hover_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "support/recording_surface.h"
#include "support/scene_builder.h"

namespace {

// A scene whose screen points are set by hand (entries 0 to N - 1, then the Earth at N).
SceneState sceneWithPoints(const std::vector<std::pair<double, double>>& points) {
    SceneState st = makeScene(std::vector<TestEntry>(points.size() - 1));
    for (std::size_t i = 0; i < points.size(); ++i) {
        st.PsetX[i] = points[i].first;
        st.PsetY[i] = points[i].second;
    }
    return st;
}

TEST(HoverPick, NearestScreenPointWithTiesToTheHighestIndex) {
    struct Row {
        const char* what;
        std::vector<std::pair<double, double>> points;  // entries 0 .. N, the Earth last
        double x, y;
        std::int32_t want;
    };
    const std::vector<Row> rows = {
        {"nearest wins", {{100, 100}, {500, 500}, {900, 900}, {4000, 4000}}, 480, 530, 1},
        {"tie between 0 and 2: the higher index",
         {{100, 0}, {5000, 5000}, {-100, 0}, {4000, 4000}},
         0,
         0,
         2},
        {"the Earth wins a tie", {{10, 10}, {4000, 4010}, {4000, 3990}}, 4000, 4000, 2},
        {"the pointer on a point", {{1, 2}, {3, 4}, {5, 6}}, 3, 4, 1},
        {"all 1e5 twips or more away: entry 0", {{0, 0}, {0, 1}, {0, 2}}, 100000, 2, 0},
        {"just under 1e5 twips away", {{0, 0}, {0, 1}, {1, 2}}, 99999, 2, 2},
        {"NaN points never win", {{NAN, NAN}, {300, 300}, {NAN, 0}}, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const SceneState st = sceneWithPoints(row.points);
        EXPECT_EQ(pickNearestEntry(st, row.x, row.y), row.want);
    }
}

TEST(HoverPick, PicksFromTheLatestPassWhetherDrawnOrNot) {
    // A hidden equator guide point next to the pointer is picked over a drawn star.
    SceneState st = makeScene({{1.0, 0, 1.0}, {-1.0, 0, -1.0, "equ"}});
    st.EqGuideExpressBool = false;
    RecordingSurface surface;
    plotsDraw(st, surface);
    EXPECT_EQ(surface.count(RecordingSurface::Kind::Line), 4u);  // the two stars' guides only
    EXPECT_EQ(pickNearestEntry(st, st.PsetX[1] + 30, st.PsetY[1] - 20), 1);
    EXPECT_EQ(pickNearestEntry(st, st.PsetX[0] - 5, st.PsetY[0]), 0);
    // Unmoved, the centre of the surface picks the Earth entry.
    EXPECT_EQ(pickNearestEntry(st, 3997.5, 3997.5), 2);
}

TEST(HoverPick, BeforeAnyPassEntryZero) {
    SceneState st;  // no load: N = 0 and no screen point
    EXPECT_EQ(pickNearestEntry(st, 100, 100), 0);
}

TEST(HoverPick, SoftenedColours) {
    struct Row {
        int r, g, b;
        int wr, wg, wb;
    };
    const std::vector<Row> rows = {
        {255, 255, 255, 128, 128, 128},
        {255, 128, 0, 128, 64, 0},
        {80, 80, 80, 40, 40, 40},
        {1, 2, 3, 1, 1, 2},
        {0, 0, 0, 0, 0, 0},
        {128, 128, 255, 64, 64, 128},
        {180, 180, 255, 90, 90, 128},
        {254, 1, 127, 127, 1, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.r) + "," + std::to_string(row.g) + "," +
                     std::to_string(row.b));
        EXPECT_EQ(ColorSoftize(packRgb(row.r, row.g, row.b)), packRgb(row.wr, row.wg, row.wb));
    }
    // The integer part is taken first.
    EXPECT_EQ(ColorSoftize(packRgb(3, 0, 0) + 0.9), packRgb(2, 0, 0));
}

// The pick as one plain scan from the Earth entry down, the way the rules put it.
std::int32_t scanFromTheTop(const SceneState& st, double x, double y) {
    double best = 1e10;
    std::int32_t k = 0;
    for (std::int32_t i = st.ActivateLines_SumNumber; i >= 0; --i) {
        const double dx = st.PsetX[std::size_t(i)] - x, dy = st.PsetY[std::size_t(i)] - y;
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            k = i;
        }
    }
    return k;
}

// Puts the process's pool back to its own size when a test is done.
struct HoverThreads : ::testing::Test {
    ~HoverThreads() override { setCoreThreadCount(configuredThreadCount()); }
};

// Large scenes, whose points are scanned in runs on several threads, pick what the one scan
// picks: random points, and points made to trip up the runs' joins: equal smallest distances
// at the ends of every run, points exactly 1e5 twips away, points that are not finite.
TEST_F(HoverThreads, LargeScenesPickWhatOneScanPicks) {
    std::mt19937_64 random(20261224);
    std::uniform_real_distribution<double> place(-2000, 10000);
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const std::size_t count : {std::size_t(100000), std::size_t(300001)}) {
        SceneState st;
        st.ActivateLines_SumNumber = std::int32_t(count) - 1;
        st.PsetX.resize(count + 1);
        st.PsetY.resize(count + 1);
        for (std::size_t i = 0; i <= count; ++i) {
            st.PsetX[i] = place(random);
            st.PsetY[i] = place(random);
        }
        const double x = 4000.5, y = 3000.25;
        struct Case {
            const char* what;
            std::function<void(SceneState&)> make;
        };
        const std::vector<Case> cases = {
            {"random points", [](SceneState&) {}},
            {"equal nearest points at the ends of every run and in between",
             [&](SceneState& s) {
                 for (const std::size_t parts : {2, 3, 7, 8, 16, 64}) {
                     for (std::size_t t = 0; t <= parts; ++t) {
                         const std::size_t at = std::min(count - 1, count * t / parts);
                         for (const std::size_t i : {at, at > 0 ? at - 1 : at}) {
                             // The four points 3 twips off the pointer along each axis.
                             const double sides[4][2] = {{3, 0}, {-3, 0}, {0, 3}, {0, -3}};
                             s.PsetX[i] = x + sides[i % 4][0];
                             s.PsetY[i] = y + sides[i % 4][1];
                         }
                     }
                 }
             }},
            {"every point exactly 1e5 twips away",
             [&](SceneState& s) {
                 for (std::size_t i = 0; i < count; ++i) {
                     s.PsetX[i] = x + (i % 2 ? 1e5 : -1e5);
                     s.PsetY[i] = y;
                 }
             }},
            {"not finite points everywhere but a few",
             [&](SceneState& s) {
                 for (std::size_t i = 0; i < count; ++i) {
                     if (i % 1000 == 17) continue;
                     s.PsetX[i] = i % 3 == 0 ? kNaN : (i % 3 == 1 ? kInf : x);
                     s.PsetY[i] = i % 3 == 2 ? kNaN : y;
                 }
             }},
        };
        for (const Case& c : cases) {
            SceneState points;
            points.ActivateLines_SumNumber = st.ActivateLines_SumNumber;
            points.PsetX = st.PsetX;
            points.PsetY = st.PsetY;
            c.make(points);
            std::vector<std::pair<double, double>> pointers = {{x, y}, {-1e6, 5}, {kNaN, y}};
            for (int k = 0; k < 20; ++k) pointers.emplace_back(place(random), place(random));
            for (const int threads : {1, 2, 3, 7, 8, 16}) {
                setCoreThreadCount(threads);
                for (const auto& [px, py] : pointers) {
                    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(count) + " points, " +
                                 std::to_string(threads) + " threads, pointer " +
                                 std::to_string(px) + " " + std::to_string(py));
                    EXPECT_EQ(pickNearestEntry(points, px, py), scanFromTheTop(points, px, py));
                }
            }
        }
        // One just under 1e5 twips away wins over all those exactly that far.
        SceneState far;
        far.ActivateLines_SumNumber = st.ActivateLines_SumNumber;
        far.PsetX.assign(count + 1, x + 1e5);
        far.PsetY.assign(count + 1, y);
        far.PsetX[5] = x + 99999.99;
        setCoreThreadCount(8);
        EXPECT_EQ(pickNearestEntry(far, x, y), 5);
        far.PsetX[5] = x + 1e5;
        EXPECT_EQ(pickNearestEntry(far, x, y), 0);
    }
}

// The points of a large scene marked as those of a pass (a number no real pass reaches), so
// that picks after the first one go through the cells the points are sorted into.
void markAsPassPoints(SceneState& st) {
    static std::uint64_t marks = std::uint64_t(1) << 62;
    st.screenPointsPass = ++marks;
}

// Points sorted into cells pick what the one scan picks: points made to meet at cell edges, to
// tie across cells, to lie far off the grid or to be degenerate, and pointers on and off the
// grid.
TEST_F(HoverThreads, SortedPointsPickWhatOneScanPicks) {
    constexpr std::size_t kCount = 200001;  // entries 0 .. N, N = kCount - 1
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::mt19937_64 random(20261225);
    std::uniform_real_distribution<double> place(-2000, 10000);
    const double x = 4000.5, y = 3000.25;
    struct Case {
        const char* what;
        std::function<void(std::vector<double>&, std::vector<double>&)> make;
    };
    const std::vector<Case> cases = {
        {"random points",
         [&](auto& px, auto& py) {
             for (std::size_t i = 0; i < kCount; ++i) px[i] = place(random), py[i] = place(random);
         }},
        {"a whole-number lattice, each point twice: ties between cells and within them",
         [&](auto& px, auto& py) {
             for (std::size_t i = 0; i < kCount; ++i) {
                 px[i] = double((i / 2) % 317) * 25;
                 py[i] = double((i / 2) / 317) * 25;
             }
         }},
        {"equal nearest points spread over the indices, the rest far off",
         [&](auto& px, auto& py) {
             const double sides[4][2] = {{7, 0}, {-7, 0}, {0, 7}, {0, -7}};
             for (std::size_t i = 0; i < kCount; ++i) {
                 const bool near = i % 9973 == 0 || i == kCount - 2;
                 px[i] = near ? x + sides[i % 4][0] : place(random) * 40;
                 py[i] = near ? y + sides[i % 4][1] : place(random) * 40 + 1e6;
             }
         }},
        {"equal nearest points in cells of their own, far from the pointer's",
         [&](auto& px, auto& py) {
             std::uniform_real_distribution<double> field(0, 100000);
             const double cx = 50000.5, cy = 50000.25;
             for (std::size_t i = 0; i < kCount; ++i) {
                 do {
                     px[i] = field(random);
                     py[i] = field(random);
                 } while (std::hypot(px[i] - cx, py[i] - cy) < 20000);
             }
             // The cells come row by row; the lowest index in the first, the highest in the last.
             const double sides[4][2] = {{0, -15000}, {-15000, 0}, {15000, 0}, {0, 15000}};
             for (std::size_t s = 0; s < 4; ++s) {
                 const std::size_t i = kCount * (s + 1) / 5;
                 px[i] = cx + sides[s][0];
                 py[i] = cy + sides[s][1];
             }
         }},
        {"a tie with a point on the near edge of a cell beyond the pointer's neighbours",
         [&](auto& px, auto& py) {
             // Ten columns of points far below the pointer, each column at one x, 1e4 twips
             // apart, the pointer's x that of the sixth.
             for (std::size_t i = 0; i < kCount; ++i) {
                 px[i] = x + (double(i % 10) - 5) * 10000;
                 py[i] = y + 5e6 + double(i / 10) * 10;
             }
             // 3e4 twips from the pointer: one in the pointer's own cell, one (the higher
             // index, the scan's pick) on the edge of its cell's box nearest to the pointer,
             // three columns away.
             px[10] = x;
             py[10] = y - 30000;
             px[kCount - 5] = x + 30000;
             py[kCount - 5] = y;
         }},
        {"a dense cluster and points very far off or behind the camera",
         [&](auto& px, auto& py) {
             std::normal_distribution<double> cluster(4000, 30);
             for (std::size_t i = 0; i < kCount; ++i) {
                 const int kind = int(i % 50);
                 px[i] = kind == 0 ? 1e300 : kind == 1 ? -3e9 : kind == 2 ? 2e5 : cluster(random);
                 py[i] = kind == 0 ? -1e300 : kind == 1 ? 5e9 : kind == 2 ? 3000 : cluster(random);
             }
         }},
        {"every point at one place",
         [&](auto& px, auto& py) {
             std::fill(px.begin(), px.end(), 4100.0);
             std::fill(py.begin(), py.end(), 3100.0);
         }},
        {"every point exactly 1e5 twips away",
         [&](auto& px, auto& py) {
             for (std::size_t i = 0; i < kCount; ++i) px[i] = x + (i % 2 ? 1e5 : -1e5), py[i] = y;
         }},
        {"not finite points everywhere but a few",
         [&](auto& px, auto& py) {
             for (std::size_t i = 0; i < kCount; ++i) {
                 const bool kept = i % 1000 == 17;
                 px[i] = kept ? place(random) : i % 3 == 0 ? kNaN : (i % 3 == 1 ? kInf : x);
                 py[i] = kept ? place(random) : i % 3 == 2 ? -kInf : (i % 3 == 1 ? kNaN : y);
             }
         }},
    };
    for (const Case& c : cases) {
        SceneState points;
        points.ActivateLines_SumNumber = std::int32_t(kCount) - 1;
        points.PsetX.assign(kCount + 1, kNaN);
        points.PsetY.assign(kCount + 1, kNaN);
        c.make(points.PsetX, points.PsetY);
        std::vector<std::pair<double, double>> pointers = {
            {x, y},
            {-1e6, 5},
            {1e7, 1e7},
            {1e300, 0},
            {kNaN, y},
            {x, kInf},
            {12.5, 37.5},
            {4100, 3100},
            {50000.5, 50000.25},
            {points.PsetX[kCount / 3], points.PsetY[kCount / 3]}};
        for (int k = 0; k < 30; ++k) pointers.emplace_back(place(random), place(random));
        for (const int threads : {1, 3, 8}) {
            setCoreThreadCount(threads);
            markAsPassPoints(points);
            for (int round = 0; round < 2; ++round) {  // the first pick of a pass scans
                for (const auto& [px, py] : pointers) {
                    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) +
                                 " threads, pointer " + std::to_string(px) + " " +
                                 std::to_string(py));
                    EXPECT_EQ(pickNearestEntry(points, px, py), scanFromTheTop(points, px, py));
                }
            }
        }
    }
}

// After real passes the pick follows the points of the latest one, and points written since
// by a single-entry draw or by resetting entries, never what an earlier pass left.
TEST_F(HoverThreads, PicksFollowEachPassAndWhatIsWrittenAfter) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> coordinate(-30, 30);
    std::vector<TestEntry> entries(150000);
    for (TestEntry& e : entries) e = {coordinate(random), coordinate(random), coordinate(random)};
    SceneState st = makeScene(entries);
    std::uniform_real_distribution<double> pointer(0, 8000);
    std::vector<std::pair<double, double>> pointers;
    for (int k = 0; k < 40; ++k) pointers.emplace_back(pointer(random), pointer(random));
    const auto expectScanResults = [&](const std::string& when) {
        for (int round = 0; round < 2; ++round) {
            for (const auto& [px, py] : pointers) {
                SCOPED_TRACE(when + ", pointer " + std::to_string(px) + " " + std::to_string(py));
                EXPECT_EQ(pickNearestEntry(st, px, py), scanFromTheTop(st, px, py));
            }
        }
    };
    for (const int threads : {1, 8}) {
        setCoreThreadCount(threads);
        RasterSurface surface;
        surface.resize(533, 533);
        plotsDraw(st, surface);
        expectScanResults("first pass, " + std::to_string(threads) + " threads");
        // The scene moves; the next pass's points replace the sorted ones.
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) st.XtoOperate[i] += 3;
        plotsDraw(st, surface);
        expectScanResults("second pass");
        // One entry moved near the centre of the view and drawn alone.
        st.XtoOperate[77] = 0.375;
        st.YtoOperate[77] = 0;
        st.ZtoOperate[77] = 0.625;
        DrawPoinT(st, surface, 77);
        EXPECT_EQ(pickNearestEntry(st, st.PsetX[77], st.PsetY[77]), 77);
        expectScanResults("after one entry drawn alone");
        // Entries put back as sizing left them: their points are 0, the highest of them wins.
        plotsDraw(st, surface);
        expectScanResults("third pass");
        resetEntries(st, 1000, 2000);
        EXPECT_EQ(pickNearestEntry(st, 0, 0), 1999);
        expectScanResults("after resetting entries");
        st = makeScene(entries);
    }
}

// Random points with none within 60 twips of (x, y), then the points of `near` at 7 twips
// from it along the axes (all equally near) and those of `nearer` at 5 twips.
void placeAround(SceneState& st, std::uint64_t seed, double x, double y,
                 const std::vector<std::size_t>& near, const std::vector<std::size_t>& nearer) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> place(-2000, 10000);
    const std::size_t count = std::size_t(st.ActivateLines_SumNumber) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        do {
            st.PsetX[i] = place(random);
            st.PsetY[i] = place(random);
        } while (std::hypot(st.PsetX[i] - x, st.PsetY[i] - y) < 60);
    }
    const double sides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& [indices, off] : {std::pair{&near, 7.0}, std::pair{&nearer, 5.0}}) {
        for (const std::size_t i : *indices) {
            st.PsetX[i] = x + off * sides[i % 4][0];
            st.PsetY[i] = y + off * sides[i % 4][1];
        }
    }
}

// While a pass's points are being sorted into cells, a share at each pick, every pick gives
// what the one scan gives: the nearest point among those sorted or among the others, equally
// near ones on both sides going to the highest index. On one thread each pick sorts one run of
// points, so the picks here meet every stage of the sorting; on more, fewer of them.
TEST_F(HoverThreads, PicksWhileThePointsAreSortedPickWhatOneScanPicks) {
    constexpr std::size_t kCount = 300001;  // entries 0 .. N, N = kCount - 1
    const double x = 4000.5, y = 3000.25;
    std::vector<std::size_t> everywhere, firstOnes, beyond;
    for (std::size_t i = 0; i < kCount; i += 7919) everywhere.push_back(i);
    for (std::size_t i = 7919 * 3; i < kCount; i += 7919) beyond.push_back(i);
    struct Case {
        const char* what;
        std::vector<std::size_t> near, nearer;
    };
    const std::vector<Case> cases = {
        {"equally near points spread over all the indices", everywhere, {}},
        {"equally near points among the lowest indices only", {5, 1000, 20000}, {}},
        {"a nearer point among the lowest indices, equally near ones after it", everywhere, {3}},
        {"a nearer point at the very top, equally near ones below", everywhere, {kCount - 2}},
        {"two nearer points far apart among the indices", beyond, {17, kCount / 2}},
    };
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> place(-2000, 10000);
    for (const int threads : {1, 3, 8}) {
        setCoreThreadCount(threads);
        for (const Case& c : cases) {
            SceneState st;
            st.ActivateLines_SumNumber = std::int32_t(kCount) - 1;
            st.PsetX.resize(kCount + 1);
            st.PsetY.resize(kCount + 1);
            placeAround(st, 7 + std::uint64_t(threads), x, y, c.near, c.nearer);
            // Every pick at the pointer, then, for a fresh pass, at random pointers.
            for (const bool atThePointer : {true, false}) {
                markAsPassPoints(st);
                for (int k = 0; k < 16; ++k) {
                    const double px = atThePointer ? x : place(random);
                    const double py = atThePointer ? y : place(random);
                    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) +
                                 " threads, pick " + std::to_string(k) + " of the pass, pointer " +
                                 std::to_string(px) + " " + std::to_string(py));
                    EXPECT_EQ(pickNearestEntry(st, px, py), scanFromTheTop(st, px, py));
                }
            }
        }
    }
}

// Whatever replaces the points while they are being sorted sends the pick back to them: a new
// pass over the same tables, points written without a pass, picks from another scene, fewer
// entries, the points moved to other memory. Each step leaves the sorting half done.
TEST_F(HoverThreads, WhatReplacesThePointsWhileTheyAreSortedIsPickedFrom) {
    constexpr std::size_t kCount = 300001;
    const double x = 4000.5, y = 3000.25;
    setCoreThreadCount(1);  // one run sorted at each pick
    SceneState st, other;
    for (SceneState* s : {&st, &other}) {
        s->ActivateLines_SumNumber = std::int32_t(kCount) - 1;
        s->PsetX.resize(kCount + 1);
        s->PsetY.resize(kCount + 1);
    }
    placeAround(other, 5, x, y, {9, 150000}, {});
    markAsPassPoints(other);
    std::uint64_t seed = 1;
    // Points whose nearest to (x, y) changes with each call: `high` equally near points from
    // a place in the indices that moves down each time, and one among the lowest indices.
    std::size_t high = kCount - 1;
    const auto replacePoints = [&] {
        high -= 20011;
        ++seed;
        placeAround(st, seed, x, y, {high, high / 3}, {seed * 1000});
    };
    const auto expectPicks = [&](const std::string& when, SceneState& s, int picks) {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> place(-2000, 10000);
        for (int k = 0; k < picks; ++k) {
            const double px = k % 2 ? place(random) : x, py = k % 2 ? place(random) : y;
            SCOPED_TRACE(when + ", pick " + std::to_string(k) + ", pointer " + std::to_string(px) +
                         " " + std::to_string(py));
            EXPECT_EQ(pickNearestEntry(s, px, py), scanFromTheTop(s, px, py));
        }
    };
    replacePoints();
    markAsPassPoints(st);
    expectPicks("a first pass", st, 5);
    replacePoints();
    markAsPassPoints(st);
    expectPicks("the next pass over the same tables", st, 5);
    replacePoints();
    st.screenPointsPass = 0;
    expectPicks("points written without a pass", st, 3);
    markAsPassPoints(st);
    expectPicks("a pass after them", st, 5);
    expectPicks("another scene", other, 4);
    expectPicks("back to the first scene", st, 5);
    // Fewer entries with the same pass number, some of those left out among the sorted points
    // already: one of them, next to the pointer, is not picked.
    const auto fewerEntries = [&](const std::string& when, int picksBefore) {
        replacePoints();
        st.PsetX[150000] = x + 3;
        st.PsetY[150000] = y;
        markAsPassPoints(st);
        expectPicks(when + ", all entries", st, picksBefore);
        st.ActivateLines_SumNumber = 140000 - 1;
        expectPicks(when, st, 3);
        st.ActivateLines_SumNumber = std::int32_t(kCount) - 1;
    };
    fewerEntries("fewer entries", 8);
    fewerEntries("fewer entries, all sorted", 20);
    // The points copied to other memory, the pass number kept, and the memory they leave
    // behind written over.
    const auto otherMemory = [&](const std::string& when, int picksBefore) {
        replacePoints();
        markAsPassPoints(st);
        expectPicks(when + ", before", st, picksBefore);
        std::vector<double> oldX = st.PsetX, oldY = st.PsetY;
        st.PsetX.swap(oldX);
        st.PsetY.swap(oldY);
        std::fill(oldX.begin(), oldX.end(), x);
        std::fill(oldY.begin(), oldY.end(), y);
        expectPicks(when, st, 5);
    };
    otherMemory("the points moved to other memory", 5);
    otherMemory("the points moved to other memory, all sorted", 20);
}

}  // namespace
