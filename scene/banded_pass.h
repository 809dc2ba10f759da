#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/raster_surface.h"
#include "scene/thread_pool.h"

// The drawing of one redraw pass on several threads. First the entries are worked out in
// chunks, each chunk recording what its entries draw as clipped pixel primitives, in drawing
// order, and listing them by the bands of rows they reach; then each thread takes bands, clears
// them and draws there every chunk's primitives of the band, the last one first, painting only
// pixels still unpainted (see RasterBand). Every pixel ends in the colour of the last primitive
// drawn on it, as with one thread. The rows of the bands are chosen from the drawing work of the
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
        Recorder(const BandedPass& pass, std::size_t chunk);
        void add(const PixelPrimitive& p);

        const RasterSurface* target_;
        const BandedPass* pass_;
        std::size_t chunk_;
    };

    // Whether the pass can draw on `target`: its sides must fit the band lists' coordinates.
    static bool fits(const RasterSurface& target) {
        return target.pixelWidth() <= kMostListedPixels &&
               target.pixelHeight() <= kMostListedPixels;
    }
    // Readies `chunks` empty chunks for drawing on `target`, which fits(), with the threads of
    // `pool`. Memory is kept from pass to pass: after the first passes of a scene nothing is
    // allocated.
    void begin(RasterSurface& target, const ThreadPool& pool, std::size_t chunks);
    // The recorder of one chunk; each chunk is recorded by one thread.
    Recorder recorder(std::size_t chunk) { return Recorder(*this, chunk); }
    // Draws the recorded chunks on the target band by band, on the pool's threads, clearing
    // what no primitive covers. False when a circle was too wide to list: then nothing is
    // drawn, and the caller draws the pass on one thread.
    bool replay(ThreadPool& pool);

private:
    // A primitive as the band lists keep it, in half the room of a PixelPrimitive: the lists
    // are written on one thread and read on others, and their size is what goes from core to
    // core. A span from (ax, ay) to (bx, by), or, where by is negative, a circle about (ax, ay)
    // of radius bx. Surfaces and radii up to kMostListedPixels fit: a circle's centre lies
    // less than its radius and two pixels off the surface.
    struct Listed {
        std::int16_t ax, ay, bx, by;
        std::uint32_t argb;
    };
    static constexpr int kMostListedPixels = 16383;

    // One chunk's primitives, copied band by band in drawing order, so that a band reads its
    // own one after the other. Aligned so that chunks recorded on different threads share no
    // cache line.
    struct alignas(64) ChunkBands {
        std::vector<std::vector<Listed>> lists;
        bool tooWide = false;  // a circle did not fit a Listed
        // The drawing work of the chunk's primitives per row, as differences from the row
        // above (rows + 1 values), for the band limits of the next pass.
        std::vector<std::int64_t> rowWork;
    };
    // Sets the band limits so that the work of the pass just drawn is shared evenly.
    void balanceBands();

    RasterSurface* target_ = nullptr;
    std::size_t chunks_ = 0;
    int rows_ = 0, bands_ = 0;
    std::vector<int> bandTop_;  // first row of band b; bands_ + 1 values, the last one rows_
    std::vector<std::uint16_t> bandOfRow_;
    std::vector<std::int64_t> work_;
    std::vector<double> cost_;
    // How long each band took in the pass just drawn, each on a cache line of its own.
    struct alignas(64) BandTime {
        double seconds = 0;
    };
    std::vector<BandTime> bandTimes_;
    // Written by the recorders, each in its own chunk.
    mutable std::vector<ChunkBands> chunkBands_;
    std::vector<RasterBand> bandPainters_;
};
