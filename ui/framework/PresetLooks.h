#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun
{
/** The colours of the header's overlays, the browser and its dialogs. */
namespace PresetColours
{
    inline const juce::Colour background { 0xff1d1d1d };
    /** The background made brighter by 0.04: buttons and text fields. */
    inline const juce::Colour raised { 0xff252525 };
    inline const juce::Colour accent { 0xff00b8f8 };
    inline const juce::Colour grey { 0xff808080 };
    inline const juce::Colour red { 0xffff6759 };
} // namespace PresetColours

/**
    Gives a text button the browser's button colours: raised fill, the
    background when pressed, and textOn as the outline (see PresetButtonLookAndFeel).
*/
void setPresetButtonColours (juce::TextButton& button, juce::Colour textOn);

/** A rectangle from fractional values, each truncated to whole pixels (the layouts' rule). */
juce::Rectangle<int> truncatedBounds (float x, float y, float width, float height);

/**
    The look of the header's preset button, the preset browser, its dialogs,
    the category toggles, the pack panel and the control-value editor: text
    buttons are rounded boxes outlined in their textColourOnId colour, toggles
    are pills, and every text uses the interface typeface.

    Toggles: filled in buttonColourId (buttonOnColourId while on), outlined in
    textColourOffId unless that is fully transparent, white text.
*/
class PresetButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetButtonLookAndFeel() = default;
    ~PresetButtonLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont (juce::Label&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButtonLookAndFeel)
};

/** The header's product-name button: ignores the button's text and writes the product name over its version. */
class AppNameButtonLookAndFeel : public PresetButtonLookAndFeel
{
public:
    AppNameButtonLookAndFeel() = default;
    ~AppNameButtonLookAndFeel() override = default;

    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppNameButtonLookAndFeel)
};
} // namespace kestrun
