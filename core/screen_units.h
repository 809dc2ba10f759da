#pragma once

// Drawing and window lengths are kept in twips (1/1440 inch); a logical pixel of the screen is
// 15 twips, as at 96 dots per inch. The raster surface and the window layouts both convert
// with this one factor, so a screen point and the pixel under the pointer agree.
constexpr double kTwipsPerPixel = 15.0;
