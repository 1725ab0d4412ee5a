/*
 * Implements the base of control containers: a title label across the top, optional rule lines
 * beside the control, margin sizes and the right-click route to the control-value editor. Sizes
 * come from the metrics of the enclosing editor, so resized and paint read the current scale on
 * every call. A right press goes through mouseDown, which names the entry and hands it to
 * openControlEditor. openControlEditor adds the enclosing Section's title to each label before it
 * calls the delegate. The delegate and parameter are plain pointers set by the owner; without
 * both, a right click does nothing.
 */
#include "ui/framework/UIContainer.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/Section.h"
#include "ui/framework/UIMetrics.h"

namespace kestrun
{
// Inserts a space before each ASCII capital except the first character, so consecutive capitals
// are split too: "XAxis" becomes "X Axis", then "X AXIS"; lower-case and non-ASCII letters are
// never split.
std::string toDisplayLabel (const std::string& identifier)
{
    std::string label;
    // At most one space is added per character, so twice the length is enough room and the string
    // never grows again.
    label.reserve (identifier.size() * 2);
    for (size_t i = 0; i < identifier.size(); ++i)
    {
        const char c = identifier[i];
        if (i > 0 && c >= 'A' && c <= 'Z')
            label.push_back (' ');
        label.push_back (c);
    }
    return juce::String (label).toUpperCase().toStdString();
}

UIContainer::UIContainer (const std::string& title)
{
    titleLabel = std::make_unique<juce::Label>();
    setTitle (title);
    titleLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*titleLabel);

    // A click on any child control reaches mouseDown, so a right click
    // anywhere on the container opens the value editor.
    addMouseListener (this, true);
}

UIContainer::UIContainer (ParameterBase* parameterToShow, const std::string& title)
    : UIContainer (title)
{
    parameter = parameterToShow;
}

UIContainer::~UIContainer()
{
    removeMouseListener (this);
}

void UIContainer::setParameter (ParameterBase* newParameter)
{
    parameter = newParameter;
}

void UIContainer::setAccentColour (juce::Colour colour)
{
    accentColour = colour;
}

void UIContainer::setDimmed (bool shouldBeDimmed)
{
    dimmed = shouldBeDimmed;
    titleDirty = true;
}

void UIContainer::refresh()
{
    repaint();
}

void UIContainer::setTitle (const std::string& title)
{
    name = juce::String (title).toUpperCase().toStdString();
    titleLabel->setText (juce::String (name), juce::dontSendNotification);
}

float UIContainer::getTitleHeight() const
{
    if (! titleVisible)
        return 0.0f;
    return 1.2f * getUIFont (*this).getHeight();
}

void UIContainer::setTitleShown (bool shouldShow)
{
    titleVisible = shouldShow;
    titleHeight = shouldShow ? defaultTitleHeight : 0.0f;
    titleLabel->setVisible (shouldShow);
    resized();
}

void UIContainer::setMargins (bool left, bool right, bool top, bool bottom)
{
    leftMargin = left;
    rightMargin = right;
    topMargin = top;
    bottomMargin = bottom;
    resized();
}

// Side margins are one margin thickness; top and bottom use twice that, and a cleared flag gives
// 0.
float UIContainer::getLeftMargin() const noexcept
{
    return leftMargin ? getMarginThickness (*this) : 0.0f;
}

float UIContainer::getRightMargin() const noexcept
{
    return rightMargin ? getMarginThickness (*this) : 0.0f;
}

float UIContainer::getTopMargin() const noexcept
{
    return topMargin ? getDoubleMarginUnit (*this) : 0.0f;
}

float UIContainer::getBottomMargin() const noexcept
{
    return bottomMargin ? getDoubleMarginUnit (*this) : 0.0f;
}

juce::String UIContainer::getParameterId() const
{
    return parameter != nullptr ? juce::String (parameter->id) : juce::String();
}

void UIContainer::resized()
{
    if (! titleVisible)
        return;

    // Recomputed at every layout so the title follows the editor's scale; the text is 0.8 of the
    // row, e.g. a 20 px font gives a 24 px row and 19.2 px text.
    titleHeight = getTitleHeight();
    titleLabel->setBounds (0, 0, getWidth(), static_cast<int> (titleHeight));
    titleLabel->setFont (withFontHeight (getUIFont (*this), 0.8f * titleHeight));
}

void UIContainer::paint (juce::Graphics& g)
{
    if (! titleLineFlags[0] && ! titleLineFlags[1])
        return;

    const float t = getTitleHeight();
    // The rules sit halfway down the area under the title: with a 100 px height and a 24 px title,
    // y = 24 + (100 - 24) / 2 = 62.
    const float y = t + (static_cast<float> (getHeight()) - t) * 0.5f;
    const float length = 0.8f * getMarginThickness (*this);
    const auto width = static_cast<float> (getWidth());

    juce::Path rules;
    if (titleLineFlags[0])
    {
        rules.startNewSubPath (0.0f, y);
        rules.lineTo (length, y);
    }
    if (titleLineFlags[1])
    {
        // The right rule starts at the right edge and runs inward by the same length as the left
        // one.
        rules.startNewSubPath (width, y);
        rules.lineTo (width - length, y);
    }

    g.setColour (accentColour);
    g.strokePath (rules, juce::PathStrokeType (1.5f * getLineThickness (*this), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void UIContainer::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown() || delegate == nullptr || parameter == nullptr)
        return;
    // Keyed by click counter, originating component, time and position; the second delivery of one
    // press matches on all four and is dropped below.
    const PressKey press { juce::Desktop::getInstance().getMouseButtonClickCounter(), event.originalComponent, event.eventTime,
                           event.position };
    if (press == lastRightPress)
        return;
    lastRightPress = press;

    // An untitled container falls back on the parameter's identifier turned into a label.
    const std::string label = name.empty() ? toDisplayLabel (parameter->id) : name;
    openControlEditor ({ ControlEditorEntry (juce::String (label), getEngineParameter()) });
}

void UIContainer::openControlEditor (std::vector<ControlEditorEntry> entries)
{
    if (delegate == nullptr)
        return;
    if (const auto* section = findParentComponentOfClass<Section>())
    {
        const auto sectionTitle = juce::String (section->title).trim().toUpperCase();
        // Each label gets the section title and the separator in front, unless it already equals
        // that title ignoring case; an empty label becomes the title alone. Without an enclosing
        // Section, or with a blank title, the labels pass through unchanged.
        if (sectionTitle.isNotEmpty())
            for (auto& entry : entries)
                if (! entry.label.equalsIgnoreCase (sectionTitle))
                    entry.label = entry.label.isEmpty() ? sectionTitle : sectionTitle + juce::String::fromUTF8 (" \xc2\xb7 ") + entry.label;
    }
    delegate->showControlEditor (std::move (entries));
}
} // namespace kestrun
