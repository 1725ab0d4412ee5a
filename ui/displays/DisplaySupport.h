#pragma once

#include "ui/framework/UIContainer.h"

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>

namespace kestrun
{
/**
    Whether a live engine value differs from the copy a display shows. A
    NaN never equals anything, so it always counts as changed.
*/
inline bool liveValueChanged (float shown, float live) noexcept
{
    return ! (shown == live);
}

/** value limited to lowest..highest, with a NaN taken as lowest, so that drawing code never sees one. */
inline float clampForDrawing (float value, float lowest, float highest) noexcept
{
    if (! (value >= lowest))
        return lowest;
    return value > highest ? highest : value;
}

/**
    The colour at a float alpha: 0 at or below 0, 255 at or above 1, else
    alpha * 255 rounded (a NaN gives 0). Unlike juce::Colour::withAlpha it
    takes any value.
*/
inline juce::Colour withAlphaClamped (juce::Colour colour, float alpha) noexcept
{
    return colour.withAlpha (static_cast<juce::uint8> (juce::roundToInt (clampForDrawing (alpha, 0.0f, 1.0f) * 255.0f)));
}

/** A pixel coordinate truncated toward zero; out-of-range values and NaN are limited to what an int holds (NaN gives 0). */
inline int truncateToPixel (float value) noexcept
{
    constexpr float limit = 1.0e9f;
    if (! (value == value))
        return 0;
    return static_cast<int> (value < -limit ? -limit : (value > limit ? limit : value));
}

/** Red, green and blue each multiplied by factor and truncated; alpha kept (factor 0.5: half brightness). */
juce::Colour scaleColourChannels (juce::Colour colour, float factor) noexcept;

/** Red, green and blue each moved towards white: 255 - (255 - c) * factor, truncated; alpha kept. */
juce::Colour lightenColourChannels (juce::Colour colour, float factor) noexcept;

/** A number in fixed notation with the given decimals, always with a point (whatever the locale). */
juce::String formatFixed (double value, int decimals);

/**
    A right-button press on a container whose delegate is set opens the
    value editor for the given parameters (nulls skipped), each labelled
    from its identifier ("LowPassFilterFrequency" gives LOW PASS FILTER
    FREQUENCY). Any other press does nothing.
*/
void openValueEditorOnRightClick (UIContainer& container, const juce::MouseEvent& event, std::initializer_list<Parameter*> parameters);

/**
    The part of a container below its title and inside its margins: x the
    left margin, y the top margin plus the title height, the rest of the
    width and height; each truncated toward zero.
*/
juce::Rectangle<int> getContentArea (const UIContainer& container) noexcept;
} // namespace kestrun
