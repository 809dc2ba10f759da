#pragma once

#include <cstdint>

#include "core/scene_state.h"

// Index of the entry whose screen point lies nearest to (x, y) (twips); of equal distances the
// highest index wins; entry 0 when nothing is closer than 100000 twips.
std::int32_t pickNearestEntry(const SceneState& state, double x, double y);

// The packed colour with every channel halved, rounded half up.
double ColorSoftize(double FullColor);
