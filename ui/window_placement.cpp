/*
 * Centres the two windows as one block, then derives the control window's corner from the display
 * window's frame.
 */
#include "ui/window_placement.h"

#include <algorithm>

namespace placement {

Pair placePair(const QRect& available, const QSize& displayOuter, const QSize& controlOuter) {
    const int total = displayOuter.width() + controlOuter.width();
    const int tallest = std::max(displayOuter.height(), controlOuter.height());
    // A pair too wide gives a negative margin, (1000 - 1200) / 2 = -100, which becomes 0.
    const int left = available.left() + std::max(0, (available.width() - total) / 2);
    const int top = available.top() + std::max(0, (available.height() - tallest) / 2);
    Pair pair;
    pair.display = QPoint(left, top);
    pair.control = besideDisplay(available, QRect(pair.display, displayOuter), controlOuter);
    return pair;
}

QPoint besideDisplay(const QRect& available, const QRect& displayFrame, const QSize& controlOuter) {
    // Never pulled back over the display window: its button column must stay uncovered.
    const int x = displayFrame.right() + 1;
    int y = displayFrame.top();
    // QRect's bottom() is top + height - 1, hence the + 1. The max comes last so a too-tall window
    // overflows below, not above.
    y = std::max(std::min(y, available.bottom() + 1 - controlOuter.height()), available.top());
    return QPoint(x, y);
}

}  // namespace placement
