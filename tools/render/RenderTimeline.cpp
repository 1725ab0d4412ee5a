#include "tools/render/RenderTimeline.h"

#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <array>
#include <cmath>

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

/** Seconds for a message: a short decimal for the lengths people render, whole seconds beyond. */
juce::String describeSeconds (double seconds)
{
    if (seconds < 1.0e6)
        return juce::String (seconds, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " s";

    if (seconds < 1.0e18)
        return juce::String ((juce::int64) seconds) + " s";

    return juce::String (seconds) + " s";
}

/** Within a track, note-offs at one tick go before the note-ons just before them at that tick,
    so that a key released and struck again at the same moment sounds again. */
void putNoteOffsFirst (std::vector<MidiFileContents::Event>& events)
{
    const auto isNote = [] (const MidiFileContents::Event& event) { return event.message.isNoteOnOrOff(); };

    for (auto run = events.begin(); run != events.end();)
    {
        if (! isNote (*run))
        {
            ++run;
            continue;
        }

        auto runEnd = std::find_if (run, events.end(), [&] (const auto& event) { return event.tick != run->tick || ! isNote (event); });
        std::stable_partition (run, runEnd, [] (const auto& event) { return event.message.isNoteOff(); });
        run = runEnd;
    }
}

/** Converts ticks to seconds along the file's tempo map, and builds that map for the play head.
    The events must come in the order of their ticks: both are worked out in one pass. */
class TickClock
{
public:
    TickClock (int division, std::vector<MidiFileContents::Tempo> tempos, std::vector<TempoSegment>& tempoMap)
        : segments (tempoMap)
    {
        // With an SMPTE division a tick is a fixed time whatever the tempo says.
        if ((division & 0x8000) != 0)
            ticksPerSecond = -(double) (juce::int8) (division >> 8) * (division & 0xff);
        else
            ticksPerQuarter = division;

        // Tempos of all tracks by tick; at one tick the last one read holds.
        std::stable_sort (tempos.begin(), tempos.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });
        segments = { TempoSegment {} };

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
                segment.ppq = (double) tempo.tick / ticksPerQuarter;
                segment.seconds = last.seconds + (segment.ppq - last.ppq) * 60.0 / last.bpm;
            }
            else
            {
                segment.seconds = (double) tempo.tick / ticksPerSecond;
                segment.ppq = last.ppq + (segment.seconds - last.seconds) * last.bpm / 60.0;
            }
            segment.bpm = bpm;
            segments.push_back (segment);
            segmentTicks.push_back (tempo.tick);
            lastTick = tempo.tick;
        }
    }

    /** Seconds at `tick`; ticks must not decrease from one call to the next. */
    double secondsAt (juce::int64 tick)
    {
        if (ticksPerQuarter == 0)
            return (double) tick / ticksPerSecond;

        while (current + 1 < segments.size() && segmentTicks[current] <= tick)
            ++current;

        const auto& segment = segments[current];
        return segment.seconds + ((double) tick / ticksPerQuarter - segment.ppq) * 60.0 / segment.bpm;
    }

private:
    std::vector<TempoSegment>& segments;
    /** The tick each segment after the first starts at. */
    std::vector<juce::int64> segmentTicks;
    juce::int64 lastTick = 0;
    std::size_t current = 0;
    int ticksPerQuarter = 0;
    double ticksPerSecond = 0.0;
};
} // namespace

