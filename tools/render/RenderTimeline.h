#pragma once

#include "tools/render/MidiFileReader.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace kestrun::render
{
/** A tempo that holds from `seconds` on; `ppq` is the musical position (in quarter notes) at that moment. */
struct TempoSegment
{
    double seconds = 0.0;
    double bpm = 120.0;
    double ppq = 0.0;
};

/** What a render plays: the channel and system exclusive events sent to the instrument, timed in
    seconds, and the tempo map and metre the play head reports while they play. */
class Timeline
{
public:
    /** Adds a channel or system exclusive message at its timestamp (seconds), after the events
        already at that time. Other messages, and system exclusive ones that are not sent (see
        isSentAsMessage), are no part of a timeline and are left out. */
    void add (const juce::MidiMessage& message);

    /** The events in time order. */
    const std::vector<MidiEvent>& getEvents() const noexcept { return events; }
    /** One of the events as a message, timestamped in seconds. A system exclusive message is
        whole: F0, its data (see sysexDataSize) and F7. */
    juce::MidiMessage getMessage (const MidiEvent& event) const;

    /** Time of the last event; 0 when there are none. */
    double getEndSeconds() const;
    double getBpmAt (double seconds) const;
    double getPpqAt (double seconds) const;

    std::vector<TempoSegment> tempoMap { TempoSegment {} };
    int timeSignatureNumerator = 4;
    int timeSignatureDenominator = 4;

private:
    friend std::string loadMidiFile (int, const std::string&, Timeline&, std::vector<std::string>&);

    std::vector<MidiEvent> events;
    /** What system exclusive events point into: the bytes of the MIDI file they were read from,
        or of those added, each as a variable-length number and that many bytes after its F0. */
    std::vector<juce::uint8> sysexBytes;
};

/** The largest MIDI file read: no song comes near it, and it is held in memory whole. */
inline constexpr juce::int64 largestMidiFile = 200 * 1024 * 1024;

/** Opens the MIDI file at `path` (bytes, a relative one from the working folder) for reading;
    -1 with `error` saying why not, naming it `name` ("MIDI file not found: <name>"). */
int openMidiFile (const std::string& path, const std::string& name, std::string& error);

/** Reads a standard MIDI file of any format (see readMidiFile) from `descriptor`, from where it
    stands to its end, whatever it leads to (a file, a pipe, a FIFO), at most largestMidiFile
    bytes: tracks of format 0 and 1 are merged, the patterns of format 2 play one after another,
    each along its own tempos. Timestamps are converted to seconds along the file's tempo map (the
    same map the play head follows) and meta events are kept out of the event list. At one tick, a
    note-off goes before the note-ons before it when the note it ends began earlier, so that a key
    released and struck again at the same moment sounds again; a note that starts and ends at one
    tick stays a note-on and its note-off. A file that is not well-formed or whose time division is
    0 (ticks per quarter note, or per SMPTE frame) is refused, naming the fault: the message is
    returned, empty on success. What was passed over to read it is added to `warnings`, one line
    each, starting with `name`. Messages name the file by `name`, its bytes as they are: a name
    need not be text. */
std::string loadMidiFile (int descriptor, const std::string& name, Timeline& result, std::vector<std::string>& warnings);

/** The same for a file named in text, opened by openMidiFile. */
juce::Result loadMidiFile (const juce::File& file, Timeline& result, juce::StringArray& warnings);

/** Longest render the tool makes, in seconds: a typo or a damaged MIDI file must not fill the disk. */
inline constexpr double maximumRenderSeconds = 3600.0;

/** Length of the built-in phrase: its last event happens exactly here. */
inline constexpr double demoPhraseSeconds = 4.5;

/** The built-in phrase: four chords with a melody on top at 120 bpm, with varied velocities,
    legato overlaps, sustain pedal, a pitch bend and a modulation-wheel swell. */
Timeline createDemoPhrase();

/** Number of samples to render: up to the last event plus the tail, or a fixed length. A
    length of zero or less means "not given". */
juce::int64 computeRenderLength (const Timeline& timeline, double sampleRate, double tailSeconds,
                                 double fixedLengthSeconds);

/** Why the render computeRenderLength() would make cannot be made, naming the lengths and the
    limit, when it lasts longer than maximumRenderSeconds; empty when it can. `source` names what
    the timeline came from in the message ("the MIDI file song.mid"), in bytes. */
std::string checkRenderLength (const Timeline& timeline, double tailSeconds, double fixedLengthSeconds, const std::string& source);

/** Hands the timeline's events to consecutive blocks at their sample offsets. Events at or after
    the end of the render are never handed out. The timeline must outlive it. */
class BlockScheduler
{
public:
    BlockScheduler (const Timeline& timeline, double sampleRate);

    /** Replaces the contents of `midi` with the events of [blockStart, blockStart + numSamples).
        Blocks must be asked for in order without gaps. */
    void fillBlock (juce::int64 blockStart, int numSamples, juce::MidiBuffer& midi);

private:
    const Timeline& timeline;
    double sampleRate;
    std::size_t next = 0;
};

/** Reports a playing transport that follows the timeline's tempo map. */
class TimelinePlayHead final : public juce::AudioPlayHead
{
public:
    TimelinePlayHead (const Timeline& timeline, double sampleRate);

    void setSamplePosition (juce::int64 sample) noexcept { position = sample; }
    juce::Optional<PositionInfo> getPosition() const override;

private:
    const Timeline& timeline;
    double sampleRate;
    juce::int64 position = 0;
};
} // namespace kestrun::render
