/*
 * Connects editor controls to an AudioProcessorValueTreeState's host parameters, converting
 * between user units and the stored 0..1 values, and reaches through the tree's processor to the
 * engine's display slots, found by the parameter's index.
 */
#include "ui/framework/ParameterBinding.h"

#include "core/PluginProcessor.h"

namespace kestrun
{
juce::RangedAudioParameter* findHostParameter (juce::AudioProcessorValueTreeState& state, const ParameterBase* parameter)
{
    if (parameter == nullptr)
        return nullptr;
    return state.getParameter (juce::String (parameter->id));
}

juce::RangedAudioParameter* listenToHostParameter (juce::AudioProcessorValueTreeState& state, const ParameterBase* parameter,
                                                   juce::AudioProcessorValueTreeState::Listener& listener)
{
    auto* host = findHostParameter (state, parameter);
    if (host == nullptr)
        return nullptr;

    const juce::String id (parameter->id);
    state.addParameterListener (id, &listener);
    // The listener is called here, on the caller's thread, with the current value, so a control
    // shows the parameter's state at once instead of waiting for its first change.
    listener.parameterChanged (id, getHostValue (*host));
    return host;
}

float getHostValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

void setHostValue (juce::RangedAudioParameter& parameter, float userValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (userValue));
}

void assignHostValue (juce::RangedAudioParameter& parameter, float userValue)
{
    // An approximately equal value is skipped, so the host is not notified of a value the
    // parameter already holds.
    if (! juce::approximatelyEqual (getHostValue (parameter), userValue))
        setHostValue (parameter, userValue);
}

void beginUndoTransaction (juce::AudioProcessorValueTreeState& state)
{
    if (state.undoManager != nullptr)
        state.undoManager->beginNewTransaction();
}

DSPKernel* findKernel (juce::AudioProcessorValueTreeState& state)
{
    // dynamic_cast yields null for a processor of another type, so callers get null rather than a
    // kernel of the wrong object.
    if (auto* processor = dynamic_cast<PluginProcessor*> (&state.processor))
        return &processor->getKernel();
    return nullptr;
}

std::atomic<float>* findLiveValues (juce::AudioProcessorValueTreeState& state, const ParameterBase* parameter)
{
    auto* kernel = findKernel (state);
    if (kernel == nullptr || parameter == nullptr)
        return nullptr;
    return kernel->getLiveValues (parameter->index);
}
} // namespace kestrun
