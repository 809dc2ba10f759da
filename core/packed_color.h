#pragma once

#include <cstdint>

// A packed 24-bit colour: red + 256 * green + 65536 * blue.
using PackedColor = std::int32_t;
constexpr PackedColor packRgb(int r, int g, int b) { return r + 256 * g + 65536 * b; }

// The three 8-bit components of a packed colour.
struct RgbComponents {
    int red, green, blue;
};
constexpr RgbComponents unpackRgb(PackedColor c) {
    const auto v = static_cast<std::uint32_t>(c);
    return {int(v & 0xffu), int((v >> 8) & 0xffu), int((v >> 16) & 0xffu)};
}

// 0xffRRGGBB of a packed colour: an opaque pixel of the raster surface's buffer.
constexpr std::uint32_t toArgb(PackedColor c) {
    const RgbComponents rgb = unpackRgb(c);
    return 0xff000000u | std::uint32_t(rgb.red) << 16 | std::uint32_t(rgb.green) << 8 |
           std::uint32_t(rgb.blue);
}
