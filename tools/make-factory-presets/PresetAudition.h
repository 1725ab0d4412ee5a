#pragma once

#include "tools/make-factory-presets/FactoryPresets.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kestrun::content
{
/** What a preset did with the test phrase. */
struct Audition
{
    juce::AudioBuffer<float> audio;
    /** Largest absolute sample of either channel. */
    float peak = 0.0f;
    /** Level of the loudest 50 ms, RMS over both channels. */
    float loudestRms = 0.0f;
    bool finite = true;
};

/**
    Plays the render tool's built-in phrase (chords, melody, sustain, bend and
    modulation wheel at 120 bpm, transport running), or a line of single notes
    for a monophonic preset, through the instrument's engine with every value
    of the preset and both its wavetables loaded from the wavetable folder, at
    48 kHz. Fails (error set) when a table cannot be read.
*/
Audition auditionPreset (const PresetDescription& preset, const juce::File& wavetableFolder, juce::String& error);

/**
    The chord every preset must take without clipping: C4 E4 G4 B4 at
    velocity 100, held for two seconds, then a second of release, at 48 kHz.
*/
Audition auditionChord (const PresetDescription& preset, const juce::File& wavetableFolder, juce::String& error);
} // namespace kestrun::content
