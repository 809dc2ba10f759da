#include "scene/projection.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/thread_pool.h"
#include "scene/layered_pass.h"
#include "scene/near_atan.h"

namespace {

// View units per radian off the camera axis: a view coordinate of 1, the edge of the surface at
// zoom 1, lies 3.1415 / 1000 radians off the axis. The 3.1415 is part of what a screen point
// is, not a rounding of pi to be improved: every stored point and expected test point rests on
// it.
constexpr double kAngularScale = 1000.0 * (1.0 / 3.1415);
// Replaces the angular factor for points on or behind the camera plane.
constexpr double kBehindCameraFactor = 100000.0;
// The camera stands this many scene units in front of the origin, on the -Y side.
constexpr double kCameraDistance = 1000.0;
constexpr double kCrossHalfLength = 100.0;  // twips
constexpr double kCrossWindow = 1.5;        // times the outer width and height
constexpr double kBigStarRadius = 50.0;     // twips
constexpr double kSmallStarRadius = 20.0;   // twips
constexpr PackedColor kGuideLineColor = packRgb(128, 128, 128);

// The factor f that both view coordinates of one point share: c * f is the view coordinate of
// the component c. c and o are the two components across the view, y the depth.
inline double viewFactor(double c, double o, double y) {
    const double s = y + kCameraDistance;
    if (s <= 0) return kBehindCameraFactor;
    double r = std::sqrt(c * c + o * o);
    if (r == 0) {
        // The squares underflowed: atan(r / s) / r tends to 1 / s.
        return kAngularScale / s;
    }
    if (!std::isfinite(r)) r = std::hypot(c, o);  // the squares overflowed
    return std::atan(r / s) * kAngularScale / r;
}

struct ScreenPoint {
    double x, y;
};

// The screen point of a scene point, in twips on a surface of inner width S at the given zoom:
// the one projection of the program, used by the redraw pass and by Make2DX / Make2DY. Both
// coordinates share the factor f, so it is computed once.
inline ScreenPoint project(double S, double zoom, double x, double y, double z) {
    if (x == 0 && z == 0) return {S * (1 + zoom * 0.0) / 2, S * (1 - zoom * 0.0) / 2};
    const double f = viewFactor(x, z, y);
    return {S * (1 + zoom * (x * f)) / 2, S * (1 - zoom * (z * f)) / 2};
}

// Room for the entries that one batch of the pass projects at once.
constexpr std::size_t kMostProjected = 256;

// Two points with components c and o across the view and y along it, as the steps before the
// arc tangent take them: r, the distance off the camera axis, t = r / s for the depth s, and the
// lanes whose factor viewFactor() gives as atan(t) * K / r: not on or behind the camera plane (a
// NaN depth is neither), r neither 0 nor infinite nor NaN.
struct ViewPair {
    __m128d r, t, general;
};
inline ViewPair viewPair(__m128d c, __m128d y, __m128d o) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d sd = _mm_add_pd(y, _mm_set1_pd(kCameraDistance));
    const __m128d rr = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(c, c), _mm_mul_pd(o, o)));
    const __m128d general =
        _mm_and_pd(_mm_cmpnle_pd(sd, zero),
                   _mm_and_pd(_mm_cmpgt_pd(rr, zero), _mm_cmplt_pd(rr, _mm_set1_pd(HUGE_VAL))));
    return {rr, _mm_div_pd(rr, sd), general};
}

// The screen points (twips) of two such points from the arc tangent a of their t, on a surface
// of inner width S at the given zoom: the steps of project() after the arc tangent.
inline void screenPair(__m128d a, __m128d r, __m128d c, __m128d o, double S, double zoom,
                       __m128d& px, __m128d& py) {
    const __m128d one = _mm_set1_pd(1.0), width = _mm_set1_pd(S), half = _mm_set1_pd(0.5);
    const __m128d f = _mm_div_pd(_mm_mul_pd(a, _mm_set1_pd(kAngularScale)), r);
    const __m128d vx = _mm_mul_pd(_mm_set1_pd(zoom), _mm_mul_pd(c, f));
    const __m128d vz = _mm_mul_pd(_mm_set1_pd(zoom), _mm_mul_pd(o, f));
    // Halving is exact: times 0.5 gives what / 2 gives.
    px = _mm_mul_pd(_mm_mul_pd(width, _mm_add_pd(one, vx)), half);
    py = _mm_mul_pd(_mm_mul_pd(width, _mm_sub_pd(one, vz)), half);
}

