#include "scene/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "scene/near_atan.h"
#include "scene/raster_surface.h"
#include "support/recording_surface.h"
#include "support/scene_builder.h"

namespace {

using Kind = RecordingSurface::Kind;
using Call = RecordingSurface::Call;

constexpr double kTol = 1e-9;         // twips
constexpr double kS = 7995;           // inner width of a 533 px surface, twips
constexpr double kK = 1000 / 3.1415;  // view units per radian
constexpr PackedColor kGrey = packRgb(128, 128, 128);

// Screen point of the fish-eye view worked out from the angle off the camera axis: the point
// lies theta * K * zoom * S / 2 from the centre in the direction of (x, -z).
struct Expected {
    double x, y;
};
Expected fishEye(double x, double y, double z, double zoom) {
    const double r = std::hypot(x, z);
    const double theta = std::atan2(r, y + 1000);
    const double d = theta * kK * zoom * kS / 2;
    return {kS / 2 + d * x / r, kS / 2 - d * z / r};
}

TEST(Projection, ScreenPointsOfCharacteristicPoints) {
    struct Row {
        const char* what;
        double x, y, z, zoom;
        double sx, sy;
    };
    const double c = kS / 2;
    const std::vector<Row> rows = {
        {"origin", 0, 0, 0, 1, c, c},
        {"origin at zoom 1024", 0, 0, 0, 1024, c, c},
        {"origin at zoom 1/1024", 0, 0, 0, 1.0 / 1024, c, c},
        {"on the axis behind the camera", 0, -5000, 0, 1, c, c},
        {"on the axis at the camera plane", 0, -1000, 0, 8, c, c},
        // s = 0 takes the behind-camera factor: view coordinate 100000 * x.
        {"(1, -1000, 0)", 1, -1000, 0, 1, kS * (1 + 100000.0) / 2, c},
        {"(-2, -1000, 0)", -2, -1000, 0, 1, kS * (1 - 200000.0) / 2, c},
        {"(0, -3000, 0.5) behind", 0, -3000, 0.5, 1, c, kS * (1 - 50000.0) / 2},
        // (0, 0, 1) lies atan(1 / 1000) off the axis, above the centre.
        {"(0, 0, 1)", 0, 0, 1, 1, c, kS * (1 - std::atan(0.001) * kK) / 2},
        {"(0, 0, 1) at zoom 2", 0, 0, 1, 2, c, kS * (1 - 2 * std::atan(0.001) * kK) / 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneState st = makeScene({});
        st.ZoomRate = row.zoom;
        EXPECT_NEAR(Make2DX(st, kS, row.x, row.y, row.z), row.sx, kTol * std::abs(row.sx) + kTol);
        EXPECT_NEAR(Make2DY(st, kS, row.x, row.y, row.z), row.sy, kTol * std::abs(row.sy) + kTol);
    }
}

TEST(Projection, PointAtPiLandsJustInsideTheRightEdge) {
    SceneState st = makeScene({});
    const double sx = Make2DX(st, kS, 3.1415, 0, 0);
    EXPECT_LT(sx, kS);
    EXPECT_GT(sx, kS - 0.05);  // 1.6e-6 of the width short of the edge
    EXPECT_DOUBLE_EQ(Make2DY(st, kS, 3.1415, 0, 0), kS / 2);
    EXPECT_DOUBLE_EQ(ThetaView(3.1415, 0, 0, true), std::atan(0.0031415) * kK);
}

TEST(Projection, FishEyeSharesTheAngleBetweenBothAxes) {
    struct Row {
        double x, y, z, zoom;
    };
    const std::vector<Row> rows = {
        {1, 500, -2, 1},
        {-0.3, 0, 0.4, 4},
        {2, -400, 7, 0.5},
        {1e-3, 20000, 1e-3, 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y) + "," +
                     std::to_string(row.z));
        SceneState st = makeScene({});
        st.ZoomRate = row.zoom;
        const Expected e = fishEye(row.x, row.y, row.z, row.zoom);
        EXPECT_NEAR(Make2DX(st, kS, row.x, row.y, row.z), e.x, 1e-7);
        EXPECT_NEAR(Make2DY(st, kS, row.x, row.y, row.z), e.y, 1e-7);
    }
}

TEST(Projection, ExtremeComponentsGiveFiniteViewCoordinates) {
    // Squares that underflow or overflow must not turn into 0 / 0 or inf / inf.
    EXPECT_DOUBLE_EQ(ThetaView(1e-200, 0, 0, true), 1e-200 * kK / 1000);
    EXPECT_NEAR(ThetaView(1e200, 0, 0, true), kK * std::atan(1e197), 1e-9);
    EXPECT_NEAR(ThetaView(0, 0, -1e200, false), -kK * std::atan(1e197), 1e-9);
}

// The arc tangent the layered pass takes for base points stays within its stated error of the
// library's over every range the projection meets: tiny and huge ratios, the limits of its
// intervals (tan(pi/16), tan(3 pi/16), 1) and densely in between.
TEST(Projection, NearArcTangentStaysWithinItsError) {
    std::vector<double> values = {0.0,
                                  4.9e-324,
                                  1e-300,
                                  1.0,
                                  0.19891236737965800691,
                                  0.66817863791929891999,
                                  1e300,
                                  1.7976931348623157e308};
    for (double t = 1e-30; t < 1e30; t *= 1.0137) values.push_back(t);
    for (int k = 0; k <= 300000; ++k) values.push_back(3.0 * k / 300000);
    for (const double edge : {0.19891236737965800691, 0.66817863791929891999, 1.0}) {
        double t = edge;
        for (int k = 0; k < 64; ++k) {
            values.push_back(t = std::nextafter(t, 0.0));
        }
        t = edge;
        for (int k = 0; k < 64; ++k) values.push_back(t = std::nextafter(t, 2.0));
    }
    double worst = 0, worstAt = 0;
    for (std::size_t k = 0; k < values.size(); k += 2) {
        const double a = values[k], b = values[k + 1 < values.size() ? k + 1 : k];
        double near[2];
        _mm_storeu_pd(near, nearAtan(_mm_set_pd(b, a)));
        for (int lane = 0; lane < 2; ++lane) {
            const double t = lane == 0 ? a : b, exact = std::atan(t);
            const double error =
                exact == 0 ? std::abs(near[lane]) : std::abs(near[lane] - exact) / exact;
            if (error > worst) {
                worst = error;
                worstAt = t;
            }
        }
    }
    EXPECT_LE(worst, kNearAtanError) << "at " << worstAt;
}

TEST(Projection, ZoomLaw) {
    struct Row {
        int bar;
        double zoom;
    };
    const std::vector<Row> rows = {{-100, 1.0 / 1024}, {0, 1}, {10, 2}, {100, 1024}, {-10, 0.5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bar);
        SceneState st = makeScene({{0.001, 0, 0}});
        RecordingSurface surface;
        ZoomChange(st, surface, row.bar);
        EXPECT_DOUBLE_EQ(st.ZoomRate, row.zoom);
        // One pass: a clear, then the Earth entry first.
        ASSERT_FALSE(surface.calls.empty());
        EXPECT_EQ(surface.count(Kind::Clear), 1u);
        EXPECT_EQ(surface.calls.front().kind, Kind::Clear);
        EXPECT_DOUBLE_EQ(st.PsetX[1], kS / 2);
        // The offset from the centre grows with the zoom.
        EXPECT_NEAR(st.PsetX[0] - kS / 2, row.zoom * (kS / 2) * ThetaView(0.001, 0, 0, true),
                    1e-9 * row.zoom);
    }
}

// What one entry of the pass draws, after the Earth entry's own drawing.
struct Classified {
    bool star;                     // a circle (plus grey lines)
    bool directionGuide;           // a cross entry with a line to the Earth
    bool guide, stella, equ, glx;  // keywords found
};

TEST(Projection, ClassificationByKeywords) {
    struct Row {
        std::string comment;
        Classified c;
    };
    const std::vector<Row> rows = {
        {"guide", {false, true, true, false, false, false}},
        {"equ", {false, false, false, false, true, false}},
        {"guide equ", {false, false, true, false, true, false}},
        {"Guide", {true, false, false, false, false, false}},
        {"sequence", {false, false, false, false, true, false}},
        {"stella", {false, false, false, true, false, false}},
        {"glx", {false, false, false, false, false, true}},
        {"near glx and guide", {false, false, true, false, false, true}},
        {" ", {true, false, false, false, false, false}},
        {"", {true, false, false, false, false, false}},
        // Long comments are searched 16 characters at a time: keywords across and at the
        // ends of the groups, at the comment's end, and near misses.
        {"BP-RP 0.82; spectral class estimated from it", {true, false, false, false, false, false}},
        {std::string(16, 'x') + "guide", {false, true, true, false, false, false}},
        {std::string(15, 'x') + "equ" + std::string(8, 'y'),
         {false, false, false, false, true, false}},
        {std::string(14, 'x') + "glx" + std::string(15, 'y'),
         {false, false, false, false, false, true}},
        {std::string(30, '.') + "glx", {false, false, false, false, false, true}},
        {std::string(40, 'g') + "u", {true, false, false, false, false, false}},
        {std::string(20, ' ') + "stell", {true, false, false, false, false, false}},
        {std::string(17, 'a') + "e", {true, false, false, false, false, false}},
        {"sequencesequencesequence stella", {false, false, false, true, true, false}},
        {std::string(33, 'z') + "guide" + std::string(10, 'z') + "equ",
         {false, false, true, false, true, false}},
    };
    // The entry lies well inside the surface; the Earth entry at the origin is drawn first.
    const double ex = 0.8, ey = 100, ez = -0.5;
    const PackedColor col = packRgb(255, 128, 0);
    for (const Row& row : rows) {
        for (int flags = 0; flags < 16; ++flags) {
            const bool guideOn = flags & 1, stellaOn = flags & 2, equOn = flags & 4,
                       glxOn = flags & 8;
            SCOPED_TRACE("comment \"" + row.comment + "\" flags " + std::to_string(flags));
            SceneState st = makeScene({{ex, ey, ez, row.comment, col}});
            st.CenterDirectionGuideBool = guideOn;
            st.StellaExpressBool = stellaOn;
            st.EqGuideExpressBool = equOn;
            st.GxGuideExpressBool = glxOn;
            RecordingSurface surface;
            plotsDraw(st, surface);

            const double sx = Make2DX(st, kS, ex, ey, ez), sy = Make2DY(st, kS, ex, ey, ez);
            EXPECT_EQ(st.PsetX[0], sx);
            EXPECT_EQ(st.PsetY[0], sy);
            EXPECT_EQ(st.PsetX[1], kS / 2);
            EXPECT_EQ(st.PsetY[1], kS / 2);

            // Earth: clear, circle, two grey lines of zero length to its own base point.
            const std::vector<Call> earth = {
                {Kind::Clear},
                {Kind::Circle, kS / 2, kS / 2, 0, 0, 50, packRgb(80, 80, 80)},
                {Kind::Line, kS / 2, kS / 2, kS / 2, kS / 2, 0, kGrey},
                {Kind::Line, kS / 2, kS / 2, kS / 2, kS / 2, 0, kGrey},
            };
            std::vector<Call> want = earth;
            const double bx = Make2DX(st, kS, ex, ey, 0), by = Make2DY(st, kS, ex, ey, 0);
            const bool shown = (row.c.guide && guideOn) || (row.c.stella && stellaOn) ||
                               (row.c.equ && equOn) || (row.c.glx && glxOn);
            if (row.c.star) {
                want.push_back({Kind::Circle, sx, sy, 0, 0, 50, col});
                want.push_back({Kind::Line, kS / 2, kS / 2, bx, by, 0, kGrey});
                want.push_back({Kind::Line, sx, sy, bx, by, 0, kGrey});
            } else if (shown) {
                want.push_back({Kind::Line, sx - 100, sy, sx + 100, sy, 0, col});
                want.push_back({Kind::Line, sx, sy - 100, sx, sy + 100, 0, col});
                if (row.c.directionGuide) {
                    want.push_back({Kind::Line, sx, sy, kS / 2, kS / 2, 0, col});
                }
            }
            EXPECT_EQ(surface.calls, want);
        }
    }
}

TEST(Projection, StarRadiusAndGuideLinesFollowTheirFlags) {
    struct Row {
        bool big, guideLines;
        double radius;
    };
    for (const Row row :
         {Row{true, true, 50}, Row{false, true, 20}, Row{true, false, 50}, Row{false, false, 20}}) {
        SCOPED_TRACE(std::to_string(row.big) + std::to_string(row.guideLines));
        SceneState st = makeScene({{-0.5, 10, 0.7}});
        st.StarExpressBigthBool = row.big;
        st.StarGuideBool = row.guideLines;
        RecordingSurface surface;
        plotsDraw(st, surface);
        ASSERT_EQ(surface.count(Kind::Circle), 2u);
        for (const Call& c : surface.calls) {
            if (c.kind == Kind::Circle) {
                EXPECT_EQ(c.radius, row.radius);
            }
        }
        EXPECT_EQ(surface.count(Kind::Line), row.guideLines ? 4u : 0u);
    }
}

TEST(Projection, StarOnAnEdgeIsNotDrawn) {
    // Behind the camera the view coordinate is 100000 * component; at zoom 1e-5 that is
    // exactly +-1, the edge of the surface.
    struct Row {
        const char* what;
        double x, z;
        double sx, sy;
    };
    const std::vector<Row> rows = {
        {"left", -1, 0, 0, kS / 2},
        {"right", 1, 0, kS, kS / 2},
        {"top", 0, 1, kS / 2, 0},
        {"bottom", 0, -1, kS / 2, kS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneState st = makeScene({{row.x, -2000, row.z}});
        st.ZoomRate = 1e-5;
        RecordingSurface surface;
        plotsDraw(st, surface);
        ASSERT_EQ(st.PsetX[0], row.sx);
        ASSERT_EQ(st.PsetY[0], row.sy);
        EXPECT_EQ(surface.count(Kind::Circle), 1u);  // the Earth's only
        EXPECT_EQ(surface.count(Kind::Line), 2u);
    }
}

TEST(Projection, CrossWindowIsStrictAndReachesOneAndAHalfOuterSizes) {
    // A point (+-1, -2000, 0) or (0, -2000, +-1) behind the camera lands 100000 view units off
    // the centre: at S = 2 twips on -99999 or 100001, at S = 3 on -149998.5 or 150001.5.
    struct Row {
        const char* what;
        double x, z, S, outer;
        bool onBoundary, drawn;
    };
    const std::vector<Row> rows = {
        {"left, exactly at -1.5 Wo", -1, 0, 2, 66666, true, false},
        {"left, just inside", -1, 0, 2, 66667, false, true},
        {"top, exactly at -1.5 Ho", 0, 1, 2, 66666, true, false},
        {"top, just inside", 0, 1, 2, 66667, false, true},
        {"right, exactly at 1.5 Wo", 1, 0, 3, 100001, true, false},
        {"right, just inside", 1, 0, 3, 100002, false, true},
        {"bottom, exactly at 1.5 Ho", 0, -1, 3, 100001, true, false},
        {"bottom, just inside", 0, -1, 3, 100002, false, true},
        {"right, outside", 1, 0, 2, 66666, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneState st = makeScene({{row.x, -2000, row.z, "equ"}});
        RecordingSurface surface(row.S, row.outer, row.outer);
        plotsDraw(st, surface);
        const bool onBoundary =
            std::abs(st.PsetX[0]) == 1.5 * row.outer || std::abs(st.PsetY[0]) == 1.5 * row.outer;
        ASSERT_EQ(onBoundary, row.onBoundary);
        // The Earth draws a circle and two lines; a drawn cross adds two lines.
        EXPECT_EQ(surface.count(Kind::Line), row.drawn ? 4u : 2u);
    }
}

TEST(Projection, DirectionGuideFarLeftStillDrawsItsLineToTheEarth) {
    // One and a quarter outer widths left of the surface: inside the cross window.
    SceneState st = makeScene({{-1, -2000, 0, "guide"}});
    RecordingSurface surface(2, 80000, 80000);
    plotsDraw(st, surface);
    ASSERT_LT(st.PsetX[0], 0);
    const std::vector<Call> drawn = surface.sinceClear();
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn.back(),
              (Call{Kind::Line, st.PsetX[0], st.PsetY[0], 1, 1, 0, packRgb(255, 255, 255)}));
}

TEST(Projection, PassRunsFromTheEarthDownAndUsesItsPointOfThisPass) {
    // The Earth has been slid away from the origin: the other entries' lines must start at
    // its point of this pass, and entry 0 is drawn last.
    SceneState st = makeScene({{0.2, 0, 0.1}, {-0.3, 0, 0.2, "guide", packRgb(1, 2, 3)}});
    const double shift = 0.4;
    for (std::int32_t i = 0; i <= 2; ++i) {
        st.XtoOperate[i] += shift;
        st.XopeBase[i] += shift;
    }
    RecordingSurface surface;
    plotsDraw(st, surface);
    const double ex = Make2DX(st, kS, shift, 0, 0), ey = kS / 2;
    EXPECT_EQ(st.PsetX[2], ex);
    const std::vector<Call>& c = surface.calls;
    ASSERT_EQ(c.size(), 1u + 3u + 3u + 3u);
    EXPECT_EQ(c[1].kind, Kind::Circle);  // Earth
    EXPECT_EQ(c[1].x1, ex);
    // Entry 1, a direction guide: its third line goes to the Earth.
    EXPECT_EQ(c[6], (Call{Kind::Line, st.PsetX[1], st.PsetY[1], ex, ey, 0, packRgb(1, 2, 3)}));
    // Entry 0, a star, last: circle, Earth to base, star to base.
    EXPECT_EQ(c[7].kind, Kind::Circle);
    EXPECT_EQ(c[7].x1, st.PsetX[0]);
    EXPECT_EQ(c[8].x1, ex);
    EXPECT_EQ(c[8].y1, ey);
}

TEST(Projection, PassEqualsDrawingEachEntryInTurn) {
    // Over 600 entries of every kind (so that the pass takes several batches), the pass gives
    // the calls and points of clearing and then drawing entries N down to 0 one by one.
    std::vector<TestEntry> entries;
    const char* comments[] = {" ", "guide", "equ", "glx", "stella", "guide equ", "B-V 0.5"};
    for (int i = 0; i < 600; ++i) {
        const double a = i * 0.37, d = 0.2 + (i % 13) * 0.9;
        entries.push_back({d * std::cos(a), (i % 7 == 3) ? -1500.0 : d * std::sin(3 * a),
                           d * std::sin(a), comments[i % 7], packRgb(i % 256, 7, 99)});
    }
    SceneState pass = makeScene(entries);
    SceneState oneByOne = makeScene(entries);
    for (SceneState* st : {&pass, &oneByOne}) {
        st->StellaExpressBool = true;
        st->ZoomRate = 0.3;
        for (std::size_t i = 0; i < entries.size() + 1; ++i) st->XtoOperate[i] += 0.3;  // Earth too
    }
    RecordingSurface a, b;
    plotsDraw(pass, a);
    b.clear();
    for (std::int32_t i = oneByOne.ActivateLines_SumNumber; i >= 0; --i) DrawPoinT(oneByOne, b, i);
    ASSERT_GT(a.count(Kind::Line), 600u);
    EXPECT_EQ(a.calls, b.calls);
    for (std::size_t i = 0; i <= entries.size(); ++i) {
        EXPECT_EQ(pass.PsetX[i], oneByOne.PsetX[i]) << i;
        EXPECT_EQ(pass.PsetY[i], oneByOne.PsetY[i]) << i;
    }
}

TEST(Projection, PassPointsAreTheProjectionOfEachPointBitForBit) {
    // The pass projects its entries two at a time; every kind of point, in either place of a
    // pair and at the end of a block, gets exactly what Make2DX and Make2DY give it alone.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::array<double, 3>> kinds = {
        {0.8, 100, -0.5},     {0, 5, 0},         {0, -2000, 0},       {-0.0, 0, 0.0},
        {1e-200, 3, -1e-200}, {1e200, 1, 1e200}, {3, -1000, 4},       {3, -999.999, 4},
        {2, -1500, 1},        {nan, 1, 1},       {1, nan, 1},         {1, 1, nan},
        {inf, 1, 0},          {0, inf, 1},       {-inf, -inf, inf},   {1e-320, 0, 0},
        {5e-324, 2, 5e-324},  {-7, 1e300, 2},    {0.5, -1e300, 0.25}, {1e154, 0, 1e154},
    };
    std::vector<TestEntry> entries;
    // Each kind after every other kind, so that it takes both places of a pair; 400 entries and
    // more make blocks of the pass end on odd and even counts.
    for (std::size_t a = 0; a < kinds.size(); ++a) {
        for (std::size_t b = 0; b < kinds.size(); ++b) {
            for (const std::size_t k : {a, b}) {
                entries.push_back({kinds[k][0], kinds[k][1], kinds[k][2], " "});
            }
        }
    }
    entries.pop_back();  // an odd count
    for (const int threads : {1, 3}) {
        setCoreThreadCount(threads);
        SceneState st = makeScene(entries);
        st.ZoomRate = 1.7;
        for (const bool raster : {false, true}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + (raster ? ", raster" : ""));
            RecordingSurface recorded;
            RasterSurface pixels;
            pixels.resize(533, 533);
            DrawingSurface& surface = raster ? static_cast<DrawingSurface&>(pixels)
                                             : static_cast<DrawingSurface&>(recorded);
            plotsDraw(st, surface);
            const double S = surface.innerWidth();
            std::size_t differing = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const TestEntry& e = entries[i];
                const double x = Make2DX(st, S, e.x, e.y, e.z), y = Make2DY(st, S, e.x, e.y, e.z);
                if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(st.PsetX[i]) ||
                    std::bit_cast<std::uint64_t>(y) != std::bit_cast<std::uint64_t>(st.PsetY[i])) {
                    if (++differing <= 5) {
                        ADD_FAILURE() << "entry " << i << " (" << e.x << ", " << e.y << ", " << e.z
                                      << "): pass " << st.PsetX[i] << ", " << st.PsetY[i]
                                      << ", alone " << x << ", " << y;
                    }
                }
            }
            EXPECT_EQ(differing, 0u);
        }
    }
    setCoreThreadCount(configuredThreadCount());
}

