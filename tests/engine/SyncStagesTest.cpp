/*
 * Unit tests for the sync stages behind the arpeggiator and the step sequencer. ArpHost, ClockHost
 * and SequencerHost each drive a stage the way the audio thread does: they set the transport for a
 * block, process it, then advance their own sample count and, while playing, the host's beat.
 * Settings sent through parameterValueChanged, setStepValue or setMotionMode are expected to wait
 * until the next block. Each test checks both that nothing changes before that block and what the
 * stage holds after it.
 */
#include "engine/SyncStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrun
{
namespace
{
constexpr int C4 = 60, E4 = 64, G4 = 67, B4 = 71;

// Only tempo and beat position are filled in; the other Transport fields keep their defaults.
Transport hostAt (double beat, double tempo = 120.0)
{
    Transport t;
    t.tempo = tempo;
    t.ppqPosition = beat;
    return t;
}

/**
    Drives an arpeggiator stage block by block the way the kernel does:
    transport, then the stage's block. The host position advances with the
    samples while it plays and stays put while it is stopped.
*/
struct ArpHost
{
    // Prepares the stage at the given rate and wires in the held notes as the arpeggiator's input
    // and the host's seeded generator, so a test only has to press keys and call run.
    explicit ArpHost (double sampleRate = 48000.0)
    {
        stage.prepare (sampleRate);
        stage.arpeggiator.input = &held;
        stage.setRandomGenerator (&random);
    }

    /** Runs n samples in blocks; returns the samples that held a trigger. */
    std::vector<std::int64_t> run (std::int64_t n, std::int64_t block = 512)
    {
        std::vector<std::int64_t> hits;
        // At 120 bpm and 48 kHz this is 2 / 48000, one beat every 24000 samples.
        const double beatsPerSample = tempo / 60.0 / stage.sampleRate;
        for (std::int64_t done = 0; done < n; done += block)
        {
            const auto count = std::min (block, n - done);
            // The beat handed over is the one at the block's first sample, since it advances only
            // after the block has been processed.
            stage.setTransport (hostAt (beat, tempo), playing);
            stage.process (static_cast<std::uint64_t> (count), 0, syncRate, freeMs);
            for (std::int64_t i = 0; i < count; ++i)
                if (stage.triggers[static_cast<std::uint64_t> (i)] != 0.0f)
                    hits.push_back (now + i);
            for (const auto& e : stage.arpeggiator.output.getNotes())
                events.push_back ({ e.note, e.velocity, now + e.tag, e.tag });
            // The output's changes are cleared once copied, before the next block is processed.
            stage.arpeggiator.output.clearChanged();
            now += count;
            if (playing)
                beat += static_cast<double> (count) * beatsPerSample;
        }
        return hits;
    }

    struct Event
    {
        int note, velocity;
        std::int64_t at;
        int tag;
    };

    ArpStage stage;
    NotesState held;
    RandomGenerator random { 11 };
    std::vector<Event> events;
    double beat = 0.0, tempo = 120.0;
    bool playing = false;
    // Defaults: sixteenth-note steps when synced and 250 ms steps when free.
    float syncRate = 1.0f / 16.0f, freeMs = 250.0f;
    std::int64_t now = 0;
};

//==============================================================================
TEST (ArpStage, ParametersInTheMapReachTheArpeggiatorAtTheNextBlock)
{
    struct Snapshot
    {
        int syncMode;
        double gate;
        int playMode, octaveRange, repeat, patternLength, firstNote;
        bool operator== (const Snapshot&) const = default;
    };
    struct Case
    {
        const char* name;
        int index;
        float value;
        Snapshot after; // from { 0, 0.5, 0, 0, 1, 3, C4 }
    };
    const Case cases[] = {
        { "sync mode", 17, 2.0f, { 2, 0.5, 0, 0, 1, 3, C4 } },
        { "sync mode, rounded", 17, 0.6f, { 1, 0.5, 0, 0, 1, 3, C4 } },
        { "gate", 21, 75.0f, { 0, 0.75, 0, 0, 1, 3, C4 } },
        { "gate of 0 is 1 %", 21, 0.0f, { 0, 0.01, 0, 0, 1, 3, C4 } },
        { "play mode: Down", 20, 2.0f, { 0, 0.5, 2, 0, 1, 3, G4 } },
        { "octave range", 22, 2.0f, { 0, 0.5, 0, 2, 1, 9, C4 } },
        { "repeat, rounded", 23, 3.4f, { 0, 0.5, 0, 0, 3, 3, C4 } },
        { "sync rate is not the stage's", 18, 5.0f, { 0, 0.5, 0, 0, 1, 3, C4 } },
        { "arpeggiator state is the kernel's", 16, 1.0f, { 0, 0.5, 0, 0, 1, 3, C4 } },
        { "unknown index", 999, 3.0f, { 0, 0.5, 0, 0, 1, 3, C4 } },
        { "negative index", -1, 3.0f, { 0, 0.5, 0, 0, 1, 3, C4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArpHost host;
        for (const int n : { C4, E4, G4 })
            host.held.noteOn (n, 100, 0, 0);
        auto& arp = host.stage.arpeggiator;
        // Three held keys and a rebuilt pattern give the baseline { 0, 0.5, 0, 0, 1, 3, C4 }: a
        // pattern 3 notes long that starts on C4.
        arp.rebuildPattern();

        const auto snapshot = [&]
        {
            return Snapshot { host.stage.syncMode.load(), arp.gate, arp.playMode, arp.octaveRange, arp.repeat,
                              arp.getPatternLength(), arp.getPatternStep (0)[0].note };
        };
        const Snapshot before = snapshot();

        host.stage.parameterValueChanged (c.index, c.value);
        auto pending = snapshot();
        pending.syncMode = before.syncMode; // the sync mode is read directly each block
        EXPECT_EQ (pending, before) << "the arpeggiator changed outside the audio thread's block";

        // One block applies the queued value. Octave range 2 spreads the 3 notes over 3 octaves,
        // giving 9 steps; a gate of 0 becomes 0.01; Down starts on G4; repeat 3.4 rounds to 3;
        // sync mode 0.6 rounds to 1. Indices 16, 18, 999 and -1 leave everything as it was.
        host.run (512);
        EXPECT_EQ (snapshot(), c.after);
    }
}

TEST (ArpStage, ThePatternIsRebuiltOnlyWhenAPatternSettingChanged)
{
    ArpHost host;
    auto& arp = host.stage.arpeggiator;
    for (const int n : { C4, E4, G4 })
        host.held.noteOn (n, 100, 0, 0);
    arp.rebuildPattern();

    // A key the pattern has not taken in yet shows whether a rebuild ran.
    host.held.noteOn (B4, 100, 0, 0);
    // Re-sending the current play mode, along with gate and repeat changes, must not rebuild: B4,
    // pressed after the last rebuild, stays out and the length stays 3.
    host.stage.parameterValueChanged (20, 0.0f); // the play mode it already has
    host.stage.parameterValueChanged (21, 80.0f);
    host.stage.parameterValueChanged (23, 2.0f);
    host.run (512);
    EXPECT_EQ (arp.getPatternLength(), 3);

    // A real play-mode change rebuilds from the keys now held, B4 included, so the length becomes
    // 4.
    host.stage.parameterValueChanged (20, 1.0f);
    host.run (512);
    EXPECT_EQ (arp.getPatternLength(), 4);
}

//==============================================================================
TEST (ArpStage, StepRatesFollowTheSyncMode)
{
    struct Case
    {
        const char* name;
        int syncMode;
        bool playing;
        float syncRate, freeMs;
        double tempo;
        bool clockSync;
        float stepMs;
        double stepsPerBeat;
        std::uint64_t stepLength;
        std::vector<std::int64_t> firstTriggers;
    };
    // At 48 kHz and 120 bpm a beat is 500 ms, or 24000 samples. A 1/16 rate is a quarter beat: 4
    // steps per beat, 125 ms, 6000 samples. A bar is 0.25 steps per beat, 2000 ms, 96000 samples.
    // 1/8 at 90 bpm is half of a 666.7 ms beat: 333.3 ms, 16000 samples. Free mode takes freeMs
    // directly, so 250 ms is 12000 samples. With no tempo the expected step is still 125 ms, and a
    // rate of 0 gives a bar.
    const Case cases[] = {
        { "free", 0, false, 1.0f / 16, 250.0f, 120.0, false, 250.0f, 4.0, 12000, { 0, 12000, 24000 } },
        { "free, host playing", 0, true, 1.0f / 16, 100.0f, 120.0, false, 100.0f, 4.0, 4800, { 0, 4800, 9600 } },
        { "tempo sixteenths", 1, false, 1.0f / 16, 250.0f, 120.0, false, 125.0f, 4.0, 6000, { 0, 6000, 12000 } },
        { "tempo bar", 1, true, 1.0f, 250.0f, 120.0, false, 2000.0f, 0.25, 96000, { 0, 96000 } },
        { "tempo eighths at 90", 1, false, 1.0f / 8, 250.0f, 90.0, false, 1000.0f / 3.0f, 2.0, 16000, { 0, 16000, 32000 } },
        { "beat, playing: on the host's grid", 2, true, 1.0f / 16, 250.0f, 120.0, true, 125.0f, 4.0, 6000, { 3600, 9600, 15600 } },
        { "beat, stopped: free at the tempo's length", 2, false, 1.0f / 16, 250.0f, 120.0, false, 125.0f, 4.0, 6000, { 0, 6000, 12000 } },
        { "no tempo from the host", 1, false, 1.0f / 16, 250.0f, 0.0, false, 125.0f, 4.0, 6000, { 0, 6000, 12000 } },
        { "no rate: a bar", 1, false, 0.0f, 250.0f, 120.0, false, 2000.0f, 0.25, 96000, { 0, 96000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArpHost host;
        host.stage.syncMode = c.syncMode;
        host.playing = c.playing;
        host.syncRate = c.syncRate;
        host.freeMs = c.freeMs;
        host.tempo = c.tempo;
        // Starting off the grid at beat 0.1 separates the modes. Only beat mode with the host
        // playing waits for the next sixteenth at beat 0.25, which is 0.15 × 24000 = 3600 samples
        // on, and then fires every 6000; the other cases fire at once.
        host.beat = 0.1;
        host.stage.enabled = true;

        // Runs one sample past the last expected trigger, so a trigger on that sample is caught
        // and none beyond it can be.
        auto hits = host.run (c.firstTriggers.back() + 1);
        EXPECT_EQ (hits, c.firstTriggers);
        // Only the playing beat-mode case sets both the clock and the arpeggiator to follow the
        // host's grid.
        EXPECT_EQ (host.stage.clock.sync, c.clockSync);
        EXPECT_EQ (host.stage.arpeggiator.syncToTempo, c.clockSync);
        EXPECT_NEAR (host.stage.clock.freeStepMs, c.stepMs, 1.0e-3f);
        EXPECT_DOUBLE_EQ (host.stage.arpeggiator.stepsPerBeat, c.stepsPerBeat);
        EXPECT_DOUBLE_EQ (host.stage.clock.stepsPerBeat, c.stepsPerBeat);
        EXPECT_EQ (host.stage.arpeggiator.stepLength, c.stepLength);
    }
}

/** A stage whose clock follows the host's grid (as the sequencer stage's does), driven block by block. */
struct ClockHost
{
    ClockHost() { stage.prepare (48000.0); }

    std::vector<std::int64_t> run (std::int64_t n, std::int64_t block)
    {
        std::vector<std::int64_t> hits;
        for (std::int64_t done = 0; done < n; done += block)
        {
            const auto count = std::min (block, n - done);
            stage.setTransport (hostAt (beat), playing);
            // The clock is driven directly, with the stage's trigger buffer as its output, so no
            // enable flag or rate setting is involved.
            stage.clock.process (stage.triggers.data(), static_cast<std::uint64_t> (count), 0);
            for (std::int64_t i = 0; i < count; ++i)
                if (stage.triggers[static_cast<std::uint64_t> (i)] != 0.0f)
                    hits.push_back (now + i);
            now += count;
            if (playing)
                beat += static_cast<double> (count) / 24000.0;
        }
        return hits;
    }

    SyncStage stage;
    double beat = 0.0;
    bool playing = false;
    std::int64_t now = 0;
};

TEST (SyncStage, NoStepsWhileStoppedAndTheFirstTickFiresAtATransportStart)
{
    ClockHost host;
    host.beat = 1.0; // stopped on a step
    // Blocks shorter than a tick, so the stopped clock keeps seeing the step's tick.
    EXPECT_TRUE (host.run (1000, 100).empty());

    host.playing = true;
    // Once playing, the first tick fires at sample 1000, where the transport started on the step
    // at beat 1.0, and then every 6000 samples, a quarter beat.
    EXPECT_EQ (host.run (12001, 100), (std::vector<std::int64_t> { 1000, 7000, 13000 }));
}

TEST (SyncStage, AStopDropsAStepThatWaitsForItsSwing)
{
    ClockHost host;
    // A swing of 0.5 holds the second step half a step late: 6000 + 3000 = 9000.
    host.stage.clock.swing = 0.5;
    host.playing = true;
    EXPECT_EQ (host.run (7000, 500), (std::vector<std::int64_t> { 0 })); // the second step waits until 9000

    host.playing = false;
    // While stopped the beat stays at 7000 / 24000, so the pending swung step never fires.
    EXPECT_TRUE (host.run (1000, 500).empty());

    // Started again where it stopped (beat 7000 / 24000): the dropped step
    // does not fire 2,000 samples on; the next one is 5,000 samples on.
    host.playing = true;
    // The stop left now at 8000, hence the expected trigger at 13000.
    EXPECT_EQ (host.run (6000, 500), (std::vector<std::int64_t> { 8000 + 5000 }));
}

TEST (ArpStage, TheArpeggiatorPlaysOnTheClocksTriggersWhenEnabled)
{
    ArpHost host;
    for (const int n : { C4, E4, G4 })
        host.held.noteOn (n, 100, 0, 0);
    host.stage.arpeggiator.rebuildPattern();
    host.stage.restart();
    // Play mode 3 is Up & Down, queued here and applied at the first run.
    host.stage.parameterValueChanged (20, 3.0f); // Up & Down

    // Disabled: the clock runs, nothing plays.
    EXPECT_EQ (host.run (12001, 4096), (std::vector<std::int64_t> { 0, 12000 }));
    EXPECT_TRUE (host.events.empty());

    host.stage.enabled = true;
    // Enabling and restarting puts the clock back at its first step, so notes fall at start, start
    // + 12000 and so on.
    host.stage.restart();
    const auto start = host.now;
    host.run (48000, 4096);
    std::vector<int> notes;
    for (const auto& e : host.events)
    {
        if (e.velocity == 0)
            continue;
        notes.push_back (e.note);
        EXPECT_EQ ((e.at - start) % 12000, 0) << "a note off the clock's steps";
        // start is 12001, not a block boundary, but the second run's blocks begin at start, so the
        // tag equals the offset from start modulo 4096.
        EXPECT_EQ (e.tag, (e.at - start) % 4096) << "the tag is the offset in the block";
    }
    // Four 250 ms steps fit in 48000 samples: C4, E4, G4 going up, then E4 on the way down. Only
    // events with a velocity count as notes.
    EXPECT_EQ (notes, (std::vector<int> { C4, E4, G4, E4 }));
}

TEST (ArpStage, RandomDrawsComeFromTheOwnersGenerator)
{
    const auto play = [] (std::uint64_t seed)
    {
        ArpHost host;
        host.random.seed (seed);
        for (const int n : { C4, E4, G4, B4 })
            host.held.noteOn (n, 100, 0, 0);
        host.stage.enabled = true;
        host.stage.parameterValueChanged (20, 4.0f); // Random
        host.stage.clock.probability = 60.0;
        // 10 ms steps give 100 clock steps in a second; at a probability of 60, more than 30
        // played notes are expected.
        host.freeMs = 10.0f;
        // One sample runs first so the queued Random play mode is in place before the pattern is
        // rebuilt and the stage restarted.
        host.run (1);
        host.stage.arpeggiator.rebuildPattern();
        host.stage.restart();
        host.run (48000);
        std::vector<int> notes;
        for (const auto& e : host.events)
            if (e.velocity > 0)
                notes.push_back (e.note);
        return notes;
    };
    const auto first = play (21);
    EXPECT_GT (first.size(), 30u);
    EXPECT_EQ (play (21), first);
    // The same seed must repeat the notes exactly and a different seed must change them, which
    // shows every random draw comes from the host's generator.
    EXPECT_NE (play (22), first);
}

//==============================================================================
/** A voice's sequencer stage, prepared, with a shared step counter attached. */
struct SequencerHost
{
    // Prepares the stage, attaches sharedStep as the sequencer's shared position counter, and
    // gives it a generator seeded with 5.
    explicit SequencerHost (double sampleRate = 48000.0)
    {
        stage.prepare (sampleRate);
        stage.sequencer.sharedPosition = &sharedStep;
        stage.setRandomGenerator (&random);
    }

    /** Renders n samples with note starts at the given samples; returns the step at each note start. */
    std::vector<int> notesAt (const std::vector<std::int64_t>& starts, std::int64_t n)
    {
        std::vector<int> steps;
        std::vector<float> triggers (static_cast<std::size_t> (n), 0.0f), out (static_cast<std::size_t> (n));
        for (const auto s : starts)
            triggers[static_cast<std::size_t> (s)] = 1.0f;
        for (std::int64_t i = 0; i < n; ++i)
        {
            // Runs one sample at a time so currentStep can be read at the exact sample of each
            // note start.
            stage.sequencer.process (triggers.data() + i, stage.getDepth(), nullptr, out.data() + i, 1);
            if (std::find (starts.begin(), starts.end(), i) != starts.end())
                steps.push_back (stage.sequencer.currentStep);
        }
        return steps;
    }

    CurveSequencerStage stage;
    // -1 before any note; modes that use the shared position leave it at the last step they
    // advanced to.
    std::int32_t sharedStep = -1;
    RandomGenerator random { 5 };
};

TEST (CurveSequencerStage, PrepareSetsAOneMillisecondCrossFade)
{
    for (const auto& [rate, samples] : { std::pair { 48000.0, 48 }, std::pair { 44100.0, 44 }, std::pair { 96000.0, 96 } })
    {
        CurveSequencerStage stage;
        stage.prepare (rate);
        // A millisecond is 48 samples at 48 kHz, 44 at 44.1 kHz and 96 at 96 kHz; the depth buffer
        // reads 1 at both its first and its last sample.
        EXPECT_EQ (stage.sequencer.fadeSamples, samples) << rate;
        EXPECT_EQ (stage.getDepth()[0], 1.0f);
        EXPECT_EQ (stage.getDepth()[SampleBuffer::capacity() - 1], 1.0f);
    }
}

TEST (CurveSequencerStage, ParametersInTheMapReachTheSequencerAtTheNextBlock)
{
    struct Case
    {
        const char* name;
        int index;
        float value;
        bool enabled;
        float randomness;
        int stepCount;
    };
    // State 0.4 rounds off; length 3.6 rounds to 4 and is held within 1..16; index 185 (motion
    // mode) and index 7 change nothing here.
    const Case cases[] = {
        { "state on", 183, 1.0f, true, 0.0f, 16 },
        { "state, rounded off", 183, 0.4f, false, 0.0f, 16 },
        { "randomness", 190, 0.25f, false, 0.25f, 16 },
        { "length, rounded", 184, 3.6f, false, 0.0f, 4 },
        { "length at least 1", 184, 0.0f, false, 0.0f, 1 },
        { "length at most 16", 184, 20.0f, false, 0.0f, 16 },
        { "motion mode is the voice's", 185, 3.0f, false, 0.0f, 16 },
        { "unknown index", 7, 3.0f, false, 0.0f, 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SequencerHost host;
        // The state takes effect at once, since isEnabled already matches below, while randomness
        // and length wait for setTransport.
        host.stage.parameterValueChanged (c.index, c.value);
        EXPECT_EQ (host.stage.isEnabled(), c.enabled);
        EXPECT_EQ (host.stage.sequencer.randomness, 0.0f);
        EXPECT_EQ (host.stage.sequencer.stepCount, 16);

        host.stage.setTransport (hostAt (0.0), false);
        EXPECT_EQ (host.stage.sequencer.randomness, c.randomness);
        EXPECT_EQ (host.stage.sequencer.stepCount, c.stepCount);
    }
}

TEST (CurveSequencerStage, StepValuesAndCurvesArriveAtTheNextBlockAndOnlyForListedSteps)
{
    SequencerHost host;
    EXPECT_TRUE (host.stage.setStepValue (0, 0.25f));
    EXPECT_TRUE (host.stage.setStepValue (15, 0.75f));
    EXPECT_TRUE (host.stage.setStepCurve (15, CurveStep::down));
    // Indices 0 to 15 are accepted; 16 and -1 return false and set nothing.
    EXPECT_FALSE (host.stage.setStepValue (16, 0.5f));
    EXPECT_FALSE (host.stage.setStepValue (-1, 0.5f));
    EXPECT_FALSE (host.stage.setStepCurve (16, CurveStep::up));
    EXPECT_EQ (host.stage.sequencer.steps[0].value, 0.0f);

    std::vector<float> out (64);
    // The queued values land at the first process; steps 1 to 14, never set, keep value 0 and a
    // line curve.
    host.stage.process (out.data(), out.size(), 0, nullptr);
    EXPECT_EQ (host.stage.sequencer.steps[0].value, 0.25f);
    EXPECT_EQ (host.stage.sequencer.steps[15].value, 0.75f);
    EXPECT_EQ (host.stage.sequencer.steps[15].kind, CurveStep::down);
    for (int k = 1; k < 15; ++k)
    {
        EXPECT_EQ (host.stage.sequencer.steps[static_cast<std::size_t> (k)].value, 0.0f);
        EXPECT_EQ (host.stage.sequencer.steps[static_cast<std::size_t> (k)].kind, CurveStep::line);
    }
}

TEST (CurveSequencerStage, MotionModesSetTheSequencerAndRestartItAtTheNextBlock)
{
    struct Case
    {
        int mode;
        bool loop;
        bool synced, freeRunning, advanceOnAnyTrigger, useSharedPosition, sequencerLoop;
    };
    const Case cases[] = {
        { 0, false, false, true, true, false, true },   // Sync
        { 1, false, true, false, true, false, true },   // Beat
        { 2, false, false, false, true, true, true },   // Note Jump
        { 3, false, false, false, false, false, false }, // Note Reset, one-shot
        { 3, true, false, false, false, false, true },   // Note Reset, looping
        { 4, false, false, false, true, true, true },   // Arp Reset
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << (c.loop ? ", loop" : ""));
        SequencerHost host;
        auto& s = host.stage.sequencer;
        s.currentStep = 5;

        // Queued only: currentStep stays 5 and the reported motion mode stays 0 until a block
        // runs.
        host.stage.setMotionMode (c.mode, c.loop);
        EXPECT_EQ (s.currentStep, 5) << "restarted outside the audio thread's block";
        EXPECT_EQ (host.stage.getMotionMode(), 0);

        std::vector<float> out (64);
        // Processing applies the mode and moves currentStep to startStep. In the table, only mode
        // 1 follows the host position, only mode 0 runs free, modes 2 and 4 use the shared
        // counter, only mode 3 ignores other triggers, and mode 3 loops only when asked to.
        host.stage.process (out.data(), out.size(), 0, nullptr);
        EXPECT_EQ (s.currentStep, s.startStep);
        EXPECT_EQ (host.stage.getMotionMode(), c.mode);
        EXPECT_EQ (host.stage.synced, c.synced);
        EXPECT_EQ (s.syncToPosition, c.synced);
        EXPECT_EQ (s.freeRunning, c.freeRunning);
        EXPECT_EQ (s.advanceOnAnyTrigger, c.advanceOnAnyTrigger);
        EXPECT_EQ (s.useSharedPosition, c.useSharedPosition);
        EXPECT_EQ (s.loop, c.sequencerLoop);
    }
}

TEST (CurveSequencerStage, MotionModesDecideWhatANoteStartAdvances)
{
    struct Case
    {
        int mode;
        std::vector<int> stepsAtNotes; // notes at samples 0, 100 and 200 (a step lasts 6,000)
    };
    const Case cases[] = {
        { 0, { 0, 0, 0 } }, // time alone moves the steps
        { 2, { 0, 1, 2 } }, // every note moves the shared counter on
        { 3, { 0, 0, 0 } }, // only the first note after a restart moves it
        { 4, { 0, 1, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode);
        SequencerHost host;
        // Looping on; applyPendingSettings applies the queue without a process call.
        host.stage.setMotionMode (c.mode, true);
        host.stage.applyPendingSettings();
        EXPECT_EQ (host.notesAt ({ 0, 100, 200 }, 300), c.stepsAtNotes);
        // After three notes, modes 2 and 4 leave the shared counter at 2, and the other modes
        // leave it at -1.
        EXPECT_EQ (host.sharedStep, c.mode == 2 || c.mode == 4 ? 2 : -1);

        // A restart (a new note in mode 3, a new phrase in mode 4 with the
        // counter cleared by the pool) starts from the first step again.
        host.stage.restart();
        host.sharedStep = -1;
        // Mode 0 is skipped, since its steps move with time rather than with notes.
        if (c.mode != 0)
        {
            EXPECT_EQ (host.notesAt ({ 0 }, 10), (std::vector<int> { 0 }));
        }
    }
}

TEST (CurveSequencerStage, BeatModeTakesTheStepUnderTheHostAtTheClocksTriggers)
{
    SequencerHost host;
    host.stage.parameterValueChanged (183, 1.0f);
    host.stage.setMotionMode (1, true);

    const float stepsPerBeat[] = { 4.0f };
    std::vector<float> out (500), level (500);
    std::vector<int> stepAtTrigger;
    // At 4 steps per beat, beat 2.0 is step 8.
    double beat = 2.0; // step 8
    for (int block = 0; block < 30; ++block)
    {
        host.stage.setTransport (hostAt (beat), true);
        host.stage.process (out.data(), out.size(), 0, stepsPerBeat);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // The sequencer runs one sample at a time on the clock's triggers, so the step can be
            // read at each trigger.
            host.stage.sequencer.process (host.stage.triggers.data() + i, host.stage.getDepth(), nullptr, level.data() + i, 1);
            if (host.stage.triggers[i] != 0.0f)
                stepAtTrigger.push_back (host.stage.sequencer.currentStep);
        }
        // 500 samples is 500 / 24000 of a beat; 30 blocks cover 15000 samples, or 0.625 beats, so
        // triggers fall at beats 2.0, 2.25 and 2.5, which are steps 8, 9 and 10.
        beat += 500.0 / 24000.0;
    }
    EXPECT_EQ (stepAtTrigger, (std::vector<int> { 8, 9, 10 }));
    EXPECT_EQ (host.stage.clock.stepsPerBeat, 4.0);
    EXPECT_EQ (host.stage.sequencer.stepsPerBeat, 4.0);
}

TEST (CurveSequencerStage, ProcessClearsItsOutputRunsTheClockWhenEnabledAndStartsAtTheSubBlock)
{
    SequencerHost host;
    std::vector<float> out (4096, 7.0f);

    // Disabled: silence and no clock.
    host.stage.setTransport (hostAt (0.0), true);
    // Only the 1000 samples asked for are zeroed; out[1000] keeps its 7.
    host.stage.process (out.data(), 1000, 0, nullptr);
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + 1000, [] (float v) { return v == 0.0f; }));
    EXPECT_EQ (out[1000], 7.0f);
    EXPECT_EQ (host.stage.triggers[0], 0.0f);

    // Enabled, no steps-per-beat buffer: 4 steps per beat; the clock fires at the first step.
    host.stage.parameterValueChanged (183, 1.0f);
    host.stage.setTransport (hostAt (1.0), true);
    host.stage.process (out.data(), 1000, 0, nullptr);
    EXPECT_EQ (host.stage.sequencer.stepsPerBeat, 4.0);
    EXPECT_EQ (host.stage.triggers[0], 1.0f);

    // A sub-block 2,400 samples into the host block starts 0.1 beats on.
    host.stage.setTransport (hostAt (1.0), true);
    host.stage.process (out.data(), 1000, 2400, nullptr);
    // 2400 samples at 24000 per beat is 0.1 beat, so the sequencer starts at 1.1, and the clock,
    // after its 1000 samples, stands at 1.1 + 1000 / 24000.
    EXPECT_NEAR (host.stage.sequencer.beatTime, 1.1, 1.0e-12);
    EXPECT_NEAR (host.stage.clock.beatPosition, 1.1 + 1000.0 / 24000.0, 1.0e-12);
}
} // namespace
} // namespace kestrun
