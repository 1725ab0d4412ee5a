/*
 * Tests for the render tool's timeline. Standard MIDI files, written by the framework or put
 * together byte by byte, are loaded into a Timeline; each event's tick becomes seconds along the
 * tempo map, and warnings or a failed result name what was damaged. TimelinePlayHead turns a
 * sample position back into tempo and quarter-note position along the same map. BlockScheduler
 * hands the events out per block as sample offsets, and the render-length functions check the
 * tool's limit. The helpers at the top write bytes to a temporary file, load it and return each
 * event as its time in seconds and its raw bytes, so the cases can compare whole messages.
 */
#include "tools/render/RenderTimeline.h"

#include "support/AllocationCounter.h"
#include "support/LongSysex.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
using namespace kestrun::render;

/** Writes the file as a standard MIDI file and reads it back as the tool does: nothing in it is
    passed over. */
juce::Result writeAndLoad (const juce::MidiFile& midiFile, Timeline& timeline)
{
    // Each call makes its own temporary file and deletes it after loading, whatever the result, so
    // cases never read one another's files.
    const auto file = juce::File::createTempFile (".mid");
    {
        // The stream lives in its own scope so that its destructor flushes and closes the file
        // before loadMidiFile opens it. Without the scope the reader could see a partly written
        // file.
        juce::FileOutputStream stream (file);
        EXPECT_TRUE (stream.openedOk());
        // The second argument writes the file as format 1, so each added sequence becomes a track
        // of its own.
        EXPECT_TRUE (midiFile.writeTo (stream, 1));
    }
    juce::StringArray warnings;
    const auto result = loadMidiFile (file, timeline, warnings);
    // A file the framework wrote should load without any warning, so any warning fails the calling
    // test. The warnings are joined into the failure text.
    EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("\n");
    file.deleteFile();
    return result;
}

/** The timeline's events as messages, timestamped in seconds. */
std::vector<juce::MidiMessage> messagesOf (const Timeline& timeline)
{
    // The messages come in the order getEvents returns them. The tests below rely on that order
    // being time order, with ties kept as added.
    std::vector<juce::MidiMessage> messages;
    for (const auto& event : timeline.getEvents())
        messages.push_back (timeline.getMessage (event));
    return messages;
}

// The timestamp set here is in ticks, not seconds, because the framework's MidiFile writes
// sequence timestamps as ticks at the file's division. With 480 ticks a quarter, `at (msg, 960)`
// lies two quarter notes in.
juce::MidiMessage at (juce::MidiMessage message, double ticks)
{
    return message.withTimeStamp (ticks);
}

using Bytes = std::vector<juce::uint8>;

// The left operand is taken by value and extended, so whole files can be built by chaining, as in
// header + chunk + chunk.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** A chunk of a MIDI file made by hand: the framework's writer makes only sound ones. */
Bytes chunk (const char* type, const Bytes& body, std::size_t declaredSize)
{
    // The declared size may differ from the body, so a chunk can claim more bytes than follow it.
    // For example, 13 bytes of body declared as 14 run one byte past the end of the file. The size
    // is cut to 32 bits, as the chunk length field holds no more.
    const auto size = (juce::uint32) declaredSize;
    // Four type bytes, then the size with its most significant byte first, then the body: eight
    // bytes of chunk header before the data.
    return Bytes { (juce::uint8) type[0], (juce::uint8) type[1], (juce::uint8) type[2], (juce::uint8) type[3], (juce::uint8) (size >> 24),
                   (juce::uint8) (size >> 16), (juce::uint8) (size >> 8), (juce::uint8) size }
           + body;
}

Bytes chunk (const char* type, const Bytes& body)
{
    // The declared size is the body's true length.
    return chunk (type, body, body.size());
}

/** The header chunk: 480 ticks per quarter note unless told. */
Bytes header (int format, int tracks, int division = 480)
{
    // Six bytes of body: the format in two bytes, the track count in two bytes (high byte first)
    // and the division in two. A division with its top bit set, such as 0xe364, selects SMPTE
    // timing instead of ticks per quarter.
    return chunk ("MThd", { 0, (juce::uint8) format, (juce::uint8) (tracks >> 8), (juce::uint8) tracks, (juce::uint8) (division >> 8),
                            (juce::uint8) division });
}

// A delta time of 0 followed by the end-of-track meta event of length 0: four bytes that end a
// track body.
const Bytes endOfTrack { 0x00, 0xff, 0x2f, 0x00 };

/** Writes the bytes to a file and reads it as the tool does. */
juce::Result loadBytes (const Bytes& bytes, Timeline& timeline, juce::StringArray& warnings)
{
    // This helper does not check the warnings, unlike writeAndLoad. They go back to the caller,
    // since damaged files are expected to warn.
    const auto file = juce::File::createTempFile (".mid");
    // The hand-made bytes go to disk unchanged, so the loader sees exactly what the case built.
    EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    const auto result = loadMidiFile (file, timeline, warnings);
    file.deleteFile();
    return result;
}

/** Each event as its time and bytes. */
std::vector<std::pair<double, Bytes>> eventsOf (const Timeline& timeline)
{
    // Time and bytes together let a case compare every byte of a message, system exclusive data
    // included, with one equality.
    std::vector<std::pair<double, Bytes>> events;
    for (const auto& message : messagesOf (timeline))
        events.emplace_back (message.getTimeStamp(), Bytes (message.getRawData(), message.getRawData() + message.getRawDataSize()));
    return events;
}

