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
    int width_ = 0, height_ = 0;           // device pixels
    int logicalWidth_ = 0, logicalHeight_ = 0;
    int border_ = 0;
    double ratio_ = 1.0;
    double scale_ = 1.0 / kTwipsPerPixel;  // device pixels per twip
    double clipRight_ = 0, clipBottom_ = 0;  // device pixels
    std::uint64_t written_ = 0;
    // The circle outline of the latest radius: points about the centre and buffer offsets.
    int outlineRadius_ = -1, outlineWidth_ = -1;
    std::vector<std::pair<int, int>> outlinePoints_;
    std::vector<std::ptrdiff_t> outlineOffsets_;
};

// Rows rowBegin to rowEnd - 1 of a raster surface, drawn by one thread of a banded pass: a
// primitive draws here exactly the pixels of those rows that it draws on the whole surface, so
// bands that draw the same primitives in the same order leave the picture of one thread.
// Each band has cache lines of its own, as its thread counts the pixels it writes.
class alignas(64) RasterBand {
public:
    // Takes rows [rowBegin, rowEnd) of the surface, which must stay unresized while in use,
    // and clears them.
    void begin(RasterSurface& surface, int rowBegin, int rowEnd);
    void draw(const PixelPrimitive& p);
    std::uint64_t pixelsWritten() const { return written_; }
    // Sets the surface's count of pixel writes (after a banded pass).
    static void setPixelsWritten(RasterSurface& surface, std::uint64_t written) {
        surface.written_ = written;
    }

private:
    void span(int ax, int ay, int bx, int by, std::uint32_t argb);
    void circle(int cx, int cy, int r, std::uint32_t argb);

    std::uint32_t* buffer_ = nullptr;
    std::int64_t width_ = 0;
    int rowBegin_ = 0, rowEnd_ = 0;
    std::uint64_t written_ = 0;
    int outlineRadius_ = -1, outlineWidth_ = -1;
    std::vector<std::pair<int, int>> outlinePoints_;
    std::vector<std::ptrdiff_t> outlineOffsets_;
};
