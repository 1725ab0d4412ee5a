#include "tools/render/RenderTimeline.h"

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

std::vector<TempoSegment> buildTempoMap (const juce::MidiMessageSequence& tempoEvents)
{
    std::vector<TempoSegment> tempoMap { TempoSegment {} };

    for (const auto* holder : tempoEvents)
    {
        const auto seconds = holder->message.getTimeStamp();
        const auto secondsPerQuarter = holder->message.getTempoSecondsPerQuarterNote();

        if (secondsPerQuarter <= 0.0)
            continue;

        const auto bpm = 60.0 / secondsPerQuarter;
        auto& last = tempoMap.back();

        // A tempo set at the same moment as the previous one replaces it (typically at 0 s).
        if (seconds <= last.seconds)
            last.bpm = bpm;
        else
            tempoMap.push_back ({ seconds, bpm, last.ppq + (seconds - last.seconds) * last.bpm / 60.0 });
    }

    return tempoMap;
}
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

    juce::FileInputStream input (file);

    if (input.failedToOpen())
        return juce::Result::fail ("cannot read MIDI file " + path + ": " + input.getStatus().getErrorMessage());

    juce::MidiFile midiFile;

    if (! midiFile.readFrom (input))
        return juce::Result::fail ("not a standard MIDI file: " + path);

    // With no ticks to a quarter note the framework leaves every time in ticks, read as seconds
    // (a delta of 100000 asks for 28 hours of audio); with no ticks to a SMPTE frame it divides by 0.
    const auto division = midiFile.getTimeFormat();

    if (division == 0)
        return juce::Result::fail ("malformed MIDI file " + path + ": its time division is 0 ticks per quarter note");

    if (division < 0 && (division & 0xff) == 0)
        return juce::Result::fail ("malformed MIDI file " + path + ": its SMPTE time division has 0 ticks per frame");

    midiFile.convertTimestampTicksToSeconds();

    Timeline timeline;

    for (int track = 0; track < midiFile.getNumTracks(); ++track)
    {
        juce::MidiMessageSequence channelEvents;

        for (const auto* holder : *midiFile.getTrack (track))
            if (! holder->message.isMetaEvent())
                channelEvents.addEvent (holder->message);

        // Appends and sorts stably, so events of one track keep their order at equal times.
        timeline.events.addSequence (channelEvents, 0.0);
    }

    juce::MidiMessageSequence tempoEvents;
    midiFile.findAllTempoEvents (tempoEvents);
    timeline.tempoMap = buildTempoMap (tempoEvents);

    juce::MidiMessageSequence timeSignatureEvents;
    midiFile.findAllTimeSigEvents (timeSignatureEvents);

    // Read here rather than by the framework, which reads past an event too short to hold the
    // two bytes and shifts by any power of two the file names.
    if (timeSignatureEvents.getNumEvents() > 0)
    {
        const auto& message = timeSignatureEvents.getEventPointer (0)->message;

        if (message.getMetaEventLength() >= 2)
        {
            const auto* data = message.getMetaEventData();
            const int numerator = data[0], power = data[1];

            if (numerator > 0 && power < 31)
            {
                timeline.timeSignatureNumerator = numerator;
                timeline.timeSignatureDenominator = 1 << power;
            }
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
