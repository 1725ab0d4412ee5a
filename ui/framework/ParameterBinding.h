#pragma once

#include "core/DSPKernel.h"
#include "core/Parameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrun
{
/** The tree's host parameter with the engine parameter's identifier, or null (none, or not in the tree). */
juce::RangedAudioParameter* findHostParameter (juce::AudioProcessorValueTreeState& state, const ParameterBase* parameter);

/**
    Listens to the tree's host parameter of an engine parameter and reports
    its current value to the listener at once. Null, and nothing registered,
    when the tree lacks the parameter.
*/
juce::RangedAudioParameter* listenToHostParameter (juce::AudioProcessorValueTreeState& state, const ParameterBase* parameter,
                                                   juce::AudioProcessorValueTreeState::Listener& listener);

/** The host parameter's current value in user units. */
float getHostValue (const juce::RangedAudioParameter& parameter);

/** Sets a host parameter in user units through its notifying setter (the host sees it); the value is mapped into the range. */
void setHostValue (juce::RangedAudioParameter& parameter, float userValue);

/** As setHostValue, but does nothing when the parameter already holds about that value. */
void assignHostValue (juce::RangedAudioParameter& parameter, float userValue);

/** Starts a new undo step when the tree has an undo manager: one gesture is one undo step. */
void beginUndoTransaction (juce::AudioProcessorValueTreeState& state);

/** The engine of the processor that owns the tree, or null when that processor is not one of ours. */
DSPKernel* findKernel (juce::AudioProcessorValueTreeState& state);

/** The display floats of a parameter's slot in the engine of the tree's processor, or null. */
std::atomic<float>* findLiveValues (juce::AudioProcessorValueTreeState& state, const ParameterBase* parameter);
} // namespace kestrun
