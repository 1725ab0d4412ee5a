#pragma once

#include "dsp/BiquadFilter.h"
#include "ui/displays/XYControlContainer.h"

#include <cstdint>
#include <memory>

namespace kestrun
{
/**
    A pad for one low-pass filter: a drag sets the cutoff (horizontally, on
    the pitch scale of the parameter's range) and the resonance
    (vertically); the view draws the filter's response, the engine's
    modulated response behind it and a one-line value label. Hold is on: the
    parameters stay where the drag left them.
*/
class FilterView : public XYControlView
{
public:
    FilterView();
    ~FilterView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void refreshIfNeeded() override;
    /** The frequency axis maps on the pitch scale, any other linearly. */
    void setParameterFromPosition (float position, juce::RangedAudioParameter* parameter, const ParameterAxis* axis) override;

    /** "F: 1000Hz / Q: 0.50dB". */
    void updateValueLabel (float frequency, float resonance);
    /** The response outline of this filter at the view's size (not clamped below). */
    juce::Path buildResponsePath (float frequency, float resonance) const;

    int filterType = lowPassFilter;
    float lowestFrequency = 12.0f;
    std::uint64_t octaveCount = 11;
    float decibelRange = 24.0f;
    std::unique_ptr<juce::Label> label;
    juce::Path responsePath;
    juce::Path livePath;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterView)
};

/** The filter pad's container: X is the cutoff frequency, Y the resonance. */
class FilterContainer : public XYControlContainer<FilterView>
{
public:
    FilterContainer (Parameter* frequency, Parameter* resonance, const std::string& label);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterContainer)
};
} // namespace kestrun
