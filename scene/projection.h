#pragma once

#include <cstdint>

#include "core/scene_state.h"
#include "scene/drawing_surface.h"

// View coordinate of a scene point along one screen axis, before zoom (horizontal when PXBool).
double ThetaView(double x, double y, double z, bool PXBool);
// Screen point in twips at the current zoom, on a surface of inner width S (twips).
double Make2DX(const SceneState& state, double S, double tmpX, double tmpY, double tmpZ);
double Make2DY(const SceneState& state, double S, double tmpX, double tmpY, double tmpZ);

// Projects entry index, stores its screen point and draws it (called by the redraw pass).
void DrawPoinT(SceneState& state, DrawingSurface& surface, std::int32_t index);
// The redraw pass: clears the surface and draws entries N down to 0.
void plotsDraw(SceneState& state, DrawingSurface& surface);
// The zoom law: 2^(v / 10) for the zoom bar value v, doubling every 10 steps.
double zoomRateOf(int zoomBarValue);
// ZoomRate := zoomRateOf(v) for the zoom bar value v, then the redraw pass.
void ZoomChange(SceneState& state, DrawingSurface& surface, int zoomBarValue);
