/*
 * Tests the arpeggiator by feeding it held keys from a NotesState and a buffer of per-sample
 * triggers, then reading the events it writes to its output list. The fixture wires one held-note
 * state and one seeded random generator into a 48 kHz arpeggiator. press and release act as the
 * kernel does: they rebuild the pattern after every key change, and press also restarts it when
 * the keys were silent before. run turns each block's output into absolute sample times and clears
 * the output after reading it. Standalone tests follow the same order: prepare, set input, set
 * options, rebuildPattern, restartPattern, then processBlock.
 */
#include "engine/Arpeggiator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace kestrun
{
namespace
{
using TarvenDSP::Arpeggiator;

// MIDI note numbers with C4 at 60; an octave is 12 apart, so C5 equals C4 + 12, which the expected
// sequences use for higher octaves.
constexpr int C4 = 60, E4 = 64, G4 = 67, B4 = 71;
constexpr int C5 = 72, E5 = 76, G5 = 79;

/** One entry of the arpeggiator's output, placed on the running sample count. */
struct Event
{
    int note = 0;
    // A velocity of 0 marks a note-off; every helper below treats velocity > 0 as a note-on.
    int velocity = 0;
    int tag = 0;           ///< sample offset within its block
    std::int64_t at = 0;   ///< block start + tag
    // A note-off carries the serial of the note-on it ends, which is how noteOffFor pairs them and
    // how tests check restrikes.
    std::int64_t serial = 0;
};

// Keeps the pitches of note-ons in output order and drops note-offs, so a test can compare the
// played sequence directly.
std::vector<int> notesOf (const std::vector<Event>& events)
{
    std::vector<int> notes;
    for (const auto& e : events)
        if (e.velocity > 0)
            notes.push_back (e.note);
    return notes;
}

// Same filter as notesOf but keeps whole events, for checks on velocity, serial and timing.
std::vector<Event> noteOns (const std::vector<Event>& events)
{
    std::vector<Event> ons;
    std::copy_if (events.begin(), events.end(), std::back_inserter (ons), [] (const Event& e) { return e.velocity > 0; });
    return ons;
}

/** The note-off that ends a note-on (the same serial), or null. */
const Event* noteOffFor (const std::vector<Event>& events, const Event& on)
{
    // Returns the first match; the pointer points into events, so it lives only as long as that
    // vector.
    for (const auto& e : events)
        if (e.velocity == 0 && e.serial == on.serial)
            return &e;
    return nullptr;
}

class ArpeggiatorTest : public ::testing::Test
{
protected:
    // At 48 kHz the default 12000-sample step used by play lasts 250 ms, and the default note
    // length the tests expect from it is 6000 samples.
    ArpeggiatorTest()
    {
        arp.prepare (1, 48000.0);
        arp.input = &held;
        // The generator is held by pointer, so reseeding random in a test changes what the
        // arpeggiator draws next.
        arp.setRandomGenerator (&random);
    }

    /** Presses keys in order and does what the kernel does: rebuild, and restart after silence. */
    void press (std::initializer_list<int> notes, int velocity = 100)
    {
        // Checked before the keys are added, since held is never empty afterwards; when keys join
        // a sounding pattern, the missing restart keeps the current position.
        const bool afterSilence = held.isEmpty();
        for (const int n : notes)
            held.noteOn (n, velocity, 0, 0);
        // Rebuilt once after every key is in, so the pattern sees the whole chord.
        arp.rebuildPattern();
        if (afterSilence)
            arp.restartPattern();
    }

    void release (std::initializer_list<int> notes)
    {
        // Releasing only rebuilds and never restarts, so the pattern carries on from its position
        // with the remaining keys.
        for (const int n : notes)
            held.noteOff (n, false);
        arp.rebuildPattern();
    }

    /**
        Runs total samples in blocks, with a trigger of triggerValue at every
        sample listed, and collects the output of every block as the voice
        allocator would read it (then clears it).
    */
    std::vector<Event> run (std::int64_t total, const std::vector<std::int64_t>& triggerAt, std::int64_t block = 4096,
                            float triggerValue = 1.0f)
    {
        std::vector<Event> events;
        // Sized to a full block and reused; a shorter last block uses only its first n entries.
        std::vector<float> triggers (static_cast<std::size_t> (block));
        for (std::int64_t start = 0; start < total; start += block)
        {
            // The last block may be short: for 23000 samples in blocks of 4096, the final block
            // starts at 20480 and has 2520 samples.
            const auto n = std::min (block, total - start);
            // Cleared every block so a trigger is not played again, and because processBlock may
            // zero a dropped trigger in place.
            std::fill (triggers.begin(), triggers.end(), 0.0f);
            for (const auto t : triggerAt)
                if (t >= start && t < start + n)
                    triggers[static_cast<std::size_t> (t - start)] = triggerValue;
            arp.processBlock (triggers.data(), static_cast<std::uint64_t> (n));
            for (const auto& e : arp.output.getNotes())
                events.push_back ({ e.note, e.velocity, e.tag, start + e.tag, e.serial });
            // Reading and then clearing per block means no event is collected twice; the default
            // output list empties here.
            arp.output.clearChanged();
            elapsed += n;
        }
        return events;
    }

    /** `steps` steps of stepSamples each, a trigger at each step start. */
    std::vector<Event> play (int steps, std::int64_t stepSamples = 12000, std::int64_t block = 4096)
    {
        // One trigger per step start, with a total of steps * stepSamples, so the last note gets
        // its whole step; play (3) triggers at 0, 12000 and 24000 over 36000 samples.
        std::vector<std::int64_t> at;
        for (int k = 0; k < steps; ++k)
            at.push_back (k * stepSamples);
        return run (steps * stepSamples, at, block);
    }

    // held and random are declared before arp, which keeps pointers to both from the constructor
    // onwards.
    NotesState held;
    RandomGenerator random { 1234 };
    // Built with the instrument's mode table, whose order gives the playMode indices used below.
    Arpeggiator arp { TarvenDSP::instrumentArpeggiatorModes() };
    std::int64_t elapsed = 0;
};

//==============================================================================
TEST_F (ArpeggiatorTest, TheInstrumentOffersFiveModesInParameterOrder)
{
    // The index of each name is its playMode value: 0 Normal, 1 Up, 2 Down, 3 Up & Down, 4 Random.
    const auto& modes = arp.getModes();
    ASSERT_EQ (modes.size(), 5u);
    const char* names[] = { "Normal", "Up", "Down", "Up & Down", "Random" };
    for (std::size_t k = 0; k < modes.size(); ++k)
        EXPECT_EQ (modes[k].name, names[k]);
}

TEST (Arpeggiator, ModesOrderTheHeldChordOverTheOctaveRange)
{
    // octaveRange n plays the chord in n + 1 octaves, 12 apart, and a range above 5 plays as 5; Up
    // & Down turns at both ends without playing the end note twice, so three keys give a cycle of
    // four: C4 E4 G4 E4.
    struct Case
    {
        const char* name;
        int playMode, octaveRange;
        std::vector<int> expected; // the first notes played
    };
    // Keys pressed in the order E4, C4, G4.
    const Case cases[] = {
        { "Normal: the order of pressing", 0, 0, { E4, C4, G4, E4, C4, G4 } },
        { "Normal, two octaves", 0, 2, { E4, C4, G4, E5, C5, G5, E5 + 12, C5 + 12, G5 + 12, E4 } },
        { "Up", 1, 0, { C4, E4, G4, C4, E4 } },
        { "Down", 2, 0, { G4, E4, C4, G4 } },
        { "Down, one octave: from the top of the upper octave", 2, 1, { G5, E5, C5, G4, E4, C4, G5 } },
        { "Up & Down", 3, 0, { C4, E4, G4, E4, C4, E4, G4 } },
        { "Up & Down, one octave", 3, 1, { C4, E4, G4, C5, E5, G5, E5, C5, G4, E4, C4, E4 } },
        { "Up, five octaves", 1, 5,
          { C4, E4, G4, C4 + 12, E4 + 12, G4 + 12, C4 + 24, E4 + 24, G4 + 24, C4 + 36, E4 + 36, G4 + 36,
            C4 + 48, E4 + 48, G4 + 48, C4 + 60, E4 + 60, G4 + 60, C4 } },
        { "an octave range past five plays five", 1, 9,
          { C4, E4, G4, C4 + 12, E4 + 12, G4 + 12, C4 + 24, E4 + 24, G4 + 24, C4 + 36, E4 + 36, G4 + 36,
            C4 + 48, E4 + 48, G4 + 48, C4 + 60, E4 + 60, G4 + 60, C4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NotesState held;
        // Each case gets a fresh arpeggiator and no random generator, so nothing carries over
        // between cases.
        Arpeggiator arp { TarvenDSP::instrumentArpeggiatorModes() };
        arp.prepare (1, 48000.0);
        arp.input = &held;
        arp.playMode = c.playMode;
        arp.octaveRange = c.octaveRange;
        for (const int n : { E4, C4, G4 })
            held.noteOn (n, 100, 0, 0);
        arp.rebuildPattern();
        arp.restartPattern();

        std::vector<int> played;
        std::vector<float> triggers (100, 0.0f);
        for (std::size_t k = 0; k < c.expected.size(); ++k)
        {
            // Set again on every pass since processBlock may have zeroed it; one trigger at sample
            // 0 of each 100-sample block makes one step per block.
            triggers[0] = 1.0f;
            arp.processBlock (triggers.data(), triggers.size());
            for (const auto& e : arp.output.getNotes())
                if (e.velocity > 0)
                    played.push_back (e.note);
            arp.output.clearChanged();
        }
        EXPECT_EQ (played, c.expected);
    }
}

TEST_F (ArpeggiatorTest, RandomModePicksPatternPositionsFromTheOwnersGenerator)
{
    arp.playMode = 4;
    arp.octaveRange = 1;
    press ({ E4, C4, G4 });
    // 200 steps of 1000 samples each, one note per step.
    const auto first = notesOf (play (200, 1000));

    const std::set<int> pattern { C4, E4, G4, C5, E5, G5 };
    std::map<int, int> count;
    for (const int n : first)
        ++count[n];
    EXPECT_EQ (first.size(), 200u);
    for (const auto& [note, times] : count)
    {
        EXPECT_TRUE (pattern.count (note)) << note;
        // 200 notes over six pattern positions is about 33 per note.
        EXPECT_GT (times, 15) << note; // about 33 each
    }
    EXPECT_EQ (count.size(), pattern.size());

    // The same seed gives the same notes.
    random.seed (1234);
    held.clear();
    press ({ E4, C4, G4 });
    EXPECT_EQ (notesOf (play (200, 1000)), first);
}

TEST_F (ArpeggiatorTest, RepeatPlaysEachPositionThatManyTimes)
{
    arp.playMode = 1;
    // Each position plays twice before moving on, so eight steps over three keys give C C E E G G
    // C C.
    arp.repeat = 2;
    press ({ C4, E4, G4 });
    EXPECT_EQ (notesOf (play (8)), (std::vector<int> { C4, C4, E4, E4, G4, G4, C4, C4 }));
}

TEST (Arpeggiator, GateSetsTheNoteLengthInSamples)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        bool syncToTempo;
        float freeStepMs;
        double tempo, stepsPerBeat, gate;
        std::uint64_t stepLength;
        std::int64_t noteLength;
    };
    // Free steps are freeStepMs times the rate: 250 ms at 48 kHz gives 12000. Synced steps are 60
    // / tempo / stepsPerBeat seconds: 120 BPM in sixteenths is 6000 samples, 90 BPM at a quarter
    // step per beat is 117600 samples. A tempo of 0 plays as 120 BPM. Note length is gate times
    // step, rounded: 0.333 × 4410 = 1468.5, which gives 1469.
    const Case cases[] = {
        { "free 250 ms, half", 48000.0, false, 250.0f, 120.0, 4.0, 0.5, 12000, 6000 },
        { "free 250 ms, whole step", 48000.0, false, 250.0f, 120.0, 4.0, 1.0, 12000, 12000 },
        { "free 250 ms, shortest gate", 48000.0, false, 250.0f, 120.0, 4.0, 0.01, 12000, 120 },
        { "free 100 ms at 44.1 kHz, a third", 44100.0, false, 100.0f, 120.0, 4.0, 0.333, 4410, 1469 },
        { "sixteenths at 120 BPM", 48000.0, true, 250.0f, 120.0, 4.0, 0.5, 6000, 3000 },
        { "a bar at 90 BPM", 44100.0, true, 250.0f, 90.0, 0.25, 0.5, 117600, 58800 },
        { "no tempo from the host: 120 BPM", 48000.0, true, 250.0f, 0.0, 4.0, 0.5, 6000, 3000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NotesState held;
        Arpeggiator arp { TarvenDSP::instrumentArpeggiatorModes() };
        arp.prepare (1, c.sampleRate);
        arp.input = &held;
        arp.syncToTempo = c.syncToTempo;
        arp.freeStepMs = c.freeStepMs;
        arp.tempo = c.tempo;
        arp.stepsPerBeat = c.stepsPerBeat;
        arp.gate = c.gate;
        held.noteOn (C4, 100, 0, 0);
        arp.rebuildPattern();
        arp.restartPattern();
        EXPECT_EQ (arp.computeStepLength(), c.stepLength);

        // A note at sample 10 of the first block; blocks of 1000 samples.
        std::vector<Event> events;
        std::vector<float> triggers (1000, 0.0f);
        // 130000 samples outlast the longest case, so its note-off at 58800 after the note-on is
        // collected too; with one trigger exactly two events come out.
        for (std::int64_t start = 0; start < 130000; start += 1000)
        {
            // Only the first block triggers, and only at sample 10; later blocks write 0 there.
            triggers[10] = start == 0 ? 1.0f : 0.0f;
            arp.processBlock (triggers.data(), triggers.size());
            for (const auto& e : arp.output.getNotes())
                events.push_back ({ e.note, e.velocity, e.tag, start + e.tag, e.serial });
            arp.output.clearChanged();
        }
        EXPECT_EQ (arp.stepLength, c.stepLength);
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].at, 10);
        const auto* off = noteOffFor (events, events[0]);
        ASSERT_NE (off, nullptr);
        EXPECT_EQ (off->at - events[0].at, c.noteLength);
    }
}

TEST_F (ArpeggiatorTest, VelocityIsThePlayedOneOrTheFixedPercentage)
{
    struct Case
    {
        const char* name;
        bool fixed;
        double percent;
        std::vector<int> expected; // for keys played at 30, 90, 127
    };
    // A fixed percentage scales 127 and rounds: 50 % gives 63.5, which becomes 64. 0 % gives 1,
    // which keeps a note-on above the note-off velocity of 0.
    const Case cases[] = {
        { "played velocities pass", false, 100.0, { 30, 90, 127 } },
        { "fixed 100 %", true, 100.0, { 127, 127, 127 } },
        { "fixed 50 %", true, 50.0, { 64, 64, 64 } },
        { "fixed 0 %", true, 0.0, { 1, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases share the fixture's arpeggiator, so keys are cleared and the pattern is
        // rebuilt and restarted from its first position each time.
        held.clear();
        arp.playMode = 0;
        arp.fixedVelocity = c.fixed;
        arp.velocity = c.percent;
        held.noteOn (C4, 30, 0, 0);
        held.noteOn (E4, 90, 0, 0);
        held.noteOn (G4, 127, 0, 0);
        arp.rebuildPattern();
        arp.restartPattern();

        std::vector<int> velocities;
        for (const auto& e : noteOns (play (3)))
            velocities.push_back (e.velocity);
        EXPECT_EQ (velocities, c.expected);
    }
}

TEST_F (ArpeggiatorTest, PerSampleVelocityBuffersAreReadAtTheStep)
{
    std::vector<float> percent (4096, 0.0f);
    // Only sample 100 carries 50 %; the trigger is at that sample, so the note must take the value
    // at its step, giving 64.
    percent[100] = 50.0f;
    arp.fixedVelocity = true;
    arp.velocityBuffer = percent.data();
    press ({ C4 });

    const auto events = run (200, { 100 });
    ASSERT_EQ (noteOns (events).size(), 1u);
    EXPECT_EQ (noteOns (events)[0].velocity, 64);
}

TEST_F (ArpeggiatorTest, VelocityRandomnessSpreadsAroundThePlayedVelocityWithinMidiRange)
{
    struct Case
    {
        double percent;
        int low, high;          // every velocity stays inside
        int reachLow, reachHigh; // some velocity gets this far
    };
    // The spread is a percentage of 127 around the played 64: 10 % is ±12.7, so velocities stay
    // within 51–77, and 400 draws are expected to reach at least 54 and 74; 100 % covers the whole
    // range and clamps to 1–127.
    const Case cases[] = {
        { 0.0, 64, 64, 64, 64 },
        { 10.0, 51, 77, 54, 74 },   // ±13
        { 100.0, 1, 127, 1, 127 },  // ±127, clamped
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.percent << " %");
        held.clear();
        arp.velocityRandomness = c.percent;
        press ({ C4 }, 64);
        std::vector<int> velocities;
        for (const auto& e : noteOns (play (400, 200)))
            velocities.push_back (e.velocity);
        ASSERT_EQ (velocities.size(), 400u);
        const auto [lowest, highest] = std::minmax_element (velocities.begin(), velocities.end());
        EXPECT_GE (*lowest, c.low);
        EXPECT_LE (*highest, c.high);
        EXPECT_LE (*lowest, c.reachLow);
        EXPECT_GE (*highest, c.reachHigh);
    }
}

//==============================================================================
TEST_F (ArpeggiatorTest, HeldNotesChangingMidPatternRebuildItAndKeepThePosition)
{
    arp.playMode = 1;
    press ({ C4, E4, G4 });
    EXPECT_EQ (notesOf (play (2)), (std::vector<int> { C4, E4 }));

    // No restart since keys were still held: after C4 and E4 the pattern becomes C E G B and plays
    // on from G4.
    press ({ B4 });
    EXPECT_EQ (notesOf (play (3)), (std::vector<int> { G4, B4, C4 }));

    // The pattern shrinks to G4 B4 but keeps its index: after C4 at index 0 it plays index 1, B4,
    // then G4, B4.
    release ({ C4, E4 });
    EXPECT_EQ (notesOf (play (3)), (std::vector<int> { B4, G4, B4 }));
}

TEST_F (ArpeggiatorTest, ReleasingEveryKeyStartsNothingButLetsTheLastNoteFinish)
{
    arp.playMode = 1;
    press ({ C4, E4 });
    auto events = run (1000, { 0 });
    ASSERT_EQ (noteOns (events).size(), 1u);

    release ({ C4, E4 });
    // The trigger at 11000 is sample 12000 on the first run's timeline, where the next step would
    // be; run counts from 0 again, hence the + 1000 below.
    const auto later = run (23000, { 12000 - 1000 });
    EXPECT_TRUE (noteOns (later).empty());
    ASSERT_EQ (later.size(), 1u) << "the sounding note still ends by its gate";
    EXPECT_EQ (later[0].serial, noteOns (events)[0].serial);
    // The only event is the C4 note-off at sample 6000, half the default 12000-sample step,
    // although no key is held any more.
    EXPECT_EQ (later[0].at + 1000, 6000);
}

TEST_F (ArpeggiatorTest, SustainedKeysKeepPlayingUntilThePedalGoesUp)
{
    arp.playMode = 1;
    press ({ C4, E4 });
    // With the pedal down, released keys stay in held, so the rebuilt pattern still holds C4 and
    // E4.
    held.setSustain (true);
    release ({ C4, E4 });
    EXPECT_EQ (notesOf (play (4)), (std::vector<int> { C4, E4, C4, E4 }));

    held.setSustain (false);
    // Lifting the pedal rebuilds nothing by itself; the explicit rebuild empties the pattern.
    arp.rebuildPattern();
    EXPECT_TRUE (notesOf (play (2)).empty());
}

//==============================================================================
TEST_F (ArpeggiatorTest, EventsCarryTheirSampleOffsetWithinTheBlockAsTag)
{
    arp.playMode = 1;
    // 10 ms at 48 kHz is 480 samples, and the default half gate ends each note 240 samples after
    // it starts.
    arp.freeStepMs = 10.0f; // 480 samples: a gate of 240
    press ({ C4, E4 });
    const auto events = run (2048, { 100, 612, 1500 }, 512);

    struct Expected
    {
        int note, velocity, tag;
        std::int64_t at;
    };
    // Blocks of 512: 612 falls in the block at 512 with tag 100, and 1500 in the block at 1024
    // with tag 476. Its note-off at 1740 falls in the block at 1536 with tag 204.
    const Expected expected[] = {
        { C4, 100, 100, 100 }, { C4, 0, 340, 340 },
        { E4, 100, 100, 612 }, { E4, 0, 340, 852 },
        { C4, 100, 476, 1500 }, { C4, 0, 204, 1740 },
    };
    ASSERT_EQ (events.size(), std::size (expected));
    for (std::size_t k = 0; k < events.size(); ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (events[k].note, expected[k].note);
        EXPECT_EQ (events[k].velocity, expected[k].velocity);
        EXPECT_EQ (events[k].tag, expected[k].tag);
        EXPECT_EQ (events[k].at, expected[k].at);
    }
    // Each note-off, also one in a later block, names its note-on.
    EXPECT_EQ (events[1].serial, events[0].serial);
    EXPECT_EQ (events[3].serial, events[2].serial);
    EXPECT_EQ (events[5].serial, events[4].serial);
    EXPECT_NE (events[4].serial, events[0].serial);
}

TEST_F (ArpeggiatorTest, ANewNoteOfASoundingPitchEndsItAtTheSameSampleFirst)
{
    press ({ C4 });
    // A 2000-sample run fits in one block; the first note's 6000-sample gate still runs at 1000,
    // so the restrike must end it there.
    const auto events = run (2000, { 0, 1000 });

    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].velocity, 100);
    // Both at sample 1000, the note-off (of the first note) before the new note-on.
    EXPECT_EQ (events[1].velocity, 0);
    EXPECT_EQ (events[1].tag, 1000);
    EXPECT_EQ (events[1].serial, events[0].serial);
    EXPECT_EQ (events[2].velocity, 100);
    EXPECT_EQ (events[2].tag, 1000);
    EXPECT_NE (events[2].serial, events[0].serial);
}