// The screen points of n <= kMostProjected scene points, the entries at(0) to at(n - 1) of the
// tables x, y and z, each the one project() gives, bit for bit. The steps before and after the arc
// tangent run two points at a time with the same operations in the same order, and the arc tangents
// one after the other with nothing between them, so that the processor overlaps the points' long
// chains of square roots, divisions and arc tangents. Points on the camera axis, on or behind the
// camera plane or with squares that underflow or overflow take project() itself.
template <class At>
void projectMany(double S, double zoom, const double* x, const double* y, const double* z,
                 std::size_t n, At at, double* px, double* py) {
    alignas(16) double t[kMostProjected], r[kMostProjected];
    std::uint8_t special[kMostProjected];
    const std::size_t pairs = n & ~std::size_t(1);
    for (std::size_t k = 0; k < pairs; k += 2) {
        const std::size_t i = at(k), j = at(k + 1);
        const ViewPair v =
            viewPair(_mm_set_pd(x[j], x[i]), _mm_set_pd(y[j], y[i]), _mm_set_pd(z[j], z[i]));
        _mm_store_pd(r + k, v.r);
        _mm_store_pd(t + k, v.t);
        const int generalLanes = _mm_movemask_pd(v.general);
        special[k] = !(generalLanes & 1);
        special[k + 1] = !(generalLanes & 2);
    }
    for (std::size_t k = pairs; k < n; ++k) special[k] = 1;
    for (std::size_t k = 0; k < pairs; ++k) {
        if (!special[k]) t[k] = std::atan(t[k]);
    }
    for (std::size_t k = 0; k < pairs; k += 2) {
        const std::size_t i = at(k), j = at(k + 1);
        __m128d sx, sy;
        screenPair(_mm_load_pd(t + k), _mm_load_pd(r + k), _mm_set_pd(x[j], x[i]),
                   _mm_set_pd(z[j], z[i]), S, zoom, sx, sy);
        _mm_storeu_pd(px + k, sx);
        _mm_storeu_pd(py + k, sy);
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (special[k]) {
            const std::size_t i = at(k);
            const ScreenPoint p = project(S, zoom, x[i], y[i], z[i]);
            px[k] = p.x;
            py[k] = p.y;
        }
    }
}

// The four comment keywords of one pass, searched case-sensitively anywhere in a comment. One
// scan over the comment finds all four: only characters that begin a keyword are looked at. A
// long comment is scanned 16 positions at a time for the first two characters of each keyword.
class KeywordSearch {
public:
    enum : unsigned { Guide = 1, Stella = 2, Equ = 4, Glx = 8 };

    explicit KeywordSearch(const SceneState& st)
        : keys_{st.CommentGuideSTR, st.CommentStellaSTR, st.CommentEquSTR, st.CommentGlxSTR} {
        for (unsigned k = 0; k < 4; ++k) {
            if (keys_[k].empty()) {
                always_ |= 1u << k;  // an empty keyword is found in every comment
            } else {
                starts_[static_cast<unsigned char>(keys_[k].front())] |= 1u << k;
                first_[k] = _mm_set1_epi8(keys_[k][0]);
                // A keyword of one character matches whatever follows it.
                second_[k] = _mm_set1_epi8(keys_[k].size() > 1 ? keys_[k][1] : 0);
                anySecond_[k] = keys_[k].size() == 1;
            }
        }
    }

    unsigned find(std::string_view text) const {
        const std::size_t n = text.size();
        if (n < kWide) {
            // 8 to 16 characters, in two words that may overlap: with no character that begins
            // a keyword there is nothing to look at.
            if (n >= 8) {
                std::uint64_t head, tail;
                std::memcpy(&head, text.data(), 8);
                std::memcpy(&tail, text.data() + n - 8, 8);
                const __m128i both = _mm_set_epi64x(std::int64_t(tail), std::int64_t(head));
                int starts = 0;
                for (unsigned k = 0; k < 4; ++k) {
                    if (!(always_ >> k & 1u)) {
                        starts |= _mm_movemask_epi8(_mm_cmpeq_epi8(both, first_[k]));
                    }
                }
                if (starts == 0) return always_;
            }
            return findFrom(text, 0, always_);
        }
        unsigned found = always_;
        const char* const s = text.data();
        // Positions at to at + 15, from the bytes at to at + 16; the last group ends at n - 2.
        for (std::size_t i = 0; i < n - 1 && found != kAll;) {
            const std::size_t at = std::min(i, n - kWide);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + 1));
            unsigned candidates = 0;
            for (unsigned k = 0; k < 4; ++k) {
                if (found >> k & 1u) continue;
                __m128i both = _mm_cmpeq_epi8(a, first_[k]);
                if (!anySecond_[k]) both = _mm_and_si128(both, _mm_cmpeq_epi8(b, second_[k]));
                candidates |= unsigned(_mm_movemask_epi8(both));
            }
            candidates &= ~0u << (i - at);  // positions before i were looked at
            for (; candidates != 0; candidates &= candidates - 1) {
                found = matchAt(text, at + std::size_t(std::countr_zero(candidates)), found);
            }
            i = at + 16;
        }
        return found == kAll ? found : findFrom(text, n - 1, found);
    }

