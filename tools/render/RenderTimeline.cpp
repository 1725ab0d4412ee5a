#include "tools/render/RenderTimeline.h"

#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun::render
{
namespace
{
const TempoSegment& segmentAt (const std::vector<TempoSegment>& tempoMap, double seconds)
{
    // The first segment starts at 0 s, so there is always one at or before `seconds`.
    auto after = std::upper_bound (tempoMap.begin() + 1, tempoMap.end(), seconds,
                                   [] (double t, const TempoSegment& segment) { return t < segment.seconds; });
    return *(after - 1);
}

juce::int64 toSamples (double seconds, double sampleRate)
{
    // An event of a file rendered with --length may lie ages past the end; out of llround's
    // range it would come back as any number, even one inside the render. Saturated, it stays
    // past every end a render can have.
    constexpr double latest = 0x1p62;
    const auto samples = seconds * sampleRate;
    return samples < latest ? (juce::int64) std::llround (samples) : (juce::int64) latest;
}

/** Seconds for a message: a short decimal (of `decimals` places at most) for the lengths people
    render, whole seconds beyond. */
juce::String describeSeconds (double seconds, int decimals = 3)
{
    if (seconds < 1.0e6)
        return juce::String (seconds, decimals).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " s";

    if (seconds < 1.0e18)
        return juce::String ((juce::int64) seconds) + " s";

    return juce::String (seconds) + " s";
}

/** Moves the events `goesFirst` picks before the others, each group keeping its order, in
    place: a run of notes at one tick may be as long as the file. `goesFirst` sees each event
    once, in the order they stood and before any of them moves, so it may count the ones before. */
template <typename Predicate>
MidiEvent* partitionKeepingOrder (MidiEvent* first, MidiEvent* last, Predicate& goesFirst)
{
    if (last - first <= 1)
        return first != last && goesFirst (*first) ? last : first;

    auto* const middle = first + (last - first) / 2;
    auto* const firstOfLeft = partitionKeepingOrder (first, middle, goesFirst);
    auto* const firstOfRight = partitionKeepingOrder (middle, last, goesFirst);
    return std::rotate (firstOfLeft, middle, firstOfRight);
}

/** At one tick, a note-off goes before the note-ons just before it when the note it ends began at
    an earlier tick, so that a key released and struck again at the same moment sounds again. A
    note-off of a note begun at that very tick stays after its note-on: the note lasts no time, and
    does not hang until the key's next note-off. Notes are told apart as the instrument tells
    them: by channel and key. */
class NoteOrder
{
public:
    void apply (MidiEvent* first, MidiEvent* last)
    {
        for (auto* run = first; run != last;)
        {
            if (! isNote (*run))
            {
                ++run;
                continue;
            }

            auto* const runEnd = std::find_if (run, last, [run] (const MidiEvent& e) { return e.time != run->time || ! isNote (e); });

            auto goesFirst = [this] (const MidiEvent& e)
            {
                const auto key = keyOf (e);

                if (! isNoteOff (e))
                {
                    ++begunHere[key];
                    return false;
                }
                if (sounding[key] > 0)
                {
                    --sounding[key];
                    return true;
                }
                if (begunHere[key] > 0)
                {
                    --begunHere[key];
                    return false;
                }
                return true; // ends nothing: as harmless first as anywhere
            };
            partitionKeepingOrder (run, runEnd, goesFirst);

            // The notes begun here and not ended here sound on into the next ticks.
            for (auto* e = run; e != runEnd; ++e)
            {
                sounding[keyOf (*e)] += begunHere[keyOf (*e)];
                begunHere[keyOf (*e)] = 0;
            }
            run = runEnd;
        }
    }

private:
    static int type (const MidiEvent& e) { return e.bytes[0] & 0xf0; }
    static bool isNote (const MidiEvent& e) { return type (e) == 0x80 || type (e) == 0x90; }
    static bool isNoteOff (const MidiEvent& e) { return type (e) == 0x80 || e.bytes[2] == 0; }
    static std::size_t keyOf (const MidiEvent& e) { return (std::size_t) (e.bytes[0] & 0x0f) * 128 + e.bytes[1]; }

    /** Notes of each channel and key begun at earlier ticks and not yet ended, and at this tick. */
    std::array<int, 16 * 128> sounding {}, begunHere {};
};

/** Converts ticks to seconds along the file's tempo map, and builds that map for the play head.
    The ticks asked for must not decrease: both are worked out in one pass. */
class TickClock
{
public:
    TickClock (int division, const std::vector<MidiFileContents::Tempo>& tempos, std::vector<TempoSegment>& tempoMap)
        : segments (tempoMap)
    {
        // With an SMPTE division a tick is a fixed time whatever the tempo says. A rate of -29 is
        // 30 drop-frame: 29.97 frames a second.
        if ((division & 0x8000) != 0)
        {
            const auto framesPerSecond = -(int) (juce::int8) (division >> 8);
            ticksPerSecond = (framesPerSecond == 29 ? 30000.0 / 1001.0 : (double) framesPerSecond) * (division & 0xff);
        }
        else
        {
            ticksPerQuarter = division;
        }

        // At one tick the last tempo given holds.
        segments = { TempoSegment {} };
        segments.reserve (tempos.size() + 1);

        for (const auto& tempo : tempos)
        {
            // A tempo of 0 would stop time; it is ignored and the tempo before it holds.
            if (tempo.microsecondsPerQuarter <= 0)
                continue;

            const auto bpm = 60.0e6 / tempo.microsecondsPerQuarter;
            auto& last = segments.back();

            if (tempo.tick <= lastTick)
            {
                // Set at the same moment as the previous one, it replaces it (typically at 0).
                last.bpm = bpm;
                continue;
            }

            TempoSegment segment;
            if (ticksPerQuarter > 0)
            {
                segment.ppq = tempo.tick / ticksPerQuarter;
                segment.seconds = last.seconds + (segment.ppq - last.ppq) * 60.0 / last.bpm;
            }
            else
            {
                segment.seconds = tempo.tick / ticksPerSecond;
                segment.ppq = last.ppq + (segment.seconds - last.seconds) * last.bpm / 60.0;
            }
            segment.bpm = bpm;
            segments.push_back (segment);
            lastTick = tempo.tick;
        }
    }

    /** Seconds at `tick`; ticks must not decrease from one call to the next. */
    double secondsAt (double tick)
    {
        if (ticksPerQuarter == 0)
            return tick / ticksPerSecond;

        // A segment starts at the quarter note of its tick: a file may hold millions of tempos,
        // and their ticks are not kept besides.
        const auto ppq = tick / ticksPerQuarter;
        while (current + 1 < segments.size() && segments[current + 1].ppq <= ppq)
            ++current;

        const auto& segment = segments[current];
        return segment.seconds + (ppq - segment.ppq) * 60.0 / segment.bpm;
    }

private:
    std::vector<TempoSegment>& segments;
    double lastTick = 0.0;
    std::size_t current = 0;
    int ticksPerQuarter = 0;
    double ticksPerSecond = 0.0;
};

void writeNumber (std::vector<juce::uint8>& bytes, juce::uint32 value)
{
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        bytes.push_back ((juce::uint8) (0x80 | ((value >> shift) & 0x7f)));
    bytes.push_back ((juce::uint8) (value & 0x7f));
}
} // namespace

void Timeline::add (const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const auto size = message.getRawDataSize();
    MidiEvent event;

    if (size >= 1 && raw[0] == 0xf0)
    {
        // A message without data is none, and one too long for a host to hand over is never sent.
        if (! isSentAsMessage (sysexDataSize (raw + 1, (std::size_t) size - 1)) || sysexBytes.size() >= MidiEvent::sysexLimit)
            return;

        event = MidiEvent::sysex (message.getTimeStamp(), (juce::uint32) sysexBytes.size());
        writeNumber (sysexBytes, (juce::uint32) (size - 1));
        sysexBytes.insert (sysexBytes.end(), raw + 1, raw + size);
    }
    else if (size >= 2 && raw[0] >= 0x80 && raw[0] < 0xf0)
    {
        event = MidiEvent::channel (message.getTimeStamp(), raw[0], raw[1], size >= 3 ? raw[2] : 0);
    }
    else
    {
        return;
    }

    const auto after = std::upper_bound (events.begin(), events.end(), event.time,
                                         [] (double t, const MidiEvent& e) { return t < e.time; });
    events.insert (after, event);
}

juce::MidiMessage Timeline::getMessage (const MidiEvent& event) const
{
    if (! event.isSysex())
        return juce::MidiMessage (event.bytes.data(), event.getChannelMessageSize(), event.time);

    // The length was checked where the event was read or added.
    auto position = (std::size_t) event.getSysexPosition();
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i)
    {
        const auto byte = sysexBytes[position++];
        length = (length << 7) | (byte & 0x7fu);
        if ((byte & 0x80) == 0)
            break;
    }

    // Whole, whatever the file held: the framework's VST3 host sends the bytes between the first
    // and the last as the data, so a message without its end byte would lose a data byte, and
    // one of F0 alone would be sent as data of length -1.
    const auto* data = sysexBytes.data() + position;
    const auto size = sysexDataSize (data, length);
    jassert (size > 0);
    std::vector<juce::uint8> message { 0xf0 };
    message.insert (message.end(), data, data + size);
    message.push_back (0xf7);
    return juce::MidiMessage (message.data(), (int) message.size(), event.time);
}

