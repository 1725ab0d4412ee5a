#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kestrun::render
{
/** What a standard MIDI file holds, its times still in ticks from the start of each track. */
struct MidiFileContents
{
    struct Event
    {
        juce::int64 tick = 0;
        juce::MidiMessage message;
    };

    struct Tempo
    {
        juce::int64 tick = 0;
        int microsecondsPerQuarter = 0;
    };

    struct TimeSignature
    {
        juce::int64 tick = 0;
        std::vector<juce::uint8> data; ///< the meta event's bytes after its length, as stored
    };

    int format = 0;
    /** Ticks per quarter note, or with the top bit set an SMPTE rate and ticks per frame. */
    int division = 0;
    /** Channel messages and system exclusive messages of each track in file order. */
    std::vector<std::vector<Event>> tracks;
    /** Every tempo and time signature of every track: track by track, each in file order. */
    std::vector<Tempo> tempos;
    std::vector<TimeSignature> timeSignatures;
};

/**
    Reads a standard MIDI file (format 0, 1 or 2, or the same inside a RIFF RMID file) from its
    bytes, and fails, naming what is wrong, when it is not well-formed: an event or a number that
    runs past the end of its track, a variable-length number of more than 4 bytes, running status
    with no status before it, a status byte a file cannot hold, data after a track's end, chunks
    running past the end of the file, or other track counts than the header declares. Chunks of
    other types are skipped. `name` names the file in the message.
*/
juce::Result readMidiFile (const juce::uint8* data, size_t size, const juce::String& name, MidiFileContents& result);
} // namespace kestrun::render
