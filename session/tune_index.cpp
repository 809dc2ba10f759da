#include "session/tune_index.h"

std::optional<TuneStep> decodeTuneIndex(int index) {
    int rest = index;
    if (rest >= 32 || rest < 0) return std::nullopt;
    const bool y = rest >= 16;
    if (y) rest -= 16;
    const bool x = rest >= 8;  // 24 to 31 set both: Y wins
    if (x) rest -= 8;
    const bool roll = rest >= 4;
    if (roll) rest -= 4;
    const bool plus = rest >= 2;  // what is left below 2 is the kind, which makes no difference
    TuneStep step;
    step.roll = roll;
    step.XYZindex = y ? 4 : (x ? 1 : 2);
    step.PM = plus ? 1 : -1;
    if (roll && step.XYZindex == 4) step.PM = -step.PM;
    return step;
}