TEST (RenderTimeline, MidiFileMergesTracksAlongTheTempoMap)
{
    // 480 ticks per quarter. Conductor track: 120 bpm, then 60 bpm from tick 960 (1.0 s), 3/4.
    juce::MidiMessageSequence conductor, piano, bass;
    // 500000 microseconds a quarter is 120 bpm, so the first 960 ticks (two quarters) take 1.0 s.
    conductor.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    conductor.addEvent (at (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0));
    // From tick 960 each quarter takes a full second, so tick 1440 lies at 1.0 + 1.0 = 2.0 s.
    conductor.addEvent (at (juce::MidiMessage::tempoMetaEvent (1000000), 960));
    piano.addEvent (at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0));
    // The piano's note-off at tick 1440 is the last event, and it sets the end of the timeline at
    // 2.0 s.
    piano.addEvent (at (juce::MidiMessage::noteOff (1, 60), 1440));
    bass.addEvent (at (juce::MidiMessage::noteOn (2, 36, (juce::uint8) 80), 960));
    // Tick 1200 is 240 ticks past the change, half a quarter at 60 bpm, so 1.0 + 0.5 = 1.5 s. The
    // controller, added before the note-off at the same tick, must come first.
    bass.addEvent (at (juce::MidiMessage::controllerEvent (2, 64, 127), 1200));
    bass.addEvent (at (juce::MidiMessage::noteOff (2, 36), 1200));

    juce::MidiFile midiFile;
    // At 480 ticks a quarter the ticks given to `at` above become the seconds listed below.
    midiFile.setTicksPerQuarterNote (480);
    midiFile.addTrack (conductor);
    midiFile.addTrack (piano);
    midiFile.addTrack (bass);
    Timeline timeline;
    // writeAndLoad also fails the test if the file gave any warning.
    const auto result = writeAndLoad (midiFile, timeline);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // Meta events stay out; tick 1200 is a quarter of a 60 bpm beat after 1.0 s.
    struct Expected
    {
        double seconds;
        int channel;
        bool noteOn, noteOff, controller;
    };
    // Events from the three tracks are merged into one list in time order. At 1.5 s the controller
    // comes before the note-off, as they were added.
    const std::vector<Expected> expected { { 0.0, 1, true, false, false },
                                           { 1.0, 2, true, false, false },
                                           { 1.5, 2, false, false, true },
                                           { 1.5, 2, false, true, false },
                                           { 2.0, 1, false, true, false } };
    const auto messages = messagesOf (timeline);
    // Only the five channel messages are counted. The three meta events are not there.
    ASSERT_EQ (messages.size(), expected.size());

    for (int i = 0; i < (int) expected.size(); ++i)
    {
        const auto& message = messages[(size_t) i];
        // Each failure inside the loop names the message it was about.
        SCOPED_TRACE (message.getDescription());
        EXPECT_NEAR (message.getTimeStamp(), expected[(size_t) i].seconds, 1.0e-9);
        EXPECT_EQ (message.getChannel(), expected[(size_t) i].channel);
        EXPECT_EQ (message.isNoteOn(), expected[(size_t) i].noteOn);
        EXPECT_EQ (message.isNoteOff(), expected[(size_t) i].noteOff);
        EXPECT_EQ (message.isController(), expected[(size_t) i].controller);
    }

    // The end is the time of the last event. Nothing is added after it here.
    EXPECT_DOUBLE_EQ (timeline.getEndSeconds(), 2.0);
    // The time signature comes from the conductor track's meta event, though the event itself is
    // not in the list.
    EXPECT_EQ (timeline.timeSignatureNumerator, 3);
    EXPECT_EQ (timeline.timeSignatureDenominator, 4);

    // The play head follows the same map: two quarters in the first second, one per second after.
    TimelinePlayHead playHead (timeline, 1000.0);
    // At 1000 Hz a sample is a millisecond. Sample 500 is 0.5 s at 120 bpm, two quarters a second,
    // so ppq 1.0. Sample 1500 is 2 quarters by 1.0 s plus 0.5 s at 60 bpm, so 2.5.
    for (const auto& [sample, bpm, ppq] : { std::tuple { 500, 120.0, 1.0 }, std::tuple { 1500, 60.0, 2.5 } })
    {
        playHead.setSamplePosition (sample);
        // getPosition returns an optional. Every field must be present with the values traced
        // above.
        const auto position = playHead.getPosition();
        ASSERT_TRUE (position.hasValue());
        // The play head reports back the sample position it was set to.
        EXPECT_EQ (position->getTimeInSamples().orFallback (-1), sample);
        EXPECT_DOUBLE_EQ (position->getBpm().orFallback (0.0), bpm);
        EXPECT_DOUBLE_EQ (position->getPpqPosition().orFallback (-1.0), ppq);
        EXPECT_EQ (position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {}).numerator, 3);
        // A render is always reported as playing at every position.
        EXPECT_TRUE (position->getIsPlaying());
    }
}

TEST (RenderTimeline, BlocksReceiveEventsAtTheirOffsetsAndNothingPastTheEnd)
{
    // At 1000 Hz a timestamp in milliseconds is its sample position.
    Timeline timeline;
    // Timestamps in seconds; at 1000 Hz these are samples 0, 511, 512, 1000 and 1500. 511 and 512
    // sit on each side of the first block boundary.
    for (const int sample : { 0, 511, 512, 1000, 1500 })
        timeline.add (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (sample / 1000.0));

    // The last event at 1.5 s plus a 0.25 s tail gives 1.75 s, which is 1750 samples.
    EXPECT_EQ (computeRenderLength (timeline, 1000.0, 0.25, 0.0), 1750);
    // A nonzero fourth argument sets the length on its own. 0.3 s gives 300 samples, though the
    // events and the 2.0 s tail would ask for 3500.
    EXPECT_EQ (computeRenderLength (timeline, 1000.0, 2.0, 0.3), 300);
    // With no tail the render ends at the last event, 1500 samples, so the event at 1500 lies just
    // past the last sample.
    const auto total = computeRenderLength (timeline, 1000.0, 0.0, 0.0);
    ASSERT_EQ (total, 1500);

    // Built once and reused for every block, in order of their starting samples.
    BlockScheduler scheduler (timeline, 1000.0);
    juce::MidiBuffer midi;
    std::vector<std::vector<int>> offsets;

    // Blocks start at 0, 512 and 1024. The last one is cut to 1500 − 1024 = 476 samples.
    for (juce::int64 start = 0; start < total; start += 512)
    {
        // Block 0 gets offsets 0 and 511. Block 1 starts at 512 and gets 512 − 512 = 0 and 1000 −
        // 512 = 488. Block 2 ends before sample 1500 and gets nothing.
        scheduler.fillBlock (start, (int) std::min<juce::int64> (512, total - start), midi);
        // The buffer is reused between blocks. The expected lists hold only each block's own
        // events, so fillBlock must replace the buffer's contents, not add to them.
        auto& block = offsets.emplace_back();
        for (const auto metadata : midi)
            block.push_back (metadata.samplePosition);
    }

    // The event exactly at the end of the render belongs to no block.
    EXPECT_EQ (offsets, (std::vector<std::vector<int>> { { 0, 511 }, { 0, 488 }, {} }));
}

TEST (RenderTimeline, AddedMessagesKeepTheirOrderAndBytes)
{
    // A system exclusive message longer than a one-byte length, a channel message added after it
    // at the same time, one added earlier in time, and a meta event, which no timeline holds.
    std::vector<juce::uint8> data (300);
    // Every data byte is kept below 0x80, so no byte inside the message can be read as a status
    // byte.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = (juce::uint8) (i & 0x7f);
    // The framework wraps the 300 data bytes in F0 and F7, making a message of 302 bytes timed at
    // 0.5 s.
    const auto sysex = juce::MidiMessage::createSysExMessage (data.data(), (int) data.size()).withTimeStamp (0.5);

    Timeline timeline;
    timeline.add (sysex);
    timeline.add (juce::MidiMessage::controllerEvent (1, 7, 100).withTimeStamp (0.5));
    // This meta event is added but must not appear among the events.
    timeline.add (juce::MidiMessage::tempoMetaEvent (500000).withTimeStamp (0.25));
    // Channel 2 becomes status 0xC1, since channel numbers are 1-based and the status nibble is
    // 0-based.
    timeline.add (juce::MidiMessage::programChange (2, 5).withTimeStamp (0.25));

    const auto bytesOf = [] (const juce::MidiMessage& m) { return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()); };
    const auto messages = messagesOf (timeline);
    // Four messages were added and three remain; only the tempo meta event is gone.
    ASSERT_EQ (messages.size(), 3u);
    // The program change comes first because it is earlier in time, though it was added last. At
    // 0.5 s the system exclusive message keeps its place before the controller.
    EXPECT_EQ (bytesOf (messages[0]), (Bytes { 0xc1, 5 }));
    EXPECT_EQ (bytesOf (messages[1]), bytesOf (sysex));
    EXPECT_EQ (bytesOf (messages[2]), (Bytes { 0xb0, 7, 100 }));

    // Handed to the instrument as they are.
    BlockScheduler scheduler (timeline, 1000.0);
    juce::MidiBuffer midi;
    // 1000 samples at 1000 Hz cover the first second, so both 0.25 s and 0.5 s fall in this one
    // block.
    scheduler.fillBlock (0, 1000, midi);
    std::vector<Bytes> handed;
    for (const auto metadata : midi)
        handed.push_back (bytesOf (metadata.getMessage()));
    // The system exclusive message reaches the buffer as one unbroken message with the same bytes.
    EXPECT_EQ (handed, (std::vector<Bytes> { { 0xc1, 5 }, bytesOf (sysex), { 0xb0, 7, 100 } }));
}

