#pragma once

#include <optional>

// What a tune button's index means: index = group + 4 * mode + 2 * direction + kind, with the
// group 0 (Z), 8 (X), 16 (a Y group that is never shown) or 24 (Y), the mode 0 (slide) or 1
// (roll), the direction 0 (minus) or 1 (plus) and the kind 1 for an "Auto" button, whose step
// is that of the button just before it. Index 32 ("Auto Stop&S") and above make no step.
struct TuneStep {
    bool roll = false;  // roll about the axis, else slide along it
    int PM = 0;         // +1 or -1, as Pre_Slide and Pre_Roll take it
    int XYZindex = 0;   // axis code: 1 = X, 2 = Z, 4 = Y
};

// The step of a tune button, or nothing for 32 and above (and for negative indexes). Rolls about
// Y take the opposite sign of their caption's direction.
std::optional<TuneStep> decodeTuneIndex(int index);

// True for the "Auto" buttons: they repeat a step on the timer instead of making one.
inline bool isAutoTuneIndex(int index) { return index % 2 != 0; }
