/*
 * Paints a dark rounded panel filling the overlay at the alpha set by opacity, and hides the
 * overlay when a click lands off the panel and mayHideForClickAt agrees. PressTimedButton keeps
 * each mouse press time for one later takePressTime call.
 */
#include "ui/framework/Overlay.h"

#include <cmath>
#include <utility>

namespace kestrun
{
Overlay::Overlay (float panelOpacity) : opacity (panelOpacity)
{
}

void Overlay::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    if (! contentBounds.contains (position) && mayHideForClickAt (event.eventTime))
        setVisible (false);
}

bool Overlay::mayHideForClickAt (juce::Time) const
{
    return true;
}

void PressTimedButton::mouseDown (const juce::MouseEvent& event)
{
    lastPress = event.eventTime;
    juce::TextButton::mouseDown (event);
}

juce::Time PressTimedButton::takePressTime()
{
    // Taken once: a later click from the keyboard has no press of its own.
    const auto pressed = std::exchange (lastPress, juce::Time());
    return pressed != juce::Time() ? pressed : juce::Time::getCurrentTime();
}

void Overlay::paint (juce::Graphics& g)
{
    // Opacity is clamped to 0..1 before scaling, so 0.5 gives alpha lround (127.5) = 128 and a
    // value out of range cannot wrap the byte.
    const auto alpha = opacity <= 0.0f ? 0 : (opacity >= 1.0f ? 255 : static_cast<int> (std::lround (opacity * 255.0f)));
    fillPanel (g, contentBounds.toFloat(), juce::Colour (0xff1d1d1d).withAlpha (static_cast<juce::uint8> (alpha)));
}

void Overlay::resized()
{
    contentBounds = getLocalBounds();
}

void Overlay::fillPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (area, 0.015f * area.getHeight());
}
} // namespace kestrun