double Timeline::getEndSeconds() const
{
    return events.empty() ? 0.0 : events.back().time;
}

double Timeline::getBpmAt (double seconds) const
{
    return segmentAt (tempoMap, seconds).bpm;
}

double Timeline::getPpqAt (double seconds) const
{
    const auto& segment = segmentAt (tempoMap, seconds);
    return segment.ppq + (seconds - segment.seconds) * segment.bpm / 60.0;
}

int openMidiFile (const std::string& path, const std::string& name, std::string& error)
{
    // A FIFO waits for its writer, as any program reading one does.
    int descriptor = -1;
    do
        descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (descriptor < 0 && errno == EINTR);

    if (descriptor < 0)
        error = errno == ENOENT ? "MIDI file not found: " + name
                                : "cannot read MIDI file " + name + ": " + juce::String (std::strerror (errno)).toLowerCase().toStdString();
    return descriptor;
}

std::string loadMidiFile (int descriptor, const std::string& name, Timeline& result, std::vector<std::string>& warnings)
{
    const auto cannotRead = [&name] { return "cannot read MIDI file " + name + ": " + juce::String (std::strerror (errno)).toLowerCase().toStdString(); };
    const auto tooLarge = "not a standard MIDI file: " + name + " is larger than 200 MiB";

    // A file's size is known before it is read; what a pipe holds only once it is read, up to one
    // byte past the limit.
    struct stat status {};
    if (::fstat (descriptor, &status) != 0)
        return cannotRead();
    const bool plainFile = S_ISREG (status.st_mode);
    if (plainFile && status.st_size > largestMidiFile)
        return tooLarge;

    // Read once, into a block of its size: system exclusive events point into it while they play.
    std::vector<juce::uint8> bytes (plainFile ? (std::size_t) status.st_size + 1 : (std::size_t) 1 << 16);
    std::size_t size = 0;
    for (;;)
    {
        if (size == bytes.size())
        {
            if (size > (std::size_t) largestMidiFile)
                break;
            bytes.resize (std::min (2 * size, (std::size_t) largestMidiFile + 1));
        }
        const auto count = ::read (descriptor, bytes.data() + size, bytes.size() - size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return cannotRead();
        if (count == 0)
            break;
        size += (std::size_t) count;
    }
    if (size > (std::size_t) largestMidiFile)
        return tooLarge;
    bytes.resize (size);
    if (bytes.capacity() - size > 4096)
        bytes.shrink_to_fit();

    // The reader's messages name the file as text, which a name need not be: it names a stand-in
    // no message holds otherwise, which the name's bytes then replace.
    const auto standIn = juce::String::charToString ((juce::juce_wchar) 0xfffe);
    const auto withName = [&] (const juce::String& text)
    {
        auto message = text.toStdString();
        const auto marker = standIn.toStdString();
        for (auto at = message.find (marker); at != std::string::npos; at = message.find (marker, at + name.size()))
            message.replace (at, marker.size(), name);
        return message;
    };

    MidiFileContents contents;

    if (const auto read = readMidiFile (bytes.data(), bytes.size(), standIn, contents); read.failed())
        return withName (read.getErrorMessage());

    // With no ticks to a quarter note or to an SMPTE frame no tick has a time.
    const auto division = contents.division;

    if (division == 0)
        return "malformed MIDI file " + name + ": its time division is 0 ticks per quarter note";

    if ((division & 0x8000) != 0 && (division & 0xff) == 0)
        return "malformed MIDI file " + name + ": its SMPTE time division has 0 ticks per frame";

    auto& events = contents.events;
    NoteOrder().apply (events.data(), events.data() + events.size());

    Timeline timeline;
    {
        TickClock clock (division, contents.tempos, timeline.tempoMap);
        contents.tempos = {}; // a file may hold little else
        for (auto& event : events)
            event.time = clock.secondsAt (event.time);
    }

    // The first time signature holds. One too short to hold both numbers, or with a denominator
    // no int holds, leaves 4/4.
    if (const auto& first = contents.timeSignature; first && first->complete && first->numerator > 0 && first->powerOfTwo < 31)
    {
        timeline.timeSignatureNumerator = first->numerator;
        timeline.timeSignatureDenominator = 1 << first->powerOfTwo;
    }

    timeline.events = std::move (events);
    timeline.sysexBytes = std::move (bytes);

    for (const auto& warning : contents.warnings)
        warnings.push_back (name + ": " + withName (warning));

    result = std::move (timeline);
    return {};
}

juce::Result loadMidiFile (const juce::File& file, Timeline& result, juce::StringArray& warnings)
{
    const auto path = file.getFullPathName().toStdString();
    std::string error;
    if (const auto descriptor = openMidiFile (path, path, error); descriptor >= 0)
    {
        std::vector<std::string> lines;
        error = loadMidiFile (descriptor, path, result, lines);
        ::close (descriptor);
        for (const auto& line : lines)
            warnings.add (juce::String::fromUTF8 (line.data(), (int) line.size()));
    }
    return error.empty() ? juce::Result::ok() : juce::Result::fail (juce::String::fromUTF8 (error.data(), (int) error.size()));
}

Timeline createDemoPhrase()
{
    constexpr double secondsPerBeat = 0.5; // 120 bpm, 4/4
    constexpr int channel = 1;
    constexpr int pitchWheelCentre = 8192;

    Timeline phrase;

    const auto add = [&phrase] (juce::MidiMessage message, double beat)
    {
        // Events keep the order they were added in among equal timestamps, so releases added
        // before a new chord's attacks on the same beat are sent first.
        phrase.add (message.withTimeStamp (beat * secondsPerBeat));
    };

    const auto note = [&add] (int key, double startBeat, double lengthBeats, int velocity)
    {
        add (juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity), startBeat);
        add (juce::MidiMessage::noteOff (channel, key), startBeat + lengthBeats);
    };

    // Controllers start from a known state.
    add (juce::MidiMessage::pitchWheel (channel, pitchWheelCentre), 0.0);
    add (juce::MidiMessage::controllerEvent (channel, 1, 0), 0.0);

    // vi - IV - I - V in C major, two beats each, the last one held. Chord tones slightly overlap
    // the next chord; tones both chords share are released exactly where the next one starts.
    struct Chord
    {
        double beat;
        std::array<int, 4> keys;
        int velocity;
    };
    const std::array<Chord, 4> chords { { { 0.0, { 45, 52, 57, 60 }, 70 },
                                          { 2.0, { 41, 48, 53, 57 }, 64 },
                                          { 4.0, { 48, 55, 60, 64 }, 76 },
                                          { 6.0, { 43, 50, 55, 59 }, 84 } } };
    constexpr double phraseEndBeat = 9.0;

    for (std::size_t c = 0; c < chords.size(); ++c)
    {
        const auto& chord = chords[c];
        const bool isLast = c + 1 == chords.size();
        const auto nextBeat = isLast ? phraseEndBeat : chords[c + 1].beat;

        for (std::size_t v = 0; v < chord.keys.size(); ++v)
        {
            const auto key = chord.keys[v];
            const bool sharedWithNext = ! isLast && std::find (chords[c + 1].keys.begin(), chords[c + 1].keys.end(), key)
                                                        != chords[c + 1].keys.end();
            const auto overlap = (isLast || sharedWithNext) ? 0.0 : 0.125;
            const auto velocity = chord.velocity + (v == 0 ? 8 : -3 * (int) v); // bass leads, inner voices softer
            note (key, chord.beat, nextBeat + overlap - chord.beat, velocity);
        }
    }

    // The melody: key, start beat, length in beats, velocity. Several notes overlap the next one.
    struct MelodyNote
    {
        int key;
        double beat, length;
        int velocity;
    };
    const std::array<MelodyNote, 13> melody { { { 76, 0.0, 1.0, 90 },
                                                { 74, 1.0, 0.625, 72 },
                                                { 72, 1.5, 0.625, 80 },
                                                { 79, 2.0, 1.5, 100 },
                                                { 77, 3.5, 0.625, 70 },
                                                { 76, 4.0, 0.625, 95 },
                                                { 79, 4.5, 0.625, 78 },
                                                { 84, 5.0, 0.75, 110 },
                                                { 83, 5.5, 0.5, 66 },
                                                { 86, 6.0, 1.0, 92 },
                                                { 83, 7.0, 0.625, 74 },
                                                { 81, 7.5, 0.5, 68 },
                                                { 79, 8.0, 1.0, 85 } } };

    for (const auto& m : melody)
        note (m.key, m.beat, m.length, m.velocity);

    // A bend up on the long G, falling back before the next note.
    constexpr int bendSteps = 8;
    for (int i = 1; i <= bendSteps; ++i)
        add (juce::MidiMessage::pitchWheel (channel, pitchWheelCentre + 4096 * i / bendSteps), 2.25 + 0.5 * i / bendSteps);
    for (int i = 1; i <= bendSteps / 2; ++i)
        add (juce::MidiMessage::pitchWheel (channel, pitchWheelCentre + 4096 - 4096 * i / (bendSteps / 2)),
             3.25 + 0.25 * i / (bendSteps / 2));

    // Sustain pedal over the last two chords, changed just after the chord change.
    add (juce::MidiMessage::controllerEvent (channel, 64, 127), 4.125);
    add (juce::MidiMessage::controllerEvent (channel, 64, 0), 5.875);
    add (juce::MidiMessage::controllerEvent (channel, 64, 127), 6.125);
    add (juce::MidiMessage::controllerEvent (channel, 64, 0), 8.5);

    // Modulation wheel: a swell up to the third chord, back down before the end.
    for (int step = 1; step <= 16; ++step)
        add (juce::MidiMessage::controllerEvent (channel, 1, 96 * step / 16), 0.25 * step);
    for (int step = 1; step <= 18; ++step)
        add (juce::MidiMessage::controllerEvent (channel, 1, 96 - 96 * step / 18), 4.0 + 0.25 * step);

    jassert (juce::approximatelyEqual (phrase.getEndSeconds(), demoPhraseSeconds));
    return phrase;
}

