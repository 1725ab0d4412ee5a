#pragma once

#include "ui/framework/PluginDesign.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    A titled, tinted panel whose area under the title is divided into
    weighted columns of cells; each cell holds one container, and the
    container's alternates on the same spot. The layout uses weights and
    height units only, so it scales with the editor.

    The product design owns the section; the editor owns the containers
    placed in it. Message thread only.
*/
class Section : public juce::Component
{
public:
    Section (std::vector<LayoutColumn> sectionColumns, const std::string& sectionTitle, juce::Colour sectionColour);
    ~Section() override;

    /** Every cell's element id followed by its alternates, column by column, cell by cell. */
    std::vector<int> getElementIds() const;

    /** Makes the container a visible child and records it under the parameter index. */
    void addControl (int parameterIndex, juce::Component* container);

    /** Once all containers are placed: the section colour becomes their accent colour, alternates start hidden. */
    void finish();

    void resized() override;
    void paint (juce::Graphics& g) override;

    juce::Colour colour;
    /** Upper case. */
    std::string title;
    std::vector<LayoutColumn> columns;
    std::unique_ptr<juce::Label> titleLabel;
    /** The area inside the section's margins. */
    juce::Rectangle<int> contentBounds;
    float titleHeight = 0.0f;
    /** Not owned. */
    std::map<int, juce::Component*> controls;

private:
    /** The tinted background, drawn straight into g. */
    void paintTint (juce::Graphics& g) const;
    void layOutTitle();
    void layOutCells();
    /** The container recorded under the index, or null when none was placed. */
    juce::Component* findControl (int parameterIndex) const;

    /** The tint as last drawn, with the colour and size it was drawn for. */
    juce::Image background;
    juce::Colour backgroundColour;
    juce::Point<int> backgroundSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Section)
};
} // namespace kestrun
