#pragma once

#include <cstddef>

#include "scene/scene_state.h"

// True when the tables hold entries 0 to N, so steps, drags and redraws may run. Before the
// first load (or after a first load that was refused) the tables are empty.
inline bool hasEntries(const SceneState& state) {
    const std::int32_t n = state.ActivateLines_SumNumber;
    if (n < 0) return false;
    const std::size_t need = std::size_t(n) + 1;
    return state.TotalName.size() >= need && state.Comment.size() >= need &&
           state.RGB_COLOR.size() >= need && state.XtoOperate.size() >= need &&
           state.YtoOperate.size() >= need && state.ZtoOperate.size() >= need &&
           state.XopeBase.size() >= need && state.YopeBase.size() >= need &&
           state.ZopeBase.size() >= need && state.PsetX.size() >= need &&
           state.PsetY.size() >= need;
}