juce::int64 computeRenderLength (const Timeline& timeline, double sampleRate, double tailSeconds,
                                 double fixedLengthSeconds)
{
    if (fixedLengthSeconds > 0.0)
        return toSamples (fixedLengthSeconds, sampleRate);

    const auto lastEvent = ! timeline.getEvents().empty() ? toSamples (timeline.getEndSeconds(), sampleRate) : 0;
    return lastEvent + toSamples (tailSeconds, sampleRate);
}

std::string checkRenderLength (const Timeline& timeline, double tailSeconds, double fixedLengthSeconds, const std::string& source)
{
    // A length just past the limit is written with the decimals that tell it from the limit, and
    // the lengths it is the sum of with as many.
    const auto decimalsAbove = [] (double seconds)
    {
        int decimals = 3;
        while (decimals < 12 && std::isfinite (seconds) && juce::String (seconds, decimals).getDoubleValue() <= maximumRenderSeconds)
            ++decimals;
        return decimals;
    };
    const auto limit = describeSeconds (maximumRenderSeconds).toStdString();

    if (fixedLengthSeconds > 0.0)
    {
        if (fixedLengthSeconds <= maximumRenderSeconds)
            return {};

        return "a render of " + describeSeconds (fixedLengthSeconds, decimalsAbove (fixedLengthSeconds)).toStdString() + " is longer than the limit of " + limit;
    }

    const auto lastEvent = timeline.getEndSeconds();
    const auto total = lastEvent + tailSeconds;

    // Written so that a time that is not a number fails too.
    if (total <= maximumRenderSeconds)
        return {};

    const auto decimals = decimalsAbove (total);
    return source + " lasts " + describeSeconds (lastEvent, decimals).toStdString() + "; with " + describeSeconds (tailSeconds, decimals).toStdString()
           + " of tail the render would last " + describeSeconds (total, decimals).toStdString() + ", longer than the limit of " + limit
           + " (--length renders only the beginning)";
}

