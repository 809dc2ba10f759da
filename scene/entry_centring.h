#pragma once

#include <cstdint>

#include "core/scene_state.h"
#include "scene/drawing_surface.h"

// Turns the scene about its origin until entry k lies on the camera's axis, in front of the
// camera (its distance from the origin ahead of it), at the zoom as it is: a roll step about Z
// that brings the entry to the +Y side of the Y-Z plane, then one about X that brings it onto
// +Y, each with its own angle, the user's roll step saved and put back as the mouse roll does.
// Then one redraw pass (none for a surface of nullptr). An entry at the origin needs no turn.
void centreEntry(SceneState& state, DrawingSurface* surface, std::int32_t k);
