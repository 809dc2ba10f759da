#include "scene/banded_pass.h"

#include <algorithm>

namespace {

// Bands per thread: a few more bands than threads keep every thread busy to the end.
constexpr int kBandsPerThread = 2;

// Units of drawing work: a pixel written on its own, and how many pixels a row fill writes in
// the time of one.
constexpr std::int64_t kWorkPerPixel = 8;
constexpr std::int64_t kPixelsPerRowFill = 8;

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

void BandedPass::Recorder::add(const PixelPrimitive& p) {
    // The chunk has room for what its entries can draw; more is never recorded.
    if (count_ < capacity_) begin_[count_++] = p;
}

void BandedPass::Recorder::line(double x1, double y1, double x2, double y2, PackedColor color) {
    PixelPrimitive p;
    if (target_->clipLine(x1, y1, x2, y2, color, p)) add(p);
}

void BandedPass::Recorder::circle(double cx, double cy, double radius, PackedColor color) {
    PixelPrimitive p;
    if (target_->placeCircle(cx, cy, radius, color, p)) add(p);
}

void BandedPass::begin(RasterSurface& target, const ThreadPool& pool, std::size_t chunks,
                       std::size_t perChunk) {
    target_ = &target;
    chunks_ = chunks;
    perChunk_ = std::min<std::size_t>(perChunk, std::size_t(1) << 16);
    if (primitives_.size() < chunks * perChunk_) primitives_.resize(chunks * perChunk_);
    if (chunkBands_.size() < chunks) chunkBands_.resize(chunks);
    const int rows = target.pixelHeight();
    const int bands = std::max(0, std::min(rows, pool.threads() * kBandsPerThread));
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
    // The chunks' differences of work from row to row, added up.
    work_.assign(std::size_t(rows_), 0);
    for (std::size_t c = 0; c < chunks_; ++c) {
        const std::int64_t* const diff = chunkBands_[c].rowWork.data();
        for (int r = 0; r < rows_; ++r) work_[std::size_t(r)] += diff[r];
    }
    std::int64_t rowWork = 0, total = 0;
    for (int r = 0; r < rows_; ++r) {
        rowWork += work_[std::size_t(r)];
        total += rowWork;
        work_[std::size_t(r)] = total;  // now the work of rows 0 to r
    }
    if (total <= 0) return;
    // Band b starts at the first row whose work from the top reaches b / bands of the whole,
    // and holds one row at least.
    int row = 0;
    for (int b = 1; b < bands_; ++b) {
        const std::int64_t share = total / bands_ * b;
        row = std::max(row + 1, bandTop_[std::size_t(b) - 1] + 1);
        while (row < rows_ - (bands_ - b) && work_[std::size_t(row) - 1] < share) ++row;
        bandTop_[std::size_t(b)] = row;
    }
}

BandedPass::Recorder BandedPass::recorder(std::size_t chunk) {
    return Recorder(*target_, primitives_.data() + chunk * perChunk_, perChunk_, chunk);
}

void BandedPass::finish(const Recorder& recorder) {
    ChunkBands& chunk = chunkBands_[recorder.chunk_];
    chunk.count = recorder.count_;
    const std::size_t bands = std::size_t(std::max(bands_, 0));
    chunk.lists.resize(std::max(chunk.lists.size(), bands));
    for (std::size_t b = 0; b < bands; ++b) chunk.lists[b].clear();
    chunk.rowWork.assign(std::size_t(rows_) + 1, 0);
    const PixelPrimitive* const first = recorder.begin_;
    for (std::size_t k = 0; k < chunk.count; ++k) {
        const PixelPrimitive& p = first[k];
        int top, bottom;
        rowsOf(p, rows_, top, bottom);
        if (top > bottom) continue;
        // A primitive is listed in every band it reaches.
        for (std::size_t b = bandOfRow_[std::size_t(top)]; b <= bandOfRow_[std::size_t(bottom)];
             ++b) {
            chunk.lists[b].push_back(std::uint16_t(k));
        }
        // Its work per row: a pixel a row for steep spans and circles; a slanted span's pixels
        // shared among its rows; a row span fills its pixels several at a time.
        const std::int64_t height = bottom - top + 1;
        std::int64_t perRow = kWorkPerPixel * 4;  // a circle: about four points a row
        if (p.kind == PixelPrimitive::Span) {
            const std::int64_t length = std::max(std::abs(p.bx - p.ax), std::abs(p.by - p.ay)) + 1;
            perRow = height == 1 ? length * kWorkPerPixel / kPixelsPerRowFill
                                 : length * kWorkPerPixel / height;
        }
        chunk.rowWork[std::size_t(top)] += perRow + 1;
        chunk.rowWork[std::size_t(bottom) + 1] -= perRow + 1;
    }
}

void BandedPass::replay(ThreadPool& pool) {
    RasterSurface& target = *target_;
    const int bands = bands_;
    if (bandPainters_.size() < std::size_t(std::max(bands, 0))) {
        bandPainters_.resize(std::size_t(bands));
    }
    pool.run(bands, [this, &target](int b) {
        RasterBand& band = bandPainters_[std::size_t(b)];
        band.begin(target, bandTop_[std::size_t(b)], bandTop_[std::size_t(b) + 1]);
        for (std::size_t c = 0; c < chunks_; ++c) {
            const PixelPrimitive* const first = primitives_.data() + c * perChunk_;
            for (const std::uint16_t k : chunkBands_[c].lists[std::size_t(b)]) {
                band.draw(first[k]);
            }
        }
    });
    std::uint64_t written = 0;
    for (int b = 0; b < bands; ++b) written += bandPainters_[std::size_t(b)].pixelsWritten();
    RasterBand::setPixelsWritten(target, written);
    balanceBands();
}
