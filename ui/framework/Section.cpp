/*
 * Lays out one titled section of controls in weighted columns of cells and paints its tinted
 * background. The builder registers controls by parameter index with addControl. finish then
 * applies the section colour and hides every cell's alternates. resized places the title first and
 * then each cell from the column weights and height units. Controls sit in a map of raw pointers
 * and are not owned here. paint keeps the gradient in an image at the screen's pixel density and
 * rebuilds it only when the size, density or colour changes.
 */
#include "ui/framework/Section.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
Section::Section (std::vector<LayoutColumn> sectionColumns, const std::string& sectionTitle, juce::Colour sectionColour)
    : colour (sectionColour),
      title (juce::String (sectionTitle).toUpperCase().toStdString()),
      columns (std::move (sectionColumns)),
      titleLabel (std::make_unique<juce::Label>())
{
    titleLabel->setText (title, juce::dontSendNotification);
    titleLabel->setJustificationType (juce::Justification::centred);
    titleLabel->setColour (juce::Label::textColourId, colour);
    addAndMakeVisible (*titleLabel);
}

Section::~Section() = default;

std::vector<int> Section::getElementIds() const
{
    std::vector<int> ids;
    for (const auto& column : columns)
    {
        for (const auto& cell : column.cells)
        {
            // Each cell contributes its element id followed by its alternates, in column order;
            // duplicates are kept.
            ids.push_back (cell.elementId);
            ids.insert (ids.end(), cell.alternates.begin(), cell.alternates.end());
        }
    }
    return ids;
}

void Section::addControl (int parameterIndex, juce::Component* container)
{
    addAndMakeVisible (container);
    // Registering the same index again replaces the map entry, but the earlier component remains a
    // child.
    controls[parameterIndex] = container;
}

juce::Component* Section::findControl (int parameterIndex) const
{
    // A cell whose parameter got no container (a kind the builder does not
    // know) stays empty rather than taking the whole editor down.
    const auto found = controls.find (parameterIndex);
    return found != controls.end() ? found->second : nullptr;
}

void Section::finish()
{
    // Each control found gets the section colour if it is a UIContainer; alternates are also
    // hidden, so each cell starts out showing its main element.
    auto applyColour = [this] (int index, bool hide)
    {
        auto* control = findControl (index);
        if (control == nullptr)
            return;
        if (hide)
            control->setVisible (false);
        if (auto* container = dynamic_cast<UIContainer*> (control))
            container->setAccentColour (colour);
    };

    for (const auto& column : columns)
    {
        for (const auto& cell : column.cells)
        {
            applyColour (cell.elementId, false);
            for (int alternate : cell.alternates)
                applyColour (alternate, true);
        }
    }
}

void Section::resized()
{
    const float margin = getMarginThickness (*this);
    // The side padding is twice the margin and the top and bottom padding once, each floored: a
    // margin of 5.6 gives 11 and 5.
    const int side = static_cast<int> (std::floor (2.0f * margin));
    const int vertical = static_cast<int> (std::floor (margin));
    contentBounds = juce::Rectangle<int> (side, vertical, std::max (0, getWidth() - 2 * side), std::max (0, getHeight() - 2 * vertical));

    // The title goes first because layOutCells reads titleHeight.
    layOutTitle();
    layOutCells();
}

void Section::layOutTitle()
{
    const auto interfaceFont = getUIFont (*this);
    // The title font is 1.5 times the interface font, and the title row is 1.1 times that font's
    // height.
    const auto titleFont = withFontHeight (interfaceFont, 1.5f * interfaceFont.getHeight());
    titleHeight = 1.1f * titleFont.getHeight();
    titleLabel->setFont (titleFont);
    titleLabel->setBounds (contentBounds.getX(), contentBounds.getY(), contentBounds.getWidth(), static_cast<int> (titleHeight));
}

