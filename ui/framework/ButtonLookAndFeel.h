#pragma once

#include "ui/framework/CommonLookAndFeel.h"

namespace kestrun
{
/** The two parts of a button icon: stroked lines and filled shapes (dots, arrowheads). */
struct ButtonIcon
{
    juce::Path stroked;
    juce::Path filled;

    bool isEmpty() const { return stroked.isEmpty() && filled.isEmpty(); }
};

/**
    The icon a toggle shows in icon mode for a button text (compared exactly):
    waveforms "sin", "tri", "saw", "isaw", "sqr", "rand"; filters "lowpass",
    "hipass", "bandpass", "notch", "lowshelf"; motions "stop", "rampUp",
    "rampDown", "rampUpAndDown"; routings "serial", "parallel2",
    "parallel4"; directions "forward", "forward/forward", "forward/backward".
    The frame spans 15..85 % of the width and 25..75 % of the height of an
    areaWidth x areaHeight area at the origin. Any other text gives an empty icon.
*/
ButtonIcon createButtonIcon (const juce::String& iconName, float areaWidth, float areaHeight, float lineWidth);

/**
    Draws every button of the framework: pill-shaped text buttons, and
    toggles that show their state by a filled or outlined rectangle with an
    on or off text, or (icon mode) by the icon named by the button's text.
    Owners set the fields directly.
*/
class ButtonLookAndFeel : public CommonLookAndFeel
{
public:
    ButtonLookAndFeel() = default;
    ~ButtonLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** A toggle's text when the button's own text is empty. */
    juce::String onText { "ON" };
    juce::String offText { "OFF" };
    /** The four colours below replace the accent colour and black. */
    bool useCustomColours = false;
    juce::Colour onTextColour { 0xff000000 };
    juce::Colour offTextColour { 0xff000000 };
    juce::Colour onFillColour { 0xff000000 };
    juce::Colour offFillColour { 0xff000000 };
    /** Draw the toggle in a centred square of side min (width, height). */
    bool squareArea = false;
    /** Draw the icon named by the button's text instead of the text. */
    bool iconMode = false;
    /** Outline a toggle that is off. */
    bool drawOutline = true;
    /** Fill a toggle that is off with a vertical gradient of offFillColour. */
    bool gradientFill = false;
    /** Text sized to the button (0.9 x the height for text buttons, 0.6 x for toggles). */
    bool smallText = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonLookAndFeel)
};
} // namespace kestrun
