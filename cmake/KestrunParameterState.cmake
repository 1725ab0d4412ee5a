# The framework's parameter state (JUCE 7.0.5, juce_AudioProcessorValueTreeState.cpp) starts its
# 10 Hz timer in its constructor, before it adds its parameters, and its timer walks the table of
# parameters and writes each value into the parameter's tree. On Linux a VST3 host builds an
# instance on a thread of its own while, until the host attaches its run loop, the plug-in's
# messages and timers run on a thread of the plug-in's: when building takes longer than a timer
# period (a loaded machine, many instances loading at once, a sanitizer build), the timer walks
# the table while the constructor is still inserting into it (a data race on the map) and writes
# into trees that do not exist yet, clearing the mark that the value is still to be written, so
# the tree that the state is saved from lacks those values. Deleting an instance on the host's
# thread has the mirror image: the timer may be writing while the state goes.
#
# The unit is compiled from a copy in which the table is filled, and the tree made, under the lock
# the timer's writes take; the timer passes over a parameter that has no tree yet and leaves its
# value marked for writing; a timer callback holds the lock through its writes and its restart,
# and the destructor stops the timer under the same lock, so a callback in progress ends before
# the state goes and none restarts it afterwards. Everything else is the framework's own;
# configuring fails if any piece replaced here is not exactly as expected (another framework
# version).

kestrun_find_module_file(juce_audio_processors utilities/juce_AudioProcessorValueTreeState.cpp kestrun_processors_unit kestrun_state_source)

file(READ "${kestrun_state_source}" kestrun_state)
kestrun_replace_once(kestrun_state [=[
        AudioProcessorValueTreeState* state;
    };

    for (auto& item : parameterLayout.parameters)
        item->accept (PushBackVisitor (*this));

    state = ValueTree (valueTreeType);
}
]=] [=[
        AudioProcessorValueTreeState* state;
    };

    const ScopedLock lock (valueTreeChanging);

    for (auto& item : parameterLayout.parameters)
        item->accept (PushBackVisitor (*this));

    state = ValueTree (valueTreeType);
}
]=])
kestrun_replace_once(kestrun_state [=[
AudioProcessorValueTreeState::~AudioProcessorValueTreeState()
{
    stopTimer();
}
]=] [=[
AudioProcessorValueTreeState::~AudioProcessorValueTreeState()
{
    const ScopedLock lock (valueTreeChanging);
    stopTimer();
}
]=])
kestrun_replace_once(kestrun_state [=[
    addParameterAdapter (*param);

    processor.addParameter (param.get());
]=] [=[
    const ScopedLock lock (valueTreeChanging);

    addParameterAdapter (*param);

    processor.addParameter (param.get());
]=])
kestrun_replace_once(kestrun_state [=[
    for (auto& p : adapterTable)
        anyUpdated |= p.second->flushToTree (valuePropertyID, undoManager);
]=] [=[
    for (auto& p : adapterTable)
        if (p.second->tree.isValid())
            anyUpdated |= p.second->flushToTree (valuePropertyID, undoManager);
]=])
kestrun_replace_once(kestrun_state [=[
void AudioProcessorValueTreeState::timerCallback()
{
    auto anythingUpdated = flushParameterValuesToValueTree();
]=] [=[
void AudioProcessorValueTreeState::timerCallback()
{
    const ScopedLock lock (valueTreeChanging);

    if (! isTimerRunning())
        return;

    auto anythingUpdated = flushParameterValuesToValueTree();
]=])

file(READ "${kestrun_processors_unit}" kestrun_processors_text)
kestrun_replace_once(kestrun_processors_text [=[#include "utilities/juce_AudioProcessorValueTreeState.cpp"]=]
                                             [=[#include "LockedAudioProcessorValueTreeState.cpp"]=])

kestrun_compile_patched_unit(juce_audio_processors "${kestrun_processors_unit}" kestrun_processors_text
                             LockedAudioProcessorValueTreeState.cpp kestrun_state "${kestrun_state_source}")
