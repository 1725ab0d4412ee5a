#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace kestrun
{
/** What reading a wavetable file gave: every sample of a valid table, or why the file is none. */
struct WavetableFileContents
{
    /** The samples of the only channel; empty unless the file is a valid table. */
    std::vector<float> samples;
    /** Why the file is not a table; empty when it is one. */
    juce::String problem;
    /** The system's error number when the file is there but could not be read (no descriptor
        left, its permissions, a failing disk), which says nothing of what it holds; else 0. */
    int readError = 0;

    bool isValid() const noexcept { return problem.isEmpty(); }
};

/** What a wavetable file must be: mono, whole frames of 2048 samples, 1 to 256 of them, every sample finite and within +-4.0. */
struct WavetableFileLimits
{
    static constexpr int frameSize = 2048;
    static constexpr int maxSamples = 524288;
    static constexpr float maxPeak = 4.0f;
    /** A mono table in 64-bit floats with generous room for other chunks. */
    static constexpr size_t maxFileBytes = 16u * 1024u * 1024u;
};

/**
    Reads a wavetable file whole and checks it: see readWavetableBytes. The
    file is read once, so what was checked is exactly what is returned.
*/
WavetableFileContents readWavetableFile (const juce::File& file);

/**
    Checks and decodes the bytes of a wavetable file: a RIFF WAVE file whose
    chunks all lie within the file, with exactly one "fmt " and one "data"
    chunk; one channel of 8-bit unsigned, 16-, 24- or 32-bit signed integer or
    32-bit float samples, as a plain or an extensible format header says
    (block size and byte rate agreeing with it); a whole number of
    2048-sample frames from 1 to 256; and every sample finite and within
    +-4.0. Samples are decoded here from the bytes of that data chunk, so
    nothing but what was checked can reach a voice.
*/
WavetableFileContents readWavetableBytes (const void* data, std::size_t size);
} // namespace kestrun
