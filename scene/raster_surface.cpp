#include "scene/raster_surface.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace {

// Circles wider than this (device pixels) are skipped: the scene draws radii of a few pixels,
// and the bound keeps a nonsense radius from running for minutes.
constexpr double kMaxCircleRadius = 65536.0;
// Beyond this distance from the buffer (device pixels) an end point is too far to clip from.
constexpr double kFarPixels = 1e6;

// Liang-Barsky clipping of the segment P-Q to [0, xmax] x [0, ymax], in double precision.
// P should be the end nearer to the box: the clipped points are computed from P, so their error
// stays in proportion to the box and not to a far end point.
bool clipSegment(double& px, double& py, double& qx, double& qy, double xmax, double ymax) {
    const double dx = qx - px;
    const double dy = qy - py;
    double t0 = 0.0, t1 = 1.0;
    // One boundary: p * t <= q must hold for the parameter t of a visible point.
    auto edge = [&t0, &t1](double p, double q) {
        if (p == 0) return q >= 0;
        const double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            if (r > t0) t0 = r;
        } else {
            if (r < t0) return false;
            if (r < t1) t1 = r;
        }
        return true;
    };
    if (!edge(-dx, px) || !edge(dx, xmax - px) || !edge(-dy, py) || !edge(dy, ymax - py)) {
        return false;
    }
    const double nqx = t1 < 1.0 ? px + t1 * dx : qx;
    const double nqy = t1 < 1.0 ? py + t1 * dy : qy;
    if (t0 > 0.0) {
        px += t0 * dx;
        py += t0 * dy;
    }
    qx = nqx;
    qy = nqy;
    return true;
}

// How far a point lies outside the box, in the larger of the two directions (0 inside).
inline double outside(double x, double y, double w, double h) {
    const double ox = x < 0 ? -x : (x > w ? x - w : 0.0);
    const double oy = y < 0 ? -y : (y > h ? y - h : 0.0);
    return std::max(ox, oy);
}

// The pixel of a clipped coordinate: v lies in [0, size) up to rounding, so truncation is the
// floor; what the rounding left outside is clamped.
inline int pixelIndex(double v, int size) {
    if (!(v >= 0)) return 0;
    if (v >= size - 1) return size - 1;
    return static_cast<int>(v);
}

// The outline of a circle of radius r about (0, 0): the midpoint circle's octant mirrored
// eight ways, the points on the axes and diagonals once; with each point's offset in a buffer
// of rows of `width` pixels.
void circleOutline(int r, int width, std::vector<std::pair<int, int>>& points,
                   std::vector<std::ptrdiff_t>& offsets) {
    points.clear();
    if (r == 0) points.push_back({0, 0});
    int x = r, y = 0, err = 1 - r;
    while (r > 0 && x >= y) {
        if (y == 0) {
            points.insert(points.end(), {{x, 0}, {-x, 0}, {0, x}, {0, -x}});
        } else if (x == y) {
            points.insert(points.end(), {{x, x}, {-x, x}, {x, -x}, {-x, -x}});
        } else {
            points.insert(points.end(),
                          {{x, y}, {-x, y}, {x, -y}, {-x, -y}, {y, x}, {-y, x}, {y, -x}, {-y, -x}});
        }
        ++y;
        if (err < 0) {
            err += 2 * y + 1;
        } else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
    offsets.clear();
    for (const auto& [dx, dy] : points) offsets.push_back(std::ptrdiff_t(dy) * width + dx);
}

// Floor of a value known to fit an int (std::floor is a library call on the base x86-64 set).
inline int floorToInt(double v) {
    const int t = static_cast<int>(v);
    return t - (v < t ? 1 : 0);
}

}  // namespace