TEST (RenderTimeline, ANoteAfterASystemExclusiveMessageOfAnyLengthIsHandedOn)
{
    // At 1000 Hz both lie at sample 250 of the block. The message goes on whole when a host can
    // hand it over, and is left out when it cannot; the note goes on either way.
    for (const auto length : kestrun::test::sysexLengthsAroundTheLimit)
    {
        // Each length is named in any failure it causes.
        SCOPED_TRACE (length);
        const auto sysex = kestrun::test::sysexOfLength (length);
        const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        Timeline timeline;
        // The system exclusive message is added first and the note second at the same time, so the
        // note comes after it in the block.
        timeline.add (sysex.withTimeStamp (0.25));
        timeline.add (note.withTimeStamp (0.25));

        BlockScheduler scheduler (timeline, 1000.0);
        juce::MidiBuffer midi;
        std::vector<std::pair<int, Bytes>> handed;
        {
            // The watchdog is named after the length, and it covers only the filling of the block
            // and the walk over its buffer.
            const kestrun::test::Watchdog watchdog ("a block with a message of " + std::to_string (length) + " bytes and a note");
            scheduler.fillBlock (0, 512, midi);
            for (const auto metadata : midi)
                handed.emplace_back (metadata.samplePosition, Bytes (metadata.data, metadata.data + metadata.numBytes));
            // Walking the buffer must visit as many events as the buffer says it holds, so no
            // stored event is skipped or counted twice.
            EXPECT_EQ (midi.getNumEvents(), (int) handed.size());
            // 0.25 s at 1000 Hz is sample 250. Whether or not the long message is kept, the last
            // event lies there.
            EXPECT_EQ (midi.getLastEventTime(), 250);
        }

        std::vector<std::pair<int, Bytes>> expected;
        // At or below the longest length a host can hand over, the whole message is expected
        // before the note. Above it, only the note is expected.
        if (length <= kestrun::test::longestHeldSysex)
            expected.emplace_back (250, Bytes (sysex.getRawData(), sysex.getRawData() + sysex.getRawDataSize()));
        expected.emplace_back (250, Bytes (note.getRawData(), note.getRawData() + note.getRawDataSize()));
        ASSERT_EQ (handed.size(), expected.size());
        for (std::size_t i = 0; i < handed.size(); ++i)
        {
            EXPECT_EQ (handed[i].first, expected[i].first) << "event " << i;
            // The sizes are compared on their own so that a mismatch reports two numbers.
            EXPECT_EQ (handed[i].second.size(), expected[i].second.size()) << "event " << i;
            // This uses EXPECT_TRUE on == instead of EXPECT_EQ so that a failure prints no vectors
            // that may be tens of thousands of bytes long.
            EXPECT_TRUE (handed[i].second == expected[i].second) << "event " << i << " is not as added";
        }
    }
}

TEST (RenderTimeline, DemoPhrasePlaysEveryPathAndLeavesControllersAtRest)
{
    // The demo phrase is checked as a whole stream of messages in time order.
    const auto phrase = createDemoPhrase();
    // The phrase's last event must fall exactly at demoPhraseSeconds.
    EXPECT_DOUBLE_EQ (phrase.getEndSeconds(), demoPhraseSeconds);

    // Sounding notes are keyed by note number alone, whatever the channel.
    std::set<int> sounding;
    std::set<int> velocities;
    // The largest number of notes sounding at once anywhere in the phrase.
    std::size_t mostSounding = 0;
    // For each controller number, its values in the order they occur, so the last entry is where
    // it is left.
    std::map<int, std::vector<int>> controllerValues;
    std::vector<int> pitchWheel;

    for (const auto& message : messagesOf (phrase))
    {

        // The framework counts a note-on of velocity 0 as a note-off, not a note-on, so such
        // releases fall into the next branch.
        if (message.isNoteOn())
        {
            // A key struck again while it still sounds would leave the instrument guessing.
            EXPECT_TRUE (sounding.insert (message.getNoteNumber()).second) << message.getDescription();
            velocities.insert (message.getVelocity());
            mostSounding = std::max (mostSounding, sounding.size());
        }
        else if (message.isNoteOff())
        {
            // erase returns 1 only when the note was sounding. A release of a note that never
            // started, or a second release, fails here.
            EXPECT_EQ (sounding.erase (message.getNoteNumber()), 1u) << message.getDescription();
        }
        else if (message.isController())
        {
            controllerValues[message.getControllerNumber()].push_back (message.getControllerValue());
        }
        else if (message.isPitchWheel())
        {
            pitchWheel.push_back (message.getPitchWheelValue());
        }
    }

    EXPECT_TRUE (sounding.empty()) << "notes left hanging";
    // At least eight different velocities must be struck across the phrase.
    EXPECT_GE (velocities.size(), 8u);
    EXPECT_GE (mostSounding, 6u) << "four-note chords with a melody and overlaps";

    // Controller 64 is the sustain pedal. operator[] creates an empty list if it was never sent,
    // which the next line rejects.
    const auto& sustain = controllerValues[64];
    ASSERT_FALSE (sustain.empty());
    // The pedal must be fully pressed, value 127, at least once.
    EXPECT_NE (std::find (sustain.begin(), sustain.end(), 127), sustain.end());
    EXPECT_EQ (sustain.back(), 0) << "pedal still down at the end";

    // Controller 1 is the modulation wheel.
    const auto& modWheel = controllerValues[1];
    ASSERT_FALSE (modWheel.empty());
    // The wheel must reach at least half its range at some point.
    EXPECT_GE (*std::max_element (modWheel.begin(), modWheel.end()), 64);
    EXPECT_EQ (modWheel.back(), 0);

    // A pitch wheel value of 8192 is its centre. A maximum above 8192 means the pitch was bent up
    // at least once.
    ASSERT_FALSE (pitchWheel.empty());
    EXPECT_GT (*std::max_element (pitchWheel.begin(), pitchWheel.end()), 8192);
    EXPECT_EQ (pitchWheel.back(), 8192) << "pitch left bent at the end";
}
} // namespace

