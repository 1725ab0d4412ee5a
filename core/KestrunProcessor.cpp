#include "core/KestrunProcessor.h"

#include "core/KestrunParameterList.h"
#include "engine/KestrunDSPKernel.h"
#include "presets/KestrunPresetManager.h"

namespace kestrun
{
WavetableUndoableAction::WavetableUndoableAction (KestrunPresetManager* manager, int oscillatorIndex, int previous, int next)
    : presetManager (manager), oscillator (oscillatorIndex), previousIndex (previous), newIndex (next)
{
}

bool WavetableUndoableAction::perform()
{
    presetManager->loadWavetable (oscillator, newIndex);
    return true;
}

bool WavetableUndoableAction::undo()
{
    presetManager->loadWavetable (oscillator, previousIndex);
    return true;
}

KestrunProcessor::KestrunProcessor()
    : InstrumentProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), makeKernel<KestrunDSPKernel>(), std::make_unique<KestrunPresetManager>())
{
    editorPage = 2;
    // This processor routes controllers 113 and 114 to the XY pad's host parameters itself.
    static_cast<KestrunDSPKernel&> (getKernel()).midiControllersOff.store (true);
}

void KestrunProcessor::randomiseParameters()
{
    // One step for a state saved on another thread meanwhile, patch and tables together,
    // after what a host's restore on its own thread left for this one.
    const juce::ScopedLock lock (getPresetManager().getStateLock());
    getPresetManager().runHandedOverTasks();
    InstrumentProcessor::randomiseParameters();
    auto& engine = static_cast<KestrunDSPKernel&> (getKernel());
    const auto count = static_cast<int> (engine.wavetableCatalogue.size());
    for (int oscillator = 0; oscillator < 2; ++oscillator)
        setOscillatorWavetable (oscillator, count - 1 > 0 ? engine.randomiserRandom.nextBelow (count) : 0);
}

bool KestrunProcessor::setOscillatorWavetable (int oscillator, int libraryIndex)
{
    // A state saved on another thread meanwhile names the table of the same moment. A restore
    // that came on a host's thread ends the undo history before this step, not after it.
    const juce::ScopedLock lock (getPresetManager().getStateLock());
    getPresetManager().runHandedOverTasks();
    auto& engine = static_cast<KestrunDSPKernel&> (getKernel());
    const int previous = engine.getWavetableSlot (oscillator).tableIndex.load();
    return getUndoManager().perform (new WavetableUndoableAction (&static_cast<KestrunPresetManager&> (getPresetManager()), oscillator,
                                                                  previous, libraryIndex));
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
