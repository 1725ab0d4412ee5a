#include "presets/WavetableFile.h"

#include "presets/FileAccess.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kestrun
{
namespace
{
std::uint16_t readLittleEndian16 (const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint16_t> (bytes[0] | (bytes[1] << 8));
}

std::uint32_t readLittleEndian32 (const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
           | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xfffe;

/** Every sub-format GUID of the extensible header ends in these 14 bytes; its first two are the plain format tag. */
constexpr std::array<std::uint8_t, 14> subFormatGuidTail { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

/** Where a chunk's contents lie in the file. */
struct Chunk
{
    std::size_t offset = 0;
    std::size_t size = 0;
};

/** The one "fmt " and one "data" chunk of a RIFF WAVE file. */
struct WaveChunks
{
    std::optional<Chunk> format, data;
};

/** The two chunks a table needs, every chunk on the way checked against the file; a problem when the structure is damaged. */
juce::String findChunks (const std::uint8_t* bytes, std::size_t size, WaveChunks& chunks)
{
    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return "not a WAV file";

    // A RIFF size beyond the file means the file was cut short. Bytes after the RIFF chunk (some
    // editors append tags there) are not part of the sound and are left alone.
    const auto end = 8 + static_cast<std::size_t> (readLittleEndian32 (bytes + 4));
    if (end > size)
        return "shorter than its header says";

    for (std::size_t position = 12; position < end;)
    {
        if (end - position < 8)
            return "a chunk header is cut short";
        const auto* header = bytes + position;
        const auto chunkSize = static_cast<std::size_t> (readLittleEndian32 (header + 4));
        const auto contents = position + 8;
        if (chunkSize > end - contents)
            return "a chunk is longer than the file";

        const auto take = [&] (std::optional<Chunk>& slot, const char* name) -> juce::String
        {
            if (slot.has_value())
                return juce::String ("more than one ") + name + " chunk";
            slot = Chunk { contents, chunkSize };
            return {};
        };
        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            if (auto problem = take (chunks.format, "format"); problem.isNotEmpty())
                return problem;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            if (auto problem = take (chunks.data, "data"); problem.isNotEmpty())
                return problem;
        }

        // A chunk of odd size is followed by one pad byte; writers often leave it off the last chunk.
        position = contents + chunkSize + (chunkSize & 1);
        if (position == end + 1)
            break;
    }

    if (! chunks.format.has_value())
        return "no format chunk";
    if (! chunks.data.has_value())
        return "no sample data";
    return {};
}

/** How the samples are stored. */
enum class Encoding
{
    unsigned8,
    signed16,
    signed24,
    signed32,
    float32
};

/** The encoding the format chunk describes, if it is one decoded exactly; else a problem. */
juce::String readFormat (const std::uint8_t* chunk, std::size_t size, Encoding& encoding)
{
    if (size < 16)
        return "the format chunk is too short";

    // The channel count first: nothing else of the header means anything for a file of several.
    if (readLittleEndian16 (chunk + 2) != 1)
        return "not mono";

    auto tag = readLittleEndian16 (chunk);
    const auto sampleRate = readLittleEndian32 (chunk + 4);
    const auto byteRate = readLittleEndian32 (chunk + 8);
    const auto blockAlign = readLittleEndian16 (chunk + 12);
    const auto bits = readLittleEndian16 (chunk + 14);

    if (tag == formatExtensible)
    {
        // Valid bits below the container's would leave the low bits' contents to the writer: such
        // files are refused rather than read with whatever those bits hold.
        if (size < 40 || readLittleEndian16 (chunk + 16) < 22)
            return "the extensible format header is too short";
        if (readLittleEndian16 (chunk + 18) != bits)
            return "the valid bits differ from the sample size";
        if (std::memcmp (chunk + 26, subFormatGuidTail.data(), subFormatGuidTail.size()) != 0)
            return "not in a sample format that can be read";
        tag = readLittleEndian16 (chunk + 24);
    }

    if (tag == formatPcm && bits == 8)
        encoding = Encoding::unsigned8;
    else if (tag == formatPcm && bits == 16)
        encoding = Encoding::signed16;
    else if (tag == formatPcm && bits == 24)
        encoding = Encoding::signed24;
    else if (tag == formatPcm && bits == 32)
        encoding = Encoding::signed32;
    else if (tag == formatFloat && bits == 32)
        encoding = Encoding::float32;
    else
        return "not in a sample format that can be read";

    if (blockAlign != bits / 8 || sampleRate == 0 || static_cast<std::uint64_t> (sampleRate) * blockAlign != byteRate)
        return "the block size or byte rate does not match the sample format";
    return {};
}

/** One sample, scaled as full-scale integers become +-1.0. */
float decodeSample (const std::uint8_t* bytes, Encoding encoding) noexcept
{
    switch (encoding)
    {
        case Encoding::unsigned8:
            return static_cast<float> (static_cast<int> (bytes[0]) - 128) / 128.0f;
        case Encoding::signed16:
            return static_cast<float> (static_cast<std::int16_t> (readLittleEndian16 (bytes))) / 32768.0f;
        case Encoding::signed24:
        {
            // Sign-extended from the top byte.
            const auto raw = static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
                             | (static_cast<std::uint32_t> (bytes[2]) << 16);
            const auto value = static_cast<std::int32_t> (raw ^ 0x800000u) - 0x800000;
            return static_cast<float> (value) / 8388608.0f;
        }
        case Encoding::signed32:
            return static_cast<float> (static_cast<double> (static_cast<std::int32_t> (readLittleEndian32 (bytes))) / 2147483648.0);
        case Encoding::float32:
        {
            const auto raw = readLittleEndian32 (bytes);
            float value;
            std::memcpy (&value, &raw, sizeof (value));
            return value;
        }
    }
    return 0.0f;
}
} // namespace

WavetableFileContents readWavetableBytes (const void* data, std::size_t size)
{
    using Limits = WavetableFileLimits;
    WavetableFileContents result;
    const auto* bytes = static_cast<const std::uint8_t*> (data);

    WaveChunks chunks;
    result.problem = findChunks (bytes, size, chunks);
    if (result.problem.isNotEmpty())
        return result;

    Encoding encoding {};
    result.problem = readFormat (bytes + chunks.format->offset, chunks.format->size, encoding);
    if (result.problem.isNotEmpty())
        return result;

    const auto bytesPerSample = static_cast<std::size_t> (encoding == Encoding::unsigned8 ? 1 : encoding == Encoding::signed16 ? 2
                                                                                          : encoding == Encoding::signed24 ? 3
                                                                                                                           : 4);
    const auto dataBytes = chunks.data->size;
    const auto length = dataBytes / bytesPerSample;
    if (dataBytes % bytesPerSample != 0 || length < static_cast<std::size_t> (Limits::frameSize)
        || length > static_cast<std::size_t> (Limits::maxSamples) || length % Limits::frameSize != 0)
    {
        result.problem = "not a whole number of 2048-sample frames from 1 to 256";
        return result;
    }

    // A single NaN or a huge value would reach every voice playing the table.
    std::vector<float> samples (length);
    const auto* source = bytes + chunks.data->offset;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto sample = decodeSample (source + i * bytesPerSample, encoding);
        if (! std::isfinite (sample))
        {
            result.problem = "a sample is not a finite number";
            return result;
        }
        if (std::abs (sample) > Limits::maxPeak)
        {
            result.problem = "a sample lies beyond +-4.0";
            return result;
        }
        samples[i] = sample;
    }

    result.samples = std::move (samples);
    return result;
}

WavetableFileContents readWavetableFile (const juce::File& file)
{
    int readError = 0;
    const auto bytes = readPlainFile (file, WavetableFileLimits::maxFileBytes, &readError);
    if (! bytes.has_value())
    {
        WavetableFileContents result;
        result.problem = "cannot be read (missing, not a plain file or too large)";
        result.readError = readError;
        return result;
    }
    return readWavetableBytes (bytes->getData(), bytes->getSize());
}
} // namespace kestrun
