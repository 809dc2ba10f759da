#include "scene/entry_centring.h"

#include <cmath>

#include "scene/projection.h"
#include "scene/transformations.h"

void centreEntry(SceneState& state, DrawingSurface* surface, std::int32_t k) {
    if (k < 0 || k > state.ActivateLines_SumNumber || std::size_t(k) >= state.XtoOperate.size())
        return;
    const std::size_t i = std::size_t(k);
    // The roll turns the first table of its pair toward the second by t = ThetaToRadian *
    // Stepper_Angle: about Z, +Y toward +X; about X, +Z toward +Y. The angles that take the
    // entry to X = 0 and then to Z = 0 are read from its coordinates before each turn.
    const auto degrees = [&state](double radians) { return radians / state.ThetaToRadian; };
    const double savedAngle = state.Stepper_Angle;
    if (state.XtoOperate[i] != 0 || state.YtoOperate[i] < 0) {
        state.Stepper_Angle = degrees(std::atan2(-state.XtoOperate[i], state.YtoOperate[i]));
        Pre_Roll(state, nullptr, +1, 2);
    }
    if (state.ZtoOperate[i] != 0) {
        const double across = std::hypot(state.XtoOperate[i], state.YtoOperate[i]);
        state.Stepper_Angle = degrees(std::atan2(state.ZtoOperate[i], across));
        Pre_Roll(state, nullptr, +1, 1);
    }
    state.Stepper_Angle = savedAngle;
    if (surface) plotsDraw(state, *surface);
}
