#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "scene/raster_surface.h"
#include "scene/thread_pool.h"

// The drawing of one redraw pass on several threads. The entries are worked out in chunks,
// each chunk recording what its entries draw as clipped pixel primitives, in drawing order,
// and listing them by the bands of rows they reach; each thread takes a band, clears it and
// draws there every chunk's primitives of the band, the last one first, painting only pixels
// still unpainted (see RasterBand). Every pixel ends in the colour of the last primitive
// drawn on it, as with one thread. The rows of the bands are chosen from the drawing work of the
// previous pass and the time each band took, which a step changes little, so that each band
// takes about as long.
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
    // Records each chunk with record(recorder, chunk), each chunk on one thread, and draws the
    // chunks on the target band by band, clearing what no primitive covers. When the pool runs
    // its threads together, both happen in one job: each thread records its chunks, those the
    // bands draw first first, then draws its band, taking each chunk as soon as it is recorded;
    // so no thread waits for the slowest recording to end. Otherwise the chunks are recorded
    // and then drawn. False when a circle was too wide to list: the picture is then unfinished
    // and the caller draws the pass on one thread.
    template <class Record>
    bool draw(ThreadPool& pool, Record&& record) {
        using Call = std::remove_reference_t<Record>;
        return drawChunks(
            pool,
            [](void* context, Recorder& recorder, std::size_t chunk) {
                (*static_cast<Call*>(context))(recorder, chunk);
            },
            const_cast<void*>(static_cast<const void*>(&record)));
    }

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
        bool tooWide = false;        // a circle did not fit a Listed
        std::size_t primitives = 0;  // recorded in the chunk, each counted once
        // The drawing work of the chunk's primitives per row, as differences from the row
        // above (rows + 1 values), for the band limits of the next pass.
        std::vector<std::int64_t> rowWork;
    };
    using RecordCall = void (*)(void*, Recorder&, std::size_t);
    bool drawChunks(ThreadPool& pool, RecordCall record, void* context);
    // Draws band b; with `waiting`, each chunk once it is marked recorded in this pass.
    void drawBand(int b, bool waiting);
    // Draws chunk c into `band`, after waiting for it to be recorded when `waiting`; the time
    // waited is added to `waited`.
    void drawChunk(RasterBand& band, int b, std::size_t c, bool waiting,
                   std::chrono::steady_clock::duration& waited);
    // Takes the earlier half of the chunks the band of the most work has left, when no other
    // thread took them, and draws them into a buffer of their own, which that band's thread
    // merges under its pixels.
    void help(bool waiting);
    // Sets the band limits so that the work of the pass just drawn is shared evenly.
    void balanceBands();

    RasterSurface* target_ = nullptr;
    std::size_t chunks_ = 0;
    int rows_ = 0, bands_ = 0;
    std::vector<int> bandTop_;  // first row of band b; bands_ + 1 values, the last one rows_
    std::vector<std::uint16_t> bandOfRow_;
    std::vector<std::int64_t> work_;
    std::vector<double> cost_;
    // How long each band took to draw in the pass just drawn, and its thread to record its
    // chunks before, each on a cache line of its own.
    struct alignas(64) BandTime {
        double seconds = 0;
        double recording = 0;
    };
    std::vector<BandTime> bandTimes_;
    // Per chunk, the number of the pass that recorded it last.
    std::uint64_t passNumber_ = 0;
    std::unique_ptr<std::atomic<std::uint64_t>[]> recorded_;
    std::size_t recordedRoom_ = 0;
    // Written by the recorders, each in its own chunk.
    mutable std::vector<ChunkBands> chunkBands_;
    std::vector<RasterBand> bandPainters_;
    // The band that took longest in the pass before (as a rule the one of the Earth's row,
    // where the lines to every base point run, which no band limit makes thinner than a row)
    // shares its chunks with the first thread done with its own band: the band's thread takes them
    // from the last one down and the helper, once it comes, the lower half of those left. Its
    // chunks are given out from one word, the next chunk of the band's thread above the helper's
    // bit and its end (0 while no helper came).
    int helped_ = -1;
    static constexpr std::uint64_t kHelperCame = std::uint64_t(1) << 31;
    struct alignas(64) HelpState {
        std::atomic<std::uint64_t> chunks{0};
        std::atomic<bool> done{false};
        double seconds = 0;
    };
    HelpState help_;
    RasterBand helper_;
    std::vector<std::uint32_t> helperPixels_;
};