private:
    static constexpr std::size_t kWide = 17;  // a comment this long is scanned in groups
    static constexpr unsigned kAll = 15;

    // found with the keywords that start at position i of text.
    unsigned matchAt(std::string_view text, std::size_t i, unsigned found) const {
        const unsigned candidates = starts_[static_cast<unsigned char>(text[i])] & ~found;
        if (!candidates) return found;
        const std::size_t n = text.size();
        for (unsigned k = 0; k < 4; ++k) {
            if ((candidates >> k & 1u) && keys_[k].size() <= n - i &&
                text.compare(i, keys_[k].size(), keys_[k]) == 0) {
                found |= 1u << k;
            }
        }
        return found;
    }
    // found with the keywords that start at positions from `from` on.
    unsigned findFrom(std::string_view text, std::size_t from, unsigned found) const {
        for (std::size_t i = from; i < text.size(); ++i) found = matchAt(text, i, found);
        return found;
    }

    std::string_view keys_[4];
    unsigned char starts_[256] = {};
    unsigned always_ = 0;
    __m128i first_[4] = {}, second_[4] = {};
    bool anySecond_[4] = {};
};

// The comment of an entry, as the keyword search reads it.
inline std::string_view commentOf(const SceneState& st, std::size_t index) {
    return st.Comment[index];
}

// What one pass reads from the surface and the state, once.
struct PassFrame {
    double S, Wo, Ho;
    double starRadius;
    KeywordSearch keywords;
    // The keywords found in each entry's comment so far (see SceneState::commentKeywords), or
    // null when each comment is searched.
    std::uint8_t* found = nullptr;
};

constexpr std::uint8_t kNotLookedFor = 0xff;

// The keywords in entry index's comment: searched once for each state of the comments and the
// keywords, and remembered by the passes.
inline unsigned keywordsOf(const SceneState& st, const PassFrame& frame, std::size_t index) {
    if (!frame.found) return frame.keywords.find(commentOf(st, index));
    std::uint8_t& found = frame.found[index];
    if (found == kNotLookedFor) found = std::uint8_t(frame.keywords.find(commentOf(st, index)));
    return found;
}

// The passes' memory of the keywords in each comment, made anew when the comments or the
// keywords changed since the last pass.
std::uint8_t* rememberedKeywords(SceneState& st) {
    SceneState::CommentKeywords& memo = st.commentKeywords;
    const std::string* const keys[4] = {&st.CommentGuideSTR, &st.CommentStellaSTR,
                                        &st.CommentEquSTR, &st.CommentGlxSTR};
    const std::uint64_t revision = st.Comment.revision();
    bool same = memo.commentRevision == revision && memo.found.size() == st.Comment.size();
    for (int k = 0; k < 4; ++k) same = same && memo.keywords[k] == *keys[k];
    if (!same) {
        memo.commentRevision = revision;
        for (int k = 0; k < 4; ++k) memo.keywords[k] = *keys[k];
        memo.found.assign(st.Comment.size(), kNotLookedFor);
    }
    return memo.found.data();
}

// An entry's screen point, stored for the hover pick and for the lines to the Earth.
inline ScreenPoint storeScreenPoint(SceneState& st, const PassFrame& frame, std::size_t index) {
    const ScreenPoint p = project(frame.S, st.ZoomRate, st.XtoOperate[index], st.YtoOperate[index],
                                  st.ZtoOperate[index]);
    st.PsetX[index] = p.x;
    st.PsetY[index] = p.y;
    return p;
}

// What one entry draws, worked out from the tables before any of it reaches the surface.
struct EntryDrawing {
    enum Shape : std::uint8_t { Star, StarWithGuides, Cross, DirectionGuide } shape;
    PackedColor color;
    ScreenPoint p;           // the entry's screen point
    ScreenPoint base{0, 0};  // its base point's (StarWithGuides)
    ScreenPoint earth;       // the Earth's of this pass
};

// Classifies an entry whose screen point (px, py) is stored and works out what it draws but the
// base point of a star with guides; false when it draws nothing.
// Whether a screen point lies inside the square a star is drawn in.
inline bool insideSquare(const PassFrame& frame, double x, double y) {
    return (0 < x) & (x < frame.S) & (0 < y) & (y < frame.S);
}