void RasterSurface::resize(int logicalWidth, int logicalHeight, double devicePixelRatio,
                           int borderPixels) {
    logicalWidth_ = std::max(0, logicalWidth);
    logicalHeight_ = std::max(0, logicalHeight);
    border_ = std::max(0, borderPixels);
    ratio_ = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    width_ = static_cast<int>(std::lround(logicalWidth_ * ratio_));
    height_ = static_cast<int>(std::lround(logicalHeight_ * ratio_));
    scale_ = ratio_ / kTwipsPerPixel;
    // The pixels cover [0, w) x [0, h); lines are clipped to the largest doubles below w and h.
    clipRight_ = std::nextafter(double(width_), 0.0);
    clipBottom_ = std::nextafter(double(height_), 0.0);
    buffer_.assign(std::size_t(width_) * std::size_t(height_), kBackground);
    written_ = 0;
}

void RasterSurface::clear() {
    std::fill(buffer_.begin(), buffer_.end(), kBackground);
    written_ = 0;
}

double RasterSurface::innerWidth() const { return logicalWidth_ * kTwipsPerPixel; }

double RasterSurface::outerWidth() const {
    return (logicalWidth_ + 2.0 * border_) * kTwipsPerPixel;
}

double RasterSurface::outerHeight() const {
    return (logicalHeight_ + 2.0 * border_) * kTwipsPerPixel;
}

bool RasterSurface::clipLine(double x1, double y1, double x2, double y2, PackedColor color,
                             PixelPrimitive& out) const {
    if (width_ <= 0 || height_ <= 0) return false;
    double px = x1 * scale_, py = y1 * scale_;
    double qx = x2 * scale_, qy = y2 * scale_;
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(qx) || !std::isfinite(qy)) {
        return false;
    }
    const double xmax = clipRight_, ymax = clipBottom_;
    auto code = [xmax, ymax](double x, double y) {
        return (x < 0 ? 1 : 0) | (x > xmax ? 2 : 0) | (y < 0 ? 4 : 0) | (y > ymax ? 8 : 0);
    };
    int cp = code(px, py), cq = code(qx, qy);
    if ((cp | cq) == 0) {  // both ends inside: nothing to clip
        out = {PixelPrimitive::Span,   pixelIndex(px, width_),  pixelIndex(py, height_),
               pixelIndex(qx, width_), pixelIndex(qy, height_), toArgb(color)};
        return true;
    }
    // Both ends beyond the same side: nothing to draw (the common case for far-off entries).
    if (cp & cq) return false;
    if (outside(qx, qy, xmax, ymax) < outside(px, py, xmax, ymax)) {
        std::swap(px, qx), std::swap(py, qy), std::swap(cp, cq);
    }
    // Clipping works from P, so its error is in proportion to P's distance from the buffer.
    // When both ends are far away, halve the segment (midpoints are exact to the last bit of
    // the current length) until an end comes near or a midpoint falls inside.
    for (int step = 0; outside(px, py, xmax, ymax) > kFarPixels; ++step) {
        if (step > 2200) return false;  // cannot happen for finite ends; a guard, not a rule
        const double mx = 0.5 * px + 0.5 * qx, my = 0.5 * py + 0.5 * qy;
        const int cm = code(mx, my);
        if (cm == 0) {
            // Inside: clip both halves from the midpoint; their far ends are the visible part.
            double ax = mx, ay = my, bx = mx, by = my;
            if (!clipSegment(ax, ay, px, py, xmax, ymax)) return false;
            if (!clipSegment(bx, by, qx, qy, xmax, ymax)) return false;
            cp = cq = 0;
            break;
        }
        // A midpoint outside shares a side with at least one end: that half is invisible.
        if (cm & cp) {
            px = mx, py = my, cp = cm;
        } else if (cm & cq) {
            qx = mx, qy = my, cq = cm;
        } else {
            break;
        }
        if (cp & cq) return false;
        if (outside(qx, qy, xmax, ymax) < outside(px, py, xmax, ymax)) {
            std::swap(px, qx), std::swap(py, qy), std::swap(cp, cq);
        }
    }
    if ((cp | cq) != 0 && !clipSegment(px, py, qx, qy, xmax, ymax)) return false;
    out = {PixelPrimitive::Span,   pixelIndex(px, width_),  pixelIndex(py, height_),
           pixelIndex(qx, width_), pixelIndex(qy, height_), toArgb(color)};
    return true;
}

