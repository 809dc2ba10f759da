#include "scene/transformations.h"

#include <algorithm>
#include <cmath>

#include "core/thread_pool.h"
#include "scene/projection.h"

namespace {

// Entries 0 to N that the table holds (all of them after a load).
inline std::size_t entryCount(const SceneState& state, std::size_t tableSize) {
    if (state.ActivateLines_SumNumber < 0) return 0;
    return std::min(std::size_t(state.ActivateLines_SumNumber) + 1, tableSize);
}

struct RollAngle {
    double c, s;
};

inline RollAngle rollAngle(const SceneState& state, int PM) {
    const double t = PM * state.ThetaToRadian * state.Stepper_Angle;  // radians
    return {std::cos(t), std::sin(t)};
}

inline void turn(double& a, double& b, RollAngle angle) {
    const double a0 = a, b0 = b;
    a = a0 * angle.c - b0 * angle.s;
    b = a0 * angle.s + b0 * angle.c;
}

struct SlideTables {
    std::vector<double>*position, *base;
};

SlideTables slideTables(SceneState& st, int XYZindex) {
    switch (XYZindex) {
        case 1:
            return {&st.XtoOperate, &st.XopeBase};
        case 2:
            return {&st.ZtoOperate, &st.ZopeBase};
        case 4:
            return {&st.YtoOperate, &st.YopeBase};
        default:
            return {nullptr, nullptr};
    }
}

struct RollPairs {
    std::vector<double>*pos1, *pos2, *base1, *base2;
};

RollPairs rollPairs(SceneState& st, int XYZindex) {
    switch (XYZindex) {
        case 1:
            return {&st.ZtoOperate, &st.YtoOperate, &st.ZopeBase, &st.YopeBase};
        case 2:
            return {&st.YtoOperate, &st.XtoOperate, &st.YopeBase, &st.XopeBase};
        case 4:
            return {&st.ZtoOperate, &st.XtoOperate, &st.ZopeBase, &st.XopeBase};
        default:
            return {nullptr, nullptr, nullptr, nullptr};
    }
}

// Pointer positions become integer twips, a half going to the even neighbour. Positions far
// beyond any screen are held at +/-1e9 twips so that the integers and their differences stay
// meaningful.
std::int32_t mousePoint(double v) {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -1e9, 1e9);
    double r = std::floor(v);
    const double frac = v - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return static_cast<std::int32_t>(r);
}

// Runs part(begin, end) for entries 0 to n - 1 in blocks of kTransformBlock on the pool's
// threads.
template <class Part>
void inBlocks(std::size_t n, Part&& part) {
    const std::size_t blocks = (n + kTransformBlock - 1) / kTransformBlock;
    if (blocks == 0) return;
    if (blocks == 1) {
        part(std::size_t(0), n);
        return;
    }
    corePool().run(int(blocks), [&](int b) {
        const std::size_t begin = std::size_t(b) * kTransformBlock;
        part(begin, std::min(n, begin + kTransformBlock));
    });
}

// A surface without size gives no step rather than an infinite one.
inline double dividedBy(double value, double extent) { return extent > 0 ? value / extent : 0.0; }

}  // namespace

void Slide(SceneState& state, std::vector<double>& ArrayObj, int PM) {
    const double d = (PM * state.Stepper_Slide) / state.ZoomRate;  // scene units
    const std::size_t n = entryCount(state, ArrayObj.size());
    double* v = ArrayObj.data();
    inBlocks(n, [v, d](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) v[i] += d;
    });
}

void RollCalc(SceneState& state, std::vector<double>& OBJ1, std::vector<double>& OBJ2,
              std::int32_t index, int PM) {
    if (index < 0 || std::size_t(index) >= OBJ1.size() || std::size_t(index) >= OBJ2.size()) {
        return;
    }
    turn(OBJ1[std::size_t(index)], OBJ2[std::size_t(index)], rollAngle(state, PM));
}

void Roll(SceneState& state, std::vector<double>& OBJ1, std::vector<double>& OBJ2, int PM) {
    // The same turn as RollCalc for every entry, with the angle's cosine and sine taken once.
    const RollAngle angle = rollAngle(state, PM);
    const std::size_t n = entryCount(state, std::min(OBJ1.size(), OBJ2.size()));
    double* a = OBJ1.data();
    double* b = OBJ2.data();
    inBlocks(n, [a, b, angle](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) turn(a[i], b[i], angle);
    });
}

void Pre_Slide(SceneState& state, DrawingSurface* surface, int PM, int XYZindex) {
    const SlideTables t = slideTables(state, XYZindex);
    if (!t.position) return;  // no axis: nothing changes, nothing is drawn
    Slide(state, *t.position, PM);
    Slide(state, *t.base, PM);
    if (surface) plotsDraw(state, *surface);
}

