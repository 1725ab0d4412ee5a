#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>
#include <vector>

namespace kestrun::render
{
/**
    One channel message or system exclusive message, in 12 bytes: a MIDI file holds millions of
    events in as few as 2 bytes each, and the render tool keeps them all at once. Packed, so that
    its time takes no padding after it; read its members by value.
*/
struct [[gnu::packed]] MidiEvent
{
    /** Ticks while read from a file, seconds in a timeline. A tick count is a whole number, held
        exactly up to 2^53: far beyond any time a render reaches. */
    double time = 0.0;
    /** A channel message: its status byte and data bytes, an unused one 0, then 0. A system
        exclusive message: 0xF0 in the top 4 bits, and below them where its length (a
        variable-length number) lies in the bytes that hold it, its data right after. */
    std::array<juce::uint8, 4> bytes {};

    /** Where system exclusive data may lie: below 256 MiB. */
    static constexpr juce::uint32 sysexLimit = 1u << 28;

    static MidiEvent channel (double time, int status, int first, int second) noexcept
    {
        return { time, { (juce::uint8) status, (juce::uint8) first, (juce::uint8) second, 0 } };
    }

    static MidiEvent sysex (double time, juce::uint32 lengthAt) noexcept
    {
        jassert (lengthAt < sysexLimit);
        return { time, { (juce::uint8) (0xf0 | lengthAt >> 24), (juce::uint8) (lengthAt >> 16), (juce::uint8) (lengthAt >> 8), (juce::uint8) lengthAt } };
    }

    bool isSysex() const noexcept { return (bytes[0] & 0xf0) == 0xf0; }
    juce::uint32 getSysexPosition() const noexcept
    {
        return (juce::uint32) (bytes[0] & 0x0f) << 24 | (juce::uint32) bytes[1] << 16 | (juce::uint32) bytes[2] << 8 | bytes[3];
    }
    /** The length of a channel message: 2 for a program change or channel pressure, else 3. */
    int getChannelMessageSize() const noexcept { return (bytes[0] & 0xe0) == 0xc0 ? 2 : 3; }
};

static_assert (sizeof (MidiEvent) == 12);

/** What a standard MIDI file holds, in ticks from its start, in the order it plays. */
struct MidiFileContents
{
    struct Tempo
    {
        double tick = 0.0;
        int microsecondsPerQuarter = 0;
    };

    struct TimeSignature
    {
        double tick = 0.0;
        /** The meta event's first two bytes; `complete` is false when it holds fewer. */
        int numerator = 0, powerOfTwo = 0;
        bool complete = false;
    };

    /** 0, 1 or 2; a format 0 file with several tracks is read as format 1. */
    int format = 0;
    /** Ticks per quarter note, or with the top bit set an SMPTE rate and ticks per frame. */
    int division = 0;
    /** The tracks read: those the header declares, or fewer when the file holds fewer. */
    int numTracks = 0;
    /** The channel and system exclusive events of every track in the order they play. Tracks of
        format 0 and 1 are merged: at one tick they keep their order, and so do the events of one
        track. The patterns of format 2 follow one another, each from where the one before ends
        (the tick of its last event, its end-of-track event when it has one). A system exclusive
        event's position counts from the start of the bytes read; one that is not sent (see
        isSentAsMessage) is left out. */
    std::vector<MidiEvent> events;
    /** Every tempo in the order it takes effect: at one tick the last one holds. In format 2 a
        pattern starts at 120 bpm unless it sets another tempo, and its tempos hold for it alone. */
    std::vector<Tempo> tempos;
    /** The first time signature in playing order, when there is one. */
    std::optional<TimeSignature> timeSignature;
    /** What was passed over to read the file, one line each, without the file's name. */
    juce::StringArray warnings;
};

/**
    Reads a standard MIDI file (format 0, 1 or 2, or the same inside a RIFF RMID file) from its
    bytes as the common readers and players take it: the tracks its header declares, after a
    header of any length from 6 bytes on. Read with a warning each: a data byte above 127 in a
    channel message (read as 127), a system exclusive message holding a byte above 127 before its
    end (sent up to that byte), one longer than largestSysexMessage (not sent), more tracks than
    the header declares (the others are ignored) or
    fewer, format 0 with several tracks (read as format 1), bytes after the last chunk or after a
    track's end-of-track event (ignored), a chunk of another type running past the end of the file
    (ignored with all after it), and a last track cut short by the end of the file (its complete
    events kept). Refused, naming the fault: no header, a format above 2, a header that declares
    no track, no track found, a status byte a file cannot hold, running status with no status
    before it, a variable-length number of more than 4 bytes, and an event or number running past
    the end of its track inside the file. Chunks of other types are skipped. `name` names the file
    in the message.

    Besides the events, 12 bytes each, and the tempos, 16 bytes each, it holds 40 bytes for each
    track of format 0 or 1 it reads, 16 for each pattern of format 2, and little more.
*/
juce::Result readMidiFile (const juce::uint8* data, size_t size, const juce::String& name, MidiFileContents& result);

/** How many of a system exclusive event's bytes, those after its F0, are the data of the message
    the instrument is sent: those before its end byte (F7) or before any other byte above 127,
    which would end the message on a cable too. The message sent is F0, that data and F7; an event
    without data is no message and is not sent. */
std::size_t sysexDataSize (const juce::uint8* bytes, std::size_t length) noexcept;

/** The longest system exclusive message a host can hand the instrument, F0 and F7 included: the
    framework's MIDI buffer, through which the render tool hands the instrument its events and the
    instrument's VST3 wrapper takes a host's, keeps a message's length in 16 bits. */
inline constexpr std::size_t largestSysexMessage = 0xffff;

/** Whether the instrument is sent a system exclusive event whose data (see sysexDataSize) is
    `dataSize` bytes: it holds some, and F0, the data and F7 fit in one message. */
constexpr bool isSentAsMessage (std::size_t dataSize) noexcept
{
    return dataSize > 0 && dataSize + 2 <= largestSysexMessage;
}

/** A number as the tool's messages write it: "35", "65,535". */
juce::String figure (juce::int64 number);

/** "1 byte", "65,536 bytes": a count and its noun, plural when it is not 1. */
juce::String countOf (juce::int64 count, const juce::String& singular);
} // namespace kestrun::render