void RasterSurface::line(double x1, double y1, double x2, double y2, PackedColor color) {
    PixelPrimitive s;
    if (clipLine(x1, y1, x2, y2, color, s)) span(s.ax, s.ay, s.bx, s.by, s.argb);
}

// The pixels from (ax, ay) to (bx, by), both inside, one per step along the major axis. The
// minor axis follows a 32-bit fixed-point fraction started at one half, so step k lands on
// round(k * minor / major) (halves up); the increment is rounded up, which puts the last step
// exactly on the end point. The minor step is taken from the fraction's carry, without a
// branch that would be mispredicted on slanted lines.
void RasterSurface::span(int ax, int ay, int bx, int by, std::uint32_t argb) {
    const int dx = std::abs(bx - ax), dy = std::abs(by - ay);
    const std::ptrdiff_t stepX = bx >= ax ? 1 : -1;
    const std::ptrdiff_t stepY = by >= ay ? width_ : -std::ptrdiff_t(width_);
    std::uint32_t* p = buffer_.data() + std::ptrdiff_t(ay) * width_ + ax;
    const int major = std::max(dx, dy);
    const int minor = std::min(dx, dy);
    const std::ptrdiff_t majorStep = dx >= dy ? stepX : stepY;
    const std::ptrdiff_t minorStep = dx >= dy ? stepY : stepX;
    written_ += std::uint64_t(major) + 1;
    // Rows and columns need no fraction. Before any roll, every line from the Earth to a base
    // point is a row and every line from a star down to its base point a column.
    if (dy == 0) {
        std::fill_n(buffer_.data() + std::ptrdiff_t(ay) * width_ + std::min(ax, bx), dx + 1, argb);
        return;
    }
    if (dx == 0) {
        for (int i = 0; i < dy; ++i, p += stepY) *p = argb;
        *p = argb;
        return;
    }
    if (minor == major) {  // diagonal, or a single pixel
        for (int i = 0; i < major; ++i, p += majorStep + minorStep) *p = argb;
        *p = argb;
        return;
    }
    const auto increment = static_cast<std::uint32_t>(
        ((std::uint64_t(minor) << 32) + std::uint64_t(major) - 1) / std::uint64_t(major));
    std::uint32_t fraction = 0x80000000u;
    for (int i = 0; i < major; ++i) {
        *p = argb;
        const std::uint32_t next = fraction + increment;
        p += majorStep + (next < fraction ? minorStep : 0);
        fraction = next;
    }
    *p = argb;
}

// Kept for the latest radius, with the points' offsets in the buffer, since a pass draws
// thousands of circles of one radius.
void RasterSurface::prepareOutline(int r) {
    if (r == outlineRadius_ && width_ == outlineWidth_) return;
    circleOutline(r, width_, outlinePoints_, outlineOffsets_);
    outlineRadius_ = r;
    outlineWidth_ = width_;
}

bool RasterSurface::placeCircle(double cx, double cy, double radius, PackedColor color,
                                PixelPrimitive& out) const {
    if (width_ <= 0 || height_ <= 0) return false;
    const double fx = cx * scale_, fy = cy * scale_, fr = radius * scale_;
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fr)) return false;
    if (fr < 0 || fr > kMaxCircleRadius) return false;
    const int r = static_cast<int>(fr + 0.5);  // 0 <= fr <= kMaxCircleRadius
    // Reject circles whose bounding box misses the buffer before turning the centre into ints.
    if (fx + r + 1 < 0 || fx - r - 1 >= width_ || fy + r + 1 < 0 || fy - r - 1 >= height_) {
        return false;
    }
    out = {PixelPrimitive::Circle, floorToInt(fx), floorToInt(fy), r, 0, toArgb(color)};
    return true;
}

void RasterSurface::circle(double cx, double cy, double radius, PackedColor color) {
    PixelPrimitive c;
    if (placeCircle(cx, cy, radius, color, c)) drawCircle(c);
}