void Section::layOutCells()
{
    // Width weights add up across columns; the height uses the tallest column's units, gaps
    // included, so shorter columns leave space at their bottom.
    float totalWeight = 0.0f;
    float totalUnits = 0.0f;
    for (const auto& column : columns)
    {
        totalWeight += column.widthWeight;
        float units = 0.0f;
        for (const auto& cell : column.cells)
            units += cell.heightUnits + cell.gapAbove;
        totalUnits = std::max (totalUnits, units);
    }

    const float contentX = static_cast<float> (contentBounds.getX());
    const float contentY = static_cast<float> (contentBounds.getY());
    // With no weight or no units the scale is 0 and cells get a width or height of only the extra
    // pixel, with no division by zero.
    const float xScale = totalWeight > 0.0f ? static_cast<float> (contentBounds.getWidth()) / totalWeight : 0.0f;
    // Units share the content height below the title: 300 pixels, a 30-pixel title and 9 units
    // give 30 pixels per unit.
    const float yScale = totalUnits > 0.0f ? (static_cast<float> (contentBounds.getHeight()) - titleHeight) / totalUnits : 0.0f;

    float xAcc = 0.0f;
    for (const auto& column : columns)
    {
        float acc = 0.0f;
        for (const auto& cell : column.cells)
        {
            acc += cell.gapAbove;
            // One extra pixel each way closes the gaps truncation leaves between neighbours.
            const juce::Rectangle<int> bounds (static_cast<int> (contentX + xScale * xAcc),
                                               static_cast<int> (acc * yScale + contentY + titleHeight),
                                               static_cast<int> (cell.span * column.widthWeight * xScale + 1.0f),
                                               static_cast<int> (cell.heightUnits * yScale + 1.0f));
            // A cell's element and all its alternates get the same bounds; visibility decides
            // which one shows.
            if (auto* control = findControl (cell.elementId))
                control->setBounds (bounds);
            for (int alternate : cell.alternates)
                if (auto* control = findControl (alternate))
                    control->setBounds (bounds);
            acc += cell.heightUnits;
        }
        xAcc += column.widthWeight;
    }
}

void Section::paint (juce::Graphics& g)
{
    // The tint is a gradient, slow to fill in software and drawn again under
    // every meter and display that repaints inside the section: it is drawn
    // once into an image at the screen's pixel density and copied from there.
    const float density = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = juce::roundToInt (static_cast<float> (getWidth()) * density);
    const int height = juce::roundToInt (static_cast<float> (getHeight()) * density);
    // An empty section paints nothing and keeps its old image.
    if (width <= 0 || height <= 0)
        return;
    // The pixel-size check catches a density change; the logical-size check catches a resize that
    // rounds to the same pixel size.
    if (background.isNull() || background.getWidth() != width || background.getHeight() != height || backgroundColour != colour
        || backgroundSize != getLocalBounds().getBottomRight())
    {
        background = juce::Image (juce::Image::ARGB, width, height, true);
        juce::Graphics tint (background);
        // Scaling the image's context lets paintTint draw in component coordinates.
        tint.addTransform (juce::AffineTransform::scale (static_cast<float> (width) / static_cast<float> (getWidth()),
                                                         static_cast<float> (height) / static_cast<float> (getHeight())));
        paintTint (tint);
        backgroundColour = colour;
        backgroundSize = getLocalBounds().getBottomRight();
    }

    // At density 1 the image matches pixel for pixel and is tiled straight in; otherwise it is
    // drawn scaled back to the component's size.
    if (width == getWidth() && height == getHeight())
    {
        // As a fill rather than an image drawing: the renderer then works on
        // the area being repainted only, not on the whole image's outline.
        g.setTiledImageFill (background, 0, 0, 1.0f);
        g.fillRect (getLocalBounds());
    }
    else
        g.drawImageTransformed (background, juce::AffineTransform::scale (static_cast<float> (getWidth()) / static_cast<float> (width),
                                                                          static_cast<float> (getHeight()) / static_cast<float> (height)));
}

void Section::paintTint (juce::Graphics& g) const
{
    // A one-pixel border is left unfilled on every side.
    const float w = static_cast<float> (std::max (0, getWidth() - 2));
    const float h = static_cast<float> (std::max (0, getHeight() - 2));
    // A vertical linear gradient: most opaque at the top, fading to almost clear at the bottom.
    g.setGradientFill (juce::ColourGradient (colour.withAlpha (static_cast<juce::uint8> (0x36)), 0.0f, 1.0f,
                                             colour.withAlpha (static_cast<juce::uint8> (0x03)), 0.0f, static_cast<float> (getHeight()) - 2.0f,
                                             false));
    g.fillRect (1.0f, 1.0f, w, h);
}
} // namespace kestrun