void Pre_Roll(SceneState& state, DrawingSurface* surface, int PM, int XYZindex) {
    const RollPairs t = rollPairs(state, XYZindex);
    if (!t.pos1) return;  // no axis: nothing changes, nothing is drawn
    Roll(state, *t.pos1, *t.pos2, PM);
    Roll(state, *t.base1, *t.base2, PM);
    if (surface) plotsDraw(state, *surface);
}

void OnGalaxiesIze(SceneState& state) {
    const double savedAngle = state.Stepper_Angle;
    // About Z until the galactic north pole lies at right ascension 0, in the X-Z plane.
    state.Stepper_Angle = 360.0 * ElOngiGNorthPole01();
    Roll(state, state.XtoOperate, state.YtoOperate, -1);
    // Then +X toward +Z until the pole lies on +Z.
    state.Stepper_Angle = 360.0 * (0.25 - ElAtiGNorthPole01());
    Roll(state, state.XtoOperate, state.ZtoOperate, +1);
    state.Stepper_Angle = savedAngle;

    // The base points become the feet of the positions on the galactic plane.
    const std::size_t n = entryCount(
        state, std::min({state.XtoOperate.size(), state.YtoOperate.size(), state.XopeBase.size(),
                         state.YopeBase.size(), state.ZopeBase.size()}));
    inBlocks(n, [&state](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            state.XopeBase[i] = state.XtoOperate[i];
            state.YopeBase[i] = state.YtoOperate[i];
            state.ZopeBase[i] = 0;
        }
    });
}

void PictureMouseDown(SceneState& state, int /*key*/, int /*shift*/, double x, double y) {
    state.FMP_X = mousePoint(x);
    state.FMP_Y = mousePoint(y);
}

void PictureMouseSlideDown(SceneState& state, int /*key*/, int /*shift*/, double x, double y) {
    state.FMP_X = mousePoint(x);
    state.FMP_Y = mousePoint(y);
}

void PictureMouseUp(SceneState& state, DrawingSurface& surface, int /*key*/, int /*shift*/,
                    double x, double y) {
    state.LMP_X = mousePoint(x);
    state.LMP_Y = mousePoint(y);
    MouseRoll_CalcAndDisplay(state, surface);
}

void PictureMouseSlideUp(SceneState& state, DrawingSurface& surface, int /*key*/, int /*shift*/,
                         double x, double y) {
    state.LMP_X = mousePoint(x);
    state.LMP_Y = mousePoint(y);
    MouseSlide_CalcAndDisplay(state, surface);
}

void PictureMouseCenter(SceneState& state, DrawingSurface& surface, int /*key*/, int /*shift*/,
                        double x, double y) {
    state.FMP_X = mousePoint(x);
    state.FMP_Y = mousePoint(y);
    state.LMP_X = mousePoint(surface.outerWidth() / 2);
    state.LMP_Y = mousePoint(surface.outerHeight() / 2);
    MouseSlide_CalcAndDisplay(state, surface);
}

void MouseSlide_CalcAndDisplay(SceneState& state, DrawingSurface& surface) {
    const std::int64_t dx = std::int64_t(state.LMP_X) - state.FMP_X;  // twips
    const std::int64_t dz = std::int64_t(state.FMP_Y) - state.LMP_Y;  // upward drag positive
    const double sX = dividedBy(6.37 * double(dx), surface.outerWidth());
    const double sZ = dividedBy(6.37 * double(dz), surface.outerHeight());

    const double savedSlide = state.Stepper_Slide;
    state.Stepper_Slide = sX;
    Pre_Slide(state, nullptr, +1, 1);
    state.Stepper_Slide = sZ;
    Pre_Slide(state, nullptr, +1, 2);
    state.Stepper_Slide = savedSlide;
    plotsDraw(state, surface);  // once, after the last change
}

void MouseRoll_CalcAndDisplay(SceneState& state, DrawingSurface& surface) {
    const std::int64_t dx = std::int64_t(state.LMP_X) - state.FMP_X;  // twips
    const std::int64_t dy = std::int64_t(state.LMP_Y) - state.FMP_Y;  // downward drag positive
    // Degrees: a drag across the whole width or height turns by 36 degrees.
    const double h = dividedBy(360.0 * (double(dx) * 0.1), surface.outerWidth());
    const double g = dividedBy(360.0 * (double(dy) * 0.1), surface.outerHeight());

    const double savedAngle = state.Stepper_Angle;
    state.Stepper_Angle = h;
    Pre_Roll(state, nullptr, +1, 2);  // about Z first
    state.Stepper_Angle = g;
    Pre_Roll(state, nullptr, +1, 1);
    state.Stepper_Angle = savedAngle;
    plotsDraw(state, surface);  // once, after the last change
}
