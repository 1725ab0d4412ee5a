#pragma once

#include "ui/framework/CommonLookAndFeel.h"

namespace kestrun
{
/**
    The drop-down list's look: the box itself stays undrawn (its container
    shows the choice), the pop-up is a dark panel tinted with the accent
    colour, laid out in columns of about twenty items.
*/
class ComboBoxLookAndFeel : public CommonLookAndFeel
{
public:
    ComboBoxLookAndFeel() = default;
    ~ComboBoxLookAndFeel() override = default;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    /** The colour of a menu item: its own colour or the accent; full when ticked, brighter when highlighted, else half. */
    juce::Colour getItemColour (bool isHighlighted, bool isTicked, const juce::Colour* textColour) const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBoxLookAndFeel)
};

/** An arrow button: a filled triangle turned by a fraction of a full turn (0 right, 0.25 down, 0.5 left), with a drop shadow. */
class CustomArrowButton : public juce::ArrowButton
{
public:
    CustomArrowButton (const juce::String& buttonName, float direction, juce::Colour fillColour);
    ~CustomArrowButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Colour arrowColour;
    juce::Path arrowPath;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomArrowButton)
};
} // namespace kestrun
