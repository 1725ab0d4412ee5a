#pragma once

// System exclusive messages around the longest the framework's MIDI buffer holds, for the tests
// that hand one to the instrument with a note right behind it.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kestrun::test
{
/** Lengths of whole messages (F0, data, F7). A buffer that steps from one event to the next by a
    16-bit count of the message and its 6-byte head steps 0 to 5 bytes over one of 65,530 to
    65,535 bytes: in place for ever, or into its data. 65,536 bytes is one more than the buffer
    holds. */
inline constexpr int sysexLengthsAroundTheLimit[] = { 65529, 65530, 65531, 65535, 65536 };

/** The longest message the buffer holds. */
inline constexpr int longestHeldSysex = 65535;

/** The data of a message of `length` bytes, without its F0 and F7: the data bytes 0 to 127 in
    turn, so that any 4 of them read as a sample position lie far past a block. */
inline std::vector<juce::uint8> sysexDataOf (int length)
{
    std::vector<juce::uint8> data ((size_t) length - 2);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (juce::uint8) (i & 0x7f);
    return data;
}

/** The bytes of a whole message of `length` bytes. */
inline std::vector<juce::uint8> sysexBytesOf (int length)
{
    auto bytes = sysexDataOf (length);
    bytes.insert (bytes.begin(), 0xf0);
    bytes.push_back (0xf7);
    return bytes;
}

/** A whole message of `length` bytes. */
inline juce::MidiMessage sysexOfLength (int length)
{
    const auto bytes = sysexBytesOf (length);
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}
} // namespace kestrun::test
