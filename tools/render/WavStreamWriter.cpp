/*
 * Builds a 24-bit stereo WAV front to back. makeWavHeader fixes the header from the announced
 * length, and the writer starts its buffer with those header bytes. write turns each block of
 * float samples into interleaved little-endian 24-bit frames, adds them to that buffer and sends
 * it to the descriptor whenever another frame would not fit; finish sends the rest. The count of
 * frames still owed is the only link between data and header: write refuses to go past it and
 * finish requires it to reach zero.
 */
#include "tools/render/WavStreamWriter.h"

#include "tools/render/MidiFileReader.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace kestrun::render
{
namespace
{
// One 3-byte sample per channel makes a 6-byte frame.
constexpr int channelCount = 2, bytesPerFrame = channelCount * 3;
/** Bytes gathered before they go out in one write. */
constexpr std::size_t heldBytes = 1 << 16;

void putTag (std::vector<juce::uint8>& bytes, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((juce::uint8) tag[i]);
}

// Lowest byte first; the type of `value` decides how many bytes go out, so callers cast to the
// field's width.
template <typename Number>
void putLittleEndian (std::vector<juce::uint8>& bytes, Number value)
{
    for (std::size_t i = 0; i < sizeof (Number); ++i)
        bytes.push_back ((juce::uint8) (value >> (8 * i)));
}
} // namespace

std::vector<juce::uint8> makeWavHeader (juce::uint32 sampleRate, juce::int64 numSamples)
{
    const auto dataBytes = (juce::uint64) numSamples * bytesPerFrame;
    constexpr juce::uint64 formatChunk = 8 + 16, sizesChunk = 8 + 28;
    // The RIFF size counts all that follows it: "WAVE", the 24-byte fmt chunk, the data chunk's
    // 8-byte head and the data; 48000 frames give 288000 + 36 = 288036.
    const auto riffSize = 4 + formatChunk + 8 + dataBytes;
    const bool large = riffSize > 0xffffffff;

    std::vector<juce::uint8> header;
    // 12 + 36 + 24 + 8 bytes with a ds64 chunk; 44 without.
    header.reserve (80);
    putTag (header, large ? "RF64" : "RIFF");
    putLittleEndian (header, large ? 0xffffffffu : (juce::uint32) riffSize);
    putTag (header, "WAVE");
    if (large)
    {
        putTag (header, "ds64");
        putLittleEndian (header, (juce::uint32) (sizesChunk - 8));
        // This size also counts the ds64 chunk, which riffSize above leaves out.
        putLittleEndian (header, (juce::uint64) (riffSize + sizesChunk));
        putLittleEndian (header, dataBytes);
        putLittleEndian (header, (juce::uint64) numSamples);
        putLittleEndian (header, (juce::uint32) 0); // no table of other chunks' sizes
    }
    putTag (header, "fmt ");
    putLittleEndian (header, (juce::uint32) (formatChunk - 8));
    putLittleEndian (header, (juce::uint16) 1); // integer PCM
    putLittleEndian (header, (juce::uint16) channelCount);
    putLittleEndian (header, sampleRate);
    putLittleEndian (header, sampleRate * bytesPerFrame);
    putLittleEndian (header, (juce::uint16) bytesPerFrame);
    putLittleEndian (header, (juce::uint16) 24);
    putTag (header, "data");
    putLittleEndian (header, large ? 0xffffffffu : (juce::uint32) dataBytes);
    return header;
}

WavStreamWriter::WavStreamWriter (int descriptorToWrite, juce::uint32 sampleRate, juce::int64 numSamples)
    : descriptor (descriptorToWrite), remaining (numSamples), held (makeWavHeader (sampleRate, numSamples))
{
    // The header sits at the front of the buffer, so it goes out in the first write with the first
    // samples.
    held.reserve (heldBytes);
}

juce::Result WavStreamWriter::write (const float* const* channels, int numSamples)
{
    if (numSamples > remaining)
        return juce::Result::fail ("more samples than the file's header announces");

    using Source = juce::AudioData::Format<juce::AudioData::Float32, juce::AudioData::NativeEndian>;
    using Destination = juce::AudioData::Format<juce::AudioData::Int24, juce::AudioData::LittleEndian>;

    for (int done = 0; done < numSamples;)
    {
        // 65536 bytes hold 10922 frames with 4 bytes to spare, so the buffer is sent once another
        // 6 would overflow it.
        if (held.size() + bytesPerFrame > heldBytes)
            if (const auto written = writeHeld(); written.failed())
                return written;

        // Right after a 44-byte header, (65536 - 44) / 6 = 10915 frames fit.
        const auto count = std::min (numSamples - done, (int) ((heldBytes - held.size()) / bytesPerFrame));
        const auto at = held.size();
        held.resize (at + (std::size_t) count * bytesPerFrame);
        // Only the first two channels are written, each from `done` on.
        const float* const from[channelCount] = { channels[0] + done, channels[1] + done };
        juce::AudioData::interleaveSamples (juce::AudioData::NonInterleavedSource<Source> { from, channelCount },
                                            juce::AudioData::InterleavedDest<Destination> { reinterpret_cast<char*> (held.data() + at), channelCount },
                                            count);
        done += count;
    }

    // Lowered only once every frame of the block is held.
    remaining -= numSamples;
    return juce::Result::ok();
}

juce::Result WavStreamWriter::finish()
{
    if (remaining > 0)
        return juce::Result::fail ("the file ends " + countOf (remaining, "sample") + " short of the length its header announces");

    return writeHeld();
}

juce::Result WavStreamWriter::writeHeld()
{
    for (std::size_t written = 0; written < held.size();)
    {
        const auto result = ::write (descriptor, held.data() + written, held.size() - written);
        // A partial write goes on from where it stopped; an interrupted one is retried.
        if (result < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin forever.
        if (result <= 0)
            return juce::Result::fail (result < 0 ? juce::String (std::strerror (errno)).toLowerCase() : juce::String ("nothing more could be written"));
        written += (std::size_t) result;
    }

    held.clear();
    return juce::Result::ok();
}
} // namespace kestrun::render