namespace
{
TEST (RenderTimeline, DamagedTimeSignatureLeavesFourFour)
{
    // Raw meta events: the framework's own constructor would only make sound ones.
    struct Case
    {
        const char* name;
        std::vector<juce::uint8> event;
        int numerator, denominator;
    };
    // The second data byte of the time signature meta event is the denominator's power of two: 3
    // gives 8. 0xb1 and 31 overflow an int, 30 gives 1 << 30. A damaged event keeps neither of its
    // values, not even a sound numerator: the result is 4/4.
    const Case cases[] = {
        { "seven eighths", { 0xff, 0x58, 0x04, 7, 3, 24, 8 }, 7, 8 },
        { "a power of two no int holds", { 0xff, 0x58, 0x04, 7, 0xb1, 24, 8 }, 4, 4 },
        { "the first power of two no int holds", { 0xff, 0x58, 0x04, 7, 31, 24, 8 }, 4, 4 },
        { "the largest power of two an int holds", { 0xff, 0x58, 0x04, 7, 30, 24, 8 }, 7, 1 << 30 },
        { "too short to hold a denominator", { 0xff, 0x58, 0x01, 7 }, 4, 4 },
        { "no beats in a bar", { 0xff, 0x58, 0x04, 0, 2, 24, 8 }, 4, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MidiMessageSequence track;
        // Raw bytes give a meta event at timestamp 0, exactly as listed in the case.
        track.addEvent (juce::MidiMessage (c.event.data(), (int) c.event.size()));
        // A note at tick 0 gives the track a channel event for the timeline to hold.
        track.addEvent (at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0));
        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (480);
        midiFile.addTrack (track);
        Timeline timeline;
        // writeAndLoad fails the test on any warning, so a damaged time signature must fall back
        // to 4/4 silently.
        const auto result = writeAndLoad (midiFile, timeline);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (timeline.timeSignatureNumerator, c.numerator);
        EXPECT_EQ (timeline.timeSignatureDenominator, c.denominator);
    }
}

TEST (RenderTimeline, RenderLengthIsHeldToTheLimit)
{
    struct Case
    {
        const char* name;
        double lastEvent, tail, fixedLength;
        std::vector<const char*> message; // empty: accepted
    };
    // The limit is 3600 s and includes its end: 3598 + 2.0 passes, 3598 + 2.25 = 3600.25 is
    // refused. A time that is not a number is refused, and a fixed length of up to 3600 s is
    // accepted however far the events run.
    const Case cases[] = {
        { "last event and tail end on the limit", 3598.0, 2.0, 0.0, {} },
        { "just past it", 3598.0, 2.25, 0.0, { "the file lasts 3598 s; with 2.25 s of tail the render would last 3600.25 s",
                                               "longer than the limit of 3600 s" } },
        // Written with the decimals that tell it from the limit, and its parts with as many.
        { "past it by less than a thousandth", 3599.9996, 0.0008, 0.0, { "the file lasts 3599.9996 s; with 0.0008 s of tail the render would "
                                                                         "last 3600.0004 s, longer than the limit of 3600 s" } },
        // What a short file at the slowest tempo asks for.
        { "centuries", 4.5e9, 2.0, 0.0, { "lasts 4500000000 s", "would last 4500000002 s" } },
        { "a time that is not a number", std::nan (""), 2.0, 0.0, { "longer than the limit" } },
        // Only the beginning is rendered; events past the end are never handed out.
        { "fixed length cuts it short", 4.5e9, 2.0, 60.0, {} },
        { "fixed length on the limit", 0.0, 2.0, 3600.0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Timeline timeline;
        // A single note sets the timeline's last event time.
        timeline.add (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (c.lastEvent));

        // An empty message means the length is accepted. Otherwise the message names the file with
        // the text passed in and gives the figures.
        const auto message = checkRenderLength (timeline, c.tail, c.fixedLength, "the file");
        // A refusal is expected exactly when the case lists message parts. An unexpected message
        // is printed in the failure.
        EXPECT_EQ (message.empty(), c.message.empty()) << message;
        // Each listed part must appear somewhere in the message, with the figures written as
        // shown.
        for (const auto* part : c.message)
            EXPECT_NE (message.find (part), std::string::npos) << message;
    }
}

TEST (RenderTimeline, EventsFarPastTheEndAreNeverHandedOut)
{
    // With --length a file may hold events far past the end; beyond the range of a sample
    // count they must not wrap round into the render.
    for (const double seconds : { 4.5e9, 1.0e15, 1.0e300 })
    {
        SCOPED_TRACE (seconds);
        Timeline timeline;
        // One note, far past the first block.
        timeline.add (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (seconds));

        // At 768000 Hz, 4.5e9 s is 3.456e15 samples, which still fits a 64-bit count. 1.0e15 s is
        // 7.68e20 samples and 1.0e300 s is far more, both beyond any 64-bit count.
        BlockScheduler scheduler (timeline, 768000.0);
        juce::MidiBuffer midi;
        // The block covers only the first 65536 samples, so none of the three notes belongs in it.
        scheduler.fillBlock (0, 65536, midi);
        EXPECT_TRUE (midi.isEmpty());
    }
}
} // namespace

namespace
{
TEST (RenderTimeline, FilesPlayersTakeAreReadNamingWhatWasPassedOver)
{
    // 480 ticks a quarter at the default 120 bpm: 480 ticks (0x83 0x60) are half a second.
    const Bytes noteOn { 0x90, 60, 100 }, noteOff { 0x80, 60, 0 };
    // A complete system exclusive message as the framework stores it, F0 through F7, for comparing
    // with what the loader produces.
    const Bytes sysex { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };
    // The delta time 0x83 0x60 is (3 << 7) + 0x60 = 384 + 96 = 480 ticks.
    const Bytes note { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0 }; // 13 bytes with its end of track
    // 8 bytes of chunk header plus 13 of body make a track chunk of 21 bytes, the figure the
    // warnings below count with.
    const auto noteTrack = chunk ("MTrk", note + endOfTrack);
    // The events most cases expect: the note struck at 0 s and released at 0.5 s.
    const std::vector<std::pair<double, Bytes>> noteAndRelease { { 0.0, noteOn }, { 0.5, noteOff } };
    // A whole message of `length` bytes, as a file holds it: F0, the length of the rest, the data and F7.
    const auto sysexOfLength = [] (int length)
    {
        const auto data = kestrun::test::sysexDataOf (length);
        // The file's length field counts the data and the closing F7, hence data.size() + 1. The
        // low seven bits go last without the top bit set.
        Bytes lengthBytes { (juce::uint8) ((data.size() + 1) & 0x7f) };
        // Each higher group of seven bits is put in front with the top bit set. For example, a
        // length of 300 becomes 0x82 0x2c: 2 × 128 + 44.
        for (auto rest = (data.size() + 1) >> 7; rest > 0; rest >>= 7)
            lengthBytes.insert (lengthBytes.begin(), (juce::uint8) (0x80 | (rest & 0x7f)));
        return Bytes { 0xf0 } + lengthBytes + data + Bytes { 0xf7 };
    };

    // A sample point for the play head: at this time it must report this tempo and quarter-note
    // position.
    struct PlayHeadAt
    {
        double seconds, bpm, ppq;
    };
    struct Case
    {
        // The events are expected as (seconds, bytes) in the order the timeline holds them. A case
        // with no play head points only checks events and warnings.
        const char* name;
        Bytes file;
        std::vector<std::pair<double, Bytes>> events;
        std::vector<const char*> warnings = {}; // as the tool prints them after the file's path
        std::vector<PlayHeadAt> playHead = {};
    };
    // Each case must load without failing. Its events must match byte for byte, and each expected
    // warning must appear in order and alone. In the format 2 case, the tempo 0x0f 0x42 0x40 is
    // 1,000,000 microseconds a quarter (60 bpm) and 0x03 0xd0 0x90 is 250,000 (240 bpm).
    const Case cases[] = {
        { "running status after a status byte, a note-on of velocity 0 releasing",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x83, 0x60, 60, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 0.5, { 0x90, 60, 0 } } } },
        { "running status across meta events",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x00, 0xff, 0x01, 0x03, 'a', 'b', 'c', 0x00, 0xff, 0x59, 0x02, 0x00, 0x00,
                                                 0x83, 0x60, 60, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 0.5, { 0x90, 60, 0 } } } },
        { "running status across a system exclusive event",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x00, 0xf0, 0x05, 0x7e, 0x7f, 0x09, 0x01, 0xf7, 0x83, 0x60, 60, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 0.0, sysex }, { 0.5, { 0x90, 60, 0 } } } },
        { "program change and channel pressure take one data byte",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0xc0, 0x05, 0x00, 0xd0, 0x40 } + note + endOfTrack),
          { { 0.0, { 0xc0, 0x05 } }, { 0.0, { 0xd0, 0x40 } }, { 0.0, noteOn }, { 0.5, noteOff } } },
        { "a system exclusive message, then an escape the instrument is not sent",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0xf0, 0x05, 0x7e, 0x7f, 0x09, 0x01, 0xf7, 0x00, 0xf7, 0x02, 0xf3, 0x01 } + note + endOfTrack),
          { { 0.0, sysex }, { 0.0, noteOn }, { 0.5, noteOff } } },
        { "a system exclusive message in two packets",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0xf0, 0x03, 0x7e, 0x7f, 0x09, 0x81, 0x70, 0xf7, 0x02, 0x01, 0xf7,
                                                 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0 } + endOfTrack),
          { { 0.0, { 0xf0, 0x7e, 0x7f, 0x09, 0xf7 } }, { 0.25, noteOn }, { 0.75, noteOff } } },
        // Each would reach the instrument as a message of no data or less: F0 alone.
        { "system exclusive events without data, and an escape of none, play nothing",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0xf0, 0x00, 0x00, 0x90, 60, 100, 0x81, 0x70, 0xf0, 0x00, 0x00, 0xf0, 0x01, 0xf7,
                                                 0x00, 0xf7, 0x00, 0x81, 0x70, 0x80, 60, 0, 0x00, 0xf0, 0x00 } + endOfTrack),
          noteAndRelease },
        { "a system exclusive message ends at a byte above 127",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0xf0, 0x05, 0x7e, 0x7f, 0x90, 0x01, 0xf7, 0x00, 0xf0, 0x03, 0xf7, 0x7e, 0xf7 } + note + endOfTrack),
          { { 0.0, { 0xf0, 0x7e, 0x7f, 0xf7 } }, { 0.0, noteOn }, { 0.5, noteOff } },
          { "track 1: a system exclusive message holds 0x90 before its end; what follows was ignored (and 1 more such message)" } },
        { "the longest system exclusive message a host hands over",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00 } + sysexOfLength (65535) + note + endOfTrack),
          { { 0.0, kestrun::test::sysexBytesOf (65535) }, { 0.0, noteOn }, { 0.5, noteOff } } },
        { "system exclusive messages too long for a host to hand over are not sent",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00 } + sysexOfLength (65536) + Bytes { 0x00 } + sysexOfLength (100000) + note + endOfTrack),
          noteAndRelease,
          { "track 1: a system exclusive message of 65,536 bytes is longer than the 65,535 a host can hand the instrument at once; it was "
            "not sent (and 1 more such message)" } },
        // Each track named, with figures as the tool writes them.
        { "system exclusive messages too long in three tracks",
          header (1, 3) + chunk ("MTrk", Bytes { 0x00 } + sysexOfLength (65536) + note + endOfTrack)
              + chunk ("MTrk", Bytes { 0x00 } + sysexOfLength (70000) + endOfTrack)
              + chunk ("MTrk", Bytes { 0x00 } + sysexOfLength (100000) + Bytes { 0x00 } + sysexOfLength (65537) + endOfTrack),
          noteAndRelease,
          { "track 1: a system exclusive message of 65,536 bytes is longer than the 65,535 a host can hand the instrument at once; it was "
            "not sent (and 3 more such messages, in tracks 2 and 3)" } },
        { "chunks of other types around the track and a longer header",
          chunk ("MThd", { 0, 0, 0, 1, 0x01, 0xe0, 0xaa, 0xbb }) + chunk ("XFIH", { 1, 2, 3 }) + noteTrack + chunk ("XFKM", {}),
          noteAndRelease },
        { "a track without its end-of-track event", header (0, 1) + chunk ("MTrk", note), noteAndRelease },
        { "format 1: the tempo track sets 60 bpm for the next",
          header (1, 2) + chunk ("MTrk", Bytes { 0x00, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40 } + endOfTrack) + noteTrack,
          { { 0.0, noteOn }, { 1.0, noteOff } } },
        { "format 1: tracks merged by tick, at one tick in the order of the tracks",
          header (1, 3) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x83, 0x60, 0xb0, 1, 2 } + endOfTrack)
              + chunk ("MTrk", Bytes { 0x00, 0x90, 62, 100, 0x81, 0x70, 0x80, 62, 0, 0x81, 0x70, 0xb0, 1, 3 } + endOfTrack)
              + chunk ("MTrk", Bytes { 0x87, 0x40, 0xb0, 1, 4 } + endOfTrack),
          { { 0.0, noteOn }, { 0.0, { 0x90, 62, 100 } }, { 0.25, { 0x80, 62, 0 } }, { 0.5, noteOff }, { 0.5, { 0xb0, 1, 3 } },
            { 1.0, { 0xb0, 1, 2 } }, { 1.0, { 0xb0, 1, 4 } } } },
        // Pattern 1 at 60 bpm ends at 2 s (tick 960), pattern 2 at the default 120 bpm half a
        // second later, pattern 3 plays at 240 bpm.
        { "format 2: patterns one after another, each along its own tempos",
          header (2, 3)
              + chunk ("MTrk", Bytes { 0x00, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40, 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x83, 0x60, 0xff, 0x2f, 0x00 })
              + chunk ("MTrk", Bytes { 0x00, 0x90, 62, 100, 0x83, 0x60, 0x80, 62, 0 } + endOfTrack)
              + chunk ("MTrk", Bytes { 0x00, 0xff, 0x51, 0x03, 0x03, 0xd0, 0x90, 0x00, 0x90, 64, 100, 0x83, 0x60, 0x80, 64, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 1.0, noteOff }, { 2.0, { 0x90, 62, 100 } }, { 2.5, { 0x80, 62, 0 } }, { 2.5, { 0x90, 64, 100 } }, { 2.75, { 0x80, 64, 0 } } },
          {},
          { { 0.5, 60.0, 0.5 }, { 2.25, 120.0, 2.5 }, { 2.625, 240.0, 3.5 } } },
        { "inside a RIFF file",
          Bytes { 'R', 'I', 'F', 'F', 44, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 35, 0, 0, 0 } + header (0, 1) + noteTrack + Bytes { 0 },
          noteAndRelease },
        // 100 ticks a frame at 29.97 frames a second: tick 3000 (0x97 0x38) is 1.001 s.
        { "SMPTE -29 is 30 drop-frame", header (0, 1, 0xe364) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x97, 0x38, 0x80, 60, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 1.001, noteOff } }, {}, { { 0.5, 120.0, 1.0 } } },
        // 25 frames of 40 ticks: 1000 ticks a second, tick 500 (0x83 0x74) half a second.
        { "a tempo of 0 in SMPTE time leaves 120 bpm",
          header (0, 1, 0xe728) + chunk ("MTrk", Bytes { 0x00, 0xff, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0 } + endOfTrack),
          noteAndRelease, {}, { { 0.25, 120.0, 0.5 } } },

        // Notes at one tick.
        { "a note-off goes before the note-on just before it when its note began earlier",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 62, 100, 0x00, 0x80, 60, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 0.5, noteOff }, { 0.5, { 0x90, 62, 100 } } } },
        { "a key struck again as it is released, its note-on written first, sounds again",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 60, 80, 0x00, 0x80, 60, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 0.5, noteOff }, { 0.5, { 0x90, 60, 80 } } } },
        { "a key struck again where a note-on of velocity 0 releases it sounds again",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 60, 80, 0x00, 0x90, 60, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 0.5, { 0x90, 60, 0 } }, { 0.5, { 0x90, 60, 80 } } } },
        { "notes that start and end at one tick stay a note-on and its note-off",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0, 0x00, 0x90, 62, 100, 0x00, 62, 0 } + endOfTrack),
          { { 0.0, noteOn }, { 0.0, noteOff }, { 0.0, { 0x90, 62, 100 } }, { 0.0, { 0x90, 62, 0 } } } },

        // Damaged or odd files every common reader and player takes: played, with one line each.
        { "a data byte above 127 is read as 127, the byte after it as what follows",
          header (0, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 0x90, 0x83, 0x60, 0x80, 60, 0 } + endOfTrack),
          { { 0.0, { 0x90, 60, 127 } }, { 0.5, noteOff } },
          { "track 1: a channel message holds 0x90 where a data byte belongs; it was read as 127" } },
        { "data bytes above 127 in several tracks",
          header (1, 2) + chunk ("MTrk", Bytes { 0x00, 0xb0, 7, 0xff } + endOfTrack)
              + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0x80, 0x00, 0xe0, 0x80, 0x80 } + endOfTrack),
          { { 0.0, { 0xb0, 7, 127 } }, { 0.0, noteOn }, { 0.5, { 0x80, 60, 127 } }, { 0.5, { 0xe0, 127, 127 } } },
          { "track 1: a channel message holds 0xFF where a data byte belongs; it was read as 127 (and 3 more such bytes, in track 2)" } },
        // A run of three tracks is each of them, one of more is its first and last.
        { "a data byte above 127 in each of four tracks",
          header (1, 4) + chunk ("MTrk", Bytes { 0x00, 0xb0, 7, 0xff } + endOfTrack) + chunk ("MTrk", Bytes { 0x00, 0xb0, 7, 0xff } + endOfTrack)
              + chunk ("MTrk", Bytes { 0x00, 0xb0, 7, 0xff } + endOfTrack) + chunk ("MTrk", Bytes { 0x00, 0xb0, 7, 0xff } + endOfTrack),
          { { 0.0, { 0xb0, 7, 127 } }, { 0.0, { 0xb0, 7, 127 } }, { 0.0, { 0xb0, 7, 127 } }, { 0.0, { 0xb0, 7, 127 } } },
          { "track 1: a channel message holds 0xFF where a data byte belongs; it was read as 127 (and 3 more such bytes, in tracks 2, 3 and 4)" } },
        // The first track holds one of the others too.
        { "two data bytes above 127 in the first track and one in the next",
          header (1, 2) + chunk ("MTrk", Bytes { 0x00, 0xb0, 7, 0xff, 0x00, 0xb0, 10, 0xff } + endOfTrack)
              + chunk ("MTrk", Bytes { 0x00, 0xb0, 7, 0xff } + endOfTrack),
          { { 0.0, { 0xb0, 7, 127 } }, { 0.0, { 0xb0, 10, 127 } }, { 0.0, { 0xb0, 7, 127 } } },
          { "track 1: a channel message holds 0xFF where a data byte belongs; it was read as 127 (and 2 more such bytes, in tracks 1 and 2)" } },
        { "more tracks than the header declares", header (1, 1) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100 } + endOfTrack)
                                                      + chunk ("MTrk", Bytes { 0x83, 0x60, 0x80, 60, 0 } + endOfTrack),
          { { 0.0, noteOn } }, { "its header declares 1 track but it holds 2; track 2, at byte 30, was ignored" } },
        // Not read at all, as no common reader reads them: their damage is no fault.
        { "damaged tracks past the header's count", header (1, 1) + noteTrack + chunk ("MTrk", { 0x00, 0xf8 }) + chunk ("XFIH", {}) + chunk ("MTrk", {}, 100),
          noteAndRelease, { "its header declares 1 track but it holds 3; tracks 2 and 3, the first at byte 35, were ignored" } },
        // Figures as the tool writes them: 14 bytes of header, 21 of the note's track and 65,534 empty tracks of 8 before the first ignored.
        { "tens of thousands of tracks past the header's count",
          header (1, 65535) + noteTrack + [] {
              Bytes empty;
              // 69,999 empty tracks plus the note's track make the 70,000 the warning counts. Each
              // declares a size of 0, so each is a whole chunk of 8 bytes.
              for (int i = 0; i < 69999; ++i)
                  empty.insert (empty.end(), { 'M', 'T', 'r', 'k', 0, 0, 0, 0 });
              return empty;
          }(),
          noteAndRelease, { "its header declares 65,535 tracks but it holds 70,000; tracks 65,536 to 70,000, the first at byte 524,307, were ignored" } },
        { "fewer tracks than the header declares", header (1, 3) + noteTrack, noteAndRelease, { "its header declares 3 tracks but it holds 1" } },
        { "format 0 with several tracks", header (0, 2) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100 } + endOfTrack)
                                              + chunk ("MTrk", Bytes { 0x83, 0x60, 0x80, 60, 0 } + endOfTrack),
          noteAndRelease, { "it is of format 0 but holds 2 tracks; they were played as format 1" } },
        { "a byte after the last chunk", header (0, 1) + noteTrack + Bytes { 0 }, noteAndRelease,
          { "it ends with 1 byte that is no chunk; it was ignored" } },
        { "a line end after the last chunk", header (0, 1) + noteTrack + Bytes { '\r', '\n' }, noteAndRelease,
          { "it ends with 2 bytes that are no chunk; they were ignored" } },
        { "zeros after the last chunk", header (0, 1) + noteTrack + Bytes (16, 0), noteAndRelease,
          { "it ends with 16 bytes that are no chunk; they were ignored" } },
        { "a block of ^Z after the last chunk", header (0, 1) + noteTrack + Bytes (128, 0x1a), noteAndRelease,
          { "it ends with 128 bytes that are no chunk; they were ignored" } },
        { "a text after the last chunk", header (0, 1) + noteTrack + Bytes { 'M', 'a', 'd', 'e', ' ', 'w', 'i', 't', 'h', ' ', 'c', 'a', 'r', 'e', '.', '\r', '\n' },
          noteAndRelease, { "the 17 bytes from byte 35 to the end of the file were ignored: they begin as a chunk \"Made\" of 544,696,692 bytes, "
                            "more than the 9 after its header" } },
        { "a chunk of another type running past the end, a track inside it",
          header (0, 1) + noteTrack + chunk ("XFIH", {}, 100) + noteTrack, noteAndRelease,
          { "the 29 bytes from byte 35 to the end of the file were ignored: they begin as a chunk \"XFIH\" of 100 bytes, more than the 21 "
            "after its header" } },
        { "a byte after a track's end", header (0, 1) + chunk ("MTrk", note + endOfTrack + Bytes { 0 }), noteAndRelease,
          { "track 1: 1 byte after its end-of-track event, from byte 35, was ignored" } },
        { "bytes after the end of two tracks",
          header (1, 2) + chunk ("MTrk", note + endOfTrack + Bytes { 0x00, 0x90, 62, 100 }) + chunk ("MTrk", endOfTrack + Bytes { 0 }),
          noteAndRelease, { "track 1: 4 bytes after its end-of-track event, from byte 35, were ignored; so were bytes after the end-of-track "
                            "event of track 2" } },
        { "bytes after the end of five tracks",
          header (1, 5) + chunk ("MTrk", note + endOfTrack + Bytes { 0x00, 0x90, 62, 100 }) + chunk ("MTrk", endOfTrack + Bytes { 0 })
              + chunk ("MTrk", endOfTrack + Bytes { 0 }) + chunk ("MTrk", endOfTrack + Bytes { 0 }) + chunk ("MTrk", endOfTrack + Bytes { 0 }),
          noteAndRelease, { "track 1: 4 bytes after its end-of-track event, from byte 35, were ignored; so were bytes after the end-of-track "
                            "event of tracks 2 to 5" } },
        { "a last track 1 byte past the end of the file", header (0, 1) + chunk ("MTrk", note + endOfTrack, 14), noteAndRelease,
          { "track 1 runs 1 byte past the end of the file; its complete events were read" } },
        { "a last track 8 bytes past the end of the file", header (0, 1) + chunk ("MTrk", note + endOfTrack, 21), noteAndRelease,
          { "track 1 runs 8 bytes past the end of the file; its complete events were read" } },
        { "a last track cut short inside an event", header (0, 1) + chunk ("MTrk", { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60 }, 100),
          { { 0.0, noteOn } }, { "track 1 runs 92 bytes past the end of the file; its complete events were read" } },
        { "a file cut short in its second of three tracks",
          header (1, 3) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100 } + endOfTrack) + chunk ("MTrk", { 0x83, 0x60, 0x80, 60, 0, 0x00, 0xff, 0x2f }, 50),
          noteAndRelease,
          { "track 2 runs 42 bytes past the end of the file; its complete events were read", "its header declares 3 tracks but it holds 2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Timeline timeline;
        juce::StringArray warnings;
        // Each case is written to its own temporary file, with the warnings collected for checking
        // below.
        const auto result = loadBytes (c.file, timeline, warnings);
        // Every file here is played, whatever is wrong with it. Faults that refuse a file are
        // tested separately below.
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        // The loaded events, as seconds and raw bytes, in timeline order.
        const auto events = eventsOf (timeline);
        ASSERT_EQ (events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            // Times may differ by floating-point rounding only, up to 1e-9 s.
            EXPECT_NEAR (events[i].first, c.events[i].first, 1.0e-9) << "event " << i;
            EXPECT_EQ (events[i].second, c.events[i].second) << "event " << i;
        }

        // The count must match exactly: a missing warning fails here, and so does an extra one.
        ASSERT_EQ (warnings.size(), (int) c.warnings.size()) << warnings.joinIntoString ("\n");
        for (int i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE (warnings[i].endsWith (juce::String (".mid: ") + c.warnings[(std::size_t) i])) << warnings[i];

        TimelinePlayHead playHead (timeline, 1000.0);
        // For the format 2 case, ppq runs on across patterns. Pattern 1 ends at tick 960 (ppq 2.0,
        // 2.0 s), so 2.25 s is a quarter of a second at 120 bpm later, ppq 2.5. Pattern 2 ends at
        // 2.5 s (ppq 3.0), so 2.625 s at 240 bpm gives 3.5.
        for (const auto& [seconds, bpm, ppq] : c.playHead)
        {
            // Seconds become samples at 1000 Hz, rounded to the nearest: 2.625 s is sample 2625.
            playHead.setSamplePosition (std::llround (seconds * 1000.0));
            const auto position = playHead.getPosition();
            ASSERT_TRUE (position.hasValue());
            EXPECT_DOUBLE_EQ (position->getBpm().orFallback (0.0), bpm) << seconds << " s";
            EXPECT_NEAR (position->getPpqPosition().orFallback (-1.0), ppq, 1.0e-9) << seconds << " s";
        }
    }
}

