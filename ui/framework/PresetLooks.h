#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun
{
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
