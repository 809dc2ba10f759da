#include "scene/banded_pass.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Drawing work per row of a primitive: a pixel tested on its own, a row or column span.
constexpr std::int64_t kPixelWork = 8;
constexpr std::int64_t kStraightWork = 1;
// The work of taking up a primitive in a band, at each of its ends.
constexpr std::int64_t kPrimitiveWork = 8;
// The work of clearing a row.
constexpr std::int64_t kClearWork = 16;

// The first and last rows a primitive may paint, within [0, rows).
inline void rowsOf(const PixelPrimitive& p, int rows, int& first, int& last) {
    if (p.kind == PixelPrimitive::Span) {
        first = std::min(p.ay, p.by);
        last = std::max(p.ay, p.by);
    } else {
        first = std::max(0, p.ay - p.bx);
        last = std::min(rows - 1, p.ay + p.bx);
    }
}

}  // namespace

BandedPass::Recorder::Recorder(const BandedPass& pass, std::size_t chunk)
    : target_(pass.target_), pass_(&pass), chunk_(chunk) {
    ChunkBands& bands = pass.chunkBands_[chunk];
    bands.lists.resize(std::max(bands.lists.size(), std::size_t(pass.bands_)));
    // Capacity is kept. The bands move from pass to pass, and a band may come to hold every
    // primitive of the chunk: each list has room for as many as the chunk recorded last time
    // (memory that is only touched as far as a list reaches).
    const std::size_t room = bands.primitives + bands.primitives / 4 + 16;
    for (auto& list : bands.lists) {
        if (list.capacity() < room) list.reserve(room);
        list.clear();
    }
    bands.primitives = 0;
    bands.tooWide = false;
    bands.rowWork.assign(std::size_t(pass.rows_) + 1, 0);
}

void BandedPass::Recorder::add(const PixelPrimitive& p) {
    const BandedPass& pass = *pass_;
    int top, bottom;
    rowsOf(p, pass.rows_, top, bottom);
    if (top > bottom) return;
    ChunkBands& chunk = pass.chunkBands_[chunk_];
    const bool circle = p.kind == PixelPrimitive::Circle;
    if (circle && p.bx > kMostListedPixels) {
        chunk.tooWide = true;
        return;
    }
    const Listed listed{std::int16_t(p.ax), std::int16_t(p.ay), std::int16_t(p.bx),
                        std::int16_t(circle ? -1 : p.by), p.argb};
    ++chunk.primitives;
    // A primitive is listed in every band it reaches.
    for (std::size_t b = pass.bandOfRow_[std::size_t(top)];
         b <= pass.bandOfRow_[std::size_t(bottom)]; ++b) {
        chunk.lists[b].push_back(listed);
    }
    // Its work per row: rows and columns skip painted pixels many at a time, slanted spans and
    // circles test pixel by pixel. Taking it up costs too, in the bands of its ends.
    const bool straight = p.kind == PixelPrimitive::Span && (p.ax == p.bx || p.ay == p.by);
    const std::int64_t perRow = straight ? kStraightWork : kPixelWork;
    std::int64_t* const work = chunk.rowWork.data();
    work[top] += perRow + kPrimitiveWork;
    work[top + 1] -= kPrimitiveWork;
    work[bottom] += kPrimitiveWork;
    work[bottom + 1] -= perRow + kPrimitiveWork;
}

void BandedPass::Recorder::line(double x1, double y1, double x2, double y2, PackedColor color) {
    PixelPrimitive p;
    if (target_->clipLine(x1, y1, x2, y2, color, p)) add(p);
}

void BandedPass::Recorder::circle(double cx, double cy, double radius, PackedColor color) {
    PixelPrimitive p;
    if (target_->placeCircle(cx, cy, radius, color, p)) add(p);
}

void BandedPass::begin(RasterSurface& target, const ThreadPool& pool, std::size_t chunks) {
    target_ = &target;
    chunks_ = chunks;
    if (chunkBands_.size() < chunks) chunkBands_.resize(chunks);
    const int rows = target.pixelHeight();
    // A band per thread: a primitive that reaches several bands costs in each, and the band
    // limits follow the work, so more bands would only add to it.
    const int bands = std::max(0, std::min(rows, pool.threads()));
    if (rows != rows_ || bands != bands_) {  // bands of equal height until a pass is drawn
        rows_ = rows;
        bands_ = bands;
        bandTop_.assign(std::size_t(bands) + 1, rows);
        for (int b = 0; b < bands; ++b) {
            bandTop_[std::size_t(b)] = int(std::int64_t(rows) * b / bands);
        }
    }
    bandOfRow_.resize(std::size_t(rows));
    for (int b = 0; b < bands; ++b) {
        std::fill(bandOfRow_.begin() + bandTop_[std::size_t(b)],
                  bandOfRow_.begin() + bandTop_[std::size_t(b) + 1], std::uint16_t(b));
    }
}

