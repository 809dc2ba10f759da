#include "scene/raster_surface.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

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

// The outline of a circle of radius r about (0, 0): the midpoint circle's octant mirrored
// eight ways, the points on the axes and diagonals once.
void circleOutline(int r, std::vector<std::pair<int, int>>& points) {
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

bool RasterSurface::clipLineOutside(double x1, double y1, double x2, double y2, PackedColor color,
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
    circleOutline(r, outlinePoints_);
    outlineOffsets_.clear();
    for (const auto& [dx, dy] : outlinePoints_) {
        outlineOffsets_.push_back(std::ptrdiff_t(dy) * width_ + dx);
    }
    outlineRadius_ = r;
    outlineWidth_ = width_;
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

// ---- One layer of a pass ---------------------------------------------------------------

namespace {

// Bits from..to (0 to 63) of a word.
inline std::uint64_t bitRange(int from, int to) {
    return (~std::uint64_t(0) >> (63 - (to - from))) << from;
}

// Transposes a 64 x 64 matrix of bits: bit j of word i goes to bit i of word j.
void transpose64(std::uint64_t a[64]) {
    std::uint64_t m = 0x00000000ffffffffu;
    for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

// Transposes an 8 x 8 matrix of bits: bit j of byte i goes to bit i of byte j.
inline std::uint64_t transposeBytes(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aau;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000cccc0000ccccu;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0u;
    x ^= t ^ (t << 28);
    return x;
}

}  // namespace

void RasterLayer::begin(const RasterSurface& surface) {
    width_ = surface.width_;
    height_ = surface.height_;
    tilesAcross_ = (width_ + 3) / 4;
    rowWords_ = (width_ + 63) / 64;
    columnWords_ = (height_ + 63) / 64;
    covered_ = 0;
    // Unpainted pixels are never read: the tiles keep what they held. Capacity is kept, so
    // that after the first pass of a size nothing is allocated.
    const std::size_t tiled = std::size_t(tilesAcross_ * 4 * ((height_ + 3) / 4) * 4);
    if (pixels_.size() < tiled) pixels_.resize(tiled);
    if (!wide_.empty()) std::vector<std::uint32_t>().swap(wide_);
    colours_[0] = 0;
    colourCount_ = 1;
    lastColour_ = 0;
    lastNumber_ = 0;
    common_ = 0;
    runs_.assign(std::size_t(height_), {1, 0});  // empty
    columnFirst_.assign(std::size_t(width_) + kRunPadding,
                        std::numeric_limits<std::int32_t>::max());
    columnLast_.assign(std::size_t(width_) + kRunPadding, -1);
    byColumn_.assign(std::size_t(width_ * columnWords_), 0);
    blocksWide_ = (width_ + 31) >> kBlockShift;
    blockWords_ = (blocksWide_ + 63) / 64;
    blocksHigh_ = (height_ + 31) >> kBlockShift;
    blockColumnsDone_.assign(std::size_t(blocksWide_ * blocksHigh_), 0);
    solidBlocks_.assign(std::size_t(blocksHigh_ * blockWords_), 0);
    runLevels_ = 0;
    if (blockWords_ == 1) {
        while ((std::int64_t(2) << runLevels_) <= blocksHigh_) ++runLevels_;
    }
    solidRuns_.assign(std::size_t(runLevels_ * blocksHigh_), 0);
    byRow_.resize(std::size_t(height_ * rowWords_));
    storedByRow_.assign(std::size_t(height_ * rowWords_), 0);
}

void RasterLayer::finish() {
    std::uint64_t block[64];
    for (std::int64_t bx = 0; bx < rowWords_; ++bx) {
        for (std::int64_t by = 0; by < columnWords_; ++by) {
            for (std::int64_t j = 0; j < 64; ++j) {
                const std::int64_t x = bx * 64 + j;
                block[j] = x < width_ ? byColumn_[std::size_t(x * columnWords_ + by)] : 0;
            }
            transpose64(block);
            const std::int64_t count = std::min<std::int64_t>(64, height_ - by * 64);
            for (std::int64_t i = 0; i < count; ++i) {
                byRow_[std::size_t((by * 64 + i) * rowWords_ + bx)] = block[i];
            }
        }
    }
}

void RasterLayer::numberColour(std::uint32_t argb) {
    lastColour_ = argb;
    if (!wide_.empty()) return;
    for (int k = 0; k < colourCount_; ++k) {
        if (colours_[std::size_t(k)] == argb) {
            lastNumber_ = std::uint8_t(k);
            return;
        }
    }
    if (colourCount_ < int(colours_.size())) {
        colours_[std::size_t(colourCount_)] = argb;
        lastNumber_ = std::uint8_t(colourCount_++);
        return;
    }
    // More colours than numbers: the layer keeps its pixels' colours in full from now on.
    wide_.resize(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); ++i) wide_[i] = colours_[pixels_[i]];
}

void RasterLayer::beginOver(const RasterSurface& surface, const std::uint64_t* columns) {
    begin(surface);
    std::copy_n(columns, byColumn_.size(), byColumn_.begin());
    for (std::int64_t by = 0; by < blocksHigh_; ++by) {
        for (std::int64_t bx = 0; bx < blocksWide_; ++bx) findBlockSolid(bx, by);
    }
}

void RasterLayer::columnsPainted(const RasterSurface& surface, int columnBegin, int columnEnd,
                                 const RasterLayer* const* layers, int count, bool add,
                                 std::uint64_t* columns) {
    const std::size_t words = std::size_t(surface.height_ + 63) / 64;
    columnBegin = std::clamp(columnBegin, 0, surface.width_);
    columnEnd = std::clamp(columnEnd, columnBegin, surface.width_);
    const std::size_t from = std::size_t(columnBegin) * words;
    const std::size_t to = std::size_t(columnEnd) * words;
    if (!add) std::fill(columns + from, columns + to, 0);
    for (int l = 0; l < count; ++l) {
        const std::uint64_t* const marks = layers[l]->byColumn_.data();
        for (std::size_t i = from; i < to; ++i) columns[i] |= marks[i];
    }
}

void RasterLayer::compose(RasterSurface& surface, int rowBegin, int rowEnd,
                          const RasterLayer* const* layers, int count) {
    composeOver(surface, rowBegin, rowEnd, layers, count, nullptr, nullptr);
}

void RasterLayer::composeOver(RasterSurface& surface, int rowBegin, int rowEnd,
                              const RasterLayer* const* layers, int count,
                              const std::uint64_t* done, std::uint64_t* painted) {
    const std::int64_t width = surface.width_;
    const std::int64_t words = (width + 63) / 64;
    rowBegin = std::clamp(rowBegin, 0, surface.height_);
    rowEnd = std::clamp(rowEnd, rowBegin, surface.height_);
    // Four rows at a time, the rows of a line of tiles, word by word: the tiles read stay in
    // the cache for the four rows.
    for (std::int64_t group = rowBegin, next; group < rowEnd; group = next) {
        next = std::min<std::int64_t>(rowEnd, (group & ~std::int64_t(3)) + 4);
        for (std::int64_t w = 0; w < words; ++w) {
            const int n = int(std::min<std::int64_t>(64, width - w * 64));
            const std::uint64_t all = n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
            // The tiles to be read were written on other cores: all are asked for at once.
            for (int l = 0; l < count; ++l) {
                const RasterLayer& layer = *layers[l];
                std::uint64_t stored = 0;
                for (std::int64_t y = group; y < next; ++y) {
                    stored |= layer.storedByRow_[std::size_t(y * layer.rowWords_ + w)];
                }
                const std::size_t tiles =
                    std::size_t(((group >> 2) * layer.tilesAcross_ + w * 16) << 4);
                while (stored != 0) {
                    const int x = std::countr_zero(stored) & ~3;
                    if (layer.wide_.empty()) {
                        __builtin_prefetch(layer.pixels_.data() + tiles + std::size_t(x << 2));
                    } else {
                        __builtin_prefetch(layer.wide_.data() + tiles + std::size_t(x << 2));
                    }
                    stored &= ~(std::uint64_t(15) << x);
                }
            }
            for (std::int64_t y = group; y < next; ++y) {
                std::uint32_t* const pixels = surface.buffer_.data() + y * width + w * 64;
                const std::size_t mark = std::size_t(y * words + w);
                std::uint64_t open = done ? all & ~done[mark] : all;
                for (int l = 0; l < count && open != 0; ++l) {
                    const RasterLayer& layer = *layers[l];
                    const std::size_t at = std::size_t(y * layer.rowWords_ + w);
                    const std::uint64_t bits = layer.byRow_[at] & open;
                    if (bits == 0) continue;
                    open &= ~bits;
                    std::uint64_t stored = layer.storedByRow_[at] & bits;
                    std::uint64_t common = bits & ~stored;
                    if (common == all) {
                        std::fill_n(pixels, n, layer.common_);
                    } else {
                        for (; common != 0; common &= common - 1) {
                            pixels[std::countr_zero(common)] = layer.common_;
                        }
                    }
                    // The tiles of the row's 64 pixels, four pixels of the row in each.
                    const std::size_t tiles = std::size_t(
                        (((y >> 2) * layer.tilesAcross_ + w * 16) << 4) + ((y & 3) << 2));
                    if (layer.wide_.empty()) {
                        const std::uint8_t* const numbers = layer.pixels_.data() + tiles;
                        const std::uint32_t* const colours = layer.colours_.data();
                        for (; stored != 0; stored &= stored - 1) {
                            const int x = std::countr_zero(stored);
                            pixels[x] = colours[numbers[((x >> 2) << 4) + (x & 3)]];
                        }
                    } else {
                        const std::uint32_t* const full = layer.wide_.data() + tiles;
                        for (; stored != 0; stored &= stored - 1) {
                            const int x = std::countr_zero(stored);
                            pixels[x] = full[((x >> 2) << 4) + (x & 3)];
                        }
                    }
                }
                if (painted) {
                    painted[mark] = all & ~open;
                    continue;
                }
                if (open == all) {
                    std::fill_n(pixels, n, RasterSurface::kBackground);
                } else {
                    for (; open != 0; open &= open - 1) {
                        pixels[std::countr_zero(open)] = RasterSurface::kBackground;
                    }
                }
            }
        }
    }
}

bool RasterLayer::findBlockSolid(std::int64_t bx, std::int64_t by) {
    std::uint8_t& done = blockColumnsDone_[std::size_t(by * blocksWide_ + bx)];
    // The block's rows inside the surface: 32 bits of one word of a column's marks.
    const std::int64_t top = by << kBlockShift;
    const std::int64_t rows = std::min<std::int64_t>(32, height_ - top);
    const std::uint64_t need = bitRange(0, int(rows) - 1);
    const std::int64_t word = top >> 6;
    const int shift = int(top & 63);
    const std::int64_t left = bx << kBlockShift;
    const int columns = int(std::min<std::int64_t>(32, width_ - left));
    for (; done < columns; ++done) {
        const std::uint64_t marks = byColumn_[std::size_t((left + done) * columnWords_ + word)];
        if (((marks >> shift) & need) != need) return false;
    }
    solidBlocks_[std::size_t(by * blockWords_ + (bx >> 6))] |= std::uint64_t(1) << (bx & 63);
    if (blockWords_ == 1) updateSolidRuns(by);
    return true;
}

void RasterLayer::updateSolidRuns(std::int64_t by) {
    const std::uint64_t* below = solidBlocks_.data();  // level 0: the rows themselves
    for (int level = 1; level <= runLevels_; ++level) {
        std::uint64_t* const runs =
            solidRuns_.data() + std::size_t(level - 1) * std::size_t(blocksHigh_);
        const std::int64_t length = std::int64_t(1) << level, half = length >> 1;
        const std::int64_t last = std::min(by, blocksHigh_ - length);
        for (std::int64_t a = std::max<std::int64_t>(0, by - length + 1); a <= last; ++a) {
            runs[a] = below[a] & below[a + half];
        }
        below = runs;
    }
}

// Columns x0 to x1 of row y but those in solid blocks.
void RasterLayer::paintRow(std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint32_t argb) {
    for (std::int64_t x = x0; x <= x1;) {
        const std::int64_t end = std::min(x1, x | 31);
        if (!blockSolid(x >> kBlockShift, y >> kBlockShift)) {
            for (std::int64_t p = x; p <= end; ++p) paint(p, y, argb);
        }
        x = end + 1;
    }
}

// Columns x0 to x1 of row y.
void RasterLayer::row(std::int64_t y, int x0, int x1, std::uint32_t argb) {
    covered_ += std::uint64_t(x1 - x0) + 1;
    // Inside the row's run of painted pixels: nothing to paint. The run grows by every row
    // span that meets it, so the lines from the Earth, which all start at the Earth's pixel,
    // are each looked at once.
    std::pair<int, int>& run = runs_[std::size_t(y)];
    if (x0 >= run.first && x1 <= run.second) return;
    if (run.first > run.second || x1 + 1 < run.first || x0 > run.second + 1) {
        paintRow(y, x0, x1, argb);
        if (run.first > run.second) run = {x0, x1};  // else the run stays as it is
        return;
    }
    // Meeting the run: only the pixels beyond it can be unpainted.
    if (x0 < run.first) paintRow(y, x0, run.first - 1, argb);
    if (x1 > run.second) paintRow(y, std::int64_t(run.second) + 1, x1, argb);
    run = {std::min(run.first, x0), std::max(run.second, x1)};
}

// Rows y0 to y1 of column x.
void RasterLayer::column(std::int64_t x, std::int64_t y0, std::int64_t y1, std::uint32_t argb) {
    covered_ += std::uint64_t(y1 - y0) + 1;
    std::int32_t& first = columnFirst_[std::size_t(x)];
    std::int32_t& last = columnLast_[std::size_t(x)];
    if (y0 >= first && y1 <= last) return;  // inside the column's run
    // The run grows by every column that meets it (or takes the first column drawn).
    if (first > last) {
        first = std::int32_t(y0);
        last = std::int32_t(y1);
    } else if (y1 + 1 >= first && y0 <= std::int64_t(last) + 1) {
        first = std::int32_t(std::min<std::int64_t>(first, y0));
        last = std::int32_t(std::max<std::int64_t>(last, y1));
    }
    std::uint64_t* const words = byColumn_.data() + x * columnWords_;
    const bool common = argb == common_;
    for (std::int64_t w = y0 >> 6; w <= y1 >> 6; ++w) {
        const std::uint64_t range =
            bitRange(int(std::max(y0, w * 64) - w * 64), int(std::min(y1, w * 64 + 63) - w * 64));
        if (!common) {
            for (std::uint64_t open = range & ~words[w]; open != 0; open &= open - 1) {
                store(x, w * 64 + std::countr_zero(open), argb);
            }
        }
        words[w] |= range;
    }
}

// The pixels of RasterSurface::span. Step k of the span lies k steps along the major axis and,
// off the diagonal, (2^31 + k * increment) >> 32 along the minor axis: the carries of the
// surface's 32-bit fraction.
void RasterLayer::span(int ax, int ay, int bx, int by, std::uint32_t argb) {
    const int dx = std::abs(bx - ax), dy = std::abs(by - ay);
    if (dy == 0) {
        row(ay, std::min(ax, bx), std::max(ax, bx), argb);
        return;
    }
    if (dx == 0) {
        column(ax, std::min(ay, by), std::max(ay, by), argb);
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
    if (minor != major && major >= kRunSteps * minor) {
        // Steep or flat: runs of steps with one minor coordinate, each a column or a row, whose
        // painted pixels are skipped a word at a time (rows skip solid blocks). Run m starts at the
        // first step k with minorAt(k) >= m.
        auto runStart = [increment](std::int64_t m) -> std::int64_t {
            if (m == 0) return 0;
            const std::uint64_t need = (std::uint64_t(m) << 32) - (std::uint64_t(1) << 31);
            return std::int64_t((need + increment - 1) / increment);
        };
        std::int64_t from = 0;
        for (std::int64_t m = 0; m <= minor; ++m) {
            const std::int64_t to = m == minor ? major : runStart(m + 1) - 1;
            if (dy >= dx) {
                const std::int64_t y0 = ay + sy * from, y1 = ay + sy * to;
                column(ax + sx * m, std::min(y0, y1), std::max(y0, y1), argb);
            } else {
                const std::int64_t x0 = ax + sx * from, x1 = ax + sx * to;
                row(ay + sy * m, int(std::min(x0, x1)), int(std::max(x0, x1)), argb);
            }
            from = to + 1;
        }
        return;
    }
    // Step by step, but for the steps inside solid blocks, which are hidden: the steps of one
    // block along the major axis reach from minorAt() of the first to minorAt() of the last
    // along the minor axis.
    const bool steep = dy >= dx;
    const std::int64_t majorFrom = steep ? ay : ax, minorFrom = steep ? ax : ay;
    const int majorSign = steep ? sy : sx, minorSign = steep ? sx : sy;
    constexpr std::int64_t kBlockMask = (std::int64_t(1) << kBlockShift) - 1;
    for (std::int64_t k = 0; k <= major;) {
        const std::int64_t along = majorFrom + majorSign * k;
        const std::int64_t last = std::min<std::int64_t>(
            major, k + (majorSign > 0 ? kBlockMask - (along & kBlockMask) : (along & kBlockMask)));
        const std::int64_t acrossFirst = minorFrom + minorSign * minorAt(k);
        const std::int64_t acrossLast = minorFrom + minorSign * minorAt(last);
        const std::int64_t lowBlock = std::min(acrossFirst, acrossLast) >> kBlockShift;
        const std::int64_t highBlock = std::max(acrossFirst, acrossLast) >> kBlockShift;
        bool hidden = true;
        for (std::int64_t b = lowBlock; b <= highBlock && hidden; ++b) {
            hidden =
                steep ? blockSolid(b, along >> kBlockShift) : blockSolid(along >> kBlockShift, b);
        }
        if (hidden) {
            k = last + 1;
            continue;
        }
        if (steep) {  // a step per row
            for (; k <= last; ++k) paint(ax + sx * minorAt(k), ay + sy * k, argb);
        } else {  // a step per column
            for (; k <= last; ++k) paint(ax + sx * k, ay + sy * minorAt(k), argb);
        }
    }
    covered_ += std::uint64_t(major) + 1;
}

void RasterLayer::circle(int cx, int cy, int r, std::uint32_t argb) {
    if (r != outlineRadius_) {
        circleOutline(r, outlinePoints_);
        outlineRadius_ = r;
        // Row by row as bit masks from column cx - r, for the radii the scene draws.
        outlineRows_.clear();
        outlineMasks_.clear();
        if (r < kMaskedRadius) {
            outlineRows_.assign(std::size_t(2 * r + 1), {0, 0});
            for (const auto& [dx, dy] : outlinePoints_) {
                auto& [mask, count] = outlineRows_[std::size_t(dy + r)];
                mask |= std::uint64_t(1) << (dx + r);
                ++count;
            }
            for (const auto& [mask, count] : outlineRows_) outlineMasks_.push_back(mask);
        }
        // circleUnder() tested the runs only for the outline of the radius before.
        if (insideColumnRuns(cx, cy, r)) return;
    }
    // Clear of every edge and already painted all over, as most circles of a dense pass are:
    // only the marks are read.
    if (!outlineRows_.empty() && cx - r >= 0 && cx + r < width_ && cy - r >= 0 &&
        cy + r < height_) {
        const std::int64_t top = cy - r;
        const int down = int(top & 63);
        const std::uint64_t* words = byColumn_.data() + (cx - r) * columnWords_ + (top >> 6);
        const std::uint64_t* const masks = outlineMasks_.data();
        const std::int64_t stride = columnWords_;
        std::uint64_t open = 0;
        if (down + 2 * r + 1 > 64) {  // into the next word, which then holds row cy + r
            for (int i = 0; i <= 2 * r; ++i) {
                const std::uint64_t* const w = words + i * stride;
                open |= masks[i] & ~((w[0] >> down) | (w[1] << (64 - down)));
            }
        } else {
            for (int i = 0; i <= 2 * r; ++i) open |= masks[i] & ~(words[i * stride] >> down);
        }
        if (open == 0) {
            covered_ += outlinePoints_.size();
            return;
        }
    }
    // Clear of the sides: each column of the circle is tested against the marks a word at a
    // time and its points written without a branch per point. The outline is symmetric in x and
    // y, so its columns are its rows.
    if (!outlineRows_.empty() && cx - r >= 0 && cx + r < width_) {
        const std::int64_t from = std::max<std::int64_t>(-r, -cy);
        const std::int64_t to = std::min<std::int64_t>(r, height_ - 1 - cy);
        if (from > to) return;
        const std::uint64_t rows = bitRange(int(from + r), int(to + r));
        const std::uint64_t full = bitRange(0, 2 * r);
        const std::int64_t top = cy - r;  // the row of bit 0
        const int left = cx - r, span = 2 * r + 1;
        const bool common = argb == common_;
        // Bit k of a column's masks below is row top + k.
        const std::int64_t w = top >> 6;
        const int down = int(top & 63);
        // The marks of rows top to top + 63 of column left + i, read and set; the circle reaches
        // into the next word only when it holds row cy + r, which then exists.
        const bool twoWords = top >= 0 && down != 0 && (rows >> (64 - down)) != 0;
        auto marksOf = [top, w, down, twoWords](const std::uint64_t* words) {
            if (top < 0) return words[0] << -top;
            std::uint64_t marks = words[w] >> down;
            if (twoWords) marks |= words[w + 1] << (64 - down);
            return marks;
        };
        auto mark = [top, w, down, twoWords](std::uint64_t* words, std::uint64_t bits) {
            if (top < 0) {
                words[0] |= bits >> -top;
                return;
            }
            words[w] |= bits << down;
            if (twoWords) words[w + 1] |= bits >> (64 - down);
        };
        if (rows == full) {
            covered_ += outlinePoints_.size();
        } else {
            for (int i = 0; i < span; ++i) {
                covered_ += std::uint64_t(std::popcount(outlineRows_[std::size_t(i)].first & rows));
            }
        }
        // The newly painted points of columns 0 to 7, column i in byte i, for circles up to
        // eight pixels wide (the stars' radii on most screens).
        const bool small = span <= 8;
        std::uint64_t openColumns = 0;
        for (int i = 0; i < span; ++i) {
            const std::uint64_t mask = outlineRows_[std::size_t(i)].first & rows;
            std::uint64_t* const words = byColumn_.data() + (left + i) * columnWords_;
            const std::uint64_t open = mask & ~marksOf(words);
            mark(words, mask);
            if (small) {
                openColumns |= open << (8 * i);
                continue;
            }
            if (common) continue;
            for (std::uint64_t bits = open; bits != 0; bits &= bits - 1) {
                store(left + i, top + std::countr_zero(bits), argb);
            }
        }
        if (common || !small || openColumns == 0) return;
        // Row by row: the newly painted points are marked written, and every point not
        // written before gets the colour. Painted pixels in the common colour may be written
        // over, as they are never read: so the points are written as the outline has them, a
        // pattern the processor learns.
        const std::uint64_t openRows = transposeBytes(openColumns);
        const int shift = left & 63;
        const bool two = shift + span > 64;
        for (int k = int(from + r); k <= int(to + r); ++k) {
            const std::int64_t y = top + k;
            std::uint64_t* const stored = storedByRow_.data() + y * rowWords_ + (left >> 6);
            std::uint64_t written = stored[0] >> shift;
            if (two) written |= stored[1] << (64 - shift);
            const std::uint64_t open = (openRows >> (8 * k)) & 0xff;
            stored[0] |= open << shift;
            if (two) stored[1] |= open >> (64 - shift);
            for (std::uint64_t bits = outlineRows_[std::size_t(k)].first & ~written; bits != 0;
                 bits &= bits - 1) {
                setPixel(left + std::countr_zero(bits), y, argb);
            }
        }
        return;
    }
    for (const auto& [dx, dy] : outlinePoints_) {
        const std::int64_t px = cx + dx, py = cy + dy;
        if (px >= 0 && px < width_ && py >= 0 && py < height_) {
            paint(px, py, argb);
            ++covered_;
        }
    }
}
