#pragma once

#include "core/scene_state.h"

class RasterSurface;

// The square surface the scene is drawn on. All coordinates are twips from the top-left corner
// of the inner (drawable) area, x to the right and y downwards. End points may lie far outside
// the surface or be non-finite: the surface draws the visible part and never fails.
class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;
    virtual void clear() = 0;  // fill with the background colour
    virtual void line(double x1, double y1, double x2, double y2, PackedColor color) = 0;
    virtual void circle(double cx, double cy, double radius, PackedColor color) = 0;
    virtual double innerWidth() const = 0;   // twips
    virtual double outerWidth() const = 0;   // twips, border included
    virtual double outerHeight() const = 0;  // twips, border included
    // The pixel buffer this surface draws on, when it has one: the redraw pass may then draw
    // straight into it, in bands on several threads. Asked once per pass, before it draws.
    virtual RasterSurface* pixelBuffer() { return nullptr; }
};
