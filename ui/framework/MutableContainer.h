#pragma once

#include "ui/framework/OnOffContainer.h"
#include "ui/framework/RadioContainer.h"
#include "ui/framework/SliderContainer.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/** How one row of a mutable panel shows its value. */
struct MutableRowFormat
{
    /** The value that goes with the custom mapping of the value editor. */
    float value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    juce::String unitText;
    /** Normalised -> displayed value, in place; null: linear between minimum and maximum. */
    ParameterConversion toDisplay = nullptr;
    /** Displayed -> normalised value, in place. */
    ParameterConversion fromDisplay = nullptr;
    /** The row dimmed while this row's parameter is 0; -1 for none. */
    int switchRow = -1;
};

struct MutableRowDescriptor
{
    std::string label;
    MutableRowFormat format;
};

/** Mode name -> the rows shown in that mode. */
using MutableModeTable = std::map<std::string, std::vector<MutableRowDescriptor>>;

/**
    A panel of up to three parameters whose visible rows depend on a named
    mode: it builds sliders, knobs, a radio and a switch for the parameters
    up front, and a product that uses it supplies the mode table and the
    rows (a control and a height weight each). Changes from any thread are
    kept per parameter and shown by the next refresh.
*/
class MutableContainer : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    struct Row
    {
        UIContainer* control = nullptr;
        float weight = 1.0f;
    };

    MutableContainer (const std::vector<ParameterBase*>& parametersToShow, const std::string& label);
    ~MutableContainer() override;

    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void setAccentColour (juce::Colour colour) override;
    void refresh() override;
    /** Lays nothing out: the rows are placed when painting. */
    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

    /** Any thread: keeps the newest value of the parameter for the next refresh. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The row under a y position (from the top), or -1. */
    int rowAt (float y) const;

    const MutableModeTable* modeTable = nullptr;
    juce::AudioProcessorValueTreeState* state = nullptr;
    std::string modeName { "Volume" };

    std::array<std::unique_ptr<SliderContainer>, 3> sliders;
    std::array<std::unique_ptr<KnobContainer>, 3> knobs;
    std::unique_ptr<RadioContainer> radio;
    std::unique_ptr<OnOffContainer> onOff;
    /** The controls added as (hidden) children, which take the accent colour. */
    std::vector<UIContainer*> children;

    std::vector<Row> rows;
    std::vector<ParameterBase*> parameters;
    std::vector<juce::RangedAudioParameter*> frameworkParameters;

private:
    const std::vector<MutableRowDescriptor>* currentDescriptors() const;

    static constexpr size_t maxParameters = 3;
    std::array<std::atomic<float>, maxParameters> pendingValues {};
    std::array<std::atomic<bool>, maxParameters> pendingFlags {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MutableContainer)
};
} // namespace kestrun
