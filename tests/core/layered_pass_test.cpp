// A pass drawn in layers on several threads, with the threads that are done taking over blocks
// left to one held up, leaves what drawing every primitive in turn leaves.
#include "scene/layered_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_pool.h"
#include "scene/raster_surface.h"

namespace {

constexpr int kWidth = 120, kHeight = 90;
constexpr std::size_t kPerBlock = 12;
constexpr std::size_t kBlocks = 240;

// Rows from one point, columns and slanted lines to random points and circles, drawn in turn
// on `inTurn`; returns their pixels in drawing order.
std::vector<PixelPrimitive> drawInTurn(RasterSurface& inTurn) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> place(-10 * 15.0, 130 * 15.0);
    const double centreX = 60 * 15.0, centreY = 45 * 15.0;
    std::vector<PixelPrimitive> out;
    while (out.size() < kBlocks * kPerBlock) {
        const double x = place(random), y = place(random), ex = place(random), ey = place(random);
        const PackedColor color = packRgb(int(random() % 256), int(out.size() % 256), 40);
        const PackedColor grey = packRgb(128, 128, 128);
        PixelPrimitive p;
        switch (random() % 4) {
            case 0:
                if (inTurn.clipLine(centreX, centreY, x, centreY, grey, p)) out.push_back(p);
                inTurn.line(centreX, centreY, x, centreY, grey);
                break;
            case 1:
                if (inTurn.clipLine(x, y, x, centreY, color, p)) out.push_back(p);
                inTurn.line(x, y, x, centreY, color);
                break;
            case 2:
                if (inTurn.clipLine(x, y, ex, ey, color, p)) out.push_back(p);
                inTurn.line(x, y, ex, ey, color);
                break;
            default: {
                const double radius = 15.0 * double(random() % 6);
                if (inTurn.placeCircle(x, y, radius, color, p)) out.push_back(p);
                inTurn.circle(x, y, radius, color);
            }
        }
    }
    return out;  // each turn placed one primitive at most: exactly kBlocks blocks
}

struct LayeredPassFixture : ::testing::Test {
    ~LayeredPassFixture() override { setCoreThreadCount(configuredThreadCount()); }
};

// One share held up at each of its blocks: the other threads are done long before and take over
// halves of what it has left, again and again, into spare layers composed between the others.
// Over several passes the shares move with the times of the pass before. Every pass leaves the
// pixels and the count of pixel writes of drawing in turn.
TEST_F(LayeredPassFixture, SharesTakenOverComposeToWhatDrawingInTurnLeaves) {
    RasterSurface inTurn;
    inTurn.resize(kWidth, kHeight);
    const std::vector<PixelPrimitive> primitives = drawInTurn(inTurn);
    ASSERT_EQ(primitives.size(), kBlocks * kPerBlock);
    for (const int threads : {3, 4}) {
        for (const bool lastHeld : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, the " +
                         (lastHeld ? "last" : "first") + " share held up");
            setCoreThreadCount(threads);
            ThreadPool& pool = corePool();
            // The blocks of the share held up in the first pass (the shares start even).
            const std::size_t heldFrom = lastHeld ? kBlocks - kBlocks / std::size_t(threads) : 0;
            const std::size_t heldTo = lastHeld ? kBlocks : kBlocks / std::size_t(threads);
            RasterSurface layered;
            layered.resize(kWidth, kHeight);
            LayeredPass pass;
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE("pass " + std::to_string(round));
                std::fill_n(layered.pixels(), kWidth * kHeight, 0xff123456u);
                pass.begin(layered, pool, kBlocks);
                pass.draw(pool, [&](RasterLayer& layer, std::size_t block) {
                    if (block >= heldFrom && block < heldTo) {
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                    }
                    for (std::size_t k = kPerBlock; k-- > 0;) {
                        layer.drawUnder(primitives[block * kPerBlock + k]);
                    }
                });
                if (round == 0) {
                    EXPECT_GT(pass.layersComposed(), threads);
                }
                EXPECT_EQ(0, std::memcmp(layered.pixels(), inTurn.pixels(),
                                         std::size_t(kWidth) * kHeight * 4));
                EXPECT_EQ(layered.pixelsWritten(), inTurn.pixelsWritten());
            }
        }
    }
}

}  // namespace
