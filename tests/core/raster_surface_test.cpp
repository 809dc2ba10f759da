#include "scene/raster_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scene/projection.h"
#include "support/scene_builder.h"

namespace {

using Pixel = std::pair<int, int>;  // x, y

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every pixel that is not the background, as (x, y).
std::set<Pixel> litPixels(const RasterSurface& s) {
    std::set<Pixel> lit;
    for (int y = 0; y < s.pixelHeight(); ++y) {
        for (int x = 0; x < s.pixelWidth(); ++x) {
            if (s.pixelAt(x, y) != RasterSurface::kBackground) lit.insert({x, y});
        }
    }
    return lit;
}

std::set<Pixel> litWith(const RasterSurface& s, std::uint32_t argb) {
    std::set<Pixel> lit;
    for (const Pixel& p : litPixels(s)) {
        if (s.pixelAt(p.first, p.second) == argb) lit.insert(p);
    }
    return lit;
}

// Twips of the centre of pixel (x, y) on a surface of device pixel ratio 1.
constexpr double twips(double pixel) { return (pixel + 0.5) * 15; }

TEST(RasterSurface, SizesInTwipsAndPackedColours) {
    RasterSurface s;
    s.resize(533, 533, 1.0, 2);
    EXPECT_EQ(s.pixelWidth(), 533);
    EXPECT_EQ(s.innerWidth(), 7995);
    EXPECT_EQ(s.outerWidth(), 8055);
    EXPECT_EQ(s.outerHeight(), 8055);
    s.resize(100, 80, 2.0, 1);
    EXPECT_EQ(s.pixelWidth(), 200);
    EXPECT_EQ(s.pixelHeight(), 160);
    EXPECT_EQ(s.innerWidth(), 1500);  // logical pixels, not device pixels
    EXPECT_EQ(s.outerHeight(), 1230);
    EXPECT_EQ(litPixels(s).size(), 0u);
    EXPECT_EQ(toArgb(packRgb(255, 128, 0)), 0xffff8000u);
    EXPECT_EQ(toArgb(packRgb(1, 2, 3)), 0xff010203u);
}

TEST(RasterSurface, CircleAtTheCentre) {
    struct Row {
        double ratio, radiusTwips;
        int radiusPixels;
    };
    // 50 twips are 3.33 pixels at ratio 1 and 6.67 at ratio 2; 20 twips are 1.33 pixels.
    for (const Row row : {Row{1, 50, 3}, Row{2, 50, 7}, Row{1, 20, 1}, Row{1, 5, 0}}) {
        SCOPED_TRACE(std::to_string(row.ratio) + " " + std::to_string(row.radiusTwips));
        RasterSurface s;
        s.resize(533, 533, row.ratio);
        const double c = 533 * 15 / 2.0;  // 3997.5 twips
        s.circle(c, c, row.radiusTwips, packRgb(255, 255, 0));
        const std::set<Pixel> lit = litWith(s, 0xffffff00u);
        EXPECT_EQ(lit.size(), litPixels(s).size());
        EXPECT_EQ(s.pixelsWritten(), lit.size());  // every pixel written once
        const int cx = int(std::floor(c / 15 * row.ratio));
        const int r = row.radiusPixels;
        for (const Pixel& p :
             {Pixel{cx + r, cx}, Pixel{cx - r, cx}, Pixel{cx, cx + r}, Pixel{cx, cx - r}}) {
            EXPECT_TRUE(lit.count(p)) << p.first << "," << p.second;
        }
        if (r > 0) {
            EXPECT_FALSE(lit.count({cx, cx}));
        }
        // Every lit pixel lies within half a pixel of the circle.
        for (const Pixel& p : lit) {
            const double d = std::hypot(p.first - cx, p.second - cx);
            EXPECT_LT(std::abs(d - r), 0.75) << p.first << "," << p.second;
        }
        // Symmetric about both axes and the diagonal.
        for (const Pixel& p : lit) {
            EXPECT_TRUE(lit.count({2 * cx - p.first, p.second}));
            EXPECT_TRUE(lit.count({p.first, 2 * cx - p.second}));
            EXPECT_TRUE(lit.count({cx + (p.second - cx), cx + (p.first - cx)}));
        }
        if (r == 3) {
            EXPECT_EQ(lit.size(), 16u);
        }
    }
}

TEST(RasterSurface, CrossOfACrossEntry) {
    RasterSurface s;
    s.resize(100, 100);
    // Cross at the centre of pixel (50, 40): arms of 100 twips are 6.67 pixels.
    const double x = twips(50), y = twips(40);
    s.line(x - 100, y, x + 100, y, packRgb(255, 128, 0));
    s.line(x, y - 100, x, y + 100, packRgb(255, 128, 0));
    // (757.5 -+ 100) / 15 = 43.8 and 57.2: columns 43 to 57; (607.5 -+ 100) / 15: rows 33 to 47.
    std::set<Pixel> want;
    for (int k = 43; k <= 57; ++k) want.insert({k, 40});
    for (int k = 33; k <= 47; ++k) want.insert({50, k});
    EXPECT_EQ(litWith(s, 0xffff8000u), want);
    EXPECT_EQ(litPixels(s).size(), want.size());
}

TEST(RasterSurface, LinesReachingFarOutsideDrawTheirVisiblePart) {
    struct Row {
        const char* what;
        double x1, y1, x2, y2;  // pixels
        std::vector<Pixel> mustBeLit;
        std::size_t count;
    };
    const double far = 1e12;
    const std::vector<Row> rows = {
        {"from inside to 1e12 pixels right", 20.5, 30.5, far, 30.5, {{20, 30}, {99, 30}}, 80},
        {"from 1e12 pixels left to inside", -far, 10.5, 60.5, 10.5, {{0, 10}, {60, 10}}, 61},
        {"through the whole buffer, both ends far",
         -far,
         55.5,
         far,
         55.5,
         {{0, 55}, {99, 55}},
         100},
        {"steep, to 1e12 pixels below", 40.5, 50.5, 40.5 + 1, far, {{40, 50}, {40, 99}}, 50},
        // Slope 1/2 from the centre of pixel (10, 10): the right edge is reached at y = 55.
        {"diagonal to 1e12 pixels away",
         10.5,
         10.5,
         10.5 + far,
         10.5 + far / 2,
         {{10, 10}, {99, 55}},
         90},
        {"both ends far beyond one corner", -far, -far, -far / 2, -2 * far, {}, 0},
        {"1e300 pixels away", 50.5, 50.5, 1e300, 50.5, {{50, 50}, {99, 50}}, 50},
        {"both ends near the largest doubles",
         -1.1e307,
         70.5,
         1.1e307,
         70.5,
         {{0, 70}, {99, 70}},
         100},
        {"both ends far, crossing diagonally",
         -1e15 + 0.5,
         -1e15 + 0.5,
         1e15 + 0.5,
         1e15 + 0.5,
         {{0, 0}, {50, 50}, {99, 99}},
         100},
        {"both ends far, passing beside a corner", -1e9, 2e9 + 50, 2e9 + 50, -1e9, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RasterSurface s;
        s.resize(100, 100);
        s.line(row.x1 * 15, row.y1 * 15, row.x2 * 15, row.y2 * 15, packRgb(255, 255, 255));
        const std::set<Pixel> lit = litPixels(s);
        for (const Pixel& p : row.mustBeLit) {
            EXPECT_TRUE(lit.count(p)) << p.first << "," << p.second;
        }
        EXPECT_EQ(lit.size(), row.count);
        EXPECT_EQ(s.pixelsWritten(), row.count);
    }
}

TEST(RasterSurface, EndsWhoseDifferenceOverflowsAtHighPixelRatio) {
    // At ratio 8 the ends lie 9e307 pixels away on either side: their difference is no double.
    RasterSurface s;
    s.resize(100, 100, 8.0);
    s.line(-1.7e308, twips(70), 1.7e308, twips(70), packRgb(255, 255, 255));
    const int row = int(twips(70) / 15 * 8);
    EXPECT_EQ(litPixels(s).size(), 800u);
    EXPECT_EQ(s.pixelAt(0, row), 0xffffffffu);
    EXPECT_EQ(s.pixelAt(799, row), 0xffffffffu);
}

TEST(RasterSurface, LinesToVeryFarPointsFollowTheirLine) {
    // At ratio 15 a twip is one device pixel exactly, so the ends reach the clipping unchanged.
    struct Row {
        const char* what;
        double x1, y1, x2, y2;
        double y0;  // the line is y = y0 + x / 2 (pixels) across the buffer
    };
    const std::vector<Row> rows = {
        {"far end second", 10.5, 10.5, 1e300, 5e299, 5.25},
        {"far end first", 1e300, 5e299, 10.5, 10.5, 5.25},
        {"both ends far, unequally", -3e200, -1.5e200, 7e199, 3.5e199, 0},
        {"both ends far, on the same side of the buffer", -3e200, -1.5e200, -7e199, -3.5e199, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RasterSurface s;
        s.resize(100, 100, 15.0);
        s.line(row.x1, row.y1, row.x2, row.y2, packRgb(255, 255, 255));
        const std::set<Pixel> lit = litPixels(s);
        const bool visible = row.x1 > 0 || row.x2 > 0;
        EXPECT_EQ(lit.size(), visible ? 1500u - (row.y0 > 0 ? 10u : 0u) : 0u);
        for (const Pixel& p : lit) {
            EXPECT_LE(std::abs(p.second - (row.y0 + p.first / 2.0)), 1.0)
                << p.first << "," << p.second;
        }
        if (visible) {  // the line reaches the right edge
            EXPECT_TRUE(lit.count({1499, 749 + int(row.y0)}) ||
                        lit.count({1499, 750 + int(row.y0)}));
        }
    }
}

TEST(RasterSurface, SlantedLinesInEveryOctant) {
    // From the centre of pixel (50, 50) to the centres of pixels in every direction: one pixel
    // per step along the longer axis, each the nearest to the ideal line, both ends lit.
    struct Row {
        int dx, dy;
    };
    const std::vector<Row> rows = {{37, 5},  {5, 37},   {-37, 5},  {-5, 37}, {37, -5},
                                   {5, -37}, {-37, -5}, {-5, -37}, {20, 20}, {-20, 20},
                                   {45, 44}, {3, 1},    {1, 3},    {49, 48}, {-48, -49}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.dx) + "," + std::to_string(row.dy));
        RasterSurface s;
        s.resize(100, 100);
        s.line(twips(50), twips(50), twips(50 + row.dx), twips(50 + row.dy),
               packRgb(255, 255, 255));
        const std::set<Pixel> lit = litPixels(s);
        const int major = std::max(std::abs(row.dx), std::abs(row.dy));
        EXPECT_EQ(lit.size(), std::size_t(major) + 1);
        EXPECT_TRUE(lit.count({50, 50}));
        EXPECT_TRUE(lit.count({50 + row.dx, 50 + row.dy}));
        for (const Pixel& p : lit) {
            const bool xMajor = std::abs(row.dx) >= std::abs(row.dy);
            const double along = xMajor ? p.first - 50 : p.second - 50;
            const double across = xMajor ? p.second - 50 : p.first - 50;
            const double ideal =
                along * (xMajor ? double(row.dy) / row.dx : double(row.dx) / row.dy);
            EXPECT_LE(std::abs(across - ideal), 0.5 + 1e-9) << p.first << "," << p.second;
        }
    }
}

TEST(RasterSurface, NonFiniteEndsDrawNothing) {
    struct Row {
        const char* what;
        double x1, y1, x2, y2;
    };
    const std::vector<Row> rows = {
        {"infinite end", 750, 750, kInf, 750},
        {"minus infinite end", -kInf, 750, 750, 750},
        {"NaN end", 750, 750, 900, kNaN},
        {"NaN start", kNaN, kNaN, 900, 900},
        {"both infinite across", -kInf, 750, kInf, 750},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RasterSurface s;
        s.resize(100, 100);
        s.line(row.x1, row.y1, row.x2, row.y2, packRgb(255, 255, 255));
        EXPECT_EQ(litPixels(s).size(), 0u);
        EXPECT_EQ(s.pixelsWritten(), 0u);
    }
    RasterSurface s;
    s.resize(100, 100);
    s.circle(kNaN, 750, 50, packRgb(255, 255, 255));
    s.circle(750, kInf, 50, packRgb(255, 255, 255));
    s.circle(750, 750, kInf, packRgb(255, 255, 255));
    s.circle(750, 750, kNaN, packRgb(255, 255, 255));
    s.circle(750, 750, -50, packRgb(255, 255, 255));
    s.circle(750, 750, 1e30, packRgb(255, 255, 255));  // absurd radius: skipped, not looped
    EXPECT_EQ(litPixels(s).size(), 0u);
}

TEST(RasterSurface, CirclesAtTheBorderAreClippedPerPixel) {
    RasterSurface s;
    s.resize(100, 100);
    s.circle(twips(0), twips(0), 50, packRgb(255, 255, 255));  // radius 3 at the corner
    const std::set<Pixel> lit = litPixels(s);
    // The quarter inside: (3,0), (3,1), (2,2), (1,3), (0,3).
    EXPECT_EQ(lit, (std::set<Pixel>{{3, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 3}}));
    EXPECT_EQ(s.pixelsWritten(), 5u);
    s.clear();
    EXPECT_EQ(s.pixelsWritten(), 0u);
    s.circle(-1e12, 750, 50, packRgb(255, 255, 255));                     // box far off the buffer
    s.circle(twips(50), twips(50), 1500 * 15.0, packRgb(255, 255, 255));  // encloses the buffer
    EXPECT_EQ(litPixels(s).size(), 0u);
}

// The edge tables below draw on 20 x 10 device pixels, wider than high, so that the width and
// the height cannot stand in for each other. A write one pixel past the right edge lands on the
// first pixel of the next row, seen here as a stray pixel; one past the bottom edge lands behind
// the buffer, counted by pixelsWritten and caught by AddressSanitizer (make test-sanitize). Each
// case draws on a surface of its own, so that its buffer ends where its last row ends: a buffer
// left larger by an earlier size would hide such a write from the sanitizer.
constexpr int kEdgeWidth = 20, kEdgeHeight = 10;

// Pixels written as "x,y x,y ...".
std::set<Pixel> pixelList(const char* text) {
    std::set<Pixel> pixels;
    std::istringstream in(text);
    int x = 0, y = 0;
    char comma = 0;
    while (in >> x >> comma >> y) pixels.insert({x, y});
    return pixels;
}

void expectExactlyLit(const RasterSurface& s, const char* want) {
    const std::set<Pixel> pixels = pixelList(want);
    EXPECT_EQ(litPixels(s), pixels);
    EXPECT_EQ(s.pixelsWritten(), pixels.size());  // nothing written outside the pixels
}

TEST(RasterSurface, CirclesCutByTheRightAndBottomEdges) {
    struct Row {
        const char* what;
        double ratio;
        int cx, cy;          // the device pixel whose centre is the circle's centre
        double radiusTwips;  // 50 twips: radius 3 at ratio 1, as 25 twips at ratio 2; 5: radius 0
        const char* lit;
    };
    // The outline of radius 3 about (0, 0): (+-3, 0), (0, +-3), (+-3, +-1), (+-1, +-3), (+-2, +-2).
    const Row rows[] = {
        {"centre on the last column", 1, 19, 5, 50, "16,4 16,5 16,6 17,3 17,7 18,2 18,8 19,2 19,8"},
        {"outline one pixel past the right edge", 1, 17, 5, 50,
         "14,4 14,5 14,6 15,3 15,7 16,2 16,8 17,2 17,8 18,2 18,8 19,3 19,7"},
        {"centre on the last row", 1, 10, 9, 50, "7,8 7,9 8,7 9,6 10,6 11,6 12,7 13,8 13,9"},
        {"outline one pixel past the bottom edge", 1, 10, 7, 50,
         "7,6 7,7 7,8 8,5 8,9 9,4 10,4 11,4 12,5 12,9 13,6 13,7 13,8"},
        {"centre on the bottom-right pixel", 1, 19, 9, 50, "16,8 16,9 17,7 18,6 19,6"},
        {"outline one pixel past both edges", 1, 17, 7, 50,
         "14,6 14,7 14,8 15,5 15,9 16,4 17,4 18,4 19,5 19,9"},
        {"centre on the last column at device pixel ratio 2", 2, 19, 5, 25,
         "16,4 16,5 16,6 17,3 17,7 18,2 18,8 19,2 19,8"},
        {"a dot on the bottom-right pixel", 1, 19, 9, 5, "19,9"},
        {"a dot right of the last column", 1, 20, 4, 5, ""},
        {"a dot right of the bottom-right pixel", 1, 20, 9, 5, ""},
        {"a dot below the bottom-right pixel", 1, 19, 10, 5, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RasterSurface s;
        s.resize(int(kEdgeWidth / row.ratio), int(kEdgeHeight / row.ratio), row.ratio);
        ASSERT_EQ(s.pixelWidth(), kEdgeWidth);
        ASSERT_EQ(s.pixelHeight(), kEdgeHeight);
        const double twipsPerDevicePixel = 15 / row.ratio;
        s.circle((row.cx + 0.5) * twipsPerDevicePixel, (row.cy + 0.5) * twipsPerDevicePixel,
                 row.radiusTwips, packRgb(255, 255, 255));
        expectExactlyLit(s, row.lit);
    }
}

TEST(RasterSurface, LinesCutByTheRightAndBottomEdges) {
    struct Row {
        const char* what;
        double x1, y1, x2, y2;  // pixels
        const char* lit;
    };
    const Row rows[] = {
        {"a row out through the right edge", 14.5, 4.5, 40.5, 4.5, "14,4 15,4 16,4 17,4 18,4 19,4"},
        {"a column out through the bottom edge", 3.5, 6.5, 3.5, 30.5, "3,6 3,7 3,8 3,9"},
        {"a diagonal out through the bottom-right corner", 14.5, 4.5, 34.5, 24.5,
         "14,4 15,5 16,6 17,7 18,8 19,9"},
        {"a diagonal ending on the bottom-right corner", 10.5, 0.5, 20, 10,
         "10,0 11,1 12,2 13,3 14,4 15,5 16,6 17,7 18,8 19,9"},
        {"the last row, from far left to far right", -5, 9.5, 25, 9.5,
         "0,9 1,9 2,9 3,9 4,9 5,9 6,9 7,9 8,9 9,9 10,9 11,9 12,9 13,9 14,9 15,9 16,9 17,9 18,9 "
         "19,9"},
        {"the last column, from above to below", 19.5, -5, 19.5, 15,
         "19,0 19,1 19,2 19,3 19,4 19,5 19,6 19,7 19,8 19,9"},
        {"on the right edge, outside the pixels", 20, 2, 20, 8, ""},
        {"on the bottom edge, outside the pixels", 2, 10, 18, 10, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RasterSurface s;
        s.resize(kEdgeWidth, kEdgeHeight);
        s.line(row.x1 * 15, row.y1 * 15, row.x2 * 15, row.y2 * 15, packRgb(255, 255, 255));
        expectExactlyLit(s, row.lit);
    }
}

// The top and left edges belong to the pixels (they cover [0, w) x [0, h)): a row on y = 0 or a
// column on x = 0 that leaves the surface still draws its part on the first row or column.
TEST(RasterSurface, LinesAlongTheTopRowAndLeftColumnLeavingTheSurface) {
    struct Row {
        const char* what;
        double x1, y1, x2, y2;  // pixels
        const char* lit;
    };
    const Row rows[] = {
        {"the top edge, out through the right edge", 15, 0, 40, 0, "15,0 16,0 17,0 18,0 19,0"},
        {"the top edge, out through the left edge", 4, 0, -30, 0, "0,0 1,0 2,0 3,0 4,0"},
        {"the top edge, from far left to far right", -1e9, 0, 1e9, 0,
         "0,0 1,0 2,0 3,0 4,0 5,0 6,0 7,0 8,0 9,0 10,0 11,0 12,0 13,0 14,0 15,0 16,0 17,0 18,0 "
         "19,0"},
        {"the top row's centres, out through the left edge", 3.5, 0.5, -3, 0.5, "0,0 1,0 2,0 3,0"},
        {"the left edge, out through the bottom edge", 0, 6, 0, 30, "0,6 0,7 0,8 0,9"},
        {"the left edge, out through the top edge", 0, 3, 0, -30, "0,0 0,1 0,2 0,3"},
        {"the left edge, from far above to far below", 0, -1e9, 0, 1e9,
         "0,0 0,1 0,2 0,3 0,4 0,5 0,6 0,7 0,8 0,9"},
        {"the left column's centres, out through the top edge", 0.5, 2.5, 0.5, -8, "0,0 0,1 0,2"},
        {"a diagonal out through the top-left corner", 3.5, 3.5, -6.5, -6.5, "0,0 1,1 2,2 3,3"},
        {"just above the top edge", 2, -1e-9, 18, -1e-9, ""},
        {"just left of the left edge", -1e-9, 2, -1e-9, 8, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RasterSurface s;
        s.resize(kEdgeWidth, kEdgeHeight);
        s.line(row.x1 * 15, row.y1 * 15, row.x2 * 15, row.y2 * 15, packRgb(255, 255, 255));
        expectExactlyLit(s, row.lit);
    }
}

TEST(RasterSurface, StarExactlyOnAnEdgeIsNotDrawn) {
    // At zoom 1e-5 a point behind the camera at (+-1, z = 0) or (0, +-1) lands exactly on an
    // edge; its circle would show partly if it were drawn.
    struct Row {
        const char* what;
        double x, z;
    };
    for (const Row row : {Row{"left", -1, 0}, Row{"right", 1, 0}, Row{"top", 0, 1},
                          Row{"bottom", 0, -1}, Row{"inside", 0.5, 0.5}}) {
        SCOPED_TRACE(row.what);
        SceneState st = makeScene({{row.x, -2000, row.z, " ", packRgb(255, 0, 0)}});
        st.ZoomRate = 1e-5;
        st.StarGuideBool = false;
        RasterSurface s;
        s.resize(533, 533, 1.0, 2);
        plotsDraw(st, s);
        const std::size_t red = litWith(s, 0xffff0000u).size();
        if (std::string(row.what) == "inside") {
            EXPECT_EQ(red, 16u);
        } else {
            const double e = std::abs(row.x) > 0 ? st.PsetX[0] : st.PsetY[0];
            ASSERT_TRUE(e == 0 || e == s.innerWidth());
            EXPECT_EQ(red, 0u);
        }
        EXPECT_EQ(litWith(s, toArgb(packRgb(80, 80, 80))).size(), 16u);  // the Earth
    }
}

TEST(RasterSurface, ScenePassOnTheBuffer) {
    // A star with its guide lines and an equator cross, drawn on the pixels.
    SceneState st = makeScene(
        {{1.0, 0, 1.0, " ", packRgb(255, 255, 255)}, {-1.5, 0, 0, "equ", packRgb(255, 128, 0)}});
    RasterSurface s;
    s.resize(533, 533);
    plotsDraw(st, s);
    const int sx = int(st.PsetX[0] / 15), sy = int(st.PsetY[0] / 15);
    const int bx = int(Make2DX(st, 7995, 1.0, 0, 0) / 15);
    EXPECT_EQ(s.pixelAt(sx + 3, sy), 0xffffffffu);  // star circle
    EXPECT_EQ(s.pixelAt(sx, sy + 1), 0xff808080u);  // star to its base point
    EXPECT_EQ(s.pixelAt(bx, 266), 0xff808080u);     // base point on the Earth's line
    EXPECT_EQ(s.pixelAt((266 + bx) / 2, 266), 0xff808080u);
    const int cx = int(st.PsetX[1] / 15), cy = int(st.PsetY[1] / 15);
    EXPECT_EQ(cy, 266);
    EXPECT_EQ(s.pixelAt(cx, cy - 5), 0xffff8000u);  // cross arm
    EXPECT_EQ(s.pixelAt(cx + 5, cy), 0xffff8000u);
    EXPECT_GT(s.pixelsWritten(), 0u);
}

// What a pass draws, in drawing order: lines from (a, b) to (c, d) and circles about (a, b) of
// radius c, in twips.
struct Drawn {
    bool circle;
    double a, b, c, d;
    PackedColor color;
};

// Draws each of `drawn` on the surface in turn and returns the pixel primitives they make.
std::vector<PixelPrimitive> drawInTurn(RasterSurface& inTurn, const std::vector<Drawn>& drawn) {
    std::vector<PixelPrimitive> primitives;
    for (const Drawn& d : drawn) {
        PixelPrimitive p;
        if (d.circle ? inTurn.placeCircle(d.a, d.b, d.c, d.color, p)
                     : inTurn.clipLine(d.a, d.b, d.c, d.d, d.color, p)) {
            primitives.push_back(p);
        }
        if (d.circle) {
            inTurn.circle(d.a, d.b, d.c, d.color);
        } else {
            inTurn.line(d.a, d.b, d.c, d.d, d.color);
        }
    }
    return primitives;
}

// Rows, columns, slanted lines, circles masked and not, some cut by the edges, overlapping on a
// surface two words of marks wide and of a height that is no multiple of a tile.
std::vector<Drawn> mixedPrimitives() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-20 * 15.0, 120 * 15.0);
    std::vector<Drawn> drawn;
    for (int i = 0; i < 300; ++i) {
        const PackedColor color = packRgb(int(random() % 256), i % 256, 7);
        const double ax = place(random), ay = place(random);
        switch (i % 5) {
            case 0:
                drawn.push_back({false, ax, ay, place(random), ay, color});
                break;  // a row
            case 1:
                drawn.push_back({false, ax, ay, ax, place(random), color});
                break;  // a column
            case 2:
                drawn.push_back({false, ax, ay, place(random), place(random), color});
                break;
            default:  // radii below and above a word of marks
                drawn.push_back(
                    {true, ax, ay, 15.0 * double(random() % (i % 5 == 3 ? 8 : 45)), 0, color});
        }
    }
    return drawn;
}

// A dense pass before a roll, crowded into eleven pixel columns: each star a circle on a
// column that ends on the Earth's row or a pixel or two short of it or beyond it, and a row
// from the Earth; so the columns meet, touch and miss each other's runs of painted pixels, and
// circles lie inside them, or just outside by a pixel, some at the bottom edge.
std::vector<Drawn> crowdedStarPrimitives() {
    std::mt19937 random(11);
    const double earthX = twips(20), earthY = twips(35);
    // Away from the crowd, drawn first: a column and a row that a later one meets and two that
    // miss it by a pixel, so that the last ones drawn, taken first by a layer, make runs
    // that must not join across the pixel between them.
    std::vector<Drawn> drawn = {
        {false, twips(5), twips(21), twips(5), twips(28), packRgb(1, 2, 3)},
        {false, twips(5), twips(20), twips(5), twips(24), packRgb(4, 5, 6)},
        {false, twips(5), twips(26), twips(5), twips(29), packRgb(7, 8, 9)},
        {false, twips(71), twips(60), twips(78), twips(60), packRgb(1, 2, 3)},
        {false, twips(70), twips(60), twips(74), twips(60), packRgb(4, 5, 6)},
        {false, twips(76), twips(60), twips(79), twips(60), packRgb(7, 8, 9)}};
    for (int i = 0; i < 200; ++i) {
        // Lines in grey, the layers' common colour, or in colours of their own, so that a pixel
        // left out or painted by the wrong line shows.
        const PackedColor color = packRgb(int(random() % 4) * 60, 200, i % 256);
        const PackedColor lines = i % 2 ? packRgb(128, 128, 128) : packRgb(i % 256, 60, 90);
        const double x = twips(45 + int(random() % 11));
        const double y = twips(int(random() % 76) - 3);
        const double end = earthY + 15.0 * (int(random() % 7) - 3) * (random() % 3 == 0);
        drawn.push_back({false, earthX, earthY, x, earthY, lines});
        drawn.push_back({false, x, y, x, end, lines});
        drawn.push_back({true, x, y, 15.0 * double(1 + random() % 4), 0, color});
    }
    return drawn;
}

// A dense pass after a roll: thousands of slanted lines fanning out from the Earth to the base
// points, slanted lines from the stars to them and the stars' circles, so that the layers paint
// whole blocks of 32 x 32 pixels and later lines and circles lie in them, or just beside them.
// The lines and circles take colours of their own, so that a pixel skipped that was not
// painted, or painted by the wrong primitive, shows. A few drawn last (taken first by a layer)
// leave single pixels of a block unpainted, at its last row and column.
std::vector<Drawn> rolledFanPrimitives() {
    std::mt19937 random(13);
    const double earthX = twips(37), earthY = twips(29);
    std::uniform_real_distribution<double> across(twips(0), twips(99) + 14.0);
    std::uniform_real_distribution<double> down(twips(0), twips(69) + 14.0);
    std::vector<Drawn> drawn;
    for (int i = 0; i < 2400; ++i) {
        const PackedColor lines = i % 3 ? packRgb(128, 128, 128) : packRgb(i % 256, 60, 90);
        const double baseX = across(random), baseY = down(random);
        const double starX = baseX + 15.0 * double(int(random() % 31) - 15);
        const double starY = baseY - 15.0 * double(random() % 40);
        drawn.push_back({false, starX, starY, baseX, baseY, lines});
        drawn.push_back({false, earthX, earthY, baseX, baseY, lines});
        drawn.push_back(
            {true, starX, starY, 15.0 * double(1 + random() % 3), 0, packRgb(200, i % 256, 9)});
    }
    // Lines that pass one pixel beside a block's corner, rows and columns along its last row
    // and column, and circles on its edges.
    for (int k = 0; k < 6; ++k) {
        const PackedColor own = packRgb(10 + k, 250, 250);
        drawn.push_back({false, twips(31), twips(0), twips(0), twips(31 + k), own});
        drawn.push_back({false, twips(0), twips(31), twips(63), twips(31 - k), own});
        drawn.push_back({false, twips(63), twips(k), twips(63 - k), twips(69), own});
        drawn.push_back({true, twips(31 + k), twips(31), 15.0 * double(1 + k % 3), 0, own});
    }
    return drawn;
}

// Blocks of 32 x 32 pixels painted all over by the last rows drawn but for their last row, their
// last column, their corner pixel, and a block cut by the surface's corner but for its own
// corner pixel; drawn before those rows, slanted lines and circles through just these pixels.
// Blocks painted all over beside them, and a line from one into the unpainted block below, a
// line and a circle in one cut by the right edge.
std::vector<Drawn> blockEdgePrimitives() {
    std::vector<Drawn> drawn = {
        {true, twips(29), twips(29), 15.0 * 2, 0, packRgb(250, 1, 1)},
        {true, twips(98), twips(15), 15.0 * 2, 0, packRgb(250, 6, 6)},
        {false, twips(96), twips(5), twips(99), twips(9), packRgb(250, 7, 7)},
        {true, twips(80), twips(50), 15.0 * 2, 0, packRgb(250, 8, 8)},
        {false, twips(0), twips(31), twips(31), twips(28), packRgb(250, 2, 2)},
        {false, twips(63), twips(0), twips(60), twips(31), packRgb(250, 3, 3)},
        {false, twips(50), twips(50), twips(63), twips(63), packRgb(250, 4, 4)},
        {false, twips(96), twips(64), twips(99), twips(69), packRgb(250, 5, 5)},
        {false, twips(70), twips(29), twips(76), twips(32), packRgb(250, 9, 9)}};
    const PackedColor grey = packRgb(128, 128, 128);
    auto rows = [&](int y0, int y1, int x0, int x1) {
        for (int y = y0; y <= y1; ++y) {
            drawn.push_back({false, twips(x0), twips(y), twips(x1), twips(y), grey});
        }
    };
    rows(0, 30, 0, 31);    // block (0, 0) but its last row
    rows(0, 31, 32, 62);   // block (1, 0) but its last column
    rows(32, 62, 32, 63);  // block (1, 1) but its corner pixel
    rows(63, 63, 32, 62);
    rows(64, 68, 96, 99);  // block (3, 2), four columns and six rows, but its corner pixel
    rows(69, 69, 96, 98);
    rows(0, 31, 64, 99);  // blocks (2, 0) and (3, 0)
    return drawn;
}

// Blocks of 32 x 32 pixels painted all over by the last rows drawn but for single pixels on the
// edges of cells of 8 x 8 pixels (a cell's last column, last row, first column, first corner), so
// that the blocks are not solid and the cells around those pixels are; drawn before those rows,
// slanted lines, steep, flat and diagonal, and rows through just these pixels, across the solid
// cells beside them, and a circle on one. The pixels' colours show one skipped.
std::vector<Drawn> cellEdgePrimitives() {
    std::vector<Drawn> drawn = {
        {false, twips(0), twips(0), twips(14), twips(20), packRgb(250, 1, 1)},    // (7, 10)
        {false, twips(0), twips(0), twips(32), twips(14), packRgb(250, 2, 2)},    // (16, 7)
        {false, twips(0), twips(30), twips(16), twips(10), packRgb(250, 3, 3)},   // (8, 20)
        {false, twips(20), twips(20), twips(28), twips(28), packRgb(250, 4, 4)},  // (24, 24)
        {false, twips(0), twips(10), twips(40), twips(10), packRgb(250, 5, 5)},
        {false, twips(45), twips(7), twips(2), twips(7), packRgb(250, 6, 6)},
        {false, twips(60), twips(61), twips(33), twips(38),
         packRgb(250, 7, 7)},  // (39, 43), (40, 44)
        {false, twips(32), twips(53), twips(63), twips(53), packRgb(250, 8, 8)},  // (56, 53)
        {true, twips(52), twips(41), 15.0 * 3, 0, packRgb(250, 9, 9)}};           // (55, 41)
    const PackedColor grey = packRgb(128, 128, 128);
    // Rows y0 to y1 of columns x0 to x1 but the pixels of `holes`.
    auto rows = [&](int y0, int y1, int x0, int x1, std::vector<Pixel> holes) {
        for (int y = y0; y <= y1; ++y) {
            int from = x0;
            for (const Pixel& h : holes) {
                if (h.second != y) continue;
                if (h.first > from) {
                    drawn.push_back(
                        {false, twips(from), twips(y), twips(h.first - 1), twips(y), grey});
                }
                from = h.first + 1;
            }
            if (from <= x1)
                drawn.push_back({false, twips(from), twips(y), twips(x1), twips(y), grey});
        }
    };
    rows(0, 31, 0, 31, {{16, 7}, {7, 10}, {8, 20}, {24, 24}});
    rows(32, 63, 32, 63, {{55, 41}, {39, 43}, {40, 44}, {56, 53}});
    rows(0, 31, 64, 95, {{71, 15}});
    return drawn;
}

// The scenes of the layer tests, by name.
struct LayerScene {
    const char* name;
    std::vector<Drawn> (*primitives)();
};
constexpr LayerScene kLayerScenes[] = {{"mixed primitives", mixedPrimitives},
                                       {"crowded stars", crowdedStarPrimitives},
                                       {"rolled fan", rolledFanPrimitives},
                                       {"block edges", blockEdgePrimitives},
                                       {"cell edges", cellEdgePrimitives}};

// The layer scenes' surface, in pixels.
constexpr int kSceneWidth = 100, kSceneHeight = 70;

// Resizes `inTurn` to the layer scenes' surface, draws the scene on it in turn and returns the
// pixel primitives it makes, in drawing order.
std::vector<PixelPrimitive> drawSceneInTurn(const LayerScene& scene, RasterSurface& inTurn) {
    inTurn.resize(kSceneWidth, kSceneHeight);
    return drawInTurn(inTurn, scene.primitives());
}

// The pixels where two surfaces of one size differ.
int differingPixels(const RasterSurface& a, const RasterSurface& b) {
    int differing = 0;
    for (int y = 0; y < a.pixelHeight(); ++y) {
        for (int x = 0; x < a.pixelWidth(); ++x) differing += a.pixelAt(x, y) != b.pixelAt(x, y);
    }
    return differing;
}

// A pass's primitives drawn in layers of consecutive primitives, each layer last first into
// pixels of its own, and composed, leave the surface as drawing every primitive in turn does.
TEST(RasterLayer, LayersComposeToWhatDrawingInTurnLeaves) {
    constexpr int kWidth = kSceneWidth, kHeight = kSceneHeight;
    for (const LayerScene& scene : kLayerScenes) {
        SCOPED_TRACE(scene.name);
        RasterSurface inTurn;
        const std::vector<PixelPrimitive> primitives = drawSceneInTurn(scene, inTurn);
        const int n = int(primitives.size());
        ASSERT_GT(n, 100);
        const struct {
            std::vector<int> ends;  // where each layer's primitives end, the last one n
            int top, bottom;        // the rows composed
        } cases[] = {
            {{n}, 0, kHeight},
            {{n / 2, n}, 0, kHeight},
            {{1, n}, 0, kHeight},
            {{0, n - 1, n}, 0, kHeight},
            {{n / 3, n / 3, n}, 0, kHeight},
            {{n / 8, n / 4, 3 * n / 8, n / 2, 5 * n / 8, 3 * n / 4, 7 * n / 8, n}, 0, kHeight},
            {{n / 2, n}, 13, 15},
            {{n / 3, 2 * n / 3, n}, 65, 70}};
        for (const auto& c : cases) {
            std::string ends;
            for (const int e : c.ends) ends.append(" ").append(std::to_string(e));
            SCOPED_TRACE("layers ending at" + ends + ", rows " + std::to_string(c.top) + " to " +
                         std::to_string(c.bottom));
            RasterSurface composed;
            composed.resize(kWidth, kHeight);
            std::fill_n(composed.pixels(), kWidth * kHeight, 0xff123456u);
            std::vector<RasterLayer> layers(c.ends.size());
            std::vector<const RasterLayer*> latestFirst;
            std::uint64_t covered = 0;
            for (std::size_t l = 0, begin = 0; l < layers.size();
                 begin = std::size_t(c.ends[l++])) {
                layers[l].begin(composed);
                for (std::size_t i = std::size_t(c.ends[l]); i-- > begin;) {
                    layers[l].drawUnder(primitives[i]);
                }
                layers[l].finish();
                latestFirst.insert(latestFirst.begin(), &layers[l]);
                covered += layers[l].pixelsCovered();
            }
            RasterLayer::compose(composed, c.top, c.bottom, latestFirst.data(), int(layers.size()));
            int differing = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const bool inRows = y >= c.top && y < c.bottom;
                    differing +=
                        composed.pixelAt(x, y) != (inRows ? inTurn.pixelAt(x, y) : 0xff123456u);
                }
            }
            EXPECT_EQ(differing, 0);
            EXPECT_EQ(covered, inTurn.pixelsWritten());
        }
    }
}