TEST_F (ArpeggiatorTest, ProbabilityDropsStepsAndAdvanceOnSkipStillMovesOn)
{
    for (const bool advanceOnSkip : { false, true })
    {
        SCOPED_TRACE (advanceOnSkip ? "advance on skip" : "dropped steps do not advance");
        held.clear();
        // Reseeded on each pass so both settings draw from the same sequence; pressing after
        // clearing restarts the pattern.
        random.seed (77);
        arp.playMode = 1;
        arp.stepProbability = 50.0;
        arp.advanceOnSkip = advanceOnSkip;
        press ({ C4, E4, G4 });

        // 1000 triggers, 100 samples apart (the gate is far longer; a new note ends the last).
        std::vector<float> triggers (4000, 0.0f);
        std::vector<int> played;
        int dropped = 0;
        for (int block = 0; block < 25; ++block)
        {
            std::fill (triggers.begin(), triggers.end(), 0.0f);
            for (std::size_t i = 0; i < triggers.size(); i += 100)
                triggers[i] = 1.0f;
            // 25 blocks of 4000 samples with a trigger every 100 samples give 1000 triggers.
            arp.processBlock (triggers.data(), triggers.size());
            for (std::size_t i = 0; i < triggers.size(); i += 100)
                dropped += triggers[i] == 0.0f ? 1 : 0;
            for (const auto& e : arp.output.getNotes())
                if (e.velocity > 0)
                    played.push_back (e.note);
            arp.output.clearChanged();
        }

        EXPECT_EQ (static_cast<int> (played.size()) + dropped, 1000) << "a dropped trigger is zeroed";
        // At 50 % about 500 of the 1000 steps drop; 430–570 is the accepted window.
        EXPECT_GT (dropped, 430);
        EXPECT_LT (dropped, 570);

        // Without advanceOnSkip the pattern plays on from where it was.
        const std::vector<int> upward { C4, E4, G4 };
        int outOfOrder = 0;
        for (std::size_t k = 0; k < played.size(); ++k)
            outOfOrder += played[k] != upward[k % 3] ? 1 : 0;
        // With advanceOnSkip a dropped step still uses up a position, so the played notes drift
        // from C E G order.
        if (advanceOnSkip)
            EXPECT_GT (outOfOrder, 100);
        else
            EXPECT_EQ (outOfOrder, 0);
    }
}