bool prepareEntry(const SceneState& st, const PassFrame& frame, std::size_t index, double px,
                  double py, EntryDrawing& out) {
    const ScreenPoint p{px, py};
    // A star is drawn only inside the surface, a cross entry only inside the cross window:
    // outside both nothing is drawn, whatever the comment says.
    const bool inSquare = insideSquare(frame, p.x, p.y);
    const bool inCrossWindow = (-kCrossWindow * frame.Wo < p.x) & (p.x < kCrossWindow * frame.Wo) &
                               (-kCrossWindow * frame.Ho < p.y) & (p.y < kCrossWindow * frame.Ho);
    if (!inSquare && !inCrossWindow) return false;

    // Classification: a later keyword switches the direction guide off again; shown only ever
    // switches on.
    const unsigned found = keywordsOf(st, frame, index);
    bool crossEntry = false, directionGuide = false, shown = false;
    if (found & KeywordSearch::Guide) {
        crossEntry = true;
        directionGuide = true;
        shown = shown || st.CenterDirectionGuideBool;
    }
    if (found & KeywordSearch::Stella) {
        crossEntry = true;
        directionGuide = false;
        shown = shown || st.StellaExpressBool;
    }
    if (found & KeywordSearch::Equ) {
        crossEntry = true;
        directionGuide = false;
        shown = shown || st.EqGuideExpressBool;
    }
    if (found & KeywordSearch::Glx) {
        crossEntry = true;
        directionGuide = false;
        shown = shown || st.GxGuideExpressBool;
    }

    if (crossEntry) {
        if (!shown || !inCrossWindow) return false;
        out.shape = directionGuide ? EntryDrawing::DirectionGuide : EntryDrawing::Cross;
    } else {
        if (!inSquare) return false;
        // The caller works out the base point of a star with guides (see storeAndPrepare and
        // drawBlockUnder).
        out.shape = st.StarGuideBool ? EntryDrawing::StarWithGuides : EntryDrawing::Star;
    }
    // The Earth's point as stored at this moment (for the Earth itself, the point just stored).
    const auto earth = static_cast<std::size_t>(st.ActivateLines_SumNumber);
    out.earth = {st.PsetX[earth], st.PsetY[earth]};
    out.color = st.RGB_COLOR[index];
    out.p = p;
    return true;
}

// Draws what prepareEntry worked out: a star's circle and guide lines, or a cross.
void emitEntry(DrawingSurface& surface, const PassFrame& frame, const EntryDrawing& d) {
    const ScreenPoint p = d.p;
    switch (d.shape) {
        case EntryDrawing::Star:
        case EntryDrawing::StarWithGuides:
            surface.circle(p.x, p.y, frame.starRadius, d.color);
            if (d.shape == EntryDrawing::StarWithGuides) {
                surface.line(d.earth.x, d.earth.y, d.base.x, d.base.y, kGuideLineColor);
                surface.line(p.x, p.y, d.base.x, d.base.y, kGuideLineColor);
            }
            break;
        case EntryDrawing::Cross:
        case EntryDrawing::DirectionGuide:
            surface.line(p.x - kCrossHalfLength, p.y, p.x + kCrossHalfLength, p.y, d.color);
            surface.line(p.x, p.y - kCrossHalfLength, p.x, p.y + kCrossHalfLength, d.color);
            if (d.shape == EntryDrawing::DirectionGuide) {
                surface.line(p.x, p.y, d.earth.x, d.earth.y, d.color);
            }
            break;
    }
}

// The pixels of what emitEntry draws on `target`, appended at `out` last primitive first (a
// layer takes a pass's primitives in reverse); returns the end of what it appended.
PixelPrimitive* placeEntryReversed(const RasterSurface& target, const PassFrame& frame,
                                   const EntryDrawing& d, PixelPrimitive* out) {
    const ScreenPoint p = d.p;
    switch (d.shape) {
        case EntryDrawing::Star:
        case EntryDrawing::StarWithGuides:
            if (d.shape == EntryDrawing::StarWithGuides) {
                out += target.clipLine(p.x, p.y, d.base.x, d.base.y, kGuideLineColor, *out);
                out += target.clipLine(d.earth.x, d.earth.y, d.base.x, d.base.y, kGuideLineColor,
                                       *out);
            }
            out += target.placeCircle(p.x, p.y, frame.starRadius, d.color, *out);
            break;
        case EntryDrawing::Cross:
        case EntryDrawing::DirectionGuide:
            if (d.shape == EntryDrawing::DirectionGuide) {
                out += target.clipLine(p.x, p.y, d.earth.x, d.earth.y, d.color, *out);
            }
            out += target.clipLine(p.x, p.y - kCrossHalfLength, p.x, p.y + kCrossHalfLength,
                                   d.color, *out);
            out += target.clipLine(p.x - kCrossHalfLength, p.y, p.x + kCrossHalfLength, p.y,
                                   d.color, *out);
            break;
    }
    return out;
}

// A number no pass of the program had before, for SceneState::screenPointsPass.
std::uint64_t newPassNumber() {
    static std::atomic<std::uint64_t> passes{0};
    return passes.fetch_add(1, std::memory_order_relaxed) + 1;
}

