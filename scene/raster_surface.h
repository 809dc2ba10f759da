#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/packed_color.h"
#include "core/screen_units.h"
#include "scene/drawing_surface.h"

// The drawing surface on a 32-bit pixel buffer (0xffRRGGBB per pixel, rows top to bottom, the
// layout of a QImage in Format_RGB32). Twips become pixels at 15 twips per logical pixel times
// the device pixel ratio. Every line is clipped in double precision before it is rasterised;
// non-finite coordinates draw nothing.
// Where a line or circle lands in device pixels, once clipped: a span from (ax, ay) to (bx, by)
// with both ends inside, or a circle about (ax, ay) of radius bx.
struct PixelPrimitive {
    enum Kind : std::int32_t { Span, Circle } kind;
    std::int32_t ax, ay, bx, by;
    std::uint32_t argb;
};

class RasterLayer;

// The pixel of a clipped coordinate: v lies in [0, size) up to rounding, so truncation is the
// floor; what the rounding left outside is clamped.
inline int pixelIndex(double v, int size) {
    if (!(v >= 0)) return 0;
    if (v >= size - 1) return size - 1;
    return static_cast<int>(v);
}

class RasterSurface final : public DrawingSurface {
public:
    RasterSurface() = default;
    // Logical size in pixels of the drawable area, the device pixel ratio and the border width
    // (logical pixels) that the outer size adds on each side. The buffer is cleared.
    void resize(int logicalWidth, int logicalHeight, double devicePixelRatio = 1.0,
                int borderPixels = 0);

    void clear() override;
    void line(double x1, double y1, double x2, double y2, PackedColor color) override;
    void circle(double cx, double cy, double radius, PackedColor color) override;
    double innerWidth() const override;
    double outerWidth() const override;
    double outerHeight() const override;
    RasterSurface* pixelBuffer() override { return this; }

    // The pixels that line() and circle() would draw, without drawing them; false when none is
    // visible. line(...) is the same as drawing the span clipLine(...) gives, and so on.
    bool clipLine(double x1, double y1, double x2, double y2, PackedColor color,
                  PixelPrimitive& out) const {
        const double px = x1 * scale_, py = y1 * scale_;
        const double qx = x2 * scale_, qy = y2 * scale_;
        // Both ends inside (never so for a non-finite end or an empty surface): nothing to clip,
        // and the pixel of each coordinate is its truncation.
        const bool inside = (px >= 0) & (px <= clipRight_) & (py >= 0) & (py <= clipBottom_) &
                            (qx >= 0) & (qx <= clipRight_) & (qy >= 0) & (qy <= clipBottom_);
        if (inside && width_ > 0 && height_ > 0) {
            out = {PixelPrimitive::Span, int(px), int(py), int(qx), int(qy), toArgb(color)};
            return true;
        }
        return clipLineOutside(x1, y1, x2, y2, color, out);
    }
    bool placeCircle(double cx, double cy, double radius, PackedColor color,
                     PixelPrimitive& out) const {
        if (width_ <= 0 || height_ <= 0) return false;
        const double fx = cx * scale_, fy = cy * scale_, fr = radius * scale_;
        if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fr)) return false;
        if (fr < 0 || fr > kMaxCircleRadius) return false;
        const int r = static_cast<int>(fr + 0.5);  // 0 <= fr <= kMaxCircleRadius
        // Circles whose bounding box misses the buffer go before the centre becomes ints.
        if (fx + r + 1 < 0 || fx - r - 1 >= width_ || fy + r + 1 < 0 || fy - r - 1 >= height_) {
            return false;
        }
        out = {PixelPrimitive::Circle, floorToInt(fx), floorToInt(fy), r, 0, toArgb(color)};
        return true;
    }

    // The pixel of a point inside the surface (the ends of the lines that need no clipping);
    // false for a point outside or not finite.
    bool pixelInside(double x, double y, int& px, int& py) const {
        const double fx = x * scale_, fy = y * scale_;
        if (!((fx >= 0) & (fx <= clipRight_) & (fy >= 0) & (fy <= clipBottom_)) || width_ <= 0 ||
            height_ <= 0) {
            return false;
        }
        px = int(fx);
        py = int(fy);
        return true;
    }
    // The radius in pixels of circles of `radius` twips, the one placeCircle() gives; -1 when
    // such circles draw nothing.
    int circleRadius(double radius) const {
        const double fr = radius * scale_;
        if (!std::isfinite(fr) || fr < 0 || fr > kMaxCircleRadius) return -1;
        return static_cast<int>(fr + 0.5);
    }

    // Device pixels per twip, and the largest coordinates (device pixels) inside the surface.
    double pixelsPerTwip() const { return scale_; }
    double clipRightPixels() const { return clipRight_; }
    double clipBottomPixels() const { return clipBottom_; }
    int pixelWidth() const { return width_; }    // device pixels
    int pixelHeight() const { return height_; }  // device pixels
    double devicePixelRatio() const { return ratio_; }
    std::uint32_t* pixels() { return buffer_.data(); }
    const std::uint32_t* pixels() const { return buffer_.data(); }
    std::uint32_t pixelAt(int x, int y) const { return buffer_[std::size_t(y) * width_ + x]; }
    // Pixel writes since the last clear (for the benchmarks).
    std::uint64_t pixelsWritten() const { return written_; }

    static constexpr std::uint32_t kBackground = 0xff000000u;  // black