// A pass's primitives drawn in phases, the latest first: each phase in layers of consecutive
// primitives, the layers of a later phase begun over the columns that the phases before painted,
// and each phase composed into the pixels the phases before left, leave the surface as drawing
// every primitive in turn does, whatever the phases' sizes (one primitive, none, most).
TEST(RasterLayer, PhasesOverWhatThePhasesBeforePaintedComposeToDrawingInTurn) {
    constexpr int kWidth = kSceneWidth, kHeight = kSceneHeight;
    constexpr std::size_t kRowWords = (kWidth + 63) / 64, kColumnWords = (kHeight + 63) / 64;
    for (const LayerScene& scene : kLayerScenes) {
        SCOPED_TRACE(scene.name);
        RasterSurface inTurn;
        const std::vector<PixelPrimitive> primitives = drawSceneInTurn(scene, inTurn);
        const int n = int(primitives.size());
        ASSERT_GT(n, 100);
        // Where each phase begins, the latest phase first (each ends where the one before
        // begins), and the layers of a phase: two, or one.
        const struct {
            std::vector<int> begins;
            int layers;
        } cases[] = {
            {{n - n / 32, n - n / 8, 0}, 2}, {{n - 1, 0}, 2}, {{n, n / 2, 0}, 2}, {{n / 2, 0}, 1},
            {{n - 3, n - 9, 0}, 1},          {{1, 0}, 2}};
        for (const auto& c : cases) {
            std::string begins;
            for (const int b : c.begins) begins.append(" ").append(std::to_string(b));
            SCOPED_TRACE("phases beginning at" + begins + ", " + std::to_string(c.layers) +
                         " layers each");
            RasterSurface composed;
            composed.resize(kWidth, kHeight);
            std::fill_n(composed.pixels(), kWidth * kHeight, 0xff123456u);
            std::vector<std::uint64_t> rows(kRowWords * kHeight), columns(kColumnWords * kWidth);
            std::uint64_t covered = 0;
            int end = n;
            for (std::size_t p = 0; p < c.begins.size(); ++p) {
                const int begin = c.begins[p];
                const bool last = p + 1 == c.begins.size();
                std::vector<RasterLayer> layers(std::size_t(c.layers));
                std::vector<const RasterLayer*> latestFirst;
                for (int l = c.layers - 1; l >= 0; --l) {  // layer 0 the earliest primitives
                    const int from = begin + (end - begin) * l / c.layers;
                    const int to = begin + (end - begin) * (l + 1) / c.layers;
                    RasterLayer& layer = layers[std::size_t(l)];
                    if (p == 0) {
                        layer.begin(composed);
                    } else {
                        layer.beginOver(composed, columns.data());
                    }
                    for (int i = to; i-- > from;) layer.drawUnder(primitives[std::size_t(i)]);
                    layer.finish();
                    latestFirst.push_back(&layer);
                    covered += layer.pixelsCovered();
                }
                RasterLayer::composeOver(composed, 0, kHeight, latestFirst.data(), c.layers,
                                         p == 0 ? nullptr : rows.data(),
                                         last ? nullptr : rows.data());
                if (!last) {
                    // The columns in two parts, as two threads mark them.
                    RasterLayer::columnsPainted(composed, 0, 37, latestFirst.data(), c.layers,
                                                p > 0, columns.data());
                    RasterLayer::columnsPainted(composed, 37, kWidth, latestFirst.data(), c.layers,
                                                p > 0, columns.data());
                }
                end = begin;
            }
            EXPECT_EQ(differingPixels(composed, inTurn), 0);
            EXPECT_EQ(covered, inTurn.pixelsWritten());
        }
    }
}

