// The colour matrix that brightens a picture button while the pointer rests on it, and its effect on one pixel.
#include "HoverMatrix.h"

#include <algorithm>
#include <cmath>

const float kHoverMatrix[5][5] = {
    {1.05f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 1.05f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 1.05f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.05f, 0.05f, 0.05f, 0.0f, 1.0f},
};

namespace {

std::uint8_t Brighten(double straight)
{
    // The matrix's factors in double precision: a value exactly between two steps rounds up.
    const double value = 1.05 * straight + 0.05 * 255.0;
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

std::uint8_t HoverChannel(std::uint8_t straight)
{
    return Brighten(straight);
}

std::uint32_t HoverPixel(std::uint32_t pixel)
{
    const unsigned alpha = pixel >> 24;
    // A transparent pixel has no colour to brighten.
    if (alpha == 0)
        return pixel;
    std::uint32_t out = pixel & 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double straight = ((pixel >> shift) & 0xFF) * 255.0 / alpha;
        const unsigned bright = Brighten(straight);
        const unsigned premultiplied = (bright * alpha + 127) / 255;
        out |= static_cast<std::uint32_t>(premultiplied) << shift;
    }
    return out;
}

void ApplyHoverMatrix(std::uint32_t* pixels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = HoverPixel(pixels[i]);
}
