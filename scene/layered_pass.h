#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/thread_pool.h"
#include "scene/raster_surface.h"

// The drawing of one redraw pass on several threads. The pass's entries come in blocks, in
// drawing order; each thread takes one run of consecutive blocks, a layer, and draws it over
// the whole surface into pixels of its own, block by block from the last one, each block's
// primitives last first (the caller hands them over so), painting only pixels the layer has not
// painted yet (see RasterLayer): each pixel of a layer ends in the colour of the layer's last
// primitive on it. Then each thread composes a share of the surface's rows from the layers, the one
// of the latest blocks first: each pixel takes the colour of the last primitive of the pass on it,
// or the background, as when every primitive is drawn in turn. Nothing goes from thread to thread
// while the layers are drawn. Where the layers end is chosen from the time each block took in
// the previous pass, which a step changes little, so that each layer takes about as long; the
// rows each thread composes likewise. A surface too large for layers of their own is drawn on
// one thread (see fits()).
class LayeredPass {
public:
    // Whether the pass draws on `target` in layers: each layer keeps pixels of its own, so a
    // surface of more than kMostPixels pixels (16 MB a layer; the display window's drawing at a
    // device pixel ratio of 3.8) is drawn on one thread instead.
    static constexpr std::size_t kMostPixels = std::size_t(1) << 22;
    static bool fits(const RasterSurface& target) {
        return std::size_t(target.pixelWidth()) * std::size_t(target.pixelHeight()) <= kMostPixels;
    }
    // Readies `blocks` blocks for drawing on `target`, which fits(), with the threads of `pool`.
    // Memory is kept from pass to pass: after the first passes of a scene nothing is allocated.
    void begin(RasterSurface& target, const ThreadPool& pool, std::size_t blocks);
    // Draws the pass: drawBlock(layer, block) draws the primitives of one block's entries into
    // the layer with RasterLayer::drawUnder, the last primitive first, each block on one
    // thread.
    template <class DrawBlock>
    void draw(ThreadPool& pool, DrawBlock&& drawBlock) {
        using Call = std::remove_reference_t<DrawBlock>;
        drawLayers(
            pool,
            [](void* context, RasterLayer& layer, std::size_t block) {
                (*static_cast<Call*>(context))(layer, block);
            },
            const_cast<void*>(static_cast<const void*>(&drawBlock)));
    }

private:
    using BlockCall = void (*)(void*, RasterLayer&, std::size_t);
    void drawLayers(ThreadPool& pool, BlockCall drawBlock, void* context);
    void drawLayer(int layer, BlockCall drawBlock, void* context);
    // Sets where the layers end so that the blocks' times of the pass just drawn are shared
    // evenly.
    void balanceLayers();
    // Sets the bands of rows the threads compose so that the time each took in the pass just
    // drawn is shared evenly.
    void balanceBands();

    // Each layer's own memory, on cache lines of its own.
    struct alignas(64) Layer {
        RasterLayer pixels;
        double composeSeconds = 0;  // the time band l took to compose
    };

    RasterSurface* target_ = nullptr;
    std::size_t blocks_ = 0;
    int layerCount_ = 0;
    std::vector<std::size_t> firstBlock_;  // of layer l; layerCount_ + 1 values, the last blocks_
    std::vector<double> blockSeconds_;     // each block's time in the pass just drawn
    std::vector<Layer> layers_;
    int rows_ = 0;
    std::vector<int> bandTop_, newTop_;      // the first row composed by thread b; the last rows_
    std::vector<const RasterLayer*> order_;  // the latest blocks first
};
