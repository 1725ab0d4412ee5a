#include "ui/displays/ParameterGestures.h"

#include "ui/framework/ParameterBinding.h"

#include <algorithm>

namespace kestrun
{
namespace
{
/**
    The tree records parameter changes for undo only when it copies them
    into its state, on its own timer; doing it now puts every change made
    so far into the undo step it belongs to, not the next one.
*/
void recordPendingChanges (juce::AudioProcessorValueTreeState* state)
{
    if (state != nullptr && state->undoManager != nullptr)
        (void) state->copyState();
}
} // namespace

void ParameterGestures::begin (juce::AudioProcessorValueTreeState* newState)
{
    end();
    state = newState;
    recordPendingChanges (state);
    if (state != nullptr)
        beginUndoTransaction (*state);
    active = true;
}

bool ParameterGestures::touch (juce::RangedAudioParameter& parameter)
{
    const auto last = touched.begin() + static_cast<std::ptrdiff_t> (count);
    if (std::find (touched.begin(), last, &parameter) != last)
        return true;
    if (count == capacity)
        return false;

    parameter.beginChangeGesture();
    touched[count++] = &parameter;
    return true;
}

void ParameterGestures::assign (juce::RangedAudioParameter& parameter, float userValue)
{
    if (juce::approximatelyEqual (getHostValue (parameter), userValue))
        return;

    // Outside begin() / end() (a programmatic write) each write is a gesture of its own.
    if (active && touch (parameter))
    {
        setHostValue (parameter, userValue);
        return;
    }
    parameter.beginChangeGesture();
    setHostValue (parameter, userValue);
    parameter.endChangeGesture();
}

void ParameterGestures::end()
{
    if (! active)
        return;

    for (size_t i = 0; i < count; ++i)
        touched[i]->endChangeGesture();
    touched.fill (nullptr);
    count = 0;
    active = false;
    recordPendingChanges (state);
    state = nullptr;
}
} // namespace kestrun
