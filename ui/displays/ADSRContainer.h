#pragma once

#include "ui/framework/SliderContainer.h"
#include "ui/framework/UIContainer.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/** The picture of an envelope drawn over its first four sliders; it ignores the mouse. */
class ADSRShape : public juce::Component
{
public:
    ADSRShape();
    ~ADSRShape() override = default;

    void paint (juce::Graphics& g) override;

    /** The outline for the present proportions, in this component's pixels (closed). */
    juce::Path createShapePath() const;

    /** Each slider's position as a proportion of its length, 0..1. */
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;

private:
    /** Fills path (cleared first) with the outline. */
    void buildShapePath (juce::Path& path) const;

    // Refilled by each paint; it keeps its storage, so painting allocates no path data.
    juce::Path outline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRShape)
};

/**
    An envelope (type code 24): one vertical slider per parameter (attack,
    decay, sustain, release, then e.g. velocity) side by side, with the
    envelope's shape drawn over the first four from their positions.
*/
class ADSRContainer : public UIContainer
{
public:
    ADSRContainer (Parameter* mainParameter, std::vector<Parameter*> extraParameters, const std::string& name);
    ~ADSRContainer() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void setAccentColour (juce::Colour colour) override;
    void refresh() override;

    /** Copies the first four sliders' positions into the shape and repaints it. */
    void updateShape();

    int getNumSliders() const noexcept { return static_cast<int> (sliders.size()); }
    SliderContainer& getSlider (int index) const { return *sliders[static_cast<size_t> (index)]; }
    ADSRShape& getShape() noexcept { return *shape; }

private:
    std::vector<Parameter*> parameters;
    std::vector<std::unique_ptr<SliderContainer>> sliders;
    std::unique_ptr<ADSRShape> shape;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRContainer)
};
} // namespace kestrun
