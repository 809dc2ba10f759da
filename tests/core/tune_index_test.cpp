#include "session/tune_index.h"

#include <gtest/gtest.h>

namespace {

// Every tune button's step, as the button table gives it: an "Auto" button (odd index) has the
// step of the button before it; rolls about Y take the opposite sign of their caption.
TEST(TuneIndex, EveryIndexDecodesToItsStep) {
    struct Row {
        int index;
        bool roll;
        int pm, axis;
    };
    const Row steps[] = {
        {0, false, -1, 2},  {2, false, +1, 2},  {4, true, -1, 2},  {6, true, +1, 2},
        {8, false, -1, 1},  {10, false, +1, 1}, {12, true, -1, 1}, {14, true, +1, 1},
        {16, false, -1, 4}, {18, false, +1, 4}, {20, true, +1, 4}, {22, true, -1, 4},
        {24, false, -1, 4}, {26, false, +1, 4}, {28, true, +1, 4}, {30, true, -1, 4},
    };
    for (const Row& row : steps) {
        for (int index : {row.index, row.index + 1}) {
            SCOPED_TRACE("index " + std::to_string(index));
            const std::optional<TuneStep> step = decodeTuneIndex(index);
            ASSERT_TRUE(step.has_value());
            EXPECT_EQ(step->roll, row.roll);
            EXPECT_EQ(step->PM, row.pm);
            EXPECT_EQ(step->XYZindex, row.axis);
            EXPECT_EQ(isAutoTuneIndex(index), index == row.index + 1);
        }
    }
    for (int index : {32, 33, 64, -1, -2}) {
        SCOPED_TRACE("index " + std::to_string(index));
        EXPECT_FALSE(decodeTuneIndex(index).has_value());
    }
    EXPECT_FALSE(isAutoTuneIndex(32));
}

}  // namespace