private:
    friend class RasterLayer;
    // Circles wider than this (device pixels) are skipped: the scene draws radii of a few
    // pixels, and the bound keeps a nonsense radius from running for minutes.
    static constexpr double kMaxCircleRadius = 65536.0;
    // Floor of a value known to fit an int (std::floor is a library call on the base x86-64
    // set).
    static int floorToInt(double v) {
        const int t = static_cast<int>(v);
        return t - (v < t ? 1 : 0);
    }
    // clipLine() of a line with an end outside or not finite.
    bool clipLineOutside(double x1, double y1, double x2, double y2, PackedColor color,
                         PixelPrimitive& out) const;
    void span(int ax, int ay, int bx, int by, std::uint32_t argb);
    void drawCircle(const PixelPrimitive& c);
    void prepareOutline(int r);

    std::vector<std::uint32_t> buffer_;
    int width_ = 0, height_ = 0;  // device pixels
    int logicalWidth_ = 0, logicalHeight_ = 0;
    int border_ = 0;
    double ratio_ = 1.0;
    double scale_ = 1.0 / kTwipsPerPixel;    // device pixels per twip
    double clipRight_ = 0, clipBottom_ = 0;  // device pixels
    std::uint64_t written_ = 0;
    // The circle outline of the latest radius: points about the centre and buffer offsets.
    int outlineRadius_ = -1, outlineWidth_ = -1;
    std::vector<std::pair<int, int>> outlinePoints_;
    std::vector<std::ptrdiff_t> outlineOffsets_;
};

