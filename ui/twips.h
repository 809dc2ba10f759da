#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <cmath>

#include "core/screen_units.h"

// Window and control lengths are kept in twips (1/1440 inch). The windows work at
// kTwipsPerPixel twips per logical pixel, so a layout computed in twips lands on the same pixels
// on every screen and the toolkit scales logical pixels to device pixels.
namespace twips {

inline double fromPixels(double pixels) { return pixels * kTwipsPerPixel; }
inline int toPixels(double twipsValue) { return int(std::lround(twipsValue / kTwipsPerPixel)); }

// Integer rounding as the layout passes use it: halves go to the even neighbour.
inline double roundHalfEven(double value) { return std::nearbyint(value); }

// A rectangle given in twips, in logical pixels. The edges are rounded, not the width, so that
// controls laid out edge to edge in twips stay edge to edge on screen.
inline QRect rect(double left, double top, double width, double height) {
    const int x0 = toPixels(left), y0 = toPixels(top);
    const int x1 = toPixels(left + width), y1 = toPixels(top + height);
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Outer size of a top-level window (frame and caption included), twips.
inline double outerWidth(const QWidget& window) {
    return fromPixels(window.frameGeometry().width());
}
inline double outerHeight(const QWidget& window) {
    return fromPixels(window.frameGeometry().height());
}

// Gives a top-level window the outer size (twips). The frame is whatever the window manager
// reported so far: nothing before the window was first mapped, or without a window manager; a
// FrameWatcher keeps the outer size when the frame becomes known later.
inline void setOuterSize(QWidget& window, double widthTwips, double heightTwips) {
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    window.resize(std::max(1, toPixels(widthTwips) - frame.width()),
                  std::max(1, toPixels(heightTwips) - frame.height()));
}

}  // namespace twips