TEST (RenderTimeline, MalformedFilesAreRefusedNamingTheFault)
{
    // What no common reader plays: each would lose the note after the fault, or play bytes as
    // something they are not.
    const auto oneTrack = [] (const Bytes& events) { return header (0, 1) + chunk ("MTrk", events + Bytes { 0x00, 0x90, 60, 100 } + endOfTrack); };
    // A sound one-note track, used after a damaged header or after a damaged first track.
    const auto track = chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100 } + endOfTrack);

    // Each file is paired with the text its error must end with, after the file's path.
    const std::pair<Bytes, const char*> cases[] = {
        { oneTrack ({ 0x00, 0xff, 0x01, 0x40, 'a', 'b' }), "track 1: a text event (meta event 0x01) runs past the end of its track" },
        { oneTrack ({ 0x00, 0xff, 0x7f, 0x40, 0x00 }), "track 1: a meta event 0x7F runs past the end of its track" },
        { oneTrack ({ 0x00, 0xf0, 0x40, 0x7e, 0xf7 }), "track 1: a system exclusive event runs past the end of its track" },
        { header (0, 1) + chunk ("MTrk", { 0x00, 0xff, 0x01, 0x81 }), "track 1: the length of a meta event runs past the end of its track" },
        { oneTrack ({ 0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 62, 100 }),
          "track 1: a delta time is a variable-length number of more than 4 bytes" },
        { oneTrack ({ 0x00, 0xff, 0x01, 0x81, 0x80, 0x80, 0x80, 0x00 }),
          "track 1: the length of a meta event is a variable-length number of more than 4 bytes" },
        { header (0, 1) + chunk ("MTrk", Bytes { 0x00, 60, 100, 0x83, 0x60, 0x80, 60, 0 } + endOfTrack),
          "track 1: an event without a status byte comes before any status it could repeat (running status)" },
        { header (1, 2) + track + chunk ("MTrk", Bytes { 0x00, 0xff, 0x01, 0x00, 0x00, 62, 100 } + endOfTrack),
          "track 2: an event without a status byte comes before any status it could repeat (running status)" },
        { header (0, 1) + chunk ("MTrk", { 0x00, 0x90, 60 }), "track 1: a channel message runs past the end of its track" },
        // Only the last track may be cut short, by the end of the file.
        { header (1, 2) + chunk ("MTrk", { 0x00, 0x90, 60 }) + track, "track 1: a channel message runs past the end of its track" },
        { oneTrack ({ 0x00, 0xf8 }), "track 1: it holds the status byte 0xF8, which a MIDI file cannot hold" },
        { header (0, 1) + chunk ("MTrk", { 0x00, 0xf8, 0x00 }, 100), "track 1: it holds the status byte 0xF8, which a MIDI file cannot hold" },
        { header (0, 1) + chunk ("MTrk", { 0x00, 0x90, 60, 100, 0x83 }), "track 1: a delta time runs past the end of its track" },
        { header (0, 1) + chunk ("MTrk", { 0x00, 0x90, 60, 100, 0x10 }), "track 1: it ends inside an event, after its delta time" },
        { header (3, 1) + track, "it is of format 3, not 0, 1 or 2" },
        { chunk ("MThd", { 0, 0, 0, 1 }) + track, "its header holds 4 bytes, fewer than the 6 it needs" },
        { chunk ("MThd", { 0 }) + track, "its header holds 1 byte, fewer than the 6 it needs" },
        { chunk ("MThd", { 0, 0, 0, 1, 0x01, 0xe0 }, 100) + track, "its header runs past the end of the file" },
        // No track found: what every common reader refuses, or reads as empty.
        { header (0, 0) + track, "its header declares 0 tracks (it holds 1)" },
        { header (0, 1), "it holds no track (no chunk \"MTrk\"); nothing follows its header" },
        { header (0, 1) + chunk ("mTrk", Bytes { 0x00, 0x90, 60, 100 } + endOfTrack) + chunk ("XFKM", {}),
          "it holds no track (no chunk \"MTrk\"); its only chunks after its header are of other types, the first \"mTrk\"" },
        { header (0, 1) + chunk ("XFIH", {}, 0xffffffff) + track,
          "it holds no track (no chunk \"MTrk\"); the bytes from byte 14 on begin as a chunk \"XFIH\" of 4,294,967,295 bytes, more than the "
          "16 after its header" },
        // The track lies inside what the header claims, so the chunks are read from its middle.
        { chunk ("MThd", { 0, 0, 0, 1, 0x01, 0xe0 }, 22) + chunk ("MTrk", Bytes { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0 } + endOfTrack),
          "it holds no track (no chunk \"MTrk\"); from byte 30 on, 5 bytes are no chunk (its header claims 22 bytes: the 16 after its first 6 "
          "were skipped)" },
    };

    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE (message);
        Timeline timeline;
        juce::StringArray warnings;
        // Warnings are collected but not checked here; only the failure and its message are.
        const auto result = loadBytes (file, timeline, warnings);
        EXPECT_TRUE (result.failed());
        // Every refusal starts with the same words, so callers can tell a malformed file from
        // other failures.
        EXPECT_TRUE (result.getErrorMessage().startsWith ("malformed MIDI file ")) << result.getErrorMessage();
        // The message names the temporary file's path, then the fault exactly as listed.
        EXPECT_TRUE (result.getErrorMessage().endsWith (juce::String (".mid: ") + message)) << result.getErrorMessage();
    }
}