// The pixels of a raster surface's primitives drawn by one thread of a layered pass, into
// pixels of its own: a primitive covers here exactly the pixels it covers on the surface. The
// layer takes its primitives last first and paints only pixels not yet painted: each pixel ends
// in the colour of the last primitive on it, as when every primitive is drawn in turn, and is
// written once. Which pixels are painted is marked a bit per pixel column by column, so that
// columns (the lines from the stars to their base points before a roll, the most pixels of a
// pass) skip their painted pixels 64 at a time; rows (the lines from the Earth, thousands of
// them on its row) keep a run of painted pixels per row. Pixels in the colour of the layer's
// first span, as a rule the guide lines' grey, are only marked: such a column is painted 64
// pixels at a time. The others are written, in tiles of 4 x 4 pixels, a cache line each, so
// that a column touches a quarter of the lines it would in rows, and marked written by rows.
// compose() makes the surface from the layers of a pass, once each has been finished.
class alignas(64) RasterLayer {
public:
    // Takes the size of the surface, which must stay unresized while in use, and marks every
    // pixel unpainted.
    void begin(const RasterSurface& surface);
    // begin(), then marks painted the pixels of `columns` (marks by columns, as
    // columnsPainted() gives them): pixels final before the layer's primitives, which hide what
    // lies under them and are neither written nor composed from here (see composeOver()).
    void beginOver(const RasterSurface& surface, const std::uint64_t* columns);
    // Sizes the layer's memory for `surface` if begin() has not: begin() then allocates
    // nothing.
    void sizeFor(const RasterSurface& surface) {
        if (surface.width_ != width_ || surface.height_ != height_ || byRow_.empty())
            begin(surface);
    }
    // Paints the pixels of p that no primitive drawn into this layer since begin() has painted.
    // Rows, columns and circles inside the runs of painted pixels, most primitives of a dense
    // pass, are found hidden here without a call.
    void drawUnder(const PixelPrimitive& p) {
        if (p.kind == PixelPrimitive::Span) {
            spanUnder(p.ax, p.ay, p.bx, p.by, p.argb);
        } else {
            circleUnder(p.ax, p.ay, p.bx, p.argb);
        }
    }
    void spanUnder(int ax, int ay, int bx, int by, std::uint32_t argb) {
        if (common_ == 0) common_ = argb;
        if (ay == by) {
            const int x0 = std::min(ax, bx), x1 = std::max(ax, bx);
            const std::pair<int, int>& run = runs_[std::size_t(ay)];
            if (x0 >= run.first && x1 <= run.second) {
                covered_ += std::uint64_t(x1 - x0) + 1;
                return;
            }
        } else if (ax == bx) {
            const int y0 = std::min(ay, by), y1 = std::max(ay, by);
            if (y0 >= columnFirst_[std::size_t(ax)] && y1 <= columnLast_[std::size_t(ax)]) {
                covered_ += std::uint64_t(y1 - y0) + 1;
                return;
            }
        } else if (boxSolid(std::min(ax, bx), std::min(ay, by), std::max(ax, bx),
                            std::max(ay, by))) {
            // Every pixel of a slanted span lies in the box of its ends.
            covered_ += std::uint64_t(std::max(std::abs(bx - ax), std::abs(by - ay))) + 1;
            return;
        }
        span(ax, ay, bx, by, argb);
    }
    void circleUnder(int cx, int cy, int r, std::uint32_t argb) {
        if (insideColumnRuns(cx, cy, r)) return;
        // The outline of the latest radius inside the surface and inside blocks known solid.
        if (r == outlineRadius_ && cx - r >= 0 && cy - r >= 0 && cx + r < width_ &&
            cy + r < height_ && boxKnownSolid(cx - r, cy - r, cx + r, cy + r)) {
            covered_ += outlinePoints_.size();
            return;
        }
        circle(cx, cy, r, argb);
    }
    // A star of a pass with its guide lines, all inside the surface: the span from the star
    // (x, y) to its base point (bx, by), the span from the Earth (ex, ey) to the base point and
    // the circle of radius r about the star, drawn under in that order. Most stars of a dense
    // pass are hidden all three: their boxes are then looked up in the blocks known solid at
    // once, with one branch.
    void starUnder(int x, int y, int bx, int by, int ex, int ey, int r, std::uint32_t grey,
                   std::uint32_t argb) {
        if (starKnownHidden(x, y, bx, by, ex, ey, r)) return;
        spanUnder(x, y, bx, by, grey);
        spanUnder(ex, ey, bx, by, grey);
        if (r >= 0) circleUnder(x, y, r, argb);
    }
    // Readies the layer for compose() once its primitives are drawn.
    void finish();
    // Pixels the primitives cover, overlaps counted each time (the writes of drawing them in
    // turn).
    std::uint64_t pixelsCovered() const { return covered_; }

