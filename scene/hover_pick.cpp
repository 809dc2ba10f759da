#include "scene/hover_pick.h"

#include <algorithm>
#include <cmath>

std::int32_t pickNearestEntry(const SceneState& state, double x, double y) {
    if (state.ActivateLines_SumNumber < 0) return 0;
    // Only screen points that a pass has written take part (none before the first load).
    const std::size_t held = std::min(state.PsetX.size(), state.PsetY.size());
    const std::size_t count = std::min(std::size_t(state.ActivateLines_SumNumber) + 1, held);
    double best = 1e10;  // squared twips
    std::size_t k = 0;
    // Descending and strict: of equal distances the highest index stays.
    for (std::size_t i = count; i-- > 0;) {
        const double dx = state.PsetX[i] - x;
        const double dy = state.PsetY[i] - y;
        const double d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            k = i;
        }
    }
    return static_cast<std::int32_t>(k);
}

double ColorSoftize(double FullColor) {
    double v = std::floor(FullColor);
    const double blue = std::floor(v / 65536);
    v -= 65536 * blue;
    const double green = std::floor(v / 256);
    const double red = v - 256 * green;
    auto soft = [](double c) { return std::floor(0.5 * c + 0.5); };
    return 65536 * soft(blue) + 256 * soft(green) + soft(red);
}
