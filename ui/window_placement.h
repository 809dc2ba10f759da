#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the pair of windows goes on a screen: the display window on the left, the control
// window's frame right next to the display window's frame, both inside the available area when
// they fit.
// All sizes are outer sizes (frame and caption included), in logical pixels.
namespace placement {

struct Pair {
    QPoint display;  // top-left corner of the display window's frame
    QPoint control;  // top-left corner of the control window's frame
};

// The pair centred in the available area; when it does not fit, the display window at the
// area's left (or top) edge.
Pair placePair(const QRect& available, const QSize& displayOuter, const QSize& controlOuter);

// The control window's frame just right of the display window's frame, kept inside the area
// vertically. On a screen too narrow for both the control window reaches past the screen's
// right edge rather than covering the display window's buttons.
QPoint besideDisplay(const QRect& available, const QRect& displayFrame, const QSize& controlOuter);

}  // namespace placement
