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

}  // namespace