void RasterSurface::drawCircle(const PixelPrimitive& c) {
    const int icx = c.ax, icy = c.ay, r = c.bx;
    const std::uint32_t argb = c.argb;
    prepareOutline(r);

    if (icx - r >= 0 && icx + r < width_ && icy - r >= 0 && icy + r < height_) {
        std::uint32_t* const centre = buffer_.data() + std::ptrdiff_t(icy) * width_ + icx;
        for (const std::ptrdiff_t offset : outlineOffsets_) centre[offset] = argb;
        written_ += outlineOffsets_.size();
        return;
    }
    // Partly outside: each point checked against the buffer.
    for (const auto& [dx, dy] : outlinePoints_) {
        const int px = icx + dx, py = icy + dy;
        if (px >= 0 && px < width_ && py >= 0 && py < height_) {
            buffer_[std::size_t(py) * std::size_t(width_) + std::size_t(px)] = argb;
            ++written_;
        }
    }
}

// ---- One band of rows -------------------------------------------------------------------

namespace {

// Bits from..to (0 to 63) of a word.
inline std::uint64_t bitRange(int from, int to) {
    return (~std::uint64_t(0) >> (63 - (to - from))) << from;
}

}  // namespace

void RasterBand::begin(RasterSurface& surface, int rowBegin, int rowEnd) {
    begin(surface, rowBegin, rowEnd, nullptr);
}

void RasterBand::begin(RasterSurface& surface, int rowBegin, int rowEnd, std::uint32_t* pixels) {
    width_ = surface.width_;
    rowBegin_ = std::clamp(rowBegin, 0, surface.height_);
    rowEnd_ = std::clamp(std::int64_t(rowEnd), rowBegin_, std::int64_t(surface.height_));
    rows_ = pixels != nullptr ? pixels : surface.buffer_.data() + rowBegin_ * width_;
    rowWords_ = (width_ + 63) / 64;
    columnWords_ = (rowEnd_ - rowBegin_ + 63) / 64;
    covered_ = 0;
    // Kept capacity, room for every row of the surface: the band's rows may change from pass to
    // pass, and after the first pass of a size nothing is allocated.
    byRow_.reserve(std::size_t(surface.height_ * rowWords_));
    byColumn_.reserve(std::size_t(width_ * ((surface.height_ + 63) / 64)));
    runs_.reserve(std::size_t(surface.height_));
    runs_.assign(std::size_t(rowEnd_ - rowBegin_), {1, 0});  // empty
    byRow_.assign(std::size_t((rowEnd_ - rowBegin_) * rowWords_), 0);
    byColumn_.assign(std::size_t(width_ * columnWords_), 0);
    std::fill(rows_, rows_ + (rowEnd_ - rowBegin_) * width_, RasterSurface::kBackground);
}

void RasterBand::mergeUnder(const RasterBand& lower) {
    const std::int64_t rows = rowEnd_ - rowBegin_;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint64_t* const mine = byRow_.data() + r * rowWords_;
        const std::uint64_t* const theirs = lower.byRow_.data() + r * rowWords_;
        std::uint32_t* const pixels = rows_ + r * width_;
        const std::uint32_t* const from = lower.rows_ + r * width_;
        for (std::int64_t w = 0; w < rowWords_; ++w) {
            for (std::uint64_t open = theirs[w] & ~mine[w]; open != 0; open &= open - 1) {
                const std::int64_t x = w * 64 + std::countr_zero(open);
                pixels[x] = from[x];
            }
        }
    }
    covered_ += lower.covered_;
}

void RasterBand::drawUnder(const PixelPrimitive& p) {
    if (p.kind == PixelPrimitive::Span) {
        span(p.ax, p.ay, p.bx, p.by, p.argb);
    } else {
        circle(p.ax, p.ay, p.bx, p.argb);
    }
}

