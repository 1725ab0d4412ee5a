#pragma once

// The instrument's processor driven as a host drives it, shared by the
// processor benchmarks.

#include "core/KestrunProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

namespace kestrun::bench
{
using Settings = std::vector<std::pair<juce::String, juce::String>>;

/** Factory wavetables where the preset manager looks for them, in a folder of
    the bench's own, so that the start-up preset sounds as it does for a user. */
void useBenchDataFolders();

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id);

/** Sets a parameter from its value text, as the render tool's --set does. */
void setText (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text);

/** The start-up preset with its second wavetable oscillator on too, both at seven-voice unison. */
Settings hypersawBothOscillators();

/** Seconds of CPU time the calling thread has used. */
double threadCpuSeconds();

/** Page faults the calling thread has taken (minor and major). */
long threadPageFaults();

/** A processor made and prepared at the given rate and block size; the program's main owns the framework's runtime. */
struct Rig
{
    Rig (double sampleRate, int blockSize, const Settings& settings);

    /** Notes 40, 43, ... at the start of the next block. */
    void chord (int notes);
    void release (int notes);
    void block();

    std::unique_ptr<KestrunProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace kestrun::bench