void BandedPass::balanceBands() {
    if (bands_ <= 1) return;
    // The chunks' differences of work from row to row, added up: the modelled work per row.
    work_.assign(std::size_t(rows_), 0);
    for (std::size_t c = 0; c < chunks_; ++c) {
        const std::int64_t* const diff = chunkBands_[c].rowWork.data();
        for (int r = 0; r < rows_; ++r) work_[std::size_t(r)] += diff[r];
    }
    std::int64_t rowWork = 0;
    for (int r = 0; r < rows_; ++r) {
        rowWork += work_[std::size_t(r)];
        work_[std::size_t(r)] = rowWork + kClearWork;
    }
    // The model misses what the pixels cost (a painted pixel is skipped, an unpainted one
    // written): each band's measured time is shared among its rows by the model, and the new
    // limits cut the time from the top into equal parts.
    cost_.resize(std::size_t(rows_));
    double total = 0;
    for (int b = 0; b < bands_; ++b) {
        const int from = bandTop_[std::size_t(b)], to = bandTop_[std::size_t(b) + 1];
        double modelled = 0;
        for (int r = from; r < to; ++r) modelled += double(work_[std::size_t(r)]);
        const double seconds = bandTimes_[std::size_t(b)].seconds;
        const double scale = modelled > 0 && seconds > 0 ? seconds / modelled : 0;
        for (int r = from; r < to; ++r) {
            total += scale > 0 ? double(work_[std::size_t(r)]) * scale : 0;
            cost_[std::size_t(r)] = total;  // now the cost of rows 0 to r
        }
    }
    if (!(total > 0)) return;
    // Band b is drawn by the thread that recorded chunks just before, for as long as that took
    // (nothing when recording and drawing are separate jobs): each thread's band gets what
    // evens out the threads' recording and drawing together, scaled to the drawing time there
    // is, or an even share where that is too little to go by.
    double recording = 0;
    for (int b = 0; b < bands_; ++b) recording += bandTimes_[std::size_t(b)].recording;
    const double even = (total + recording) / bands_;
    double given = 0;
    for (int b = 0; b < bands_; ++b) {
        given += std::max(0.0, even - bandTimes_[std::size_t(b)].recording);
    }
    const bool byThreads = given > 0.5 * total;
    // Band b starts at the first row whose cost from the top reaches its share, and holds one
    // row at least.
    int row = 0;
    double share = 0;
    for (int b = 1; b < bands_; ++b) {
        share += byThreads ? std::max(0.0, even - bandTimes_[std::size_t(b) - 1].recording) *
                                 (total / given)
                           : total / bands_;
        row = std::max(row + 1, bandTop_[std::size_t(b) - 1] + 1);
        while (row < rows_ - (bands_ - b) && cost_[std::size_t(row) - 1] < share) ++row;
        bandTop_[std::size_t(b)] = row;
    }
}

void BandedPass::drawChunk(RasterBand& band, int b, std::size_t c, bool waiting,
                           std::chrono::steady_clock::duration& waited) {
    if (waiting && recorded_[c].load(std::memory_order_acquire) != passNumber_) {
        const auto from = std::chrono::steady_clock::now();
        for (int round = 1; recorded_[c].load(std::memory_order_acquire) != passNumber_; ++round) {
            // Handed on now and then, for a recording thread that waits for a core.
            if (round % 64 == 0) std::this_thread::yield();
        }
        waited += std::chrono::steady_clock::now() - from;
    }
    // Last primitive first: the band paints each pixel once, in its final colour. The lists
    // were written on other cores and are read backwards, so they are fetched ahead.
    constexpr std::size_t kAhead = 64;
    const std::vector<Listed>& list = chunkBands_[c].lists[std::size_t(b)];
    const Listed* const items = list.data();
    for (std::size_t i = list.size(); i-- > 0;) {
        if (i >= kAhead) __builtin_prefetch(items + (i - kAhead));
        const Listed& p = items[i];
        band.drawUnder(p.by < 0
                           ? PixelPrimitive{PixelPrimitive::Circle, p.ax, p.ay, p.bx, 0, p.argb}
                           : PixelPrimitive{PixelPrimitive::Span, p.ax, p.ay, p.bx, p.by, p.argb});
    }
}

