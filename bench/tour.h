#pragma once

// A user looking around the scene: a fixed sequence of the control window's steps (rolls about
// each axis both ways, slides along each axis both ways, zoom bar moves), each one the
// transformation the step makes and then its redraw pass. The benchmarks time it, the soak runs
// it, the suite compares its end state on several thread counts.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/scene_state.h"
#include "scene/projection.h"
#include "scene/transformations.h"

namespace bench_tour {

struct Step {
    enum Kind { Roll, Slide, Zoom } kind;
    int amount;  // PM of a roll or slide (+1 or -1), the zoom bar's move of a zoom
    int axis;    // 1 = X, 2 = Z, 4 = Y (rolls and slides)
};

// The steps of one orientation, 56 of them, the same each time.
inline const std::vector<Step>& tourSteps() {
    static const std::vector<Step> steps = [] {
        struct Run {
            Step step;
            int times;
        };
        const Run runs[] = {
            {{Step::Roll, +1, 1}, 4},  {{Step::Roll, -1, 2}, 4},  {{Step::Slide, +1, 1}, 2},
            {{Step::Roll, +1, 4}, 4},  {{Step::Zoom, +3, 0}, 2},  {{Step::Roll, -1, 1}, 4},
            {{Step::Slide, -1, 2}, 2}, {{Step::Roll, +1, 2}, 4},  {{Step::Zoom, -2, 0}, 2},
            {{Step::Roll, -1, 4}, 4},  {{Step::Slide, +1, 4}, 2}, {{Step::Roll, +1, 1}, 3},
            {{Step::Slide, -1, 1}, 2}, {{Step::Roll, -1, 2}, 3},  {{Step::Zoom, +1, 0}, 3},
            {{Step::Roll, +1, 4}, 3},  {{Step::Slide, +1, 2}, 2}, {{Step::Slide, -1, 4}, 2},
            {{Step::Zoom, -1, 0}, 2},  {{Step::Roll, -1, 1}, 2},
        };
        std::vector<Step> out;
        for (const Run& r : runs) out.insert(out.end(), std::size_t(r.times), r.step);
        return out;
    }();
    return steps;
}

// The zoom bar's value, which the zoom steps move (0 after a reset, from -100 to 100).
struct TourPosition {
    int zoomBar = 0;
};

// The transformation of one step, without its pass: what the control window's step does before
// it redraws (a zoom bar move only sets the zoom).
inline void transformFor(SceneState& state, TourPosition& at, const Step& step) {
    switch (step.kind) {
        case Step::Roll:
            Pre_Roll(state, nullptr, step.amount, step.axis);
            break;
        case Step::Slide:
            Pre_Slide(state, nullptr, step.amount, step.axis);
            break;
        case Step::Zoom:
            at.zoomBar = std::max(-100, std::min(100, at.zoomBar + step.amount));
            state.ZoomRate = zoomRateOf(at.zoomBar);
            break;
    }
}

}  // namespace bench_tour
