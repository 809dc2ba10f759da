// The raster surface on its own: a small buffer, then lines and circles with end points from
// near the pixels to far beyond any screen, non-finite ones included. AddressSanitizer sees a
// write outside the buffer; the checks here see a pixel drawn away from its line or circle, and
// a line that crosses the inside of the buffer but draws nothing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "scene/raster_surface.h"

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | byte();
        return static_cast<std::int32_t>(v);
    }
    double raw() {
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 8) | byte();
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    // A coordinate in twips: near the surface, far, very far, or any bit pattern.
    double coordinate() {
        switch (byte() & 3) {
            case 0:
                return int32() / 16.0;  // around the surface
            case 1:
                return int32() * 1e3;  // far off
            case 2:
                return std::ldexp(double(int32()), byte() % 1000);  // up to the extremes
            default:
                return raw();
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The checks below work from the end nearer to the buffer; in long double they are exact to
// well below a pixel while that end lies within this many pixels of the buffer.
constexpr long double kCheckedReach = 1e15L;

// Distance from (cx, cy) to the segment Q-P (Q the nearer end), in device pixels.
long double distanceToSegment(long double cx, long double cy, long double qx, long double qy,
                              long double px, long double py) {
    const long double dx = px - qx, dy = py - qy;
    const long double len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return std::sqrt((cx - qx) * (cx - qx) + (cy - qy) * (cy - qy));
    // Along the segment from Q, and across it.
    const long double along = ((cx - qx) * dx + (cy - qy) * dy) / len;
    const long double across = std::fabs((cx - qx) * dy - (cy - qy) * dx) / len;
    if (along < 0) return std::sqrt((cx - qx) * (cx - qx) + (cy - qy) * (cy - qy));
    if (along > len) return std::sqrt((cx - px) * (cx - px) + (cy - py) * (cy - py));
    return across;
}

// True when the segment Q-P (Q the nearer end) passes through [lo, hiX] x [lo, hiY].
bool crossesBox(long double qx, long double qy, long double px, long double py, long double lo,
                long double hiX, long double hiY) {
    long double t0 = 0, t1 = 1;
    const long double dx = px - qx, dy = py - qy;
    auto edge = [&](long double p, long double q) {
        if (p == 0) return q >= 0;
        const long double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            if (r > t0) t0 = r;
        } else {
            if (r < t0) return false;
            if (r < t1) t1 = r;
        }
        return true;
    };
    return edge(-dx, qx - lo) && edge(dx, hiX - qx) && edge(-dy, qy - lo) && edge(dy, hiY - qy) &&
           t0 <= t1;
}

long double farness(long double x, long double y, long double w, long double h) {
    const long double ox = x < 0 ? -x : (x > w ? x - w : 0);
    const long double oy = y < 0 ? -y : (y > h ? y - h : 0);
    return ox > oy ? ox : oy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const int w = 1 + in.byte() % 48;
    const int h = 1 + in.byte() % 48;
    static constexpr double ratios[] = {1.0, 1.25, 1.5, 2.0};
    const double ratio = ratios[in.byte() % 4];
    RasterSurface surface;
    surface.resize(w, h, ratio, in.byte() % 3);
    const int pw = surface.pixelWidth(), ph = surface.pixelHeight();
    FUZZ_CHECK(pw == int(std::lround(w * ratio)) && ph == int(std::lround(h * ratio)),
               "buffer %d x %d for %d x %d at %g", pw, ph, w, h, ratio);
    const double scale = ratio / kTwipsPerPixel;  // device pixels per twip

    std::vector<std::uint32_t> before;
    std::uint32_t call = 0;
    while (!in.empty() && call < 64) {
        ++call;
        // A colour of its own per call, never the background.
        const PackedColor color = static_cast<PackedColor>(call);
        const std::uint32_t argb = toArgb(color);
        before.assign(surface.pixels(), surface.pixels() + std::size_t(pw) * ph);
        const std::uint8_t kind = in.byte();
        if (kind % 8 == 0) {
            surface.clear();
            for (int k = 0; k < pw * ph; ++k) {
                FUZZ_CHECK(surface.pixels()[k] == RasterSurface::kBackground, "clear left %d", k);
            }
            continue;
        }
        if (kind % 2 == 1) {
            const double x1 = in.coordinate(), y1 = in.coordinate();
            const double x2 = in.coordinate(), y2 = in.coordinate();
            surface.line(x1, y1, x2, y2, color);
            long double qx = (long double)x1 * scale, qy = (long double)y1 * scale;
            long double px = (long double)x2 * scale, py = (long double)y2 * scale;
            const bool finite = std::isfinite(x1 * scale) && std::isfinite(y1 * scale) &&
                                std::isfinite(x2 * scale) && std::isfinite(y2 * scale);
            if (finite && farness(px, py, pw, ph) < farness(qx, qy, pw, ph)) {
                std::swap(px, qx);
                std::swap(py, qy);
            }
            // Both ends far away: only the buffer's bounds (the sanitizer) and the colours.
            const bool checkable = finite && farness(qx, qy, pw, ph) < kCheckedReach;
            int drawn = 0;
            for (int y = 0; y < ph; ++y) {
                for (int x = 0; x < pw; ++x) {
                    const std::size_t k = std::size_t(y) * pw + x;
                    if (surface.pixels()[k] == before[k]) continue;
                    FUZZ_CHECK(surface.pixels()[k] == argb, "a pixel of another colour");
                    FUZZ_CHECK(finite, "a line with a non-finite end drew pixel %d,%d", x, y);
                    ++drawn;
                    if (!checkable) continue;
                    const long double d = distanceToSegment(x + 0.5L, y + 0.5L, qx, qy, px, py);
                    FUZZ_CHECK(d <= 1.5L,
                               "pixel %d,%d lies %Lg px from the line (%.17g,%.17g)-"
                               "(%.17g,%.17g) on %d x %d",
                               x, y, d, x1, y1, x2, y2, pw, ph);
                }
            }
            // A line that crosses the inside of the buffer, away from its edge, shows there.
            if (checkable && pw > 3 && ph > 3 &&
                crossesBox(qx, qy, px, py, 1.5L, pw - 1.5L, ph - 1.5L)) {
                FUZZ_CHECK(drawn > 0,
                           "the line (%.17g,%.17g)-(%.17g,%.17g) crosses %d x %d "
                           "but drew nothing",
                           x1, y1, x2, y2, pw, ph);
            }
        } else {
            const double cx = in.coordinate(), cy = in.coordinate();
            // Radii as the scene draws them (20 and 50 twips) and others up to a few hundred
            // pixels.
            const std::uint8_t r = in.byte();
            const double radius = r < 128 ? (r % 2 ? 20.0 : 50.0) : (r - 128) * 37.5;
            surface.circle(cx, cy, radius, color);
            const long double fx = (long double)cx * scale, fy = (long double)cy * scale;
            const long double fr = (long double)radius * scale;
            for (int y = 0; y < ph; ++y) {
                for (int x = 0; x < pw; ++x) {
                    const std::size_t k = std::size_t(y) * pw + x;
                    if (surface.pixels()[k] == before[k]) continue;
                    FUZZ_CHECK(surface.pixels()[k] == argb, "a pixel of another colour");
                    const long double ex = x + 0.5L - fx, ey = y + 0.5L - fy;
                    const long double d = std::sqrt(ex * ex + ey * ey);
                    FUZZ_CHECK(std::fabs(d - fr) <= 1.75L,
                               "pixel %d,%d lies %Lg px from the "
                               "centre of a circle of radius %Lg px",
                               x, y, d, fr);
                }
            }
        }
    }
    return 0;
}
