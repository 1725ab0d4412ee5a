#include "dsp/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrun
{
namespace
{
using Samples = std::vector<std::int64_t>;

/** A free-running clock prepared at sampleRate. */
Clock freeClock (double sampleRate, float stepMs, double swing = 0.0)
{
    Clock clock;
    clock.prepare (1, sampleRate);
    clock.sync = false;
    clock.freeStepMs = stepMs;
    clock.swing = swing;
    return clock;
}

/** Runs total samples in blocks and lists the samples that hold a trigger. */
Samples runFree (Clock& clock, std::int64_t total, std::int64_t block)
{
    Samples hits;
    std::vector<float> out (static_cast<std::size_t> (block));
    for (std::int64_t start = 0; start < total; start += block)
    {
        const auto n = std::min (block, total - start);
        clock.process (out.data(), static_cast<std::uint64_t> (n), 0);
        for (std::int64_t i = 0; i < n; ++i)
            if (out[static_cast<std::size_t> (i)] != 0.0f)
                hits.push_back (start + i);
    }
    return hits;
}

/**
    Runs a synced clock as a host would drive it: before every host block the
    position is set to the host's position at that block's first sample.
*/
Samples runSynced (Clock& clock, double startBeat, std::int64_t total, std::int64_t block, double hostTempo = 120.0)
{
    Samples hits;
    std::vector<float> out (static_cast<std::size_t> (block));
    const double beatsPerSample = hostTempo / 60.0 / clock.getSampleRate();
    for (std::int64_t start = 0; start < total; start += block)
    {
        const auto n = std::min (block, total - start);
        clock.beatPosition = startBeat + static_cast<double> (start) * beatsPerSample;
        clock.process (out.data(), static_cast<std::uint64_t> (n), 0);
        for (std::int64_t i = 0; i < n; ++i)
            if (out[static_cast<std::size_t> (i)] != 0.0f)
                hits.push_back (start + i);
    }
    return hits;
}

Clock syncedClock (double sampleRate, double tempo, double stepsPerBeat)
{
    Clock clock;
    clock.prepare (1, sampleRate);
    clock.sync = true;
    clock.tempo = tempo;
    clock.stepsPerBeat = stepsPerBeat;
    clock.playing = true;
    return clock;
}

//==============================================================================
TEST (Clock, FreeModeStepsAlternateLongAndShortBySwingFromTheFirstSample)
{
    struct Case
    {
        double sampleRate;
        float stepMs;
        double swing;
        std::int64_t block;
        Samples expected;
    };
    const Case cases[] = {
        // 250 ms at 48 kHz: 12,000 samples, the first at sample 0.
        { 48000.0, 250.0f, 0.0, 4096, { 0, 12000, 24000, 36000, 48000 } },
        { 48000.0, 250.0f, 0.0, 1, { 0, 12000, 24000, 36000, 48000 } },
        // Swing 0.5: 18,000 and 6,000 alternate.
        { 48000.0, 250.0f, 0.5, 4096, { 0, 18000, 24000, 42000, 48000 } },
        { 48000.0, 250.0f, 0.5, 777, { 0, 18000, 24000, 42000, 48000 } },
        // Lengths truncate: 5512.5 and 3307.5 samples.
        { 44100.0, 100.0f, 0.25, 4096, { 0, 5512, 8819, 14331, 17638 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.stepMs << " ms, swing " << c.swing << ", block " << c.block);
        auto clock = freeClock (c.sampleRate, c.stepMs, c.swing);
        EXPECT_EQ (runFree (clock, c.expected.back() + 1, c.block), c.expected);
    }
}

TEST (Clock, FreeModeShorterStepEndsTheRunningStepAtOnce)
{
    auto clock = freeClock (48000.0, 250.0f);
    EXPECT_EQ (runFree (clock, 6000, 4096), (Samples { 0 }));

    // 6,000 samples into a 12,000-sample step, the step becomes 2,400 long.
    clock.freeStepMs = 50.0f;
    EXPECT_EQ (runFree (clock, 5000, 4096), (Samples { 1, 2401, 4801 }));

    clock.restart();
    EXPECT_EQ (runFree (clock, 10, 10), (Samples { 0 })) << "restart begins a step at the next sample";
}

TEST (Clock, FreeModeDegenerateLengthsStillStep)
{
    struct Case
    {
        float stepMs;
        double swing;
        Samples expected;
    };
    const Case cases[] = {
        { 0.0f, 0.0, { 0, 1, 2, 3, 4, 5 } },    // no length: a step every sample
        { -10.0f, 0.0, { 0, 1, 2, 3, 4, 5 } },
        { 0.125f, 1.0, { 0, 12, 13, 25 } },     // swing 1: the short step has no length, one sample it is
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.stepMs << " ms, swing " << c.swing);
        auto clock = freeClock (48000.0, c.stepMs, c.swing);
        EXPECT_EQ (runFree (clock, c.expected.back() + 1, 64), c.expected);
    }
}

//==============================================================================
TEST (Clock, SyncModeFiresAtTheFirstSampleOfEveryStepTick)
{
    struct Case
    {
        const char* name;
        double sampleRate, tempo, stepsPerBeat, startBeat;
        std::int32_t tickOffset;
        std::int64_t block;
        Samples expected;
    };
    const Case cases[] = {
        // A sixteenth at 120 BPM and 48 kHz: ticks 0, 24, 48, ... every 6,000 samples.
        { "sixteenths", 48000.0, 120.0, 4.0, 0.0, 0, 512, { 0, 6000, 12000, 18000, 24000 } },
        { "sixteenths, one block", 48000.0, 120.0, 4.0, 0.0, 0, 30000, { 0, 6000, 12000, 18000, 24000 } },
        // Started 0.1 beats in: the next step is at beat 0.25.
        { "mid-step start", 48000.0, 120.0, 4.0, 0.1, 0, 1000, { 3600, 9600, 15600 } },
        // Triplet eighths at 90 BPM: 32 ticks, 9,800 samples.
        { "triplets", 44100.0, 90.0, 3.0, 0.0, 0, 441, { 0, 9800, 19600, 29400 } },
        // Steps begin 12 ticks into the grid.
        { "tick offset", 48000.0, 120.0, 4.0, 0.0, 12, 512, { 3000, 9000, 15000 } },
        // Before the host's zero (a count-in) the grid continues.
        { "count-in", 48000.0, 120.0, 4.0, -0.5, 0, 512, { 0, 6000, 12000, 18000 } },
        { "count-in, tick offset", 48000.0, 120.0, 4.0, -0.5, 5, 512, { 1250, 7250, 13250 } },
        // A tempo the host did not give counts as 120 BPM.
        { "no tempo", 48000.0, 0.0, 4.0, 0.0, 0, 512, { 0, 6000, 12000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto clock = syncedClock (c.sampleRate, c.tempo, c.stepsPerBeat);
        clock.tickOffset = c.tickOffset;
        const double hostTempo = c.tempo > 0.0 ? c.tempo : 120.0;
        auto hits = runSynced (clock, c.startBeat, c.expected.back() + 1, c.block, hostTempo);
        EXPECT_EQ (hits, c.expected);
    }
}

TEST (Clock, SyncModeSubBlocksGiveTheTriggersOfOneBlock)
{
    // The host block is split at samples 1000 and 3000; each part is processed
    // with the position of the host block and its offset into it.
    auto whole = syncedClock (48000.0, 120.0, 16.0);
    std::vector<float> reference (4096);
    whole.beatPosition = 3.9;
    whole.process (reference.data(), 4096, 0);

    auto split = syncedClock (48000.0, 120.0, 16.0);
    std::vector<float> parts (4096);
    const std::uint64_t cuts[] = { 0, 1000, 3000, 4096 };
    for (int k = 0; k < 3; ++k)
    {
        split.beatPosition = 3.9;
        split.process (parts.data() + cuts[k], cuts[k + 1] - cuts[k], cuts[k]);
    }
    EXPECT_EQ (parts, reference);
    EXPECT_GT (std::count (reference.begin(), reference.end(), 1.0f), 0);
}

TEST (Clock, SyncModeSwingDelaysOddStepsButNotPastNinetyFivePercent)
{
    struct Case
    {
        double swing;
        Samples expected;
    };
    const Case cases[] = {
        { 0.0, { 0, 6000, 12000, 18000, 24000 } },
        { 0.5, { 0, 9000, 12000, 21000, 24000 } },
        { 0.25, { 0, 7500, 12000, 19500, 24000 } },
        { 0.96, { 0, 12000, 24000 } }, // the delay would pass 95 % of the step: odd steps drop
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "swing " << c.swing);
        auto clock = syncedClock (48000.0, 120.0, 4.0);
        clock.swing = c.swing;
        EXPECT_EQ (runSynced (clock, 0.0, 24001, 512), c.expected);
    }
}

TEST (Clock, SyncModeIsSilentWhileStoppedAndWithoutAStepRate)
{
    auto stopped = syncedClock (48000.0, 120.0, 4.0);
    stopped.playing = false;
    EXPECT_TRUE (runSynced (stopped, 0.0, 48000, 512).empty());

    // A steps-per-beat of 0 is "off": no steps, nothing divides by it.
    auto off = syncedClock (48000.0, 120.0, 0.0);
    EXPECT_TRUE (runSynced (off, 0.0, 48000, 512).empty());

    auto negative = syncedClock (48000.0, 120.0, -4.0);
    EXPECT_TRUE (runSynced (negative, 0.0, 48000, 512).empty());
}

TEST (Clock, SyncModeFiresTheTickUnderTheFirstSampleOnlyAfterTheTickIsForgotten)
{
    // Stopped at beat 1 (a step tick; a tick lasts 250 samples here), the
    // clock has seen that tick ...
    auto clock = syncedClock (48000.0, 120.0, 4.0);
    clock.playing = false;
    std::vector<float> out (100);
    clock.beatPosition = 1.0;
    clock.process (out.data(), 100, 0);

    // ... so starting there fires nothing until the tick is forgotten, which
    // is what a transport start does.
    clock.playing = true;
    clock.beatPosition = 1.0;
    clock.process (out.data(), 100, 0);
    EXPECT_EQ (std::count (out.begin(), out.end(), 1.0f), 0);

    clock.lastTick = -1;
    clock.beatPosition = 1.0;
    clock.process (out.data(), 100, 0);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (std::count (out.begin(), out.end(), 1.0f), 1);
}

//==============================================================================
TEST (Clock, ProbabilityPassesAboutThatShareOfSteps)
{
    struct Case
    {
        double probability;
        std::int64_t atLeast, atMost; // of 20,000 steps
    };
    const Case cases[] = {
        { 100.0, 20000, 20000 },
        { 150.0, 20000, 20000 },
        { 50.0, 9600, 10400 },  // 501 of 1001 draws pass
        { 0.0, 3, 45 },         // a draw of 0 still passes: about 20
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.probability << " %");
        RandomGenerator random (42);
        // One sample per step: every sample is a step start.
        auto clock = freeClock (1000.0, 1.0f);
        clock.setRandomGenerator (&random);
        clock.probability = c.probability;
        const auto passed = static_cast<std::int64_t> (runFree (clock, 20000, 4000).size());
        EXPECT_GE (passed, c.atLeast);
        EXPECT_LE (passed, c.atMost);
    }
}

TEST (Clock, ProbabilityDrawsFromTheOwnersGenerator)
{
    const auto pattern = [] (std::uint64_t seed)
    {
        RandomGenerator random (seed);
        auto clock = syncedClock (48000.0, 120.0, 192.0); // a step every 250 samples
        clock.setRandomGenerator (&random);
        clock.probability = 50.0;
        return runSynced (clock, 0.0, 100000, 4096);
    };
    EXPECT_EQ (pattern (7), pattern (7));
    EXPECT_NE (pattern (7), pattern (8));
}
} // namespace
} // namespace kestrun