PassFrame frameOf(const SceneState& state, const DrawingSurface& surface) {
    return {surface.innerWidth(), surface.outerWidth(), surface.outerHeight(),
            state.StarExpressBigthBool ? kBigStarRadius : kSmallStarRadius, KeywordSearch(state)};
}

// Entries projected and prepared together before they are drawn on one thread; on several
// threads, the blocks the layers of the pass are made of.
constexpr std::int64_t kPassBatch = 256;
constexpr std::int64_t kLayerBlock = 128;
static_assert(kPassBatch <= std::int64_t(kMostProjected) &&
              kLayerBlock <= std::int64_t(kMostProjected));

// Stores the screen points px, py of entries first to first + n - 1 but `stored`. The pass reads
// none of them back but the Earth's (`stored` on several threads; on one thread read by the
// thread that stored it), so pairs of them go to memory without their old values being read
// first.
void storePoints(SceneState& st, std::size_t first, std::size_t n, std::int64_t stored,
                 const double* px, const double* py) {
    double* const x = st.PsetX.data() + first;
    double* const y = st.PsetY.data() + first;
    const auto skip = stored >= std::int64_t(first) && stored < std::int64_t(first + n)
                          ? std::size_t(stored) - first
                          : n;
    auto one = [&](std::size_t j) {
        if (j == skip) return;
        x[j] = px[j];
        y[j] = py[j];
    };
    const auto ax = reinterpret_cast<std::uintptr_t>(x), ay = reinterpret_cast<std::uintptr_t>(y);
    if (((ax ^ ay) & 15) != 0) {  // pairs cannot start on 16 bytes in both tables
        for (std::size_t j = 0; j < n; ++j) one(j);
        return;
    }
    std::size_t k = 0;
    if (ax % 16 != 0 && n > 0) one(k++);
    for (; k + 1 < n; k += 2) {
        if (k == skip || k + 1 == skip) {
            one(k);
            one(k + 1);
            continue;
        }
        _mm_stream_pd(x + k, _mm_loadu_pd(px + k));
        _mm_stream_pd(y + k, _mm_loadu_pd(py + k));
    }
    if (k < n) one(k);
    // The streamed stores are seen by whatever runs after the pass.
    _mm_sfence();
}

// The screen points of entries first to first + n - 1 (at most kMostProjected), stored but that
// of `stored`.
void projectAndStore(SceneState& st, const PassFrame& frame, std::size_t first, std::size_t n,
                     std::int64_t stored, double* px, double* py) {
    projectMany(
        frame.S, st.ZoomRate, st.XtoOperate.data(), st.YtoOperate.data(), st.ZtoOperate.data(), n,
        [first](std::size_t k) { return first + k; }, px, py);
    storePoints(st, first, n, stored, px, py);
}

// The base points of entries baseEntry[0] to baseEntry[n - 1], projected together.
void projectBases(const SceneState& st, const PassFrame& frame, const std::size_t* baseEntry,
                  std::size_t n, double* qx, double* qy) {
    projectMany(
        frame.S, st.ZoomRate, st.XopeBase.data(), st.YopeBase.data(), st.ZopeBase.data(), n,
        [baseEntry](std::size_t b) { return baseEntry[b]; }, qx, qy);
}

// Base points farther than this from a pixel's edges (device pixels) are certain to lie in the
// pixel their projection with nearAtan() puts them in: that projection differs from project()'s
// by the arc tangent's error at most, a relative kNearAtanError of the distance from the
// surface's centre, and a few units of the last place of the steps after it, far below this
// for any surface a layered pass draws.
constexpr double kCertainPixelMargin = 1e-6;

