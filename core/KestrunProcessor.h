#pragma once

#include "core/InstrumentProcessor.h"

namespace kestrun
{
/** The instrument as the plug-in wrappers create it. */
class KestrunProcessor final : public InstrumentProcessor
{
public:
    KestrunProcessor();

    juce::AudioProcessorEditor* createEditor() override;

    /** A random patch with a random wavetable on each wavetable oscillator, as one undo step. */
    void randomiseParameters() override;

    /** Loads a library wavetable into oscillator 0 or 1 as an undoable step of its own kind. */
    void setOscillatorWavetable (int oscillator, int libraryIndex);

    void setXAxis (float value, bool alternate) override;
    void setYAxis (float value, bool alternate) override;

private:
    void setAxis (int index, float value, bool alternate);
};
} // namespace kestrun
