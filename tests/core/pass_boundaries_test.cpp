// The layered pass at its boundaries: a surface whose height changes between passes at the same
// thread count, and entry counts at the edges of the pass's blocks of 128 entries. Each is
// compared with what one thread draws, pixels and screen points byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "support/scene_builder.h"

namespace {

// Puts the process's pool back to its own size when a test is done.
struct PoolSizeFixture : ::testing::Test {
    ~PoolSizeFixture() override { setCoreThreadCount(configuredThreadCount()); }
};

// Entries spread all around the camera, many with guide lines, so that every part of the
// picture (its lowest rows included) holds something drawn.
SceneState spreadScene(int entries, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(-25, 25);
    const char* comments[] = {" ", "guide", "equ", "glx", "stella"};
    std::vector<TestEntry> list;
    for (int i = 0; i < entries; ++i) {
        TestEntry e;
        e.x = place(random);
        e.y = place(random);
        e.z = place(random);
        e.comment = comments[random() % std::size(comments)];
        e.color = packRgb(int(random() % 256), int(random() % 256), 1 + int(random() % 255));
        list.push_back(e);
    }
    SceneState st = makeScene(list);
    st.StellaExpressBool = true;
    return st;
}

std::vector<std::uint32_t> pixelsOf(const RasterSurface& s) {
    const std::size_t n = std::size_t(s.pixelWidth()) * std::size_t(s.pixelHeight());
    return {s.pixels(), s.pixels() + n};
}

// The first differing pixel as "x,y", or "" when the pictures are the same.
std::string firstDifference(const std::vector<std::uint32_t>& a,
                            const std::vector<std::uint32_t>& b, int width) {
    if (a.size() != b.size()) return "sizes differ";
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) {
            return std::to_string(k % std::size_t(width)) + "," +
                   std::to_string(k / std::size_t(width));
        }
    }
    return "";
}

bool sameBytes(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct Size {
    int width, height;
    double ratio;
};

// One surface that grows and shrinks, and whose pixel ratio changes, drawn on at a fixed thread
// count: after each change the pass draws the whole new surface, as one thread does.
TEST_F(PoolSizeFixture, OneSurfaceResizedBetweenPassesDrawsWhatOneThreadDraws) {
    const SceneState scene = spreadScene(6000, 17);
    const Size sizes[] = {
        {533, 533, 1.0},  {533, 533, 1.5}, {533, 533, 1.0}, {533, 800, 1.0},  {533, 300, 1.0},
        {533, 1200, 1.0}, {533, 533, 2.0}, {533, 40, 1.0},  {533, 533, 1.25},
    };
    for (const int threads : {2, 3, 8}) {
        SceneState many = copyForSteps(scene);
        RasterSurface layered;  // the same surface throughout
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(size.width) + "x" +
                         std::to_string(size.height) + " at " + std::to_string(size.ratio));
            SceneState one = copyForSteps(scene);
            RasterSurface single;
            single.resize(size.width, size.height, size.ratio, 2);
            setCoreThreadCount(1);
            plotsDraw(one, single);

            setCoreThreadCount(threads);
            layered.resize(size.width, size.height, size.ratio, 2);
            // Several passes: the limits of the layers and of the rows each thread composes
            // move after each pass, from the times of the one before.
            for (int pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE("pass " + std::to_string(pass));
                plotsDraw(many, layered);
                ASSERT_EQ(
                    "", firstDifference(pixelsOf(single), pixelsOf(layered), single.pixelWidth()));
                EXPECT_EQ(single.pixelsWritten(), layered.pixelsWritten());
                EXPECT_TRUE(sameBytes(one.PsetX, many.PsetX));
                EXPECT_TRUE(sameBytes(one.PsetY, many.PsetY));
            }
        }
    }
}

// N entries and the Earth (entry N) make N + 1 entries to draw, in blocks of 128: counts around
// the blocks' edges draw every entry, entry 0 included, and store every screen point.
TEST_F(PoolSizeFixture, EntryCountsAtTheBlockEdgesDrawEveryEntry) {
    for (const int n : {127, 128, 129, 255, 256, 257, 128 * 300}) {
        SceneState scene = spreadScene(n, 5000u + unsigned(n));
        // Entry 0, drawn last of all, a star near the middle of the picture.
        scene.XtoOperate[0] = 2;
        scene.YtoOperate[0] = 0;
        scene.ZtoOperate[0] = 3;
        scene.Comment[0] = " ";
        SceneState one = copyForSteps(scene);
        RasterSurface single;
        single.resize(533, 533, 1.0, 2);
        setCoreThreadCount(1);
        plotsDraw(one, single);
        for (int k = 0; k <= n; ++k) {
            ASSERT_FALSE(std::isnan(one.PsetX[std::size_t(k)]) ||
                         std::isnan(one.PsetY[std::size_t(k)]))
                << "one thread, N = " << n << ", entry " << k;
        }
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE("N = " + std::to_string(n) + ", " + std::to_string(threads) + " threads");
            SceneState many = copyForSteps(scene);
            RasterSurface layered;
            layered.resize(533, 533, 1.0, 2);
            setCoreThreadCount(threads);
            plotsDraw(many, layered);
            EXPECT_EQ("",
                      firstDifference(pixelsOf(single), pixelsOf(layered), single.pixelWidth()));
            EXPECT_EQ(single.pixelsWritten(), layered.pixelsWritten());
            EXPECT_TRUE(sameBytes(one.PsetX, many.PsetX));
            EXPECT_TRUE(sameBytes(one.PsetY, many.PsetY));
            EXPECT_FALSE(std::isnan(many.PsetX[0])) << "entry 0's screen point not stored";
        }
    }
}

}  // namespace
