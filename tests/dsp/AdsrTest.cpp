/*
 * Checks the ADSR envelope sample by sample against values traced from the sample rate and the
 * time, sustain and peak inputs. EnvelopeInputs holds the per-sample gate, peak and retrigger
 * buffers and renders them through one process() call. The envelope keeps its level and stage
 * between renders, so several tests chain runs on one envelope: a held note and then a fast fade,
 * or a loud note and then a softer retrigger. Most tests use linearEnvelope, so the outputs equal
 * the level without squaring, and loop over cases under SCOPED_TRACE so that a failure names its
 * case.
 */
#include "dsp/ADSR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrun
{
namespace
{
using TarvenDSP::ADSR;

/** Per-sample inputs of one envelope run; the run is a single process() call. */
struct EnvelopeInputs
{
    // The gate starts off everywhere, the peak is constant and there are no retriggers; n fixes
    // the run length that render uses.
    explicit EnvelopeInputs (std::size_t n, float peakLevel = 1.0f) : gate (n, 0.0f), peak (n, peakLevel), retriggers (n, 0.0f) {}

    // Writes value over [from, to), clipped to the buffer, so a to past the end holds to the end
    // and from >= to writes nothing; later calls overwrite the tails of earlier ones.
    void gateOn (std::size_t from, std::size_t to, float value = 1.0f)
    {
        for (std::size_t i = from; i < to && i < gate.size(); ++i)
            gate[i] = value;
    }

    // Output is pre-filled with -1 so a sample that process leaves unwritten cannot pass as 0;
    // being const, one set of inputs can drive several envelopes, as in the squared-output test.
    std::vector<float> render (ADSR& envelope, const ADSRParameters& parameters) const
    {
        std::vector<float> out (gate.size(), -1.0f);
        envelope.process (out.data(), out.size(), gate.data(), peak.data(), retriggers.data(), parameters);
        return out;
    }

    std::vector<float> gate, peak, retriggers;
};

// Argument order is attack ms, decay ms, sustain, release ms; the tests treat sustain as a
// fraction of the peak, so the held level is sustain × peak.
ADSRParameters times (float attackMs, float decayMs, float sustain, float releaseMs)
{
    return { ParameterInput::constant (attackMs), ParameterInput::constant (decayMs),
             ParameterInput::constant (sustain), ParameterInput::constant (releaseMs) };
}

/** A linear (not squared) envelope prepared at the given rate. */
ADSR linearEnvelope (double sampleRate)
{
    // Each call builds a new envelope, so every case starts from silence.
    ADSR envelope;
    envelope.prepare (1, sampleRate);
    envelope.squareOutput = false;
    return envelope;
}

// Returns out.size() when the value is never reached.
std::size_t firstIndexAtOrAbove (const std::vector<float>& out, float value)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] >= value)
            return i;
    return out.size();
}

// Exact comparison: releases and fades must land on zero, not merely near it; returns out.size()
// if no zero follows from.
std::size_t firstZeroFrom (const std::vector<float>& out, std::size_t from)
{
    for (std::size_t i = from; i < out.size(); ++i)
        if (out[i] == 0.0f)
            return i;
    return out.size();
}

//==============================================================================
TEST (ADSR, AttackRisesLinearlyToThePeakInTheAttackTimeThenDecays)
{
    struct Case
    {
        double sampleRate;
        float attackMs;
        float peak;
        // E.g. 20 ms at 44.1 kHz gives 882 samples; the slope scales with the peak, so the count
        // does not depend on it.
        std::size_t samplesToPeak; // attack time × rate, whatever the peak
    };
    const Case cases[] = {
        { 48000.0, 10.0f, 1.0f, 480 },
        { 44100.0, 10.0f, 1.0f, 441 },
        { 44100.0, 20.0f, 0.5f, 882 },
        { 48000.0, 5.0f, 0.75f, 240 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.attackMs << " ms, peak " << c.peak);
        auto envelope = linearEnvelope (c.sampleRate);
        EnvelopeInputs run (2000, c.peak);
        run.gateOn (0, 2000);
        const auto out = run.render (envelope, times (c.attackMs, 100.0f, 0.5f, 100.0f));

        // E.g. peak 0.5 over 882 samples; the test expects sample 0 at 0 and each later sample one
        // slope higher.
        const float slope = c.peak / static_cast<float> (c.samplesToPeak);
        // Stops before the last step, where accumulated rounding may put the peak one sample late.
        for (std::size_t i = 0; i + 1 < c.samplesToPeak; ++i)
            ASSERT_NEAR (out[i], slope * static_cast<float> (i), 1.0e-5f) << "sample " << i;

        // Float accumulation may land an ulp short and finish one sample later.
        const auto reached = firstIndexAtOrAbove (out, c.peak);
        EXPECT_GE (reached, c.samplesToPeak);
        EXPECT_LE (reached, c.samplesToPeak + 1);
        // Exact equality: the last attack step is clamped to the peak.
        EXPECT_EQ (out[reached], c.peak) << "the peak is a ceiling, not overshot";
        // The level falls on the very next samples, so there is no hold at the peak.
        EXPECT_LT (out[reached + 2], out[reached + 1]) << "the decay follows at once";
        EXPECT_LT (out[reached + 1], c.peak);
    }
}