void BandedPass::drawBand(int b, bool waiting) {
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    RasterBand& band = bandPainters_[std::size_t(b)];
    band.begin(*target_, bandTop_[std::size_t(b)], bandTop_[std::size_t(b) + 1]);
    double helped = 0;
    if (b != helped_) {
        for (std::size_t c = chunks_; c-- > 0;) drawChunk(band, b, c, waiting, waited);
    } else {
        std::uint64_t state = help_.chunks.load(std::memory_order_acquire);
        for (;;) {
            const std::uint64_t next = state >> 32, end = state & (kHelperCame - 1);
            if (next <= end) break;
            const std::uint64_t taken = ((next - 1) << 32) | (state & 0xffffffffu);
            if (!help_.chunks.compare_exchange_weak(state, taken, std::memory_order_acq_rel)) {
                continue;
            }
            state = taken;
            drawChunk(band, b, std::size_t(next - 1), waiting, waited);
        }
        if (state & kHelperCame) {
            const auto from = std::chrono::steady_clock::now();
            for (int round = 1; !help_.done.load(std::memory_order_acquire); ++round) {
                if (round % 64 == 0) std::this_thread::yield();
            }
            waited += std::chrono::steady_clock::now() - from;
            band.mergeUnder(helper_);
            helped = help_.seconds;
        }
    }
    // The band's own work, for the limits of the next pass, with the helper's.
    bandTimes_[std::size_t(b)].seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start - waited).count() +
        helped;
}

void BandedPass::help(bool waiting) {
    const int b = helped_;
    if (b < 0) return;
    std::uint64_t state = help_.chunks.load(std::memory_order_acquire);
    std::uint64_t end;
    do {
        if (state & kHelperCame) return;
        end = (state >> 32) / 2;
        if (end == 0) return;
    } while (!help_.chunks.compare_exchange_weak(state, state | kHelperCame | end,
                                                 std::memory_order_acq_rel));
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    const int top = bandTop_[std::size_t(b)], bottom = bandTop_[std::size_t(b) + 1];
    helper_.begin(*target_, top, bottom,
                  helperPixels_.data() + std::size_t(top) * std::size_t(target_->pixelWidth()));
    for (std::size_t c = std::size_t(end); c-- > 0;) drawChunk(helper_, b, c, waiting, waited);
    help_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start - waited).count();
    help_.done.store(true, std::memory_order_release);
}

bool BandedPass::drawChunks(ThreadPool& pool, RecordCall record, void* context) {
    const int bands = bands_;
    if (bandPainters_.size() < std::size_t(std::max(bands, 0))) {
        bandPainters_.resize(std::size_t(bands));
    }
    if (bandTimes_.size() < std::size_t(std::max(bands, 0))) bandTimes_.resize(std::size_t(bands));
    const std::size_t chunks = chunks_;
    auto recordChunk = [this, record, context](std::size_t c) {
        Recorder recorder(*this, c);
        record(context, recorder, c);
    };
    const int threads = pool.threads();
    // The band to share: the one of the most work in the pass before.
    helped_ = -1;
    if (bands >= 2 && chunks >= 2 && chunks < kHelperCame) {
        double most = 0;
        for (int b = 0; b < bands; ++b) {
            if (bandTimes_[std::size_t(b)].seconds > most) {
                most = bandTimes_[std::size_t(b)].seconds;
                helped_ = b;
            }
        }
        // Room for the surface's rows, whichever band it is.
        const std::size_t pixels =
            std::size_t(target_->pixelWidth()) * std::size_t(target_->pixelHeight());
        if (helperPixels_.size() < pixels) helperPixels_.resize(pixels);
        // The helper's memory is readied here, as it may draw in any pass or in none.
        helper_.begin(*target_, 0, 0, helperPixels_.data());
        for (int b = 0; b < bands; ++b) helper_.reserveLike(bandPainters_[std::size_t(b)]);
    }
    help_.chunks.store(std::uint64_t(chunks) << 32, std::memory_order_relaxed);
    help_.done.store(false, std::memory_order_relaxed);
    if (pool.runsTogether()) {
        if (recordedRoom_ < chunks) {
            recorded_ = std::make_unique<std::atomic<std::uint64_t>[]>(chunks);
            recordedRoom_ = chunks;
        }
        const std::uint64_t pass = ++passNumber_;
        pool.run(threads, [&](int t) {
            // The bands draw the last chunk first: it is recorded first.
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t k = std::size_t(t); k < chunks; k += std::size_t(threads)) {
                const std::size_t c = chunks - 1 - k;
                recordChunk(c);
                recorded_[c].store(pass, std::memory_order_release);
            }
            if (t < bands) {
                bandTimes_[std::size_t(t)].recording =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                drawBand(t, true);
            }
            help(true);
        });
    } else {
        for (int b = 0; b < bands; ++b) bandTimes_[std::size_t(b)].recording = 0;
        pool.run(int(chunks), [&](int c) { recordChunk(std::size_t(c)); });
        pool.run(bands, [this](int b) {
            drawBand(b, false);
            help(false);
        });
    }
    for (std::size_t c = 0; c < chunks; ++c) {
        if (chunkBands_[c].tooWide) return false;
    }
    RasterSurface& target = *target_;
    std::uint64_t written = 0;
    for (int b = 0; b < bands; ++b) written += bandPainters_[std::size_t(b)].pixelsCovered();
    RasterBand::setPixelsWritten(target, written);
    balanceBands();
    return true;
}