// The pixels of the base points of entries baseEntry[0] to baseEntry[n - 1] (n at most
// kMostProjected) on `target`, where certain: certain[b] is set when base point b lies inside
// the surface, in pixel (bx[b], by[b]), as pixelInside() finds it for the point project()
// gives; when it is cleared the base point is to be projected by project() itself. The arc
// tangents are those of nearAtan(), two at a time, far cheaper than the library's; every pixel
// so found is the library's one.
void basePixels(const SceneState& st, const PassFrame& frame, const RasterSurface& target,
                const std::size_t* baseEntry, std::size_t n, int* bx, int* by, bool* certain) {
    const double* const x = st.XopeBase.data();
    const double* const y = st.YopeBase.data();
    const double* const z = st.ZopeBase.data();
    const __m128d zero = _mm_setzero_pd(), device = _mm_set1_pd(target.pixelsPerTwip());
    const __m128d margin = _mm_set1_pd(kCertainPixelMargin);
    const __m128d right = _mm_set1_pd(target.clipRightPixels());
    const __m128d bottom = _mm_set1_pd(target.clipBottomPixels());
    const bool drawable = target.pixelWidth() > 0 && target.pixelHeight() > 0;
    for (std::size_t k = 0; k < n; k += 2) {
        const std::size_t i = baseEntry[k], j = baseEntry[k + 1 < n ? k + 1 : k];
        const __m128d c = _mm_set_pd(x[j], x[i]), o = _mm_set_pd(z[j], z[i]);
        const ViewPair v = viewPair(c, _mm_set_pd(y[j], y[i]), o);
        // Lanes not general take t = 0, which keeps the arithmetic quiet; they are not certain.
        const __m128d general = v.general;
        __m128d sx, sy;
        screenPair(nearAtan(_mm_and_pd(general, v.t)), v.r, c, o, frame.S, st.ZoomRate, sx, sy);
        const __m128d fx = _mm_mul_pd(sx, device), fy = _mm_mul_pd(sy, device);
        // Certain: both ends of [f - margin, f + margin] inside and in one pixel, on both axes.
        const __m128d xLow = _mm_sub_pd(fx, margin), xHigh = _mm_add_pd(fx, margin);
        const __m128d yLow = _mm_sub_pd(fy, margin), yHigh = _mm_add_pd(fy, margin);
        const __m128d inside =
            _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(xLow, zero), _mm_cmple_pd(xHigh, right)),
                       _mm_and_pd(_mm_cmpge_pd(yLow, zero), _mm_cmple_pd(yHigh, bottom)));
        // Truncations of values outside the int range give one marker value; such lanes are
        // not inside.
        const __m128i pixelX = _mm_cvttpd_epi32(xLow), pixelY = _mm_cvttpd_epi32(yLow);
        const __m128i sameX = _mm_cmpeq_epi32(pixelX, _mm_cvttpd_epi32(xHigh));
        const __m128i sameY = _mm_cmpeq_epi32(pixelY, _mm_cvttpd_epi32(yHigh));
        const int lanes = _mm_movemask_pd(_mm_and_pd(general, inside)) &
                          _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(sameX, sameY)));
        alignas(16) std::int32_t px[4], py[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), pixelX);
        _mm_store_si128(reinterpret_cast<__m128i*>(py), pixelY);
        certain[k] = drawable && (lanes & 1);
        bx[k] = px[0];
        by[k] = py[0];
        if (k + 1 < n) {
            certain[k + 1] = drawable && (lanes & 2);
            bx[k + 1] = px[1];
            by[k + 1] = py[1];
        }
    }
}

// Entries top down to bottom of a batch (at most kMostProjected), projected together: each
// one's screen point stored, then each prepared in turn, the base points of the stars with guides
// projected together. Preparing reads only the tables and the Earth's point (stored by the first
// batch first of all), so the picture and the points are those of drawing each entry in turn;
// the tables are read while the pixels are not competing for the cache. Returns how many entries
// of `out` draw.
std::size_t storeAndPrepare(SceneState& st, const PassFrame& frame, std::int64_t top,
                            std::int64_t bottom, EntryDrawing* out) {
    const auto n = std::size_t(top - bottom + 1);
    const auto first = std::size_t(bottom);
    double px[kMostProjected], py[kMostProjected];
    projectAndStore(st, frame, first, n, -1, px, py);
    std::size_t drawn = 0, bases = 0;
    std::uint16_t withBase[kMostProjected];
    std::size_t baseEntry[kMostProjected];
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t k = n - 1 - j;
        const std::size_t i = first + k;
        if (!prepareEntry(st, frame, i, px[k], py[k], out[drawn])) continue;
        if (out[drawn].shape == EntryDrawing::StarWithGuides) {
            withBase[bases] = std::uint16_t(drawn);
            baseEntry[bases++] = i;
        }
        ++drawn;
    }
    double qx[kMostProjected], qy[kMostProjected];
    projectBases(st, frame, baseEntry, bases, qx, qy);
    for (std::size_t b = 0; b < bases; ++b) out[withBase[b]].base = {qx[b], qy[b]};
    return drawn;
}

// Entries top down to bottom, at most kPassBatch of them, drawn as a batch: stored and
// prepared together, then drawn in the same order.
void drawBatch(SceneState& st, const PassFrame& frame, std::int64_t top, std::int64_t bottom,
               DrawingSurface& surface) {
    EntryDrawing batch[kPassBatch];
    const std::size_t pending = storeAndPrepare(st, frame, top, bottom, batch);
    for (std::size_t d = 0; d < pending; ++d) emitEntry(surface, frame, batch[d]);
}

// The pixels that every entry of a layered pass shares: the Earth's, when inside the surface,
// and the star circles' radius.
struct SharedPixels {
    ScreenPoint earth{0, 0};  // the Earth's point of this pass
    bool earthInside = false;
    int earthX = 0, earthY = 0;
    int starRadius = -1;  // -1: the circles draw nothing
};