TEST (ADSR, DecayApproachesSustainWithTheDecayTimeAsTimeConstant)
{
    struct Case
    {
        double sampleRate;
        float decayMs;
        float sustain;
        float peak;
    };
    const Case cases[] = {
        { 48000.0, 50.0f, 0.25f, 1.0f },
        { 44100.0, 50.0f, 0.25f, 1.0f },
        { 44100.0, 200.0f, 0.6f, 0.8f },
        { 48000.0, 10.0f, 0.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, decay " << c.decayMs << " ms, sustain " << c.sustain);
        auto envelope = linearEnvelope (c.sampleRate);
        // The decay time in samples, e.g. 50 ms at 48 kHz is 2400; the 6τ run leaves room for the
        // check at 1 + 3τ.
        const auto tau = static_cast<std::size_t> (std::lround (c.decayMs * c.sampleRate / 1000.0));
        EnvelopeInputs run (6 * tau, c.peak);
        run.gateOn (0, run.gate.size());
        // Attack 0: the peak is reached after one sample and the decay starts there.
        const auto out = run.render (envelope, times (0.0f, c.decayMs, c.sustain, 100.0f));

        ASSERT_EQ (out[1], c.peak);
        const float target = c.sustain * c.peak;
        // Normalised distance to the target: 1 at the peak and 0 at sustain × peak. An exponential
        // approach with time constant τ leaves e^-1 ≈ 0.368 after τ and e^-3 ≈ 0.050 after 3τ.
        // E.g. peak 0.8 with sustain 0.6 gives a target of 0.48.
        const auto remainingAfter = [&] (std::size_t samples) { return (out[1 + samples] - target) / (c.peak - target); };
        EXPECT_NEAR (remainingAfter (tau), std::exp (-1.0f), 0.01f);
        EXPECT_NEAR (remainingAfter (3 * tau), std::exp (-3.0f), 0.005f);
        // With sustain 0 the target is 0, so the level must stay at or above zero.
        EXPECT_GE (out.back(), target) << "the decay never passes sustain";
    }
}

TEST (ADSR, ZeroTimesMoveInOneSample)
{
    // Constant times of 0 give a rate of exactly 1; per-sample times of 0 are
    // floored at 0.01 ms, a rate well above 1, which the bounds must catch
    // at the peak and at the sustain level.
    const std::vector<float> zeroTimes (8, 0.0f);
    // Eight zeros cover the whole eight-sample run; the vector must outlive the render that reads
    // it.
    const ParameterInput buffered = ParameterInput::fromBuffer (zeroTimes.data());
    const ParameterInput constant = ParameterInput::constant (0.0f);
    for (const bool perSample : { false, true })
    {
        SCOPED_TRACE (perSample ? "per-sample times" : "constant times");
        auto envelope = linearEnvelope (48000.0);
        // The attack is latched unless read per sample (see the latch tests), so this flag makes
        // the per-sample case really read the zeros.
        envelope.perSampleAttack = perSample;
        EnvelopeInputs run (8, 0.8f);
        run.gateOn (0, 8);
        const ParameterInput time = perSample ? buffered : constant;
        const auto out = run.render (envelope, { time, time, ParameterInput::constant (0.5f), ParameterInput::constant (100.0f) });

        EXPECT_EQ (out[0], 0.0f);
        EXPECT_EQ (out[1], 0.8f) << "attack 0: full rise in one sample";
        // Sustain 0.5 × peak 0.8 = 0.4.
        EXPECT_FLOAT_EQ (out[2], 0.4f) << "decay 0: sustain on the next sample";
        for (std::size_t i = 3; i < out.size(); ++i)
            EXPECT_EQ (out[i], 0.4f) << "sample " << i;
    }
}

TEST (ADSR, RaisedSustainIsApproachedFromBelowWithoutOvershoot)
{
    // The sustain level rises from 0.25 to 0.75 while the note is held.
    std::vector<float> sustain (400, 0.25f);
    // The sustain steps up at sample 100.
    std::fill (sustain.begin() + 100, sustain.end(), 0.75f);
    const std::vector<float> zeroDecay (400, 0.0f);

    struct Case
    {
        const char* name;
        ParameterInput decay;
    };
    // 0.2 ms is 9.6 samples at 48 kHz, so by sample 100 the level has settled at 0.25 after about
    // ten time constants.
    const Case cases[] = {
        { "decay 0.2 ms", ParameterInput::constant (0.2f) },
        { "per-sample decay of 0 ms (rate far above 1)", ParameterInput::fromBuffer (zeroDecay.data()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto envelope = linearEnvelope (48000.0);
        EnvelopeInputs run (400);
        run.gateOn (0, 400);
        const auto out = run.render (envelope, { ParameterInput::constant (0.0f), c.decay,
                                                 ParameterInput::fromBuffer (sustain.data()), ParameterInput::constant (100.0f) });
        ASSERT_NEAR (out[100], 0.25f, 1.0e-3f);
        EXPECT_GT (out[101], 0.25f);
        // Approaching a raised sustain from below must never overshoot it, even in the zero-decay
        // case, whose floored rate is far above 1.
        for (std::size_t i = 100; i < out.size(); ++i)
            ASSERT_LE (out[i], 0.75f) << "sample " << i;
        EXPECT_FLOAT_EQ (out.back(), 0.75f);
    }
}

TEST (ADSR, ReleaseFromAnyLevelReachesZeroAfterTheReleaseTime)
{
    struct Case
    {
        double sampleRate;
        float level;
        float releaseMs;
    };
    const Case cases[] = {
        { 48000.0, 0.25f, 100.0f },
        { 44100.0, 0.25f, 100.0f },
        { 44100.0, 1.0f, 20.0f },
        { 48000.0, 0.6f, 50.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, level " << c.level << ", release " << c.releaseMs << " ms");
        auto envelope = linearEnvelope (c.sampleRate);
        // E.g. 100 ms at 48 kHz is 4800 samples, and 20 ms at 44.1 kHz is 882.
        const auto releaseSamples = static_cast<std::size_t> (std::lround (c.releaseMs * c.sampleRate / 1000.0));
        constexpr std::size_t gateOff = 16;
        EnvelopeInputs run (gateOff + releaseSamples + 64, c.level);
        run.gateOn (0, gateOff);
        // Attack and decay 0 with sustain 1 hold the level at the peak.
        const auto out = run.render (envelope, times (0.0f, 0.0f, 1.0f, c.releaseMs));

        // The output at the gate's fall still holds the level; the release shows from the next
        // sample.
        ASSERT_EQ (out[gateOff], c.level);
        // Half the release time leaves half the level, whatever the start, so the release slope
        // scales with the level it starts from. E.g. 0.6 over 2400 samples at 50 ms is 0.3 at
        // sample 16 + 1200.
        EXPECT_NEAR (out[gateOff + releaseSamples / 2], c.level / 2.0f, 5.0e-4f);
        const auto zero = firstZeroFrom (out, gateOff);
        // Written as zero + 1 so nothing is subtracted from an unsigned index; the bounds allow
        // one sample of drift either way.
        EXPECT_GE (zero + 1, gateOff + releaseSamples);
        EXPECT_LE (zero, gateOff + releaseSamples + 1);
        for (std::size_t i = zero; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << "sample " << i;
        EXPECT_TRUE (envelope.isSilent());
    }
}

TEST (ADSR, FastFadeTakes128SamplesFromThePeakAndIgnoresTheGate)
{
    struct Case
    {
        float peak;
        std::size_t gateFallsAt; // within the fade, or never
    };
    // The gate falls mid-fade at 20, is never high during the fade (0), or stays high through the
    // run (1000, clipped to 200).
    const Case cases[] = { { 1.0f, 20 }, { 0.5f, 0 }, { 0.8f, 1000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "peak " << c.peak << ", gate falls at " << c.gateFallsAt);
        auto envelope = linearEnvelope (44100.0);
        EnvelopeInputs hold (8, c.peak);
        hold.gateOn (0, 8);
        // A very long release would keep the level up if the gate's fall started one.
        const auto parameters = times (0.0f, 0.0f, 1.0f, 10000.0f);
        // Attack and decay 0 with sustain 1 put the level at the peak from sample 1.
        hold.render (envelope, parameters);
        ASSERT_EQ (envelope.level, c.peak);

        envelope.startFastFade();
        EnvelopeInputs fade (200, c.peak);
        fade.gateOn (0, c.gateFallsAt);
        const auto out = fade.render (envelope, parameters);

        for (std::size_t i = 0; i < 120; ++i)
            ASSERT_NEAR (out[i], c.peak * (1.0f - static_cast<float> (i) / 128.0f), 1.0e-5f) << "sample " << i;
        const auto zero = firstZeroFrom (out, 0);
        EXPECT_GE (zero, 128u);
        EXPECT_LE (zero, 129u);
        // The gate fall at sample 20 does not move the envelope into release.
        EXPECT_EQ (envelope.stage, ADSR::fastFadeStage) << "only a trigger leaves the fade";
        EXPECT_TRUE (envelope.isSilent());
    }
}

TEST (ADSR, NewTriggerLeavesTheFastFade)
{
    auto envelope = linearEnvelope (48000.0);
    const auto parameters = times (1.0f, 0.0f, 1.0f, 100.0f);
    // A fresh envelope is silent, so the fade starts at level 0.
    envelope.startFastFade();

    EnvelopeInputs run (100);
    run.gateOn (10, 100);
    const auto out = run.render (envelope, parameters);
    EXPECT_EQ (out[10], 0.0f);
    // A 1 ms attack at 48 kHz takes 48 samples, a step of 1/48.
    EXPECT_NEAR (out[11], 1.0f / 48.0f, 1.0e-6f);
    // The peak is reached at sample 58; decay 0 with sustain 1 then holds it.
    EXPECT_EQ (out[99], 1.0f);
    // The stage is still reported as decay while the level sits at sustain.
    EXPECT_EQ (envelope.stage, ADSR::decayStage);
}

TEST (ADSR, RetriggerInputRestartsTheAttackOnlyWhenEnabled)
{
    for (const bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "retrigger on" : "retrigger off");
        auto envelope = linearEnvelope (48000.0);
        envelope.retrigger = enabled;
        // Attack 1 ms = 48 samples for a full rise; decay 0 lands on sustain 0.25.
        const auto parameters = times (1.0f, 0.0f, 0.25f, 100.0f);

        EnvelopeInputs run (300);
        run.gateOn (0, 300);
        // A one-sample retrigger pulse while the gate stays high.
        run.retriggers[100] = 1.0f;
        const auto out = run.render (envelope, parameters);

        ASSERT_EQ (out[99], 0.25f);
        if (enabled)
        {
            EXPECT_EQ (out[100], 0.25f);
            // The rise keeps the full-scale slope of 1/48 per sample, so from 0.25 it takes 36
            // samples and is at 1 near sample 136.
            EXPECT_NEAR (out[101], 0.25f + 1.0f / 48.0f, 1.0e-6f) << "rises from the present level";
            EXPECT_NEAR (out[118], 0.25f + 18.0f / 48.0f, 1.0e-5f);
            EXPECT_GT (out[136], 0.99f);
            EXPECT_EQ (out[299], 0.25f) << "and decays back to sustain";
        }
        else
        {
            for (std::size_t i = 100; i < out.size(); ++i)
                ASSERT_EQ (out[i], 0.25f) << "sample " << i;
        }
    }
}

TEST (ADSR, ASofterRetriggerMovesOnToTheDecay)
{
    // A retrigger whose peak is below the level it interrupts must not hold
    // the louder level: it decays towards the new, softer sustain.
    auto envelope = linearEnvelope (48000.0);
    envelope.retrigger = true;
    EnvelopeInputs loud (48000, 1.0f);
    loud.gateOn (0, 48000);
    // One second is ten decay time constants of 100 ms, enough to settle near sustain 0.5.
    loud.render (envelope, times (1, 100, 0.5f, 100));
    ASSERT_NEAR (envelope.level, 0.5f, 0.05f);

    EnvelopeInputs soft (48000, 0.2f);
    soft.gateOn (0, 48000);
    // The new peak of 0.2 gives a target of 0.5 × 0.2 = 0.1.
    soft.retriggers[0] = 1.0f;
    const auto out = soft.render (envelope, times (1, 100, 0.5f, 100));
    EXPECT_LT (out.back(), 0.11f) << "settles at sustain x the new peak";
    EXPECT_NEAR (out.back(), 0.1f, 0.001f);
    // Sample 4800 is one decay time constant into the run.
    EXPECT_LT (out[4800], out[0]) << "falls from the start";
}

TEST (ADSR, AFadeWithNoPeakStillEnds)
{
    auto envelope = linearEnvelope (48000.0);
    EnvelopeInputs note (480, 1.0f);
    note.gateOn (0, 480);
    note.render (envelope, times (1, 100, 1.0f, 100));
    envelope.startFastFade();
    // Peak 0 and gate 0 throughout; 256 samples is twice the 128-sample fade.
    EnvelopeInputs silent (256, 0.0f);
    silent.render (envelope, times (1, 100, 1.0f, 100));
    EXPECT_TRUE (envelope.isSilent()) << "a stolen voice with a zero peak must still fall silent";
}

TEST (ADSR, AttackTimeIsLatchedUnlessReadPerSample)
{
    // The attack time drops from 10 ms to 1 ms a quarter of the way up.
    std::vector<float> attack (600, 10.0f);
    // 10 ms is 480 samples at 48 kHz, so at sample 120 the level is 120/480 = 0.25.
    std::fill (attack.begin() + 120, attack.end(), 1.0f);
    const ADSRParameters parameters { ParameterInput::fromBuffer (attack.data()), ParameterInput::constant (100.0f),
                                      ParameterInput::constant (1.0f), ParameterInput::constant (100.0f) };

    for (const bool perSample : { true, false })
    {
        SCOPED_TRACE (perSample ? "per-sample attack" : "latched attack");
        auto envelope = linearEnvelope (48000.0);
        envelope.perSampleAttack = perSample;
        EnvelopeInputs run (600);
        run.gateOn (0, 600);
        const auto out = run.render (envelope, parameters);

        EXPECT_NEAR (out[120], 0.25f, 1.0e-5f);
        // Per sample: 1/48 per sample from there, the peak 36 samples later;
        // latched: the 10 ms slope carries on to sample 480.
        const auto reached = firstIndexAtOrAbove (out, 1.0f);
        // Per sample: 120 + 0.75 × 48 = 156.
        if (perSample)
            EXPECT_NEAR (static_cast<double> (reached), 156.0, 1.0);
        else
            EXPECT_NEAR (static_cast<double> (reached), 480.0, 1.0);
    }
}

TEST (ADSR, AttackTimeIsTakenWhileIdleAndKeptThroughTheNote)
{
    auto envelope = linearEnvelope (48000.0);
    EnvelopeInputs first (240);
    first.gateOn (0, 240);
    // 240 of the 480 attack samples leave the level at 0.5.
    first.render (envelope, times (10.0f, 100.0f, 1.0f, 100.0f));
    EXPECT_EQ (envelope.latchedAttack, 10.0f);

    // A new attack time while the note sounds does not change its slope.
    const auto out = first.render (envelope, times (1.0f, 100.0f, 1.0f, 100.0f));
    EXPECT_NEAR (out[0], 0.5f, 1.0e-5f);
    EXPECT_NEAR (out[120], 0.75f, 1.0e-5f);
    EXPECT_EQ (envelope.latchedAttack, 10.0f);
}

TEST (ADSR, SquaredOutputIsTheSquareOfTheLevel)
{
    EnvelopeInputs run (2000, 0.8f);
    // The gate falls at 1500, so the release is compared too.
    run.gateOn (0, 1500);
    const auto parameters = times (5.0f, 1.0f, 0.5f, 5.0f);

    auto linear = linearEnvelope (44100.0);
    ADSR squared;
    squared.prepare (1, 44100.0);
    ASSERT_TRUE (squared.squareOutput) << "squared by default";

    // The same inputs drive two fresh envelopes that differ only in squaring.
    const auto a = run.render (linear, parameters);
    const auto b = run.render (squared, parameters);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (b[i], a[i] * a[i]) << "sample " << i;
    // By sample 1400 the 1 ms decay (about 44 samples) has long settled at 0.5 × 0.8 = 0.4,
    // squared 0.16.
    EXPECT_NEAR (b[1400], 0.16f, 1.0e-4f) << "sustain output is (sustain × peak)²";
}

TEST (ADSR, OnlyAGateRisingToExactlyOneTriggers)
{
    struct Case
    {
        const char* name;
        // Pairs apply in order, each overwriting the gate from its sample to the end.
        std::vector<std::pair<std::size_t, float>> gateFrom; // the gate takes value from sample on
        bool expectSound;
        float levelAtEnd;
    };
    // Read together, these expect any nonzero gate to hold a note, but only a gate reaching
    // exactly 1 from off to start one.
    const std::vector<Case> cases = {
        { "a gate of 0.5 never triggers", { { 0, 0.5f } }, false, 0.0f },
        { "nor does a gate of 0.999", { { 0, 0.999f } }, false, 0.0f },
        { "going on to 1 from a held 0.5 is not a rise", { { 0, 0.5f }, { 50, 1.0f } }, false, 0.0f },
        { "a gate of 1 triggers", { { 0, 1.0f } }, true, 1.0f },
        { "0.5 after 1 still holds the note", { { 0, 1.0f }, { 50, 0.5f } }, true, 1.0f },
        { "0 after 0.5 releases it", { { 0, 1.0f }, { 50, 0.5f }, { 80, 0.0f } }, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto envelope = linearEnvelope (48000.0);
        EnvelopeInputs run (200);
        for (const auto& [from, value] : c.gateFrom)
            run.gateOn (from, run.gate.size(), value);
        // Release 1 ms: 48 samples, so a release ends within the run.
        const auto out = run.render (envelope, times (0.0f, 0.0f, 1.0f, 1.0f));
        // With attack 0, a triggered note is already sounding by sample 10.
        EXPECT_EQ (out[10] > 0.0f, c.expectSound);
        // A release starting at sample 80 lasts 48 samples and ends well before sample 199.
        EXPECT_EQ (out.back(), c.levelAtEnd);
    }
}

TEST (ADSR, WithoutDirectAttackATriggerFadesToZeroFirst)
{
    auto envelope = linearEnvelope (48000.0);
    envelope.directAttack = false;
    envelope.retrigger = true;
    EnvelopeInputs run (400);
    run.gateOn (0, 400);
    run.retriggers[100] = 1.0f;
    // The attack takes 48 samples; decay 0 then drops straight to sustain 0.5.
    const auto out = run.render (envelope, times (1.0f, 0.0f, 0.5f, 100.0f));

    EXPECT_NEAR (out[1], 1.0f / 48.0f, 1.0e-6f) << "from silence the attack starts at once";
    ASSERT_EQ (out[100], 0.5f);
    // From 0.5 at 1/128 per sample the fade takes 64 samples, ending near sample 164.
    EXPECT_NEAR (out[101], 0.5f - 1.0f / 128.0f, 1.0e-6f) << "fades by peak / 128";
    const auto zero = firstZeroFrom (out, 100);
    EXPECT_NEAR (static_cast<double> (zero), 164.0, 1.0);
    EXPECT_NEAR (out[zero + 1], 1.0f / 48.0f, 1.0e-6f) << "then attacks from 0";
    // After the zero, a 48-sample attack and an instant decay are back at 0.5 long before sample
    // 399.
    EXPECT_EQ (out[399], 0.5f);
}

TEST (ADSR, ResetAndPrepareReturnToSilence)
{
    auto envelope = linearEnvelope (48000.0);
    EnvelopeInputs run (100);
    run.gateOn (0, 100);
    const auto parameters = times (0.0f, 0.0f, 1.0f, 100.0f);
    run.render (envelope, parameters);
    ASSERT_EQ (envelope.level, 1.0f);

    envelope.reset();
    EXPECT_TRUE (envelope.isSilent());
    // Release at level 0 is the state reset leaves.
    EXPECT_EQ (envelope.stage, ADSR::releaseStage);
    // The gate is seen as off again, so a gate still at 1 triggers anew.
    const auto out = run.render (envelope, parameters);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 1.0f);

    // Preparing again also returns the envelope to silence.
    envelope.prepare (1, 44100.0);
    EXPECT_TRUE (envelope.isSilent());
}
} // namespace
} // namespace kestrun
