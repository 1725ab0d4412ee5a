#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::content
{
/** Samples per wavetable frame, as the wavetable oscillators read them. */
inline constexpr int wavetableFrameSize = 2048;

/**
    Frames keep every harmonic up to this number at full level and roll the
    ones above it off smoothly. The oscillators play a frame at any pitch
    without choosing a band-limited copy, so a frame's top harmonics decide
    how soon high notes fold back; this keeps basses bright and leads clean.
*/
inline constexpr int fullLevelHarmonics = 48;
/** The first harmonic that is silent in every frame. */
inline constexpr int harmonicLimit = 144;

/** Every frame peaks at -0.5 dBFS. */
inline constexpr double framePeak = 0.94406087628592338; // 10^(-0.5 / 20)

/** One factory wavetable: where it goes in the library and its 16-bit samples. */
struct FactoryWavetable
{
    std::string category;
    std::string name;
    /** frameCount × 2048 samples, frame after frame. */
    std::vector<std::int16_t> samples;

    int getFrameCount() const noexcept { return static_cast<int> (samples.size()) / wavetableFrameSize; }
};

/** The whole factory set, synthesised from scratch; the same bits on every run. */
std::vector<FactoryWavetable> makeFactoryWavetables();

/** The table as a mono 16-bit PCM WAV file (48 kHz in the header; the rate means nothing to a wavetable). */
juce::MemoryBlock encodeWavetable (const FactoryWavetable& table);

/** The file of a table below a wavetable folder: <folder>/<Category>/<Name>.wav. */
juce::File getWavetableFile (const juce::File& folder, const FactoryWavetable& table);

/**
    Writes generated content: only when the file's bytes differ (changed tells
    which), through a temporary file renamed into place, creating missing
    folders. Returns false when the file could not be written.
*/
bool writeFileIfChanged (const juce::File& file, const juce::MemoryBlock& data, bool& changed);
} // namespace kestrun::content
