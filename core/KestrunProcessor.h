#pragma once

#include "core/InstrumentProcessor.h"

namespace kestrun
{
class KestrunPresetManager;

/** A wavetable change on one oscillator, undone by loading the table that was there before. */
class WavetableUndoableAction final : public juce::UndoableAction
{
public:
    WavetableUndoableAction (KestrunPresetManager* manager, int oscillatorIndex, int previous, int next);

    /** Loads newIndex; true even when the library ignores the index, so every choice is an undo step. */
    bool perform() override;
    /** Loads previousIndex. */
    bool undo() override;
    int getSizeInUnits() override { return 10; }

    KestrunPresetManager* presetManager;
    const int oscillator;
    const int previousIndex;
    const int newIndex;
};

/** The instrument as the plug-in wrappers create it. */
class KestrunProcessor final : public InstrumentProcessor
{
public:
    KestrunProcessor();

    /** The instrument's own editor; defined with the plug-in's entry point, so this library includes no editor header. */
    juce::AudioProcessorEditor* createEditor() override;

    /** A random patch with a random wavetable on each wavetable oscillator, as one undo step. */
    void randomiseParameters() override;

    /** Loads a library wavetable into oscillator 0 or 1 as an undoable step of its own kind; whether the undo manager performed it. */
    bool setOscillatorWavetable (int oscillator, int libraryIndex);

    void setXAxis (float value, bool alternate) override;
    void setYAxis (float value, bool alternate) override;

private:
    void setAxis (int index, float value, bool alternate);
};
} // namespace kestrun
