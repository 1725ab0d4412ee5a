#pragma once

#include "ui/framework/DropdownListContainer.h"
#include "ui/framework/InstrumentEditor.h"
#include "ui/framework/SimpleButtonContainer.h"

#include <atomic>
#include <vector>

namespace kestrun
{
class CurveSequencerContainer;
class KestrunDSPKernel;
class KestrunProcessor;
class WaveshaperViewContainer;

/**
    The instrument's editor window. The framework builds every control from
    KestrunDesign; this class adds what the design cannot say: per-control
    display settings, the links from displays to engine data (sequencer
    playhead, wavetable previews, waveshaper strength), the two wavetable
    menus, and the reactions to parameters that change the editor itself:
    the routing mode relabels the stage selectors and decides which stages
    count as active, the waveshaper algorithm picks the drawn shape, and the
    sequencer's length, grouping, randomness and snap drive its display.

    parameterChanged runs on whichever thread changed a parameter and only
    stores values and raises flags; the 16 ms timer applies them. It runs
    only while the whole editor stands: the constructor starts the callbacks
    last, the destructor stops them first.
*/
class KestrunEditor final : public InstrumentEditor, public SimpleButtonContainerDelegate, public DropdownListContainerDelegate
{
public:
    explicit KestrunEditor (KestrunProcessor& processorToEdit);
    ~KestrunEditor() override;

    /** Any thread: the rules and switches, then the product's own parameters. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    /** The sequencer's "RESET" button. */
    void simpleButtonClicked (SimpleButtonContainer* container) override;
    /** A choice in one of the two wavetable menus: an undoable wavetable change. */
    void dropdownItemSelected (DropdownListContainer* sender, int index, const std::string& text) override;

    /** Grouping values by the rounded "SequencerStepsPerBeat" (0 to 12). */
    static constexpr float stepsPerBeatValues[] = { 0.0f, 0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 16.0f, 32.0f };

    /** The waveshaper picture's shape for an algorithm value, or -1 for a value outside 0 to 5. */
    static int shapeForAlgorithm (int algorithm) noexcept;

    /** Whether a stage's bus bits make it active under a routing mode (0 serial, 1 parallel2, 2 parallel4). */
    static bool isStageActive (int stageState, int routing) noexcept;

    std::atomic<bool> lengthDirty { true };
    std::atomic<bool> stepsPerBeatDirty { true };
    std::atomic<bool> randomnessDirty { true };
    std::atomic<int> sequencerLength { 16 };
    std::atomic<float> stepsPerBeat { 1.0f };
    std::atomic<float> randomness { 1.0f };
    std::atomic<bool> shapeDirty { true };
    std::atomic<int> shapeCode { 0 };

    KestrunProcessor& processor;
    KestrunDSPKernel& kernel;
    /** The curve sequencer (control 192) and the waveshaper picture (53); owned by the container map. */
    CurveSequencerContainer* sequencerContainer = nullptr;
    WaveshaperViewContainer* waveshaperContainer = nullptr;

    std::atomic<bool> waveshaperGroupDirty { true };
    std::atomic<bool> crusherGroupDirty { true };
    std::atomic<bool> filterGroupDirty { true };
    std::atomic<bool> routingDirty { true };
    std::atomic<int> waveshaperState { 0 };
    std::atomic<int> bitCrusherState { 0 };
    std::atomic<int> lowPassFilterState { 0 };
    std::atomic<int> highPassFilterState { 0 };
    std::atomic<int> routingMode { 0 };

    /**
        The wavetable menus list the tables grouped by category name, which
        need not be the catalogue's order: menu position -> catalogue index,
        and back (-1 for an index the menu does not hold).
    */
    std::vector<int> menuToCatalogue;
    std::vector<int> catalogueToMenu;

    /** The menu position of a catalogue index, or -1. */
    int menuPositionOf (int catalogueIndex) const noexcept;

private:
    /** Reads the product's own watched parameters again too. */
    void catchUpWithParameters() override;
    /** Any thread: stores the value of one of the product's own watched parameters and raises its flag. */
    void productParameterChanged (const juce::String& parameterID, float newValue);

    template <typename ContainerType>
    ContainerType* find (int index) const
    {
        return dynamic_cast<ContainerType*> (getControl (index));
    }

    void applyControlSettings();
    void linkSequencer();
    void linkWavetables();
    void buildWavetableMenus();
    void setDimmed (std::initializer_list<int> indices, bool shouldBeDimmed);
    bool isStageActive (int stageState) const noexcept { return isStageActive (stageState, routingMode.load()); }
    void updateWaveshaperControls();
    void updateCrusherControls();
    void updateFilterControls();
    void updateRoutingOptions();
    void setWaveshaperDisplayShape (int algorithm);
    void applyWaveshaperDisplayShape();
    void updateWaveshaperStrengthDisplay();
    /** The parameter's current value in user units (0 for an identifier the tree does not hold). */
    float readParameter (const char* identifier);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrunEditor)
};
} // namespace kestrun
