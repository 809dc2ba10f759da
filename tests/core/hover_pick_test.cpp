#include "scene/hover_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

}  // namespace