TEST (RenderTimeline, EventsLieWhereTheTempoMapPutsTheirTicks)
{
    // Tempos as ticks and microseconds per quarter note; notes struck at the ticks given. The play
    // head's map and the events' times must agree: each note at its quarter note.
    struct Case
    {
        const char* name;
        // Pairs of tick and microseconds a quarter note. 0 is not a usable tempo, and the cases
        // with it check what the loader keeps instead.
        std::vector<std::pair<int, int>> tempos; // in the conductor track
        std::vector<std::pair<int, int>> laterTempos; // in the track of the notes
        std::vector<int> noteTicks;
        std::vector<double> noteSeconds;
    };
    // At one tick the last tempo wins. For example, 480 ticks at 120 bpm take 0.5 s, then 480 at
    // 250000 microseconds (240 bpm) take 0.25 s, so tick 960 lies at 0.75 s. A tempo in the notes'
    // track counts as if it were in the conductor's.
    const Case cases[] = {
        { "a tempo of 0 leaves the one before", { { 0, 500000 }, { 480, 0 } }, {}, { 0, 960, 1440 }, { 0.0, 1.0, 1.5 } },
        { "a tempo of 0 at the start leaves 120 bpm", { { 0, 0 } }, {}, { 480 }, { 0.5 } },
        { "at one tick the last tempo holds", { { 0, 500000 }, { 480, 1000000 }, { 480, 250000 } }, {}, { 960 }, { 0.75 } },
        { "a tempo of another track counts", { { 0, 500000 } }, { { 480, 1000000 } }, { 480, 960 }, { 0.5, 1.5 } },
        { "at one tick the later track's tempo holds", { { 0, 500000 }, { 480, 1000000 } }, { { 480, 250000 } }, { 480, 960 }, { 0.5, 0.75 } },
        { "a note at a tempo change", { { 0, 1000000 }, { 480, 500000 } }, {}, { 480, 720 }, { 1.0, 1.25 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MidiMessageSequence conductor, notes;
        for (const auto& [tick, microseconds] : c.tempos)
            conductor.addEvent (at (juce::MidiMessage::tempoMetaEvent (microseconds), tick));
        for (const auto& [tick, microseconds] : c.laterTempos)
            notes.addEvent (at (juce::MidiMessage::tempoMetaEvent (microseconds), tick));
        for (const auto tick : c.noteTicks)
            notes.addEvent (at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), tick));

        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (480);
        midiFile.addTrack (conductor);
        midiFile.addTrack (notes);
        Timeline timeline;
        const auto result = writeAndLoad (midiFile, timeline);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        // Tempos are not events, so the timeline holds just the notes.
        ASSERT_EQ (timeline.getEvents().size(), c.noteTicks.size());
        for (std::size_t i = 0; i < c.noteTicks.size(); ++i)
        {
            // The event's time is already in seconds along the merged tempo map.
            const auto seconds = timeline.getEvents()[i].time;
            EXPECT_NEAR (seconds, c.noteSeconds[i], 1.0e-9);
            // getPpqAt must map each note's time back to its tick in quarter notes, so the play
            // head's map and the events' times agree.
            EXPECT_NEAR (timeline.getPpqAt (seconds), c.noteTicks[i] / 480.0, 1.0e-9);
        }
    }
}
} // namespace