TEST_F (ArpeggiatorTest, SilentStepsAdvanceWithoutNotesAndExternalNoteOffsEndEverything)
{
    arp.playMode = 1;
    press ({ C4, E4, G4 });
    // Triggers of 0.5 step the pattern past C4 and E4 without playing, so the next full trigger
    // plays G4.
    auto events = run (200, { 0, 100 }, 4096, 0.5f);
    EXPECT_TRUE (events.empty());
    const auto next = play (1);
    EXPECT_EQ (notesOf (next), (std::vector<int> { G4 }));
    EXPECT_EQ (next.size(), 2u) << "notes that never sounded send no note-off";

    // A trigger of −1 then ends the sounding note at its own sample, 250, well before its
    // 6000-sample gate.
    arp.externalNoteOff = true;
    std::vector<float> triggers (300, 0.0f);
    triggers[0] = 1.0f;
    triggers[250] = -1.0f;
    arp.processBlock (triggers.data(), triggers.size());
    const auto notes = arp.output.getNotes();
    ASSERT_EQ (notes.size(), 2u);
    // G4 was the last position, so the pattern wraps back to C4.
    EXPECT_EQ (notes[0].note, C4);
    EXPECT_EQ (notes[1].velocity, 0);
    EXPECT_EQ (notes[1].tag, 250);
}

