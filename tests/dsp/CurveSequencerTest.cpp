#include "dsp/CurveSequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrun
{
namespace
{
/**
    A sequencer at 1024 Hz and 60 BPM: a beat is 1024 samples and every
    per-sample time step is exact, so phases land on exact sample indices
    (phase (i + 1) / 1024 × stepsPerBeat at sample i of a step that began
    at sample 0).
*/
CurveSequencer exactSequencer (double stepsPerBeat)
{
    CurveSequencer s;
    s.prepare (1, 1024.0);
    s.tempo = 60.0;
    s.stepsPerBeat = stepsPerBeat;
    return s;
}

/** Advances by tempo time only, from the first step (motion mode "Sync"). */
void makeTimeDriven (CurveSequencer& s)
{
    s.freeRunning = true;
    s.syncToPosition = false;
    s.restart();
}

/** Advances on triggers, then by time (the note modes), without a shared counter. */
void makeTriggered (CurveSequencer& s, bool advanceOnAnyTrigger, bool loop)
{
    s.freeRunning = false;
    s.syncToPosition = false;
    s.useSharedPosition = false;
    s.advanceOnAnyTrigger = advanceOnAnyTrigger;
    s.loop = loop;
    s.restart();
}

void setSteps (CurveSequencer& s, std::initializer_list<CurveStep> steps)
{
    std::size_t k = 0;
    for (const auto& step : steps)
        s.steps[k++] = step;
}

/** One process() call per sample, recording the output and the step after each. */
struct Trace
{
    std::vector<float> out;
    std::vector<int> step;

    /** Samples at which the step changed (the first sample counts as a change). */
    std::vector<std::int64_t> changes() const
    {
        std::vector<std::int64_t> at;
        for (std::size_t i = 0; i < step.size(); ++i)
            if (i == 0 || step[i] != step[i - 1])
                at.push_back (static_cast<std::int64_t> (i));
        return at;
    }
};

Trace trace (CurveSequencer& s, std::int64_t n, const std::vector<std::int64_t>& triggerAt = {}, float randomAmount = 0.0f)
{
    Trace t;
    for (std::int64_t i = 0; i < n; ++i)
    {
        const float trigger = std::find (triggerAt.begin(), triggerAt.end(), i) != triggerAt.end() ? 1.0f : 0.0f;
        float y = 0.0f;
        s.process (&trigger, nullptr, &randomAmount, &y, 1);
        t.out.push_back (y);
        t.step.push_back (s.currentStep);
    }
    return t;
}

//==============================================================================
TEST (CurveSequencer, TimeDrivenStepsLastOneStepOfTempoTime)
{
    struct Case
    {
        double sampleRate, tempo, stepsPerBeat;
        std::int64_t stepSamples;
        std::int64_t tolerance; // summed per-sample beat times may land a sample either way
    };
    const Case cases[] = {
        { 48000.0, 120.0, 4.0, 6000, 1 },  // 0.125 s
        { 44100.0, 90.0, 2.0, 14700, 1 },
        { 1024.0, 60.0, 1.0, 1024, 0 },
        { 48000.0, 0.0, 4.0, 6000, 1 },    // no tempo from the host: 120 BPM
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.tempo << " BPM, " << c.stepsPerBeat << " steps per beat");
        CurveSequencer s;
        s.prepare (1, c.sampleRate);
        s.tempo = c.tempo;
        s.stepsPerBeat = c.stepsPerBeat;
        makeTimeDriven (s);

        const auto t = trace (s, c.stepSamples * 4 + 10);
        const auto at = t.changes();
        ASSERT_EQ (at.size(), 5u);
        EXPECT_EQ (at[0], 0);
        EXPECT_EQ (t.step[0], 0);
        for (std::size_t k = 1; k < at.size(); ++k)
        {
            EXPECT_NEAR (static_cast<double> (at[k]), static_cast<double> (k) * static_cast<double> (c.stepSamples),
                         static_cast<double> (c.tolerance));
            EXPECT_EQ (t.step[static_cast<std::size_t> (at[k])], static_cast<int> (k % 16));
        }
    }
}

TEST (CurveSequencer, StepChangeCrossFadesOverFadeSamples)
{
    // 48 samples is 1 ms at 48 kHz, the length the stage sets.
    CurveSequencer s;
    s.prepare (1, 48000.0);
    s.tempo = 120.0;
    s.fadeSamples = 48;
    setSteps (s, { { 0.2f, CurveStep::hold }, { 0.8f, CurveStep::hold } });
    makeTimeDriven (s);

    const auto t = trace (s, 6100);
    // The first step fades in from the last output (1.0 before anything ran).
    EXPECT_FLOAT_EQ (t.out[0], 1.0f);
    EXPECT_FLOAT_EQ (t.out[48], 0.2f);

    const auto at = t.changes();
    ASSERT_EQ (at.size(), 2u);
    const auto c = static_cast<std::size_t> (at[1]);
    EXPECT_FLOAT_EQ (t.out[c - 1], 0.2f);
    EXPECT_FLOAT_EQ (t.out[c], 0.2f);              // starts where the old step was
    EXPECT_NEAR (t.out[c + 24], 0.5f, 1.0e-5f);    // half way, half way through
    EXPECT_FLOAT_EQ (t.out[c + 48], 0.8f);         // done after 48 samples
    for (std::size_t i = c; i < c + 48; ++i)
        EXPECT_LT (t.out[i], t.out[i + 1]) << "at " << i;
}

TEST (CurveSequencer, CurveKindsShapeTheMoveToTheNextStep)
{
    struct Case
    {
        const char* name;
        CurveStep step, next;
        float quarter, half, end; // at phases 0.25, 0.5 and 1
    };
    const float eased = 0.14644661f; // a half-cosine ease at 0.25
    const Case cases[] = {
        { "hold", { 0.3f, CurveStep::hold }, { 0.9f, CurveStep::line }, 0.3f, 0.3f, 0.3f },
        { "line", { 0.2f, CurveStep::line }, { 0.6f, CurveStep::line }, 0.3f, 0.4f, 0.6f },
        { "line into down ends at 1", { 0.2f, CurveStep::line }, { 0.6f, CurveStep::down }, 0.4f, 0.6f, 1.0f },
        { "up", { 0.2f, CurveStep::up }, { 0.9f, CurveStep::hold }, 0.4f, 0.6f, 1.0f },
        { "down", { 0.2f, CurveStep::down }, { 0.9f, CurveStep::hold }, 0.8f, 0.6f, 0.2f },
        { "curve", { 0.2f, CurveStep::curve }, { 0.6f, CurveStep::hold }, 0.2f + 0.4f * eased, 0.4f, 0.6f },
        { "curve into down", { 0.2f, CurveStep::curve }, { 0.6f, CurveStep::down }, 0.2f + 0.8f * eased, 0.6f, 1.0f },
        { "other kinds fall to 0", { 0.8f, 7 }, { 0.6f, CurveStep::line }, 0.6f, 0.4f, 0.0f },
        { "levels clamp to 0..1", { -0.2f, CurveStep::line }, { 1.4f, CurveStep::line }, 0.25f, 0.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = exactSequencer (1.0);
        s.stepCount = 2;
        setSteps (s, { c.step, c.next });
        makeTimeDriven (s);

        const auto t = trace (s, 1024);
        EXPECT_NEAR (t.out[255], c.quarter, 1.0e-5f);
        EXPECT_NEAR (t.out[511], c.half, 1.0e-5f);
        EXPECT_NEAR (t.out[1023], c.end, 1.0e-5f);
    }
}

TEST (CurveSequencer, StepCountWrapsAndNeverReadsLaterSteps)
{
    struct Case
    {
        std::int32_t stepCount;
        std::vector<int> order; // the step at each change
    };
    const Case cases[] = {
        { 4, { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1 } },
        { 1, { 0 } },
        { 0, { 0 } },   // held to one step
        { 40, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "stepCount " << c.stepCount);
        auto s = exactSequencer (16.0); // 64 samples a step
        for (std::size_t k = 0; k < s.steps.size(); ++k)
            s.steps[k] = { k < 4 ? 0.1f * static_cast<float> (k + 1) : 0.99f, CurveStep::hold };
        s.steps[3].kind = CurveStep::line; // its end is the step it wraps to
        s.stepCount = c.stepCount;
        makeTimeDriven (s);

        const auto t = trace (s, 64 * 10);
        std::vector<int> order;
        for (const auto at : t.changes())
            order.push_back (t.step[static_cast<std::size_t> (at)]);
        EXPECT_EQ (order, c.order);
        if (c.stepCount == 4)
        {
            EXPECT_LT (*std::max_element (t.out.begin() + 64, t.out.end()), 0.41f) << "a step past the count was read";
            // Step 3 runs from 0.4 to step 0's 0.1, not to step 4.
            EXPECT_NEAR (t.out[4 * 64 - 1], 0.1f, 1.0e-5f);
        }
    }
}

TEST (CurveSequencer, OneShotStopsAtTheEndOfTheLastStepAndHolds)
{
    for (const bool loop : { false, true })
    {
        SCOPED_TRACE (loop ? "looping" : "one-shot");
        auto s = exactSequencer (16.0);
        s.stepCount = 3;
        setSteps (s, { { 0.2f, CurveStep::line }, { 0.5f, CurveStep::line }, { 0.8f, CurveStep::line } });
        makeTriggered (s, false, loop);

        // A note at sample 0; the step time starts there.
        const auto t = trace (s, 64 * 8, { 0 });
        EXPECT_EQ (t.step[0], 0);
        EXPECT_EQ (t.step[100], 1);
        EXPECT_EQ (t.step[150], 2);

        if (loop)
        {
            EXPECT_EQ (t.step[200], 0);
            EXPECT_TRUE (s.running);
            continue;
        }

        // The last step runs to its end (step 0's level) and stays there.
        for (std::size_t i = 192; i < t.out.size(); ++i)
        {
            ASSERT_EQ (t.step[i], 2) << "at " << i;
            ASSERT_NEAR (t.out[i], 0.2f, 1.0e-6f) << "at " << i;
        }
        EXPECT_FALSE (s.running);

        // A trigger that does not advance (not the first after a restart) leaves it stopped ...
        auto more = trace (s, 200, { 10 });
        EXPECT_EQ (more.step.back(), 2);
        EXPECT_NEAR (more.out.back(), 0.2f, 1.0e-6f);

        // ... a restart and a new note run it again from the first step.
        s.restart();
        more = trace (s, 100, { 0 });
        EXPECT_EQ (more.step[0], 0);
        EXPECT_EQ (more.step[80], 1);
        EXPECT_TRUE (s.running);
    }
}

TEST (CurveSequencer, TriggersAdvanceOneStepOrTheCounterTheVoicesShare)
{
    // Two voices; triggers alternate between them.
    for (const bool shared : { true, false })
    {
        SCOPED_TRACE (shared ? "shared counter" : "own counters");
        std::int32_t counter = -1;
        auto a = exactSequencer (0.5);
        auto b = exactSequencer (0.5);
        for (auto* s : { &a, &b })
        {
            makeTriggered (*s, true, true);
            s->useSharedPosition = shared;
            s->sharedPosition = &counter;
        }

        std::vector<int> stepsOfA, stepsOfB;
        for (int note = 0; note < 4; ++note)
        {
            auto& s = note % 2 == 0 ? a : b;
            const auto t = trace (s, 10, { 0 });
            (note % 2 == 0 ? stepsOfA : stepsOfB).push_back (t.step[0]);
        }
        if (shared)
        {
            EXPECT_EQ (stepsOfA, (std::vector<int> { 0, 2 }));
            EXPECT_EQ (stepsOfB, (std::vector<int> { 1, 3 }));
            EXPECT_EQ (counter, 3);
        }
        else
        {
            EXPECT_EQ (stepsOfA, (std::vector<int> { 0, 1 }));
            EXPECT_EQ (stepsOfB, (std::vector<int> { 0, 1 }));
            EXPECT_EQ (counter, -1);
        }
    }
}

TEST (CurveSequencer, PositionModeTakesTheStepUnderTheHostPosition)
{
    struct Case
    {
        double beat, stepsPerBeat;
        std::int32_t stepCount;
        int step;
        double phase;
    };
    const Case cases[] = {
        { 2.6, 4.0, 16, 10, 0.4 },
        { 2.6, 4.0, 4, 2, 0.4 },
        { -0.3, 4.0, 4, 2, 0.8 }, // a count-in before the host's zero: step -2 of the grid
        { 5.0, 0.5, 16, 2, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "beat " << c.beat);
        CurveSequencer s;
        s.prepare (1, 48000.0);
        s.stepsPerBeat = c.stepsPerBeat;
        s.stepCount = c.stepCount;
        s.syncToPosition = true;
        s.beatTime = c.beat;

        const auto t = trace (s, 1, { 0 });
        EXPECT_EQ (t.step[0], c.step);
        EXPECT_NEAR (s.phase, c.phase, 1.0e-3);

        // Without a further trigger the phase stops at the end of the step.
        trace (s, 48000);
        EXPECT_EQ (s.currentStep, c.step);
        EXPECT_DOUBLE_EQ (s.phase, 1.0);
    }
}

TEST (CurveSequencer, RandomOffsetsStayWithinHalfTheRandomnessAndTheUnitRange)
{
    struct Case
    {
        float value, randomness;
        float low, high;  // bounds every step level must keep
        float reachLow, reachHigh; // levels some step passes
    };
    const Case cases[] = {
        { 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f },  // exact values
        { 0.5f, 1.0f, 0.0f, 1.0f, 0.1f, 0.9f },  // up to ±0.5
        { 0.5f, 0.5f, 0.25f, 0.75f, 0.3f, 0.7f },
        { 0.9f, 1.0f, 0.4f, 1.0f, 0.5f, 1.0f },  // clamped at 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "value " << c.value << ", randomness " << c.randomness);
        RandomGenerator random (99);
        auto s = exactSequencer (32.0); // 32 samples a step
        s.setRandomGenerator (&random);
        for (auto& step : s.steps)
            step = { c.value, CurveStep::hold };
        makeTimeDriven (s);

        const auto t = trace (s, 32 * 300, {}, c.randomness);
        std::vector<float> levels;
        for (std::size_t i = 16; i < t.out.size(); i += 32)
            levels.push_back (t.out[i]);
        const auto [lowest, highest] = std::minmax_element (levels.begin(), levels.end());
        EXPECT_GE (*lowest, c.low - 1.0e-6f);
        EXPECT_LE (*highest, c.high + 1.0e-6f);
        EXPECT_LE (*lowest, c.reachLow + 1.0e-6f);
        EXPECT_GE (*highest, c.reachHigh - 1.0e-6f);
    }
}

TEST (CurveSequencer, RandomOffsetsComeFromTheOwnersGenerator)
{
    const auto run = [] (std::uint64_t seed)
    {
        RandomGenerator random (seed);
        auto s = exactSequencer (32.0);
        s.setRandomGenerator (&random);
        makeTimeDriven (s);
        return trace (s, 32 * 20, {}, 1.0f).out;
    };
    EXPECT_EQ (run (5), run (5));
    EXPECT_NE (run (5), run (6));
}

TEST (CurveSequencer, BipolarMapsLevelsToMinusOneToOne)
{
    const std::pair<float, float> cases[] = { { 0.5f, 0.0f }, { 1.0f, 1.0f }, { 0.0f, -1.0f }, { 0.25f, -0.5f } };
    for (const auto& [value, expected] : cases)
    {
        auto s = exactSequencer (1.0);
        s.bipolar = true;
        s.steps[0] = { value, CurveStep::hold };
        makeTimeDriven (s);
        std::vector<float> out (512);
        s.process (nullptr, nullptr, nullptr, out.data(), out.size());
        EXPECT_FLOAT_EQ (out[100], expected) << "value " << value;
    }
}

TEST (CurveSequencer, StepRatesThatStopOrJumpKeepTheOutputInRange)
{
    // Steps per beat "off": time never moves the step.
    auto off = exactSequencer (0.0);
    off.steps[0] = { 0.3f, CurveStep::line };
    off.steps[1] = { 0.7f, CurveStep::line };
    makeTimeDriven (off);
    const auto still = trace (off, 5000);
    EXPECT_EQ (still.step.back(), 0);
    EXPECT_FLOAT_EQ (still.out.back(), 0.3f);

    // Half way through a slow step the rate becomes 32 times faster: the
    // steps catch up one per sample without overshooting their curves.
    auto jump = exactSequencer (1.0);
    for (std::size_t k = 0; k < jump.steps.size(); ++k)
        jump.steps[k] = { k % 2 == 0 ? 0.0f : 1.0f, CurveStep::line };
    makeTimeDriven (jump);
    trace (jump, 512);
    jump.stepsPerBeat = 32.0;
    const auto fast = trace (jump, 512);
    for (const float y : fast.out)
    {
        ASSERT_GE (y, 0.0f);
        ASSERT_LE (y, 1.0f);
    }
}

//==============================================================================
TEST (Sequencer, HoldsTheStepValueFromEachTrigger)
{
    struct Case
    {
        const char* name;
        bool syncToPosition;
        std::int32_t triggersPerStep;
        double beat;
        std::vector<float> expected; // at samples 0, 5 and 9, triggers at 1, 6 and 8
    };
    const Case cases[] = {
        { "one trigger a step", false, 1, 0.0, { 0.0f, 0.1f, 0.3f } },
        { "two triggers a step", false, 2, 0.0, { 0.0f, 0.0f, 0.1f } },
        { "host position", true, 1, 2.6, { 0.0f, 1.1f, 1.1f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sequencer s;
        s.prepare (1, 48000.0);
        for (std::size_t k = 0; k < s.values.size(); ++k)
            s.values[k] = 0.1f * static_cast<float> (k + 1);
        s.syncToPosition = c.syncToPosition;
        s.triggersPerStep = c.triggersPerStep;
        s.beatTime = c.beat;

        std::vector<float> triggers (10, 0.0f), out (10, -1.0f);
        triggers[1] = triggers[6] = triggers[8] = 1.0f;
        s.process (triggers.data(), out.data(), out.size(), 0);
        EXPECT_FLOAT_EQ (out[0], c.expected[0]);
        EXPECT_FLOAT_EQ (out[5], c.expected[1]);
        EXPECT_FLOAT_EQ (out[9], c.expected[2]);
    }
}

TEST (Sequencer, RandomnessOffsetsEachTriggeredValueByUpToThatPercent)
{
    RandomGenerator random (3);
    Sequencer s;
    s.prepare (1, 48000.0);
    s.setRandomGenerator (&random);
    s.syncToPosition = false;
    s.values.fill (0.5f);
    s.randomness = 20.0f;

    std::vector<float> triggers (4000, 1.0f), out (4000);
    s.process (triggers.data(), out.data(), out.size(), 0);
    const auto [lowest, highest] = std::minmax_element (out.begin(), out.end());
    EXPECT_GE (*lowest, 0.3f - 1.0e-6f);
    EXPECT_LE (*highest, 0.7f + 1.0e-6f);
    EXPECT_LT (*lowest, 0.32f);
    EXPECT_GT (*highest, 0.68f);
}
} // namespace
} // namespace kestrun
