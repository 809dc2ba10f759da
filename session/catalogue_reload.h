#pragma once

#include "core/platform.h"
#include "core/scene_state.h"
#include "scene/drawing_surface.h"

// The core of a reset once the chosen catalogue is known to exist: writes the guide files and
// the work file, loads the work file into the entries, turns the scene into galactic orientation
// when that is selected, and draws it (a surface of nullptr skips the drawing). True when the
// scene was replaced; false when a failure was reported (the scene keeps what it had) or the
// program was told to end.
bool reloadCatalogue(SceneState& state, MessageSink& messages, ProgramEnd& end,
                     DrawingSurface* surface);