TEST (Arpeggiator, PatternOptionsShapeTheSteps)
{
    struct Case
    {
        const char* name;
        // A non-capturing lambda converts to this function pointer, so each case sets its own
        // options on a fresh arpeggiator.
        void (*configure) (Arpeggiator&);
        std::vector<std::vector<int>> steps; // the notes of each step played
    };
    // Shift and transpose add −12 + 2 = −10. With a step increment of 2 over three positions, the
    // order is 0, 2, 4 mod 3 = 1, then 0. Two notes two apart pair position p with (p + 2) mod 3.
    // Ping-pong turns back at the end instead, so 1 + 2 gives G4 and 2 + 2 gives E4. A cycle limit
    // of 1 mutes everything after the first full pass.
    const Case cases[] = {
        { "chord mode: every held note in one step",
          [] (Arpeggiator& a) { a.chordMode = true; a.octaveRange = 1; },
          { { C4, E4, G4 }, { C5, E5, G5 }, { C4, E4, G4 } } },
        { "a bass note an octave down joins each step",
          [] (Arpeggiator& a) { a.bassOctaves = 1; },
          { { C4, C4 - 12 }, { E4, C4 - 12 }, { G4, C4 - 12 } } },
        { "octave shift and transpose",
          [] (Arpeggiator& a) { a.octaveShift = -1; a.transpose = 2; },
          { { C4 - 10 }, { E4 - 10 }, { G4 - 10 } } },
        { "two positions a step",
          [] (Arpeggiator& a) { a.stepIncrement = 2; },
          { { C4 }, { G4 }, { E4 }, { C4 } } },
        { "two notes a step, two apart",
          [] (Arpeggiator& a) { a.notesPerStep = 2; a.chordStride = 2; },
          { { C4, G4 }, { E4, C4 }, { G4, E4 } } },
        { "ping-pong turns a step's further notes back at the end",
          [] (Arpeggiator& a) { a.notesPerStep = 2; a.chordStride = 2; a.wrapMode = 1; },
          { { C4, G4 }, { E4, G4 }, { G4, E4 } } },
        { "the output mutes after a pattern wrap",
          [] (Arpeggiator& a) { a.cycleLimit = 1; },
          { { C4 }, { E4 }, { G4 }, {}, {} } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NotesState held;
        Arpeggiator arp { TarvenDSP::instrumentArpeggiatorModes() };
        arp.prepare (1, 48000.0);
        arp.input = &held;
        arp.playMode = 1;
        c.configure (arp);
        for (const int n : { C4, E4, G4 })
            held.noteOn (n, 100, 0, 0);
        arp.rebuildPattern();
        arp.restartPattern();

        std::vector<std::vector<int>> steps;
        std::vector<float> triggers (64, 0.0f);
        for (std::size_t k = 0; k < c.steps.size(); ++k)
        {
            // Reset every pass because processBlock may clear a trigger; one step per 64-sample
            // block.
            triggers[0] = 1.0f;
            arp.processBlock (triggers.data(), triggers.size());
            std::vector<int> notes;
            for (const auto& e : arp.output.getNotes())
                if (e.velocity > 0)
                    notes.push_back (e.note);
            steps.push_back (notes);
            arp.output.clearChanged();
        }
        EXPECT_EQ (steps, c.steps);
    }
}

TEST_F (ArpeggiatorTest, WithoutHeldNotesOrInputNothingHappens)
{
    EXPECT_TRUE (play (3).empty());
    arp.input = nullptr;
    // With no input the rebuilt pattern is empty, and the pattern length is 0.
    arp.rebuildPattern();
    EXPECT_EQ (arp.getPatternLength(), 0);
    EXPECT_TRUE (play (3).empty());
}

//==============================================================================
TEST (NotesStateArpeggiatorOut, ClearingEachBlockEmptiesTheList)
{
    NotesStateArpeggiatorOut out;
    // addNoteOn returns the serial, which the note-off must carry to end that note.
    const auto serial = out.addNoteOn (C4, 100, 0, 5);
    NoteEntry started;
    started.note = C4;
    started.serial = serial;
    out.addNoteOff (started, 9);
    ASSERT_EQ (out.size(), 2);
    // The list holds two entries, a note-on and a note-off, but they are a single note number.
    EXPECT_EQ (out.getHeldNoteNumbers().size(), 1u);

    // In the default mode, which clears each block, clearing empties the list and the held note
    // numbers and resets the changed flag.
    out.clearChanged();
    EXPECT_TRUE (out.isEmpty());
    EXPECT_TRUE (out.getHeldNoteNumbers().empty());
    EXPECT_FALSE (out.hasChanged());
}

TEST (NotesStateArpeggiatorOut, KeptListDropsReadNoteOffsAndTheirNotesButNotARestrike)
{
    NotesStateArpeggiatorOut out;
    // Kept mode: clearing drops only note-offs already read, together with the notes they end.
    out.clearEachBlock = false;
    const auto first = out.addNoteOn (C4, 100, 0, 0);
    const auto other = out.addNoteOn (E4, 100, 0, 0);
    out.clearChanged();
    ASSERT_EQ (out.size(), 2);

    // C4 ends and starts again at sample 7: both kept, the note-off first.
    NoteEntry started;
    started.note = C4;
    started.serial = first;
    out.addNoteOff (started, 7);
    const auto again = out.addNoteOn (C4, 90, 0, 7);
    ASSERT_EQ (out.size(), 4);
    EXPECT_EQ (out.getNotes()[2].velocity, 0);
    EXPECT_EQ (out.getNotes()[2].serial, first);
    EXPECT_EQ (out.getNotes()[3].serial, again);

    out.clearChanged();
    // The old C4 and its note-off go, but the restrike has a new serial and stays, along with E4.
    ASSERT_EQ (out.size(), 2);
    EXPECT_EQ (out.getNotes()[0].serial, other);
    EXPECT_EQ (out.getNotes()[1].serial, again);
    // The held numbers come out as C4 then E4, though the list holds E4 first.
    EXPECT_EQ (std::vector<int> (out.getHeldNoteNumbers().begin(), out.getHeldNoteNumbers().end()), (std::vector<int> { C4, E4 }));

    // With the pedal down an ended note stays, marked as sustained.
    out.setSustain (true);
    started.note = E4;
    started.serial = other;
    // With the pedal down the note-off does not remove E4 when cleared; it stays, marked as
    // sustained.
    out.addNoteOff (started, 3);
    out.clearChanged();
    ASSERT_EQ (out.size(), 2);
    EXPECT_TRUE (out.getNotes()[0].sustained);
    out.setSustain (false);
    // Lifting the pedal drops the sustained E4 at once, before any further clearChanged.
    ASSERT_EQ (out.size(), 1);
    EXPECT_EQ (out.getNotes()[0].note, C4);
}
} // namespace
} // namespace kestrun