    // Rows [rowBegin, rowEnd) of `surface` from `count` finished layers begun on it, each drawn
    // with primitives all later than those of the layers after it in `layers`: each pixel takes
    // the colour of the first layer that painted it, or the background. The rows then hold what
    // drawing every primitive in turn leaves there.
    static void compose(RasterSurface& surface, int rowBegin, int rowEnd,
                        const RasterLayer* const* layers, int count);
    // The same for a pass drawn in phases: the pixels marked in `done` (bit x % 64 of word
    // y * ((width + 63) / 64) + x / 64), painted by the phases before, are left as they are;
    // where `painted` is given, the others that the layers paint are written and marked there
    // (it may be `done` itself), and the rest left as they are for the phases after; else the
    // rest take the background.
    static void composeOver(RasterSurface& surface, int rowBegin, int rowEnd,
                            const RasterLayer* const* layers, int count, const std::uint64_t* done,
                            std::uint64_t* painted);
    // Columns [columnBegin, columnEnd) of the pixels that any of `count` finished layers
    // painted, marked in `columns` by columns (bit y % 64 of word x * ((height + 63) / 64) +
    // y / 64), over what `columns` held when `add`, for beginOver().
    static void columnsPainted(const RasterSurface& surface, int columnBegin, int columnEnd,
                               const RasterLayer* const* layers, int count, bool add,
                               std::uint64_t* columns);
    // Sets the surface's count of pixel writes (after a layered pass).
    static void setPixelsWritten(RasterSurface& surface, std::uint64_t written) {
        surface.written_ = written;
    }

private:
    // Where the pixel of column x, row y is in the tiles.
    std::size_t placeOf(std::int64_t x, std::int64_t y) const {
        return std::size_t((((y >> 2) * tilesAcross_ + (x >> 2)) << 4) + ((y & 3) << 2) + (x & 3));
    }
    // Writes the pixel of column x, row y: its colour's number, or the colour itself once the
    // layer has more colours than numbers.
    void setPixel(std::int64_t x, std::int64_t y, std::uint32_t argb) {
        if (argb != lastColour_) numberColour(argb);
        if (wide_.empty()) {
            pixels_[placeOf(x, y)] = lastNumber_;
        } else {
            wide_[placeOf(x, y)] = argb;
        }
    }
    // Makes argb the latest colour, with its number (a new one if it has none).
    void numberColour(std::uint32_t argb);
    void paint(std::int64_t x, std::int64_t y, std::uint32_t argb) {
        const std::size_t at = std::size_t(x * columnWords_ + (y >> 6));
        const std::uint64_t bit = std::uint64_t(1) << (y & 63);
        // Marked whether painted before or not: a slanted line through pixels painted here and
        // there takes no branch per pixel but in colours other than the common one.
        const std::uint64_t marks = byColumn_[at];
        byColumn_[at] = marks | bit;
        if (argb != common_ && !(marks & bit)) store(x, y, argb);
    }
    // Writes a pixel marked painted just now.
    void store(std::int64_t x, std::int64_t y, std::uint32_t argb) {
        storedByRow_[std::size_t(y * rowWords_ + (x >> 6))] |= std::uint64_t(1) << (x & 63);
        setPixel(x, y, argb);
    }
    // Whether block (bx, by) is solid: known so, or found so now, from the columns after those
    // found painted all over before (marks are only ever set, so each column is found so once).
    bool blockSolid(std::int64_t bx, std::int64_t by) {
        const std::size_t word = std::size_t(by * blockWords_ + (bx >> 6));
        if ((solidBlocks_[word] >> (bx & 63)) & 1) return true;
        return findBlockSolid(bx, by);
    }
    bool findBlockSolid(std::int64_t bx, std::int64_t by);
    // Whether the blocks of `need` are known solid in every row of blocks from `top` to
    // `bottom` (a row of blocks in one word): two words of the rows' runs, whatever the height.
    bool rowsKnownSolid(std::int64_t top, std::int64_t bottom, std::uint64_t need) const {
        const auto rows = unsigned(bottom - top + 1);
        if (rows == 1) return (need & ~solidBlocks_[std::size_t(top)]) == 0;
        const int level = std::bit_width(rows) - 1;  // 2^level <= rows < 2^(level + 1)
        const std::uint64_t* const runs =
            solidRuns_.data() + std::size_t(level - 1) * std::size_t(blocksHigh_);
        const std::uint64_t known = runs[top] & runs[bottom - (std::int64_t(1) << level) + 1];
        return (need & ~known) == 0;
    }
    // Brings the runs over row of blocks `by` up to date with its word of solid blocks.
    void updateSolidRuns(std::int64_t by);
    // Whether the pixels from (x0, y0) to (x1, y1), inside the surface, lie in solid blocks.
    bool boxSolid(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
        const std::int64_t from = x0 >> kBlockShift, to = x1 >> kBlockShift;
        if (blockWords_ == 1) {  // a row of blocks in one word: those not known solid looked at
            const std::uint64_t need = (~std::uint64_t(0) >> (63 - (to - from))) << from;
            if (rowsKnownSolid(y0 >> kBlockShift, y1 >> kBlockShift, need)) return true;
            for (std::int64_t by = y0 >> kBlockShift; by <= y1 >> kBlockShift; ++by) {
                for (std::uint64_t open = need & ~solidBlocks_[std::size_t(by)]; open != 0;
                     open &= open - 1) {
                    if (!findBlockSolid(std::countr_zero(open), by)) return false;
                }
            }
            return true;
        }
        for (std::int64_t by = y0 >> kBlockShift; by <= y1 >> kBlockShift; ++by) {
            for (std::int64_t bx = from; bx <= to; ++bx) {
                if (!blockSolid(bx, by)) return false;
            }
        }
        return true;
    }
    // Whether the three primitives of starUnder() lie in blocks known solid (the circle's box
    // clear of the edges, its outline the latest one): their pixels are then counted as covered.
    // Taken only once a span has been drawn (common_ set), where rows of blocks fit a word.
    bool starKnownHidden(int x, int y, int bx, int by, int ex, int ey, int r) {
        if (r != outlineRadius_ || blockWords_ != 1 || common_ == 0) return false;
        // The star's span and circle in one box, the Earth's span in another.
        const int left = std::min(x - r, bx), right = std::max(x + r, bx);
        const int top = std::min(y - r, by), bottom = std::max(y + r, by);
        // The circle clear of the edges: the star's box then lies inside the surface.
        if (!((x - r >= 0) & (y - r >= 0) & (x + r < width_) & (y + r < height_))) return false;
        const bool hidden =
            boxKnownSolid(left, top, right, bottom) &
            boxKnownSolid(std::min(ex, bx), std::min(ey, by), std::max(ex, bx), std::max(ey, by));
        if (!hidden) return false;
        covered_ += std::uint64_t(std::max(std::abs(bx - x), std::abs(by - y))) +
                    std::uint64_t(std::max(std::abs(bx - ex), std::abs(by - ey))) + 2 +
                    outlinePoints_.size();
        return true;
    }
    // The same from what is known, without looking at the marks.
    bool boxKnownSolid(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) const {
        const std::int64_t from = x0 >> kBlockShift, to = x1 >> kBlockShift;
        if (blockWords_ == 1) {
            const std::uint64_t need = (~std::uint64_t(0) >> (63 - (to - from))) << from;
            return rowsKnownSolid(y0 >> kBlockShift, y1 >> kBlockShift, need);
        }
        for (std::int64_t by = y0 >> kBlockShift; by <= y1 >> kBlockShift; ++by) {
            for (std::int64_t bx = from; bx <= to; ++bx) {
                const std::size_t word = std::size_t(by * blockWords_ + (bx >> 6));
                if (!((solidBlocks_[word] >> (bx & 63)) & 1)) return false;
            }
        }
        return true;
    }
    // Whether the circle of the latest radius r about (cx, cy) lies inside the runs of its
    // columns and clear of the sides: its outline is then counted as covered.
    bool insideColumnRuns(int cx, int cy, int r) {
        if (r != outlineRadius_ || r >= 8 || cx - r < 0 || cx + r >= width_) return false;
        const __m128i top = _mm_set1_epi32(cy - r), bottom = _mm_set1_epi32(cy + r);
        const std::int32_t* const first = columnFirst_.data() + (cx - r);
        const std::int32_t* const last = columnLast_.data() + (cx - r);
        const int span = 2 * r + 1;
        int outside = 0;
        for (int g = 0; g < span; g += 4) {
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + g));
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + g));
            const int lanes = _mm_movemask_ps(_mm_castsi128_ps(
                _mm_or_si128(_mm_cmpgt_epi32(f, top), _mm_cmplt_epi32(l, bottom))));
            outside |= lanes & ((1 << std::min(4, span - g)) - 1);
        }
        if (outside != 0) return false;
        covered_ += outlinePoints_.size();
        return true;
    }
    void span(int ax, int ay, int bx, int by, std::uint32_t argb);
    void row(std::int64_t y, int x0, int x1, std::uint32_t argb);
    void paintRow(std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint32_t argb);
    void column(std::int64_t x, std::int64_t y0, std::int64_t y1, std::uint32_t argb);
    void circle(int cx, int cy, int r, std::uint32_t argb);

    // Lines whose minor axis advances at most once in this many steps are drawn in runs.
    static constexpr int kRunSteps = 6;
    // Circles narrower than a word are painted column by column from masks.
    static constexpr int kMaskedRadius = 32;

    // Tiles row by row, each tile's pixels row by row: the number of each written pixel's colour
    // in colours_ (a pass draws a few dozen colours, so a layer takes a quarter of the memory
    // the colours themselves would); when a layer has more colours than a byte numbers, wide_
    // holds the colours of its pixels from then on, and pixels_ is not read.
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint32_t> wide_;
    std::array<std::uint32_t, 256> colours_{};
    int colourCount_ = 0;
    // The colour written last and its number: the pixels of a primitive share one colour.
    std::uint32_t lastColour_ = 0;
    std::uint8_t lastNumber_ = 0;
    std::int64_t width_ = 0, height_ = 0;
    std::int64_t tilesAcross_ = 0;
    std::int64_t rowWords_ = 0, columnWords_ = 0;  // 64-bit words of a row, of a column
    std::uint64_t covered_ = 0;
    // The colour of the layer's first span (as a rule the guide lines' grey): its pixels are
    // only marked, not written. 0 before the first span.
    std::uint32_t common_ = 0;
    std::vector<std::uint64_t> byColumn_;  // bit y % 64 of word x * columnWords_ + y / 64
    // The same marks by rows (bit x % 64 of word y * rowWords_ + x / 64), made by finish(),
    // and the pixels written in the tiles, the painted ones not in the common colour.
    std::vector<std::uint64_t> byRow_, storedByRow_;
    // Per row, columns first to second, all painted (empty when first > second).
    std::vector<std::pair<int, int>> runs_;
    // Per column, rows columnFirst_[x] to columnLast_[x], all painted (empty when first > last):
    // before a roll every line from a star to its base point ends on the Earth's row, so the
    // columns a pass paints make one run in each pixel column, and circles inside the runs of
    // their columns are hidden. Both padded by kRunPadding values, which stay empty, for the
    // loads of four columns at a time.
    static constexpr std::size_t kRunPadding = 4;
    std::vector<std::int32_t> columnFirst_, columnLast_;
    // Blocks of 32 x 32 pixels painted all over (solid): after a roll the lines from the Earth
    // fan out across the surface and the lines from the stars to their base points slant, and
    // the steps of a line inside solid blocks are hidden, skipped 32 at a time. Found when a line
    // asks, column by column: per block the leading columns found painted all over, and the
    // solid blocks a bit each, row by row. Painting itself keeps no count.
    static constexpr int kBlockShift = 5;
    std::int64_t blocksWide_ = 0, blocksHigh_ = 0, blockWords_ = 0;
    std::vector<std::uint8_t> blockColumnsDone_;
    std::vector<std::uint64_t> solidBlocks_;
    // Where a row of blocks fits a word, the blocks known solid in every row of a run of rows:
    // word a of level k (from 1) is the AND of the rows a to a + 2^k - 1, so that the rows of
    // any box take two words. Blocks become solid a few hundred times a pass, when each
    // brings about twice the height's words up to date; the lines and circles of a pass ask
    // millions of times.
    std::vector<std::uint64_t> solidRuns_;
    int runLevels_ = 0;
    int outlineRadius_ = -1;
    std::vector<std::pair<int, int>> outlinePoints_;
    // The outline's columns (and rows, the outline being symmetric) -r to r: the mask of its
    // points (bit d + r) and how many there are. Empty for radii of kMaskedRadius and more.
    std::vector<std::pair<std::uint64_t, int>> outlineRows_;
    std::vector<std::uint64_t> outlineMasks_;  // the masks alone
};
