#include "presets/WavetableFile.h"

#include "presets/FileAccess.h"

#include <cmath>
#include <cstring>

namespace kestrun
{
namespace
{
std::uint32_t readLittleEndian32 (const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
           | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

/** Why the bytes are not a complete RIFF WAVE file; empty when they are one. */
juce::String checkRiffStructure (const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const std::uint8_t*> (file.getData());
    const auto size = file.getSize();
    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return "not a WAV file";

    // The framework's reader fills whatever is missing at the end with silence: the data chunk
    // must hold every byte its header announces.
    for (std::size_t position = 12; position + 8 <= size;)
    {
        const auto chunkSize = static_cast<std::size_t> (readLittleEndian32 (bytes + position + 4));
        if (std::memcmp (bytes + position, "data", 4) == 0)
            return position + 8 + chunkSize <= size ? juce::String() : juce::String ("the data is shorter than its header says");
        position += 8 + chunkSize + (chunkSize & 1);
    }
    return "no sample data";
}
} // namespace

WavetableFileContents readWavetableFile (const juce::File& file, juce::AudioFormatManager& formats)
{
    using Limits = WavetableFileLimits;
    WavetableFileContents result;

    const auto bytes = readPlainFile (file, Limits::maxFileBytes);
    if (! bytes.has_value())
    {
        result.problem = "cannot be read (missing, not a plain file or too large)";
        return result;
    }
    result.problem = checkRiffStructure (*bytes);
    if (result.problem.isNotEmpty())
        return result;

    const std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (*bytes, false)));
    if (reader == nullptr)
    {
        result.problem = "not in a sample format that can be read";
        return result;
    }
    if (reader->numChannels != 1)
    {
        result.problem = "not mono";
        return result;
    }
    const auto length = reader->lengthInSamples;
    if (length < Limits::frameSize || length > Limits::maxSamples || length % Limits::frameSize != 0)
    {
        result.problem = "not a whole number of 2048-sample frames from 1 to 256";
        return result;
    }

    juce::AudioBuffer<float> buffer (1, static_cast<int> (length));
    if (! reader->read (&buffer, 0, static_cast<int> (length), 0, true, false))
    {
        result.problem = "cannot be read";
        return result;
    }

    // A single NaN or a huge value would reach every voice playing the table.
    const auto* samples = buffer.getReadPointer (0);
    for (int i = 0; i < static_cast<int> (length); ++i)
    {
        if (! std::isfinite (samples[i]))
        {
            result.problem = "a sample is not a finite number";
            return result;
        }
        if (std::abs (samples[i]) > Limits::maxPeak)
        {
            result.problem = "a sample lies beyond +-4.0";
            return result;
        }
    }

    result.samples.assign (samples, samples + length);
    return result;
}
} // namespace kestrun