// Columns x0 to x1 of band row r.
void RasterBand::row(std::int64_t r, int x0, int x1, std::uint32_t argb) {
    covered_ += std::uint64_t(x1 - x0) + 1;
    // Inside the row's run of painted pixels: nothing to paint. The run grows by every row
    // span that meets it, so the lines from the Earth, which all start at the Earth's pixel,
    // are each looked at once.
    std::pair<int, int>& run = runs_[std::size_t(r)];
    if (x0 >= run.first && x1 <= run.second) return;
    if (run.first > run.second || x1 + 1 < run.first || x0 > run.second + 1) {
        if (run.first > run.second) run = {x0, x1};  // else the run stays as it is
    } else {
        run = {std::min(run.first, x0), std::max(run.second, x1)};
    }
    std::uint64_t* const words = byRow_.data() + r * rowWords_;
    std::uint32_t* const pixels = rows_ + r * width_;
    const std::uint64_t columnBit = std::uint64_t(1) << (r & 63);
    std::uint64_t* const columns = byColumn_.data() + (r >> 6);
    for (int w = x0 >> 6; w <= x1 >> 6; ++w) {
        const std::uint64_t range =
            bitRange(std::max(x0, w * 64) - w * 64, std::min(x1, w * 64 + 63) - w * 64);
        for (std::uint64_t open = range & ~words[w]; open != 0; open &= open - 1) {
            const std::int64_t x = w * 64 + std::countr_zero(open);
            pixels[x] = argb;
            columns[x * columnWords_] |= columnBit;
        }
        words[w] |= range;
    }
}

// Band rows r0 to r1 of column x.
void RasterBand::column(std::int64_t x, std::int64_t r0, std::int64_t r1, std::uint32_t argb) {
    std::uint64_t* const words = byColumn_.data() + x * columnWords_;
    const std::uint64_t rowBit = std::uint64_t(1) << (x & 63);
    std::uint64_t* const rows = byRow_.data() + (x >> 6);
    std::uint32_t* const pixels = rows_ + x;
    for (std::int64_t w = r0 >> 6; w <= r1 >> 6; ++w) {
        const std::uint64_t range =
            bitRange(int(std::max(r0, w * 64) - w * 64), int(std::min(r1, w * 64 + 63) - w * 64));
        for (std::uint64_t open = range & ~words[w]; open != 0; open &= open - 1) {
            const std::int64_t r = w * 64 + std::countr_zero(open);
            pixels[r * width_] = argb;
            rows[r * rowWords_] |= rowBit;
        }
        words[w] |= range;
    }
    covered_ += std::uint64_t(r1 - r0) + 1;
}

// The pixels of RasterSurface::span that lie in the band. Step k of the span lies k steps along
// the major axis and, off the diagonal, (2^31 + k * increment) >> 32 along the minor axis: the
// carries of the surface's 32-bit fraction. So the steps that reach the band are found by
// arithmetic, and only they are walked.
void RasterBand::span(int ax, int ay, int bx, int by, std::uint32_t argb) {
    if (std::max(ay, by) < rowBegin_ || std::min(ay, by) >= rowEnd_) return;
    const int dx = std::abs(bx - ax), dy = std::abs(by - ay);
    if (dy == 0) {
        row(ay - rowBegin_, std::min(ax, bx), std::max(ax, bx), argb);
        return;
    }
    if (dx == 0) {
        column(ax, std::max<std::int64_t>(std::min(ay, by), rowBegin_) - rowBegin_,
               std::min<std::int64_t>(std::max(ay, by), rowEnd_ - 1) - rowBegin_, argb);
        return;
    }
    const int major = std::max(dx, dy), minor = std::min(dx, dy);
    const int sx = bx >= ax ? 1 : -1, sy = by >= ay ? 1 : -1;
    const std::uint64_t increment =
        minor == major
            ? 0
            : ((std::uint64_t(minor) << 32) + std::uint64_t(major) - 1) / std::uint64_t(major);
    auto minorAt = [minor, major, increment](std::int64_t k) -> std::int64_t {
        if (minor == major) return k;
        return std::int64_t(((std::uint64_t(1) << 31) + std::uint64_t(k) * increment) >> 32);
    };
    // Offsets from ay, along the direction of the span, of the band's first and last rows.
    const std::int64_t nearRow = sy > 0 ? rowBegin_ - ay : ay - (rowEnd_ - 1);
    const std::int64_t farRow = sy > 0 ? rowEnd_ - 1 - ay : ay - rowBegin_;
    const std::int64_t r0 = ay - rowBegin_;  // the band row of the span's start
    if (dy >= dx) {                          // a step per row
        const std::int64_t first = std::max<std::int64_t>(0, nearRow);
        const std::int64_t last = std::min<std::int64_t>(major, farRow);
        for (std::int64_t k = first; k <= last; ++k) paint(ax + sx * minorAt(k), r0 + sy * k, argb);
        covered_ += std::uint64_t(last - first + 1);
        return;
    }
    // A step per column; the row follows the carries. The first step in the band is the first
    // whose carries reach nearRow.
    std::int64_t k = 0;
    if (nearRow > 0) {
        const std::uint64_t need = (std::uint64_t(nearRow) << 32) - (std::uint64_t(1) << 31);
        k = std::int64_t((need + increment - 1) / increment);
    }
    for (; k <= major; ++k) {
        const std::int64_t m = minorAt(k);
        if (m > farRow) break;
        paint(ax + sx * k, r0 + sy * m, argb);
        ++covered_;
    }
}

