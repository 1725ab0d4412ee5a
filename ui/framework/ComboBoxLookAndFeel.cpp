/*
 * Styles popup menus and combo boxes, and paints an arrow button. The look-and-feel draws the
 * popup background and items in shades of accentColour with the embedded typeface, and draws
 * nothing for the combo box body or its text placement. It also asks for enough popup columns to
 * keep each near twenty items. CustomArrowButton builds a unit triangle once in its constructor
 * and scales a copy into the button on each paint.
 */
#include "ui/framework/ComboBoxLookAndFeel.h"

#include "ui/framework/EmbeddedFonts.h"

namespace kestrun
{
void ComboBoxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (juce::Colour (0xff1d1d1d));
    // Over the dark fill, a gradient runs from the accent at alpha 0x40 at the top to alpha 0x0d
    // at the bottom.
    g.setGradientFill (juce::ColourGradient::vertical (accentColour.withAlpha (static_cast<juce::uint8> (0x40)), 0.0f,
                                                       accentColour.withAlpha (static_cast<juce::uint8> (0x0d)), static_cast<float> (height)));
    g.fillRect (0, 0, width, height);
}

juce::Colour ComboBoxLookAndFeel::getItemColour (bool isHighlighted, bool isTicked, const juce::Colour* textColour) const
{
    const auto base = textColour != nullptr ? *textColour : accentColour;
    // A ticked item keeps the base colour, a highlighted one is brightened by 0.2, and others are
    // darkened by 1.0; all are drawn at alpha 0xb2 (178 of 255).
    const auto colour = isTicked ? base : (isHighlighted ? base.brighter (0.2f) : base.darker (1.0f));
    return colour.withAlpha (static_cast<juce::uint8> (0xb2));
}

void ComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool, bool isHighlighted,
                                             bool isTicked, bool, const juce::String& text, const juce::String&,
                                             const juce::Drawable* icon, const juce::Colour* textColour)
{
    g.setColour (getItemColour (isHighlighted, isTicked, textColour));
    g.fillRect (area);

    // An item's icon replaces its text, fitted centred into the item area.
    if (icon != nullptr)
    {
        icon->drawWithin (g, area.toFloat(), juce::RectanglePlacement::centred, 1.0f);
        return;
    }

    g.setFont (getPopupMenuFont());
    g.setColour (juce::Colours::white);
    g.drawText (text, area, juce::Justification::centred, true);
}

void ComboBoxLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    g.setFont (getPopupMenuFont());
    g.setColour (juce::Colours::white);
    g.drawText (sectionName, area, juce::Justification::topLeft, true);
}

juce::Font ComboBoxLookAndFeel::getPopupMenuFont()
{
    return withFontHeight (getEmbeddedTypeface(), 22.0f);
}

// Left empty, so the box paints no body or arrow of its own.
void ComboBoxLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
}

juce::Font ComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return withFontHeight (getEmbeddedTypeface(), 20.0f);
}

// Left empty, so the label's bounds are not moved.
void ComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox&, juce::Label&)
{
}

// The minimum column count grows by one per twenty items: 45 items give 45 / 20 + 1 = 3, and 19
// give 1.
juce::PopupMenu::Options ComboBoxLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // Columns of about twenty items each.
    return CommonLookAndFeel::getOptionsForComboBoxPopupMenu (box, label).withMinimumNumColumns (box.getNumItems() / 20 + 1);
}

//==============================================================================
CustomArrowButton::CustomArrowButton (const juce::String& buttonName, float direction, juce::Colour fillColour)
    : juce::ArrowButton (buttonName, direction, fillColour), arrowColour (fillColour)
{
    // A triangle pointing right in the unit square, tip at (1, 0.5). direction counts whole turns,
    // so 0.25 rotates it a quarter turn about the square's centre.
    arrowPath.addTriangle (0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    arrowPath.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi * direction, 0.5f, 0.5f));
    arrowPath.setUsingNonZeroWinding (true);
}

CustomArrowButton::~CustomArrowButton() = default;

void CustomArrowButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    // While pressed, the arrow and its shadow shift one pixel right and down.
    const float offset = shouldDrawButtonAsDown ? 1.0f : 0.0f;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // A centred square of most of the button's smaller side: the arrow grows and shrinks with the
    // editor like the controls around it, and stays at least as tall as the capitals beside it.
    const float s = 0.85f * std::min (w, h);
    // Nothing is drawn for a path without area or a zero-size button.
    if (arrowPath.isEmpty() || s <= 0.0f)
        return;

    // Each axis is scaled on its own, so the arrow fills the square.
    const auto box = arrowPath.getBounds();
    auto arrow = arrowPath;
    // A 40 x 20 button gives s = 17, x = 11.5 and y = 1.5 when not pressed.
    const float x = (w - s) * 0.5f + offset, y = (h - s) * 0.5f + offset;
    // The path's bounds are moved to the origin first, so the rotation's offset does not shift the
    // result. A zero-width or zero-height bound scales to 0 instead of dividing by zero.
    arrow.applyTransform (juce::AffineTransform::translation (-box.getX(), -box.getY())
                              .scaled (box.getWidth() > 0.0f ? s / box.getWidth() : 0.0f, box.getHeight() > 0.0f ? s / box.getHeight() : 0.0f)
                              .translated (x, y));

    // The shadow radius is 2 while pressed and 4 otherwise. It is drawn before the fill, so the
    // arrow covers it.
    juce::DropShadow (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x4c)), shouldDrawButtonAsDown ? 2 : 4, {}).drawForPath (g, arrow);
    g.setColour (arrowColour);
    g.fillPath (arrow);
}
} // namespace kestrun