TEST(Projection, PassesFollowChangedCommentsAndKeywords) {
    // The passes remember which keywords each comment holds; whatever changes the comments or
    // the keywords between two passes must show in the second, on one thread and on several,
    // as drawing each entry in turn shows it.
    std::vector<TestEntry> entries;
    const char* comments[] = {" ", "guide", "equ", "glx", "B-V 0.5"};
    for (int i = 0; i < 300; ++i) {
        const double a = i * 0.41, d = 0.3 + (i % 11) * 0.8;
        entries.push_back({d * std::cos(a), d * std::sin(2 * a), d * std::sin(a), comments[i % 5],
                           packRgb(i % 256, 40, 200)});
    }
    const auto arena = std::make_shared<TextArena>();
    const TextHandle stored = arena->writer().store("glx");
    struct Change {
        const char* name;
        void (*apply)(SceneState&, TextHandle);
    };
    const Change changes[] = {
        {"one comment set", [](SceneState& s, TextHandle) { s.Comment.set(4, "guide"); }},
        {"comments filled", [](SceneState& s, TextHandle) { s.Comment.fill(0, 200, "equ"); }},
        {"a comment stored by a load",
         [](SceneState& s, TextHandle at) { s.Comment.setStored(4, at); }},
        {"the table replaced",
         [](SceneState& s, TextHandle) {
             TextTable replaced;
             replaced.assign(s.Comment.size(), "glx");
             s.Comment = std::move(replaced);
         }},
        {"a keyword changed", [](SceneState& s, TextHandle) { s.CommentGuideSTR = "B-V"; }},
        {"a keyword emptied", [](SceneState& s, TextHandle) { s.CommentEquSTR.clear(); }},
    };
    for (const int threads : {1, 3}) {
        setCoreThreadCount(threads);
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + ", threads " + std::to_string(threads));
            SceneState st = makeScene(entries);
            st.Comment.keep(arena);
            RecordingSurface recorded;
            RasterSurface raster;
            raster.resize(120, 120);
            plotsDraw(st, recorded);
            plotsDraw(st, raster);
            change.apply(st, stored);
            recorded.calls.clear();
            plotsDraw(st, raster);
            plotsDraw(st, recorded);

            RecordingSurface inTurn;
            RasterSurface rasterInTurn;
            rasterInTurn.resize(120, 120);
            inTurn.clear();
            rasterInTurn.clear();
            // Each surface in turn: the Earth's point stored is that of the surface drawn on.
            for (std::int32_t i = st.ActivateLines_SumNumber; i >= 0; --i) {
                DrawPoinT(st, rasterInTurn, i);
            }
            for (std::int32_t i = st.ActivateLines_SumNumber; i >= 0; --i) {
                DrawPoinT(st, inTurn, i);
            }
            EXPECT_EQ(recorded.calls, inTurn.calls);
            const std::size_t pixels = 120 * 120;
            EXPECT_TRUE(
                std::equal(raster.pixels(), raster.pixels() + pixels, rasterInTurn.pixels()));
        }
    }
    setCoreThreadCount(configuredThreadCount());
}

TEST(Projection, EmptyAndEarthOnlyScenes) {
    {
        SCOPED_TRACE("before any load");
        SceneState st;  // N = 0, every table empty
        RecordingSurface surface;
        plotsDraw(st, surface);
        EXPECT_EQ(surface.calls, (std::vector<Call>{{Kind::Clear}}));
        DrawPoinT(st, surface, 0);
        EXPECT_EQ(surface.calls.size(), 1u);
    }
    {
        SCOPED_TRACE("N = 0: the Earth entry alone");
        SceneState st = makeScene({});
        RecordingSurface surface;
        plotsDraw(st, surface);
        EXPECT_EQ(surface.count(Kind::Circle), 1u);
        EXPECT_EQ(st.PsetX[0], kS / 2);
        EXPECT_EQ(st.PsetY[0], kS / 2);
    }
}

}  // namespace
