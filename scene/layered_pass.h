#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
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
// or the background, as when every primitive is drawn in turn. Where the layers end is chosen
// from the time each block took in the previous pass, which a step changes little, so that each
// layer takes about as long; the rows each thread composes likewise. A thread that is done while
// another still has blocks before it takes the earlier half of them into a spare layer of its
// own, composed just under the other's: a thread held up (by the system, or by blocks slower
// than in the pass before) delays the pass by a block or two, not by its whole share. A surface
// too large for layers of their own is drawn on one thread (see fits()).
//
// A pass of many blocks is drawn in phases: first its latest blocks, a thirty-second of them, in
// layers that are composed at once, writing only the pixels they paint; then the blocks before,
// up to an eighth of them, in layers that start with every pixel painted so far marked painted
// (those pixels are final), composed into the pixels left; then the rest likewise. Each layer of
// a single phase fills the whole surface from nothing, the same work on every thread; a later
// phase's layers start where the phases before left the surface together, mostly solid, and do
// that work only where it is sparse.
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
    // the layer with RasterLayer::drawUnder, the last primitive first, each block once, on any
    // of the threads.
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

    // The layers the last pass was composed from: one a thread and one for each share taken
    // over by a thread that was done.
    int layersComposed() const { return int(order_.size()); }

    // Spare layers for shares taken over, kept with the threads' own.
    static constexpr int kMostSpareLayers = 8;

    // Phase p but the last ends 1 / kPhaseEnds[p] of the blocks from the last one; a phase
    // but the last is drawn where it holds kPhaseBlocksPerLayer blocks a layer at least (each
    // phase costs a composition and a start of the layers: a small pass is faster in one).
    static constexpr std::size_t kPhaseEnds[] = {32, 8};
    static constexpr std::size_t kPhaseBlocksPerLayer = 4;
    static constexpr int kMostPhases = int(std::size(kPhaseEnds)) + 1;

private:
    using BlockCall = void (*)(void*, RasterLayer&, std::size_t);
    void drawLayers(ThreadPool& pool, BlockCall drawBlock, void* context);
    // Draws blocks phaseFrom_[p] to phaseTo_[p] - 1 in layers and composes them into the
    // pixels no phase before painted; returns their pixel writes.
    std::uint64_t drawPhase(ThreadPool& pool, BlockCall drawBlock, void* context, int p);
    // Begins share s's layer for the phase being drawn.
    void beginLayer(int s);
    // Draws the blocks of share s that nobody has taken, the last first, into its layer.
    void drawShare(int s, BlockCall drawBlock, void* context);
    // Takes the earlier half of the blocks left to the share with the most into a spare share,
    // and returns it; -1 when no spare is left or no share has two blocks left.
    int takeOver();
    // Sets where phase p's layers end so that the blocks' times of the pass just drawn are
    // shared evenly.
    void balanceLayers(int p);
    // Sets the bands of rows the threads compose so that the time each took in the pass just
    // drawn is shared evenly.
    void balanceBands();

    // Each layer's own memory, on cache lines of its own.
    struct alignas(64) Layer {
        RasterLayer pixels;
        double composeSeconds = 0;  // the time band l took to compose
    };
    // A run of blocks drawn into one layer: those left are blocks `left >> 32` to
    // `(left & 0xffffffff) - 1`, taken from the top by the share's thread and from the bottom
    // by a thread that takes half of them over, both in one step on `left`.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> left{0};
        std::size_t top = 0;  // one past the share's last block (the order of composition)
        bool drawn = false;   // its layer was begun this pass
    };
    static std::uint64_t packBlocks(std::size_t first, std::size_t end) {
        return (std::uint64_t(first) << 32) | std::uint64_t(end);
    }

    RasterSurface* target_ = nullptr;
    std::size_t blocks_ = 0;
    int layerCount_ = 0;
    int phases_ = 1;
    // Phase p draws blocks phaseFrom_[p] to phaseTo_[p] - 1: the first the latest ones.
    std::size_t phaseFrom_[kMostPhases] = {}, phaseTo_[kMostPhases] = {};
    // Of layer l in phase p: layerCount_ + 1 values, from phaseFrom_[p] to phaseTo_[p].
    std::vector<std::size_t> firstBlock_[kMostPhases];
    int drawing_ = 0;  // the phase being drawn
    // The pixels the phases drawn so far painted, by rows and by columns (as a layer marks them).
    std::vector<std::uint64_t> paintedRows_, paintedColumns_;
    std::vector<double> blockSeconds_;  // each block's time in the pass just drawn
    std::vector<Layer> layers_;         // share s draws into layer s
    std::unique_ptr<Share[]> shares_;   // shareCount_ of them, layerCount_ + spares_ in use
    std::size_t shareCount_ = 0;
    int spares_ = 0;
    std::atomic<int> nextSpare_{0};  // the next share a thread may take over into
    int rows_ = 0;
    std::vector<int> bandTop_, newTop_;      // the first row composed by thread b; the last rows_
    std::vector<int> composeOrder_;          // the shares drawn, the latest blocks first
    std::vector<const RasterLayer*> order_;  // their layers
};
