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
    void span(int ax, int ay, int bx, int by, std::uint32_t argb);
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
