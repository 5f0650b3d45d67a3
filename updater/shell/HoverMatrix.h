// The colour matrix that brightens a picture button while the pointer rests on it, and its effect on one pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// 5 x 5, row-vector convention (out = in x M, rows red, green, blue, alpha, offset):
// every colour channel becomes 1.05 x value + 0.05 of full scale, alpha stays.
extern const float kHoverMatrix[5][5];

// One straight (not premultiplied) colour channel through the matrix, rounded and clamped.
std::uint8_t HoverChannel(std::uint8_t straight);

// One 32-bit pixel 0xAARRGGBB with premultiplied colour (cairo's ARGB32 and a top-down
// 32-bit DIB alike). Works on the straight colour, so a transparent pixel stays
// transparent and a half-transparent one keeps its alpha.
std::uint32_t HoverPixel(std::uint32_t premultiplied);

// Every pixel of a block of such pixels.
void ApplyHoverMatrix(std::uint32_t* pixels, std::size_t count);
