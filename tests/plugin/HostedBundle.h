#pragma once

// The built VST3 bundle as a host meets it, for the tests that load it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace kestrun::test
{
/** One instance of a bundle, loaded the way a host loads it; nullptr with error set when it cannot be. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (juce::String& error, const juce::String& bundle, double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    if (types.size() != 1)
    {
        error = "the bundle describes " + juce::String (types.size()) + " plug-ins, not one";
        return nullptr;
    }
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

/** One instance of the built bundle. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (juce::String& error, double sampleRate = 48000.0, int blockSize = 512)
{
    return loadBundle (error, KESTRUN_VST3_BUNDLE, sampleRate, blockSize);
}

/** Plays middle C for twenty blocks of 512 at 48 kHz: the loudest sample, or NaN where any sample was not finite. */
inline float peakOfAHeldNote (juce::AudioPluginInstance& instance)
{
    instance.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (100)), 0);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        instance.processBlock (audio, midi);
        midi.clear();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                if (! std::isfinite (audio.getSample (channel, i)))
                {
                    instance.releaseResources();
                    return std::numeric_limits<float>::quiet_NaN();
                }
                peak = std::max (peak, std::abs (audio.getSample (channel, i)));
            }
    }
    instance.releaseResources();
    return peak;
}
} // namespace kestrun::test
