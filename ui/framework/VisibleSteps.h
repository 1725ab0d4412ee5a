#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrun
{
/**
    The steps in which a live display can change on screen. A display that
    follows an engine value every tick repaints only when the value's step
    moves; between steps the picture would differ by less than a pixel or
    by less than one level of a colour channel.
*/
namespace VisibleSteps
{
/** A drawn coordinate to the nearest whole pixel; NaN has a step of its own. */
inline int pixel (float position) noexcept
{
    if (std::isnan (position))
        return std::numeric_limits<int>::min();
    constexpr float limit = 1.0e8f;
    return static_cast<int> (std::lround (std::clamp (position, -limit, limit)));
}

/** An opacity as a colour stores it (0 to 255, rounded as juce::Colour::withAlpha does); NaN gives -1. */
inline int alpha (float opacity) noexcept
{
    if (std::isnan (opacity))
        return -1;
    return opacity <= 0.0f ? 0 : (opacity >= 1.0f ? 255 : juce::roundToInt (opacity * 255.0f));
}
} // namespace VisibleSteps
} // namespace kestrun