// The pixels where one layer drawn with `drawn` last first and composed differs from drawing
// each in turn, on a surface of width x height pixels.
int layerDiffersInTurn(int width, int height, const std::vector<Drawn>& drawn) {
    RasterSurface inTurn;
    inTurn.resize(width, height);
    RasterLayer layer;
    layer.begin(inTurn);
    const std::vector<PixelPrimitive> primitives = drawInTurn(inTurn, drawn);
    for (std::size_t i = primitives.size(); i-- > 0;) layer.drawUnder(primitives[i]);
    layer.finish();
    RasterSurface composed;
    composed.resize(width, height);
    const RasterLayer* const layers[] = {&layer};
    RasterLayer::compose(composed, 0, height, layers, 1);
    return differingPixels(composed, inTurn);
}

// A layer ten blocks of 32 x 32 pixels high, painted all over but one pixel in one row of
// blocks; short lines inside every block find them solid, then long lines over a run of rows
// of blocks that holds the one with the pixel, from two rows to all ten, pass through it:
// a line whose box reaches a block not painted all over is drawn.
TEST(RasterLayer, LinesOverRunsOfRowsOfBlocksFindTheOneNotSolid) {
    constexpr int kWidth = 64, kHeight = 320;
    const PackedColor grey = packRgb(128, 128, 128);
    for (int open = 0; open < 10; ++open) {
        for (const auto& [top, bottom] :
             std::vector<std::pair<int, int>>{{0, 9},
                                              {0, open},
                                              {open, 9},
                                              {std::max(0, open - 3), std::min(9, open + 4)},
                                              {std::max(0, open - 1), std::min(9, open + 1)}}) {
            if (top == bottom) continue;
            SCOPED_TRACE("unpainted pixel in row of blocks " + std::to_string(open) +
                         ", a line over rows " + std::to_string(top) + " to " +
                         std::to_string(bottom));
            // The line from (2, 32 * top) to (40, 32 * bottom + 31) and the pixel it passes in
            // row of blocks `open`, left unpainted.
            const int y0 = 32 * top, y1 = 32 * bottom + 31, y = 32 * open + 17;
            const int k = y - y0, major = y1 - y0, minor = 38;
            const std::uint64_t increment =
                ((std::uint64_t(minor) << 32) + std::uint64_t(major) - 1) / std::uint64_t(major);
            const int x = 2 + int(((std::uint64_t(1) << 31) + std::uint64_t(k) * increment) >> 32);
            std::vector<Drawn> drawn = {
                {false, twips(2), twips(y0), twips(40), twips(y1), packRgb(250, 1, 1)}};
            for (int by = 0; by < 10; ++by) {
                for (int bx = 0; bx < 2; ++bx) {
                    drawn.push_back({false, twips(32 * bx + 3), twips(32 * by + 2),
                                     twips(32 * bx + 28), twips(32 * by + 9), grey});
                }
            }
            for (int row = 0; row < kHeight; ++row) {
                if (row == y) {
                    if (x > 0)
                        drawn.push_back(
                            {false, twips(0), twips(row), twips(x - 1), twips(row), grey});
                    drawn.push_back(
                        {false, twips(x + 1), twips(row), twips(kWidth - 1), twips(row), grey});
                } else {
                    drawn.push_back(
                        {false, twips(0), twips(row), twips(kWidth - 1), twips(row), grey});
                }
            }
            EXPECT_EQ(layerDiffersInTurn(kWidth, kHeight, drawn), 0);
        }
    }
}