SharedPixels sharedPixelsOf(const SceneState& st, const PassFrame& frame,
                            const RasterSurface& target) {
    SharedPixels shared;
    const auto earth = static_cast<std::size_t>(st.ActivateLines_SumNumber);
    shared.earth = {st.PsetX[earth], st.PsetY[earth]};
    shared.earthInside =
        target.pixelInside(shared.earth.x, shared.earth.y, shared.earthX, shared.earthY);
    shared.starRadius = target.circleRadius(frame.starRadius);
    return shared;
}

// Asks for the tables' lines of entries from to end - 1, the block a layer draws next, so that
// they arrive while this one is drawn: each layer reads its blocks downwards, which the
// processor's own look-ahead, following ascending runs, misses at every block.
void prefetchEntries(const SceneState& st, const PassFrame& frame, std::size_t from,
                     std::size_t end) {
    if (from >= end) return;
    auto lines = [from, end](const auto* table) {
        const char* const a = reinterpret_cast<const char*>(table + from);
        const char* const b = reinterpret_cast<const char*>(table + end);
        for (const char* p = a; p < b; p += 64) __builtin_prefetch(p);
        __builtin_prefetch(b - 1);
    };
    lines(st.XtoOperate.data());
    lines(st.YtoOperate.data());
    lines(st.ZtoOperate.data());
    lines(st.XopeBase.data());
    lines(st.YopeBase.data());
    lines(st.ZopeBase.data());
    lines(st.RGB_COLOR.data());
    if (frame.found) lines(frame.found);
}

// One block of the pass on several threads, entries bottom to top, the reverse of drawing
// order: projected and stored together, turned into pixels and drawn into the layer, the last
// primitive first. Most entries are plain stars: no keyword in the comment and the point inside
// the square, which prepareEntry makes a star of; they are told apart from the others for the
// whole block first, and their base points projected together. A star whose point, base point
// and Earth lie inside the surface needs no clipping: its pixels are those of the three points
// (what placeEntryReversed gives). The other entries are prepared one by one (crosses, or
// nothing: an entry that is no plain star is never a star).
void drawBlockUnder(SceneState& st, const PassFrame& frame, const SharedPixels& shared,
                    std::int64_t top, std::int64_t bottom, std::int64_t stored, RasterLayer& layer,
                    const RasterSurface& target) {
    constexpr std::size_t kMostPrimitives = 3;  // of one entry
    const auto n = std::size_t(top - bottom + 1);
    const auto first = std::size_t(bottom);
    prefetchEntries(st, frame, first >= n ? first - n : 0, first);
    double px[kMostProjected], py[kMostProjected];
    projectAndStore(st, frame, first, n, stored, px, py);
    const bool guides = st.StarGuideBool;
    bool plain[kMostProjected];
    std::size_t bases = 0, baseEntry[kMostProjected];
    for (std::size_t k = 0; k < n; ++k) {
        plain[k] = insideSquare(frame, px[k], py[k]) && keywordsOf(st, frame, first + k) == 0;
        if (plain[k] && guides) baseEntry[bases++] = first + k;
    }
    int baseX[kMostProjected], baseY[kMostProjected];
    bool certain[kMostProjected];
    basePixels(st, frame, target, baseEntry, bases, baseX, baseY, certain);
    const std::uint32_t grey = toArgb(kGuideLineColor);
    auto place = [&](const EntryDrawing& drawing) {
        PixelPrimitive items[kMostPrimitives];
        const PixelPrimitive* const end = placeEntryReversed(target, frame, drawing, items);
        for (const PixelPrimitive* p = items; p != end; ++p) layer.drawUnder(*p);
    };
    for (std::size_t k = 0, b = 0; k < n; ++k) {
        const std::size_t i = first + k;
        const ScreenPoint p{px[k], py[k]};
        if (!plain[k]) {
            EntryDrawing drawing;
            if (prepareEntry(st, frame, i, p.x, p.y, drawing)) place(drawing);
            continue;
        }
        const PackedColor color = st.RGB_COLOR[i];
        int x = 0, y = 0;
        if (guides) {
            const std::size_t at = b++;
            const bool inside = shared.earthInside && target.pixelInside(p.x, p.y, x, y);
            if (inside && certain[at]) {
                layer.starUnder(x, y, baseX[at], baseY[at], shared.earthX, shared.earthY,
                                shared.starRadius, grey, toArgb(color));
                continue;
            }
            // Not certain of the base point's pixel, or clipped: the base point itself.
            const ScreenPoint base =
                project(frame.S, st.ZoomRate, st.XopeBase[i], st.YopeBase[i], st.ZopeBase[i]);
            int bx, by;
            if (inside && target.pixelInside(base.x, base.y, bx, by)) {
                layer.starUnder(x, y, bx, by, shared.earthX, shared.earthY, shared.starRadius, grey,
                                toArgb(color));
                continue;
            }
            place({EntryDrawing::StarWithGuides, color, p, base, shared.earth});
            continue;
        }
        if (target.pixelInside(p.x, p.y, x, y)) {
            if (shared.starRadius >= 0) layer.circleUnder(x, y, shared.starRadius, toArgb(color));
            continue;
        }
        place({EntryDrawing::Star, color, p, {0, 0}, shared.earth});
    }
}

