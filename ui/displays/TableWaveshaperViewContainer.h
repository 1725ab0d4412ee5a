#pragma once

#include "ui/displays/WavetableViewContainer.h"
#include "ui/framework/OnOffContainer.h"

#include <atomic>
#include <memory>
#include <string>

namespace kestrun
{
/**
    The picture of a waveshaper table: as the wavetable picture, but at most
    five lines in 3D, and in 2D a grid behind the current line. An owner can
    force a rebuild through the redraw flag.
*/
class TableWaveshaperWindow : public WavetableWindow
{
public:
    TableWaveshaperWindow();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void refresh() override;

    /** The grid of 2D mode: the centre lines and the quarter lines, cached until the next resize. */
    void drawGrid (juce::Graphics& g);

    std::atomic<bool>* redrawSource = nullptr;
    juce::Path gridPath;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableWaveshaperWindow)
};

/**
    A table waveshaper: the picture (opening in 2D), sliders for the main
    and second parameter and an "Asym"/"Sym" switch for the third. Nothing
    is drawn from a table until an owner binds one with bindTableSource.
*/
class TableWaveshaperViewContainer : public WavetableViewContainer
{
public:
    TableWaveshaperViewContainer (Parameter* mainParameter, Parameter* secondParameter, Parameter* thirdParameter, const std::string& label);

    /** The table (400 points per frame), its frame count, its changed and redraw flags and the 2D/3D choice. */
    void bindTableSource (const float* table, const int* frameCount, std::atomic<bool>* changed, std::atomic<bool>* redraw,
                          std::atomic<bool>* show3D);

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    /** Recolours the switch, the sliders and the 2D/3D toggle; the frame lines keep their colour. */
    void setAccentColour (juce::Colour colour) override;
    /** Only the title dims; the picture and the controls stay as they are. */
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;

    std::unique_ptr<OnOffContainer> symmetrySwitch;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableWaveshaperViewContainer)
};
} // namespace kestrun
