#pragma once

#include "ui/displays/ParameterGestures.h"
#include "ui/framework/UIContainer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    One bar of the step sequencer: its parameter's value as a filled bar.
    A vertical drag sets the value from the pointer; a click without a drag
    toggles between the minimum and the maximum. Each press is one undo step.
*/
class StepSequencerStep : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    StepSequencerStep (Parameter* parameterToShow, const std::string& label);
    ~StepSequencerStep() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    /** Repaints the bar when its parameter changed since the last call. */
    void refresh() override;

    /** Any thread: marks the bar for the next refresh. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The bar's height as a proportion 0..1 of the step (0 without a parameter). */
    float getProportion() const;
    bool isRepaintPending() const noexcept { return repaintPending.load (std::memory_order_relaxed); }

    juce::Colour colour { 0xff00b8f8 };

private:
    void setProportion (float proportion);

    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* hostParameter = nullptr;
    ParameterGestures gestures;
    bool dragging = false;
    bool wasAboveMinimum = true;
    std::atomic<bool> repaintPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepSequencerStep)
};

/** A row of step bars (type code 19), one per parameter; the first 16 are laid out. */
class StepSequencerContainer : public UIContainer
{
public:
    StepSequencerContainer (Parameter* mainParameter, std::vector<Parameter*> extraParameters, const std::string& label);
    ~StepSequencerContainer() override;

    void mouseDown (const juce::MouseEvent&) override {}
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void refresh() override;

    int getNumSteps() const noexcept { return static_cast<int> (steps.size()); }
    StepSequencerStep& getStep (int index) const { return *steps[static_cast<size_t> (index)]; }

private:
    std::vector<std::unique_ptr<StepSequencerStep>> steps;
    int stepCount = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepSequencerContainer)
};
} // namespace kestrun
