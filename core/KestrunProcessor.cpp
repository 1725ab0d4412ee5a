#include "core/KestrunProcessor.h"

#include "core/KestrunParameterList.h"
#include "engine/KestrunDSPKernel.h"
#include "presets/KestrunPresetManager.h"

namespace kestrun
{
KestrunProcessor::KestrunProcessor()
    : InstrumentProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), std::make_unique<KestrunDSPKernel>(), std::make_unique<KestrunPresetManager>())
{
    editorPage = 2;
    // This processor routes controllers 113 and 114 to the XY pad's host parameters itself.
    static_cast<KestrunDSPKernel&> (getKernel()).midiControllersOff.store (true);
}

juce::AudioProcessorEditor* KestrunProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void KestrunProcessor::setAxis (int index, float value, bool alternate)
{
    if (alternate)
        return;
    auto* parameter = getHostParameter (index);
    if (parameter == nullptr)
        return;
    const float normalised = parameter->convertTo0to1 (value);
    if (normalised != parameter->getValue())
        parameter->setValueNotifyingHost (normalised);
}

void KestrunProcessor::setXAxis (float value, bool alternate)
{
    setAxis (ParameterIndex::XAxis, value, alternate);
}

void KestrunProcessor::setYAxis (float value, bool alternate)
{
    setAxis (ParameterIndex::YAxis, value, alternate);
}
} // namespace kestrun
