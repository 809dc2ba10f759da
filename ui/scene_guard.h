#pragma once

#include "scene/scene_state.h"

// True when the tables hold entries 0 to N, so steps, drags and redraws may run. Before the
// first load (or after a first load that was refused) the tables are empty.
inline bool hasEntries(const SceneState& state) { return tablesHoldEntries(state); }
