#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>

namespace kestrun
{
/**
    The host's change gestures of one mouse gesture that may write several
    parameters (a drag across sequencer steps, a cursor, a curve):
    begin() opens one undo step; each parameter's host gesture begins the
    first time it is written; end() (or the destructor) ends them all, in
    the order they began. Holds a fixed number of parameters, so a drag
    allocates nothing; a parameter beyond that gets a gesture of its own
    around each write. Message thread only.
*/
class ParameterGestures
{
public:
    static constexpr size_t capacity = 40;

    ParameterGestures() = default;
    ~ParameterGestures() { end(); }

    /** Ends a gesture still open, then starts a new undo transaction (when the tree has an undo manager). */
    void begin (juce::AudioProcessorValueTreeState* state);

    /** Writes a value in user units through the parameter's own normalisation, inside its host gesture; nothing when about equal. */
    void assign (juce::RangedAudioParameter& parameter, float userValue);

    /** Ends every host gesture begun since begin(); the changes are recorded in the undo step begin() opened. */
    void end();

    bool isActive() const noexcept { return active; }
    size_t getNumTouched() const noexcept { return count; }

private:
    /** Begins the parameter's host gesture unless it already runs; false when the list is full. */
    bool touch (juce::RangedAudioParameter& parameter);

    juce::AudioProcessorValueTreeState* state = nullptr;
    std::array<juce::RangedAudioParameter*, capacity> touched {};
    size_t count = 0;
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE (ParameterGestures)
};
} // namespace kestrun