double Timeline::getEndSeconds() const
{
    return events.getNumEvents() > 0 ? events.getEndTime() : 0.0;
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

juce::Result loadMidiFile (const juce::File& file, Timeline& result)
{
    const auto path = file.getFullPathName();

    if (! file.existsAsFile())
        return juce::Result::fail ("MIDI file not found: " + path);

    // MIDI files are small; one this large is no song and is not read into memory.
    constexpr juce::int64 largestFile = 200 * 1024 * 1024;

    if (file.getSize() > largestFile)
        return juce::Result::fail ("not a standard MIDI file: " + path + " is larger than 200 MB");

    juce::FileInputStream input (file);

    if (input.failedToOpen())
        return juce::Result::fail ("cannot read MIDI file " + path + ": " + input.getStatus().getErrorMessage());

    juce::MemoryBlock bytes;
    input.readIntoMemoryBlock (bytes, largestFile);

    MidiFileContents contents;

    if (const auto read = readMidiFile (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize(), path, contents);
        read.failed())
        return read;

    // With no ticks to a quarter note or to an SMPTE frame no tick has a time.
    const auto division = contents.division;

    if (division == 0)
        return juce::Result::fail ("malformed MIDI file " + path + ": its time division is 0 ticks per quarter note");

    if ((division & 0x8000) != 0 && (division & 0xff) == 0)
        return juce::Result::fail ("malformed MIDI file " + path + ": its SMPTE time division has 0 ticks per frame");

    // Every track merged by tick; at one tick the tracks keep their order, and so do the events
    // of one track.
    std::vector<const MidiFileContents::Event*> merged;

    for (auto& track : contents.tracks)
    {
        putNoteOffsFirst (track);
        for (const auto& event : track)
            merged.push_back (&event);
    }

    std::stable_sort (merged.begin(), merged.end(), [] (const auto* a, const auto* b) { return a->tick < b->tick; });

    Timeline timeline;
    TickClock clock (division, std::move (contents.tempos), timeline.tempoMap);

    for (const auto* event : merged)
        timeline.events.addEvent (event->message.withTimeStamp (clock.secondsAt (event->tick)));

    // The first time signature holds. Read from the event's bytes: one too short to hold both
    // numbers, or with a denominator no int holds, leaves 4/4.
    const auto firstSignature = std::min_element (contents.timeSignatures.begin(), contents.timeSignatures.end(),
                                                  [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    if (firstSignature != contents.timeSignatures.end() && firstSignature->data.size() >= 2)
    {
        const int numerator = firstSignature->data[0], power = firstSignature->data[1];

        if (numerator > 0 && power < 31)
        {
            timeline.timeSignatureNumerator = numerator;
            timeline.timeSignatureDenominator = 1 << power;
        }
    }

    result = std::move (timeline);
    return juce::Result::ok();
}

Timeline createDemoPhrase()
{
    constexpr double secondsPerBeat = 0.5; // 120 bpm, 4/4
    constexpr int channel = 1;
    constexpr int pitchWheelCentre = 8192;

    Timeline phrase;
    auto& events = phrase.events;

    const auto add = [&events] (juce::MidiMessage message, double beat)
    {
        // addEvent keeps insertion order among equal timestamps, so releases added before a
        // new chord's attacks on the same beat are sent first.
        events.addEvent (message.withTimeStamp (beat * secondsPerBeat));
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

    const auto lastEvent = timeline.events.getNumEvents() > 0 ? toSamples (timeline.getEndSeconds(), sampleRate) : 0;
    return lastEvent + toSamples (tailSeconds, sampleRate);
}

juce::Result checkRenderLength (const Timeline& timeline, double tailSeconds, double fixedLengthSeconds,
                                const juce::String& source)
{
    if (fixedLengthSeconds > 0.0)
    {
        if (fixedLengthSeconds <= maximumRenderSeconds)
            return juce::Result::ok();

        return juce::Result::fail ("a render of " + describeSeconds (fixedLengthSeconds) + " is longer than the limit of "
                                   + describeSeconds (maximumRenderSeconds));
    }

    const auto lastEvent = timeline.getEndSeconds();
    const auto total = lastEvent + tailSeconds;

    // Written so that a time that is not a number fails too.
    if (total <= maximumRenderSeconds)
        return juce::Result::ok();

    return juce::Result::fail (source + " lasts " + describeSeconds (lastEvent) + "; with " + describeSeconds (tailSeconds)
                               + " of tail the render would last " + describeSeconds (total) + ", longer than the limit of "
                               + describeSeconds (maximumRenderSeconds) + " (--length renders only the beginning)");
}

BlockScheduler::BlockScheduler (const Timeline& timeline, double sampleRate)
{
    events.reserve ((std::size_t) timeline.events.getNumEvents());

    for (const auto* holder : timeline.events)
        events.push_back ({ toSamples (holder->message.getTimeStamp(), sampleRate), holder->message });
}

void BlockScheduler::fillBlock (juce::int64 blockStart, int numSamples, juce::MidiBuffer& midi)
{
    midi.clear();
    const auto blockEnd = blockStart + numSamples;

    for (; next < events.size() && events[next].sample < blockEnd; ++next)
        midi.addEvent (events[next].message, (int) std::max<juce::int64> (0, events[next].sample - blockStart));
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