BlockScheduler::BlockScheduler (const Timeline& timelineToPlay, double rate)
    : timeline (timelineToPlay), sampleRate (rate)
{
}

void BlockScheduler::fillBlock (juce::int64 blockStart, int numSamples, juce::MidiBuffer& midi)
{
    midi.clear();
    const auto blockEnd = blockStart + numSamples;
    const auto& events = timeline.getEvents();

    for (; next < events.size(); ++next)
    {
        const auto& event = events[next];
        const auto sample = toSamples (event.time, sampleRate);
        if (sample >= blockEnd)
            break;

        const auto offset = (int) std::max<juce::int64> (0, sample - blockStart);
        // The buffer refuses only messages longer than a timeline holds.
        [[maybe_unused]] const auto taken = event.isSysex() ? midi.addEvent (timeline.getMessage (event), offset)
                                                            : midi.addEvent (event.bytes.data(), event.getChannelMessageSize(), offset);
        jassert (taken);
    }
}

TimelinePlayHead::TimelinePlayHead (const Timeline& timelineToFollow, double rate)
    : timeline (timelineToFollow), sampleRate (rate)
{
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TimelinePlayHead::getPosition() const
{
    const auto seconds = (double) position / sampleRate;

    PositionInfo info;
    info.setTimeInSamples (position);
    info.setTimeInSeconds (seconds);
    info.setBpm (timeline.getBpmAt (seconds));
    info.setPpqPosition (timeline.getPpqAt (seconds));
    info.setTimeSignature (TimeSignature { timeline.timeSignatureNumerator, timeline.timeSignatureDenominator });
    info.setIsPlaying (true);
    return info;
}
} // namespace kestrun::render