// The redraw pass on several threads, drawing into the pixel buffer: the same screen points
// and the same pixels as drawing each entry in turn. The Earth's point is stored first, so
// every block reads the Earth's point of this pass; each block then stores, prepares and draws
// its own entries, from the highest index down (see LayeredPass).
void drawInLayers(SceneState& st, DrawingSurface& surface, RasterSurface& raster,
                  ThreadPool& pool) {
    if (!tablesHoldEntries(st)) {
        surface.clear();
        return;
    }
    PassFrame frame = frameOf(st, surface);
    frame.found = rememberedKeywords(st);
    const auto earth = static_cast<std::int64_t>(st.ActivateLines_SumNumber);
    storeScreenPoint(st, frame, std::size_t(earth));
    const auto blocks = std::size_t((earth + kLayerBlock) / kLayerBlock);
    // One per calling thread, kept: a pass of a size seen before allocates nothing. The tasks
    // reach it through a reference (by its name they would find their own thread's).
    thread_local LayeredPass callerPass;
    LayeredPass& pass = callerPass;
    pass.begin(raster, pool, blocks);
    const SharedPixels shared = sharedPixelsOf(st, frame, raster);
    pass.draw(pool, [&](RasterLayer& layer, std::size_t block) {
        const std::int64_t top = earth - std::int64_t(block) * kLayerBlock;
        const std::int64_t bottom = std::max<std::int64_t>(0, top - kLayerBlock + 1);
        drawBlockUnder(st, frame, shared, top, bottom, earth, layer, raster);
    });
    st.screenPointsPass = newPassNumber();
}

}  // namespace

double ThetaView(double x, double y, double z, bool PXBool) {
    const double c = PXBool ? x : z;
    const double o = PXBool ? z : x;
    if (c == 0 && o == 0) return 0;  // on the camera axis, in front of or behind the camera
    return c * viewFactor(c, o, y);
}

double Make2DX(const SceneState& state, double S, double tmpX, double tmpY, double tmpZ) {
    return project(S, state.ZoomRate, tmpX, tmpY, tmpZ).x;
}

double Make2DY(const SceneState& state, double S, double tmpX, double tmpY, double tmpZ) {
    return project(S, state.ZoomRate, tmpX, tmpY, tmpZ).y;
}

void DrawPoinT(SceneState& state, DrawingSurface& surface, std::int32_t index) {
    if (index < 0 || index > state.ActivateLines_SumNumber || !tablesHoldEntries(state)) return;
    const PassFrame frame = frameOf(state, surface);
    const auto i = std::size_t(index);
    EntryDrawing drawing;
    state.screenPointsPass = 0;
    const ScreenPoint p = storeScreenPoint(state, frame, i);
    if (prepareEntry(state, frame, i, p.x, p.y, drawing)) {
        if (drawing.shape == EntryDrawing::StarWithGuides) {
            drawing.base = project(frame.S, state.ZoomRate, state.XopeBase[i], state.YopeBase[i],
                                   state.ZopeBase[i]);
        }
        emitEntry(surface, frame, drawing);
    }
}

void plotsDraw(SceneState& state, DrawingSurface& surface) {
    state.screenPointsPass = 0;
    if (ThreadPool& pool = corePool(); pool.threads() > 1) {
        if (RasterSurface* raster = surface.pixelBuffer(); raster && LayeredPass::fits(*raster)) {
            drawInLayers(state, surface, *raster, pool);
            return;
        }
    }
    surface.clear();
    // Before the first load the tables are empty: there is nothing to draw.
    if (!tablesHoldEntries(state)) return;
    PassFrame frame = frameOf(state, surface);
    frame.found = rememberedKeywords(state);
    // From the Earth entry (N) down to 0, in batches, so every entry reads the Earth's point of
    // this pass: the first batch stores it first of all.
    for (auto top = static_cast<std::int64_t>(state.ActivateLines_SumNumber); top >= 0;
         top -= kPassBatch) {
        const std::int64_t bottom = std::max<std::int64_t>(0, top - kPassBatch + 1);
        drawBatch(state, frame, top, bottom, surface);
    }
    state.screenPointsPass = newPassNumber();
}

double zoomRateOf(int zoomBarValue) { return std::pow(2.0, zoomBarValue / 10.0); }

void ZoomChange(SceneState& state, DrawingSurface& surface, int zoomBarValue) {
    state.ZoomRate = zoomRateOf(zoomBarValue);
    plotsDraw(state, surface);
}
