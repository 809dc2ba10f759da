#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/scene_state.h"
#include "scene/drawing_surface.h"

// Axis codes: 1 = X, 2 = Z, 4 = Y; any other code selects nothing. PM is +1 or -1.
// The table operations change the tables only; the step operations redraw once at their end
// (a surface of nullptr skips the drawing).

// The table operations run on the pool's threads, this many entries a task: each entry is
// changed by the same operations whatever the thread, so the bits are those of one thread.
constexpr std::size_t kTransformBlock = 16384;

// Adds PM * Stepper_Slide / ZoomRate to entries 0 to N of the table.
void Slide(SceneState& state, std::vector<double>& ArrayObj, int PM);
// Turns the value pair of one entry by PM * Stepper_Angle degrees.
void RollCalc(SceneState& state, std::vector<double>& OBJ1, std::vector<double>& OBJ2,
              std::int32_t index, int PM);
// RollCalc for entries 0 to N.
void Roll(SceneState& state, std::vector<double>& OBJ1, std::vector<double>& OBJ2, int PM);

// One slide or roll step on the position and then the base tables, then one redraw.
void Pre_Slide(SceneState& state, DrawingSurface* surface, int PM, int XYZindex);
void Pre_Roll(SceneState& state, DrawingSurface* surface, int PM, int XYZindex);

// Turns the freshly loaded scene so that +Z points to the galactic north pole and sets the
// base points on the galactic plane. Draws nothing: the caller draws the final scene.
void OnGalaxiesIze(SceneState& state);

// Mouse handlers of the drawing surface; positions in twips. W and H are read from the surface.
void PictureMouseDown(SceneState& state, int key, int shift, double x, double y);
void PictureMouseSlideDown(SceneState& state, int key, int shift, double x, double y);
void PictureMouseUp(SceneState& state, DrawingSurface& surface, int key, int shift, double x,
                    double y);
void PictureMouseSlideUp(SceneState& state, DrawingSurface& surface, int key, int shift, double x,
                         double y);
void PictureMouseCenter(SceneState& state, DrawingSurface& surface, int key, int shift, double x,
                        double y);
void MouseSlide_CalcAndDisplay(SceneState& state, DrawingSurface& surface);
void MouseRoll_CalcAndDisplay(SceneState& state, DrawingSurface& surface);