// The bits of `bits` not yet painted in word w of a band row, painted.
inline void RasterBand::paintWord(std::int64_t r, std::int64_t w, std::uint64_t bits,
                                  std::uint32_t argb) {
    std::uint64_t& word = byRow_[std::size_t(r * rowWords_ + w)];
    std::uint32_t* const pixels = rows_ + r * width_;
    const std::uint64_t columnBit = std::uint64_t(1) << (r & 63);
    std::uint64_t* const columns = byColumn_.data() + (r >> 6);
    for (std::uint64_t open = bits & ~word; open != 0; open &= open - 1) {
        const std::int64_t x = w * 64 + std::countr_zero(open);
        pixels[x] = argb;
        columns[x * columnWords_] |= columnBit;
    }
    word |= bits;
}

void RasterBand::circle(int cx, int cy, int r, std::uint32_t argb) {
    if (cy + r < rowBegin_ || cy - r >= rowEnd_) return;
    if (r != outlineRadius_) {
        circleOutline(r, int(width_), outlinePoints_, outlineOffsets_);
        outlineRadius_ = r;
        // Row by row as bit masks from column cx - r, for the radii the scene draws.
        outlineRows_.clear();
        if (r < kMaskedRadius) {
            outlineRows_.assign(std::size_t(2 * r + 1), {0, 0});
            for (const auto& [dx, dy] : outlinePoints_) {
                auto& [mask, count] = outlineRows_[std::size_t(dy + r)];
                mask |= std::uint64_t(1) << (dx + r);
                ++count;
            }
        }
    }
    // Clear of the sides: each row of the circle is painted a word or two at a time, which
    // takes no branch per point on whether it is painted.
    if (!outlineRows_.empty() && cx - r >= 0 && cx + r < width_) {
        const std::int64_t from = std::max<std::int64_t>(-r, rowBegin_ - cy);
        const std::int64_t to = std::min<std::int64_t>(r, rowEnd_ - 1 - cy);
        const int left = cx - r, shift = left & 63;
        const std::int64_t w = left >> 6;
        for (std::int64_t dy = from; dy <= to; ++dy) {
            const auto& [mask, count] = outlineRows_[std::size_t(dy + r)];
            const std::int64_t row = cy + dy - rowBegin_;
            paintWord(row, w, mask << shift, argb);
            // The rest reaches into the next word, which exists as it holds column cx + r.
            if (shift != 0 && (mask >> (64 - shift)) != 0) {
                paintWord(row, w + 1, mask >> (64 - shift), argb);
            }
            covered_ += std::uint64_t(count);
        }
        return;
    }
    const std::int64_t cr = cy - rowBegin_;
    for (const auto& [dx, dy] : outlinePoints_) {
        const std::int64_t px = cx + dx, py = cy + dy;
        if (px >= 0 && px < width_ && py >= rowBegin_ && py < rowEnd_) {
            paint(px, cr + dy, argb);
            ++covered_;
        }
    }
}
