/*
 * Checks the streaming WAV writer, which emits a 24-bit stereo file strictly in order to a file
 * descriptor. The first test builds headers alone and reads back every size field in two ways: by
 * walking the chunks by hand and through the framework's WAV reader. Its cases cross the 32-bit
 * RIFF limit into RF64. The other two tests write through a pipe, which cannot seek, so the header
 * must be final before any sample goes out. One reads the whole stream back and compares samples;
 * the other stops a frame early and expects finish to report the shortfall.
 */
#include "tools/render/WavStreamWriter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
using namespace kestrun::render;

/** The little-endian number of `bytes` bytes at `offset`. */
juce::uint64 little (const std::vector<juce::uint8>& header, std::size_t offset, int bytes)
{
    // Bytes are taken from the highest address down, so each earlier byte ends up less
    // significant: the bytes 0x34 0x12 give 0x1234.
    juce::uint64 value = 0;
    for (int i = bytes; --i >= 0;)
        value = value << 8 | header[offset + (std::size_t) i];
    return value;
}

std::unique_ptr<juce::AudioFormatReader> readerOf (const void* bytes, std::size_t size)
{
    juce::WavAudioFormat wav;
    // The memory stream keeps no copy, so the bytes must outlive the reader; a null result means
    // the framework rejected the header.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::MemoryInputStream (bytes, size, false), true));
}

