#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrun::render
{
/** The header of a 24-bit stereo PCM WAV file of `numSamples` frames at `sampleRate` hertz, with
    the sizes of the whole file: RIFF while its data fits the 4 GiB a RIFF size can count, RF64
    (its sizes in a ds64 chunk) beyond. */
std::vector<juce::uint8> makeWavHeader (juce::uint32 sampleRate, juce::int64 numSamples);

/**
    Writes a 24-bit stereo WAV file whose length is known before it starts, front to back into a
    file descriptor: the header comes first with its final sizes and nothing is ever written
    again, so a FIFO or a device takes the same bytes a file does.
*/
class WavStreamWriter
{
public:
    /** Writes into `descriptor`, which stays the caller's, the file of `numSamples` frames at `sampleRate`. */
    WavStreamWriter (int descriptor, juce::uint32 sampleRate, juce::int64 numSamples);

    WavStreamWriter (const WavStreamWriter&) = delete;
    WavStreamWriter& operator= (const WavStreamWriter&) = delete;

    /** Adds `numSamples` samples of two channels; what goes beyond the announced length is refused.
        A failure names the system's reason. */
    juce::Result write (const float* const* channels, int numSamples);

    /** Writes what is held back; fails when fewer samples came than announced. */
    juce::Result finish();

private:
    juce::Result writeHeld();

    const int descriptor;
    juce::int64 remaining;
    std::vector<juce::uint8> held;
};
} // namespace kestrun::render
