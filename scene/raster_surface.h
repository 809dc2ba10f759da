#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "scene/drawing_surface.h"
#include "scene/packed_color.h"
#include "scene/screen_units.h"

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

class RasterBand;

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
                  PixelPrimitive& out) const;
    bool placeCircle(double cx, double cy, double radius, PackedColor color,
                     PixelPrimitive& out) const;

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
    friend class RasterBand;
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

// Rows rowBegin to rowEnd - 1 of a raster surface, drawn by one thread of a banded pass: a
// primitive covers here exactly the pixels of those rows that it covers on the whole surface.
// The band takes a pass's primitives last first and paints only pixels not yet painted: each
// pixel ends in the colour of the last primitive on it, as when every primitive is drawn in
// turn, and is written once. Which pixels are painted is kept twice, a bit per pixel row by row
// and column by column, so that rows and columns (the guide lines of a scene before a roll,
// thousands of them on the row of the Earth) skip their painted pixels 64 at a time. Each band
// has cache lines of its own.
class alignas(64) RasterBand {
public:
    // Takes rows [rowBegin, rowEnd) of the surface, which must stay unresized while in use,
    // clears them and marks them unpainted.
    void begin(RasterSurface& surface, int rowBegin, int rowEnd);
    // The same rows, painted into `pixels` instead, (rowEnd - rowBegin) rows of the surface's
    // width: the earlier primitives of a band drawn on a second thread while the band's own
    // thread draws the later ones.
    void begin(RasterSurface& surface, int rowBegin, int rowEnd, std::uint32_t* pixels);
    // Takes the pixels that `lower`, begun on the same rows into pixels of its own and drawn
    // with primitives all earlier than this band's, painted and this band did not: the band
    // then holds what it would had it drawn them itself.
    void mergeUnder(const RasterBand& lower);
    // Keeps room for the circle outlines `other` has had room for, so that a band that draws
    // for others now and then allocates no more than they do.
    void reserveLike(const RasterBand& other) {
        outlinePoints_.reserve(other.outlinePoints_.capacity());
        outlineOffsets_.reserve(other.outlineOffsets_.capacity());
        outlineRows_.reserve(other.outlineRows_.capacity());
    }
    // Paints the pixels of p that no primitive drawn into this band since begin() has painted.
    void drawUnder(const PixelPrimitive& p);
    // Pixels the primitives cover in this band, overlaps counted each time (the writes of
    // drawing them in turn).
    std::uint64_t pixelsCovered() const { return covered_; }
    // Sets the surface's count of pixel writes (after a banded pass).
    static void setPixelsWritten(RasterSurface& surface, std::uint64_t written) {
        surface.written_ = written;
    }

private:
    // Row r of the band (y - rowBegin) and column x.
    void paint(std::int64_t x, std::int64_t r, std::uint32_t argb) {
        std::uint64_t& word = byRow_[std::size_t(r * rowWords_ + (x >> 6))];
        const std::uint64_t bit = std::uint64_t(1) << (x & 63);
        if (word & bit) return;
        word |= bit;
        byColumn_[std::size_t(x * columnWords_ + (r >> 6))] |= std::uint64_t(1) << (r & 63);
        rows_[r * width_ + x] = argb;
    }
    void span(int ax, int ay, int bx, int by, std::uint32_t argb);
    void row(std::int64_t r, int x0, int x1, std::uint32_t argb);
    void column(std::int64_t x, std::int64_t r0, std::int64_t r1, std::uint32_t argb);
    void circle(int cx, int cy, int r, std::uint32_t argb);
    void paintWord(std::int64_t r, std::int64_t w, std::uint64_t bits, std::uint32_t argb);

    // Circles narrower than a word are painted row by row from masks.
    static constexpr int kMaskedRadius = 32;

    std::uint32_t* rows_ = nullptr;  // the band's first row
    std::int64_t width_ = 0;
    std::int64_t rowBegin_ = 0, rowEnd_ = 0;
    std::int64_t rowWords_ = 0, columnWords_ = 0;  // 64-bit words of a row, of a column
    std::uint64_t covered_ = 0;
    std::vector<std::uint64_t> byRow_;     // bit x % 64 of word r * rowWords_ + x / 64
    std::vector<std::uint64_t> byColumn_;  // bit r % 64 of word x * columnWords_ + r / 64
    // Per band row, columns first to second, all painted (empty when first > second).
    std::vector<std::pair<int, int>> runs_;
    int outlineRadius_ = -1;
    std::vector<std::pair<int, int>> outlinePoints_;
    std::vector<std::ptrdiff_t> outlineOffsets_;  // made with the points; painted point by point
    // The outline's rows -r to r: the mask of its points (bit dx + r) and how many there are
    // (the writes of drawing them in turn). Empty for radii of kMaskedRadius and more.
    std::vector<std::pair<std::uint64_t, int>> outlineRows_;
};
