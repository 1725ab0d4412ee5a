/*
 * Draws the preset browser's buttons, toggles and labels, and the header's product-name button.
 * Fill and outline colours come from each button's own colour ids, which setPresetButtonColours
 * fills from PresetColours, so those ids decide the look before any painting. Fonts are the
 * embedded typeface scaled to the height of the component being drawn. AppNameButtonLookAndFeel
 * keeps the inherited background, toggle and font handling and replaces only the text drawing.
 */
#include "ui/framework/PresetLooks.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/ProductInfo.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>

namespace kestrun
{
void setPresetButtonColours (juce::TextButton& button, juce::Colour textOn)
{
    // Normal fill; drawButtonBackground brightens it by 0.08 while the mouse is over the button.
    button.setColour (juce::TextButton::buttonColourId, PresetColours::raised);
    button.setColour (juce::TextButton::buttonOnColourId, PresetColours::background);
    // drawButtonBackground also uses this colour as the outline, so it sets the border as well as
    // the text.
    button.setColour (juce::TextButton::textColourOnId, textOn);
}

juce::Rectangle<int> truncatedBounds (float x, float y, float width, float height)
{
    // Each cast cuts toward zero instead of rounding: 10.9 becomes 10, and -0.5 becomes 0.
    return { static_cast<int> (x), static_cast<int> (y), static_cast<int> (width), static_cast<int> (height) };
}

void PresetButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const int w = button.getWidth();
    const int h = button.getHeight();

    // The colour argument is ignored and the fill comes from the button's own ids; the pressed
    // state takes precedence over hover.
    auto fill = button.findColour (juce::TextButton::buttonColourId);
    if (shouldDrawButtonAsDown)
        fill = button.findColour (juce::TextButton::buttonOnColourId);
    else if (shouldDrawButtonAsHighlighted)
        fill = fill.brighter (0.08f);

    // Integer division comes first, so a 30-pixel-high button gets a corner of 7, not 7.5.
    const auto corner = static_cast<float> (h / 4);
    // The 2-pixel outline is centred on the edge of the full bounds, so about half of its width
    // falls outside the component.
    const juce::Rectangle<float> area (0.0f, 0.0f, static_cast<float> (w), static_cast<float> (h));
    g.setColour (fill);
    g.fillRoundedRectangle (area, corner);

    auto outline = button.findColour (juce::TextButton::textColourOnId);
    // A disabled button keeps its fill, but its outline is darkened by 0.4.
    if (! button.isEnabled())
        outline = outline.darker (0.4f);
    g.setColour (outline);
    g.drawRoundedRectangle (area, corner, 2.0f);
}

juce::Font PresetButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Font height is 70% of the button height, for example 21 on a 30-pixel button.
    return withFontHeight (getEmbeddedTypeface(), 0.7f * static_cast<float> (buttonHeight));
}

void PresetButtonLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    // Insets are 2 pixels left and right and 1 pixel top and bottom; the clamp gives a tiny button
    // an empty box instead of a negative size.
    const int w = std::max (0, button.getWidth() - 4);
    const int h = std::max (0, button.getHeight() - 2);
    const juce::Rectangle<int> box (2, 1, w, h);

    // Toggles reuse the text button's ids, with buttonOnColourId while on; the down flag is
    // ignored and only hover changes the fill.
    auto fill = button.findColour (button.getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    if (shouldDrawButtonAsHighlighted)
        fill = fill.brighter (0.08f);

    // A radius of half the height makes both ends fully round.
    const auto corner = static_cast<float> (h / 2);
    g.setColour (fill);
    g.fillRoundedRectangle (box.toFloat(), corner);

    const auto outline = button.findColour (juce::TextButton::textColourOffId);
    // Only a colour equal to a default-constructed Colour, transparent black, skips the outline;
    // the stroke is 4% of the box height.
    if (outline != juce::Colour())
    {
        g.setColour (outline);
        g.drawRoundedRectangle (box.toFloat(), corner, static_cast<float> (h) * 0.04f);
    }

    const auto font = getUIFont (button);
    // Uses the interface font but never taller than 60% of the box: on a 20-pixel box the cap is
    // 12.
    g.setFont (withFontHeight (font, std::min (font.getHeight(), 0.6f * static_cast<float> (h))));
    g.setColour (juce::Colours::white);
    g.drawFittedText (button.getButtonText(), box, juce::Justification::centred, 2, 0.0f);
}

juce::Font PresetButtonLookAndFeel::getLabelFont (juce::Label& label)
{
    // Font height is 80% of the label's current height, so resizing the label rescales its text.
    return withFontHeight (getEmbeddedTypeface(), 0.8f * static_cast<float> (label.getHeight()));
}

void AppNameButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The text area is inset 2 pixels on every side and clamped at zero.
    const juce::Rectangle<int> area (2, 2, std::max (0, button.getWidth() - 4), std::max (0, button.getHeight() - 4));
    const auto h = static_cast<float> (area.getHeight());

    // The name (72% of the area height, top-aligned) and the version (42%, bottom-aligned) share
    // one area; the button's own text is never drawn.
    g.setFont (withFontHeight (getEmbeddedTypeface(), 0.72f * h));
    g.setColour (juce::Colours::white);
    g.drawFittedText (productName, area, juce::Justification::topLeft, 2, 0.0f);

    g.setFont (withFontHeight (getEmbeddedTypeface(), 0.42f * h));
    g.setColour (PresetColours::accent);
    // The version is written with a lowercase v in front.
    g.drawFittedText (juce::String ("v") + productVersion, area, juce::Justification::bottomLeft, 2, 0.0f);
}
} // namespace kestrun