// A star with its guide lines drawn under with starUnder(), after (that is, below) rows that
// paint two blocks of 32 x 32 pixels all over and a line that finds them solid, leaves what
// drawing the three primitives in turn leaves: hidden all three where the star's span, its
// circle and the Earth's span lie in those blocks; each primitive that reaches beyond them, or
// a circle cut by the surface's edge, drawn or counted as drawing it in turn would.
TEST(RasterLayer, StarsWithGuidesOverSolidBlocksAreHiddenOnlyAllThree) {
    constexpr int kWidth = 100, kHeight = 70;
    const PackedColor grey = packRgb(128, 128, 128), star = packRgb(250, 1, 1);
    const struct {
        const char* name;
        int x, y, baseX, baseY, earthX, earthY;
    } cases[] = {
        {"all three inside the blocks", 10, 10, 20, 25, 40, 5},
        {"the Earth's span beyond them", 10, 10, 20, 25, 90, 60},
        {"the star's span beyond them", 10, 10, 70, 20, 40, 5},
        {"the circle beyond them", 61, 20, 50, 25, 40, 5},
        {"the circle cut by the left edge", 1, 10, 20, 25, 40, 5},
        {"the circle cut by the top edge", 30, 1, 20, 25, 40, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In turn: the star (its circle, the Earth's span, its own span), a circle of the same
        // radius elsewhere, a slanted line inside the blocks, then the rows over them.
        std::vector<Drawn> drawn = {
            {true, twips(c.x), twips(c.y), 15.0 * 3, 0, star},
            {false, twips(c.earthX), twips(c.earthY), twips(c.baseX), twips(c.baseY), grey},
            {false, twips(c.x), twips(c.y), twips(c.baseX), twips(c.baseY), grey},
            {true, twips(85), twips(50), 15.0 * 3, 0, packRgb(250, 2, 2)},
            {false, twips(3), twips(4), twips(60), twips(28), grey}};
        for (int y = 0; y < 32; ++y)
            drawn.push_back({false, 0, twips(y), twips(63), twips(y), grey});
        RasterSurface inTurn;
        inTurn.resize(kWidth, kHeight);
        const std::vector<PixelPrimitive> primitives = drawInTurn(inTurn, drawn);
        ASSERT_EQ(primitives.size(), drawn.size());
        RasterLayer layer;
        layer.begin(inTurn);
        for (std::size_t i = primitives.size(); i-- > 3;) layer.drawUnder(primitives[i]);
        layer.starUnder(c.x, c.y, c.baseX, c.baseY, c.earthX, c.earthY, 3, toArgb(grey),
                        toArgb(star));
        layer.finish();
        RasterSurface composed;
        composed.resize(kWidth, kHeight);
        const RasterLayer* const layers[] = {&layer};
        RasterLayer::compose(composed, 0, kHeight, layers, 1);
        EXPECT_EQ(differingPixels(composed, inTurn), 0);
        EXPECT_EQ(layer.pixelsCovered(), inTurn.pixelsWritten());
    }
}

}  // namespace