namespace
{
TEST (RenderTimeline, ReadingAFileAsksTheHeapForWhatItKeepsAndLittleMore)
{
    // What the reader keeps: 12 bytes an event, 16 a tempo, 40 a track of format 0 or 1 it reads,
    // 16 a pattern of format 2. Counted as asked of the heap, whether or not it is ever touched: a
    // block grown step by step asks for about twice what it ends up holding, and a block reserved
    // for tracks that are never read takes address space all the same.
    const auto many = [] (int count, const Bytes& track)
    {
        // Reserved up front so that building the input adds little to the test's own time. It
        // happens before the heap is counted.
        Bytes tracks;
        tracks.reserve ((std::size_t) count * track.size());
        for (int i = 0; i < count; ++i)
            tracks.insert (tracks.end(), track.begin(), track.end());
        return tracks;
    };
    // A track of one channel pressure event of three bytes, and a track of no events that is just
    // its 8-byte chunk header.
    const auto oneEventTrack = chunk ("MTrk", { 0x00, 0xd0, 0x00 }), emptyTrack = chunk ("MTrk", {});
    const auto tempoTrack = [] (int count)
    {
        Bytes body;
        // Each tempo lies one tick after the last. The final byte alternates so that neighbouring
        // tempos differ.
        for (int i = 0; i < count; ++i)
            body.insert (body.end(), { 0x01, 0xff, 0x51, 0x03, 0x07, 0xa1, (juce::uint8) (0x20 + (i & 1)) });
        return chunk ("MTrk", body);
    };

    struct Case
    {
        const char* name;
        Bytes file;
        std::size_t events, tempos, tracks, patterns;
    };
    // For example, a hundred thousand tempos may ask for 12 × 1 + 16 × 100,000 + 40 × 2 =
    // 1,600,092 bytes, plus the slack below. Tracks past the header's count are not kept, so two
    // million of them add nothing to the budget.
    const Case cases[] = {
        // Just past a power of two.
        { "32769 tracks of one event", header (1, 32769) + many (32769, oneEventTrack), 32769, 0, 32769, 0 },
        { "65535 empty patterns of format 2", header (2, 65535) + many (65535, emptyTrack), 0, 0, 0, 65535 },
        { "two million empty tracks past the one declared", header (1, 1) + oneEventTrack + many (2'000'000, emptyTrack), 1, 0, 1, 0 },
        { "a hundred thousand tempos", header (1, 2) + tempoTrack (100'000) + oneEventTrack, 1, 100'000, 2, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Created before the counting scope, so its own construction is not counted.
        MidiFileContents contents;
        const kestrun::test::AllocationCounter::Scope heap;
        // The bytes are read from memory, so no file handling is counted, only what the reader
        // asks of the heap.
        const auto result = readMidiFile (c.file.data(), c.file.size(), "many.mid", contents);
        // Read before the assertions, so allocations made by the test framework's checks are not
        // counted.
        const auto asked = heap.bytes();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ (contents.events.size(), c.events);
        ASSERT_EQ (contents.tempos.size(), c.tempos);

        // The bytes the reader is allowed to keep, with the per-item sizes from the comment above.
        const auto kept = (std::int64_t) (12 * c.events + 16 * c.tempos + 40 * c.tracks + 16 * c.patterns);
        // A fixed 64 KiB of slack on top of what is kept. A doubling growth or a reserve for
        // unread tracks would overrun it on these inputs.
        EXPECT_LE (asked, kept + 64 * 1024) << "it keeps " << kept << " bytes";
    }
}
} // namespace
