#pragma once

#include "ui/displays/CurveSequencerGrid.h"
#include "ui/displays/CurveSequencerStep.h"
#include "ui/framework/UIContainer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    The motion sequencer's editor: 16 step columns with the grid over
    them. Binds every step to its value and curve-kind parameters, moves
    the engine's playhead across the steps, keeps each step's end level at
    the next step's start level, colours the steps in alternating beat
    groups and opens the value editor for the step under a right click.
*/
class CurveSequencerContainer : public UIContainer, public CurveSequencerStepDelegate
{
public:
    static constexpr int stepCount = 16;

    /**
        The parameters are mainParameter followed by stepParameters: with 32
        in all, the value parameters of steps 1..16 and then their
        curve-kind parameters; otherwise the first 16 are value parameters
        and there are no curve kinds.
    */
    CurveSequencerContainer (Parameter* mainParameter, std::vector<Parameter*> stepParameters, const std::string& name);
    ~CurveSequencerContainer() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    /** Moves the playhead and repaints the steps whose parameters changed. */
    void refresh() override;

    void stepValueChanged (int stepIndex, float value) override;

    /** Two floats: the playhead position (step index plus fraction) and the output level 0..1. */
    void setPlayheadSource (const std::atomic<float>* source) noexcept { playheadSource = source; }
    /** The number of active steps (1..16); the others are hidden. */
    void setLength (int newLength);
    int getLength() const noexcept { return length; }
    void setStepsPerBeat (float value);
    void setRandomness (float amount);
    void setBaseline (float level);
    /** Every step, hidden ones included, goes to the grid's reset level, as one undo step. */
    void resetSteps();

    CurveSequencerGrid& getGrid() noexcept { return *grid; }
    CurveSequencerStep& getStep (int index) const { return *steps[static_cast<size_t> (index)]; }
    float getValueAreaShare() const noexcept { return valueAreaShare; }

    /** Steps per beat -> the number of steps that share a colour. */
    static int beatGroupSize (float stepsPerBeat) noexcept;

private:
    void recolourBeatGroups();
    void relinkEndValues();

    juce::AudioProcessorValueTreeState* state = nullptr;
    const std::atomic<float>* playheadSource = nullptr;
    float valueAreaShare = 1.0f;
    int length = stepCount;
    float stepsPerBeat = 1.0f;
    std::vector<std::unique_ptr<CurveSequencerStep>> steps;
    std::unique_ptr<CurveSequencerGrid> grid;
    CurveSequencerStep* lastPlayheadStep = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveSequencerContainer)
};
} // namespace kestrun