TEST (WavStreamWriter, TheHeaderAloneTellsAReaderTheWholeLength)
{
    // 6 bytes a frame: 715827876 frames are the most whose sizes a RIFF header counts.
    struct Case
    {
        juce::uint32 rate;
        juce::int64 frames;
        const char* form;
    };
    // The RIFF size field holds the file size minus 8 in 32 bits. The first RF64 case is exactly
    // one frame past the limit, so the switch of form is checked at the boundary itself.
    const Case cases[] = {
        { 8000, 1, "RIFF" },
        { 48000, 36000, "RIFF" },
        { 44100, 715827876, "RIFF" },
        { 44100, 715827877, "RF64" },
        // The longest render: an hour at the highest rate.
        { 768000, 2'764'800'000, "RF64" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        const auto header = makeWavHeader (c.rate, c.frames);
        EXPECT_EQ (std::memcmp (header.data(), c.form, 4), 0);

        // The framework's reader takes neither the RIFF size nor the byte rate from the header, but
        // other readers do: every size is the file's own, whichever form holds it.
        const auto dataBytes = (juce::uint64) c.frames * 6;
        const auto fileBytes = header.size() + dataBytes;
        // Walks the chunks from offset 12, past the form id, its size and the WAVE id, stepping
        // over 8 bytes of id and size plus each payload. It returns where the tag's payload
        // starts, or the header's size when the tag is absent, which is how the RIFF case shows
        // there is no ds64.
        const auto at = [&header] (const char* tag)
        {
            for (std::size_t i = 12; i + 8 <= header.size(); i += 8 + little (header, i + 4, 4))
                if (std::memcmp (header.data() + i, tag, 4) == 0)
                    return i + 8;
            return header.size();
        };
        const auto format = at ("fmt "), sizes = at ("ds64");
        ASSERT_LE (format + 16, header.size());
        // In the fmt payload the byte rate sits at offset 8, block align at 12 and bits per sample
        // at 14; at 48000 Hz the byte rate is 288000.
        EXPECT_EQ (little (header, format + 8, 4), c.rate * 6) << "byte rate";
        EXPECT_EQ (little (header, format + 12, 2), 6u) << "block align";
        EXPECT_EQ (little (header, format + 14, 2), 24u);
        if (std::memcmp (c.form, "RF64", 4) == 0)
        {
            // RF64 fills its 32-bit size with all ones and keeps the real RIFF size, data size and
            // frame count in the three 64-bit fields of ds64.
            EXPECT_EQ (little (header, 4, 4), 0xffffffffu);
            ASSERT_LE (sizes + 24, header.size());
            EXPECT_EQ (little (header, sizes, 8), fileBytes - 8) << "RIFF size";
            EXPECT_EQ (little (header, sizes + 8, 8), dataBytes) << "data size";
            EXPECT_EQ (little (header, sizes + 16, 8), (juce::uint64) c.frames) << "frames";
        }
        else
        {
            EXPECT_EQ (sizes, header.size()) << "a ds64 chunk in a RIFF file";
            EXPECT_EQ (little (header, 4, 4), fileBytes - 8) << "RIFF size";
            // The data chunk's size field is the header's last four bytes, so samples follow the
            // header directly.
            EXPECT_EQ (little (header, header.size() - 4, 4), dataBytes) << "data size";
        }
        // The reader is given no sample bytes at all, so the length it reports can only come from
        // the header.
        const auto reader = readerOf (header.data(), header.size());
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_FALSE (reader->usesFloatingPointData);
    }
}

TEST (WavStreamWriter, WritesFrontToBackIntoAPipeWhatAReaderReadsBack)
{
    // A pipe cannot be rewound: everything must go out in order, the header first. Blocks of
    // several lengths, one longer than what is held back before a write.
    int ends[2] {};
    ASSERT_EQ (::pipe (ends), 0);
    const std::vector<int> blocks { 1, 500, 30000, 11 };
    juce::int64 frames = 0;
    for (const auto block : blocks)
        frames += block;

    std::vector<char> received;
    // The read end is drained on its own thread because a pipe's buffer is small, and without a
    // concurrent reader the writer would block once it filled. The loop stops when read returns 0,
    // which happens only after the write end is closed below.
    std::thread reader ([&received, readEnd = ends[0]]
    {
        char bytes[4096];
        for (ssize_t count; (count = ::read (readEnd, bytes, sizeof (bytes))) > 0;)
            received.insert (received.end(), bytes, bytes + count);
        ::close (readEnd);
    });

    {
        WavStreamWriter writer (ends[1], 48000, frames);
        juce::int64 written = 0;
        for (const auto block : blocks)
        {
            // A ramp on the left, its negative on the right, beyond full scale at the ends.
            std::vector<float> left ((std::size_t) block), right ((std::size_t) block);
            for (int i = 0; i < block; ++i)
            {
                // Frame n of the whole file gets -1.5 + 3n/frames, so the ramp runs on unbroken
                // across block boundaries.
                left[(std::size_t) i] = -1.5f + 3.0f * (float) (written + i) / (float) frames;
                right[(std::size_t) i] = -left[(std::size_t) i];
            }
            const float* const channels[] = { left.data(), right.data() };
            EXPECT_TRUE (writer.write (channels, block).wasOk());
            written += block;
        }
        const float silence[1] {};
        const float* const more[] = { silence, silence };
        EXPECT_TRUE (writer.write (more, 1).failed()) << "a sample past the length the header told";
        EXPECT_TRUE (writer.finish().wasOk());
    }
    ::close (ends[1]);
    reader.join();

    const auto wav = readerOf (received.data(), received.size());
    ASSERT_NE (wav, nullptr);
    ASSERT_EQ (wav->lengthInSamples, frames);
    juce::AudioBuffer<float> audio (2, (int) frames);
    ASSERT_TRUE (wav->read (&audio, 0, (int) frames, 0, true, true));
    for (int i = 0; i < (int) frames; i += 997)
    {
        // Values past ±1 come back clamped, because 24-bit integers cannot hold them, so frame 0
        // expects -1. The 1e-6 tolerance is above the 24-bit step of about 1.2e-7. Stepping by 997
        // checks 31 of the 30512 frames.
        const auto expected = juce::jlimit (-1.0f, 1.0f, -1.5f + 3.0f * (float) i / (float) frames);
        EXPECT_NEAR (audio.getSample (0, i), expected, 1.0e-6f) << "frame " << i;
        EXPECT_NEAR (audio.getSample (1, i), -expected, 1.0e-6f) << "frame " << i;
    }
}

TEST (WavStreamWriter, AFileShorterThanItsHeaderSaysFailsToFinish)
{
    int ends[2] {};
    ASSERT_EQ (::pipe (ends), 0);
    {
        // The writer announces 10 frames and gets 9. The header plus 54 sample bytes fit in the
        // pipe's buffer, so the writes complete with nobody reading.
        WavStreamWriter writer (ends[1], 48000, 10);
        const float samples[9] {};
        const float* const channels[] = { samples, samples };
        EXPECT_TRUE (writer.write (channels, 9).wasOk());
        const auto finished = writer.finish();
        EXPECT_TRUE (finished.failed());
        EXPECT_EQ (finished.getErrorMessage(), "the file ends 1 sample short of the length its header announces");
    }
    ::close (ends[0]);
    ::close (ends[1]);
}
} // namespace
