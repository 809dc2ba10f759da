#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/raster_surface.h"
#include "scene/thread_pool.h"

// The drawing of one redraw pass on several threads. First the entries are worked out in
// chunks, each chunk recording what its entries draw as clipped pixel primitives, in drawing
// order, and listing them by the bands of rows they reach; then each thread takes bands, clears
// them and draws there every chunk's primitives of the band, chunk after chunk in order (see
// RasterBand). Every pixel ends in the colour of the last primitive drawn on it, as with one
// thread. The rows of the bands are chosen from the drawing work of the
// previous pass, which a step changes little, so that each band takes about as long.
class BandedPass {
public:
    // A drawing surface that records into one chunk instead of drawing.
    class Recorder final : public DrawingSurface {
    public:
        void clear() override {}
        void line(double x1, double y1, double x2, double y2, PackedColor color) override;
        void circle(double cx, double cy, double radius, PackedColor color) override;
        double innerWidth() const override { return target_->innerWidth(); }
        double outerWidth() const override { return target_->outerWidth(); }
        double outerHeight() const override { return target_->outerHeight(); }

    private:
        friend class BandedPass;
        Recorder(const RasterSurface& target, PixelPrimitive* begin, std::size_t capacity,
                 std::size_t chunk)
            : target_(&target), begin_(begin), capacity_(capacity), chunk_(chunk) {}
        void add(const PixelPrimitive& p);

        const RasterSurface* target_;
        PixelPrimitive* begin_;
        std::size_t capacity_;
        std::size_t chunk_;
        std::size_t count_ = 0;  // kept here while recording: chunks share cache lines
    };

    // Readies `chunks` empty chunks of room for `perChunk` primitives each (at most 65,536),
    // for drawing on `target` with the threads of `pool`. Memory is kept from pass to pass:
    // only a pass larger than every one before allocates.
    void begin(RasterSurface& target, const ThreadPool& pool, std::size_t chunks,
               std::size_t perChunk);
    // The recorder of one chunk. Each chunk is recorded by one thread, and is done with
    // finish() on the same thread.
    Recorder recorder(std::size_t chunk);
    void finish(const Recorder& recorder);
    // Draws the recorded chunks on the target band by band, on the pool's threads, clearing
    // what no primitive covers.
    void replay(ThreadPool& pool);

private:
    // One chunk's primitives, listed band by band in drawing order (their places in the
    // chunk). Aligned so that chunks recorded on different threads share no cache line.
    struct alignas(64) ChunkBands {
        std::size_t count = 0;
        std::vector<std::vector<std::uint16_t>> lists;
        // The drawing work of the chunk's primitives per row, as differences from the row
        // above (rows + 1 values), for the band limits of the next pass.
        std::vector<std::int64_t> rowWork;
    };
    // Sets the band limits so that the work of the pass just drawn is shared evenly.
    void balanceBands();

    RasterSurface* target_ = nullptr;
    std::size_t chunks_ = 0, perChunk_ = 0;
    int rows_ = 0, bands_ = 0;
    std::vector<int> bandTop_;  // first row of band b; bands_ + 1 values, the last one rows_
    std::vector<std::uint16_t> bandOfRow_;
    std::vector<std::int64_t> work_;
    std::vector<PixelPrimitive> primitives_;  // chunk c from c * perChunk_
    std::vector<ChunkBands> chunkBands_;
    std::vector<RasterBand> bandPainters_;
};
