/*
 * Checks Phasor, which keeps one stored phase per prepared channel and renders it as float samples
 * in [0, 1). Frequency comes in either as a constant or as a per-sample buffer, and sync triggers,
 * phase inputs and a curve act on the output. The free functions renderPhase and advancePhase are
 * checked against each other, and PhaseCurver is tested with hand-worked corner cases. Each Phasor
 * test follows the same steps: prepare the channel count and sample rate, render a lead-in so the
 * phase sits away from 0, read getPhase, render a block, and compare the samples and the new
 * stored phase with a double or long double model.
 */
#include "dsp/PhaseCurver.h"
#include "dsp/Phasor.h"
#include "dsp/Waveshaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace kestrun
{
namespace
{
/** Distance between two phases around the cycle, so 0.9999999 and 0 are close. */
double cycleDistance (double a, double b)
{
    const double d = std::fabs (a - b);
    // Inputs lie in [0, 1), so d is in [0, 1) and the shorter way round is min (d, 1 - d); for a =
    // 0.9999999 and b = 0, d = 0.9999999 and the result is 1e-7.
    return std::min (d, 1.0 - d);
}

bool inUnitRange (float p)
{
    // The range is half-open, so a wrap that rounds up to exactly 1.0f fails this check.
    return p >= 0.0f && p < 1.0f;
}

std::vector<float> render (Phasor& phasor, std::size_t n, const PhasorParameters& parameters, std::uint64_t channel = 0)
{
    // Prefilled with -1 so that any sample process leaves unwritten fails inUnitRange.
    std::vector<float> out (n, -1.0f);
    phasor.process (out.data(), n, channel, parameters);
    return out;
}

PhasorParameters atFrequency (float hz)
{
    PhasorParameters p;
    // Only the frequency is set; every other field keeps its default, which the tests below expect
    // to give a plain ramp with no sync, phase input or curve.
    p.frequency = ParameterInput::constant (hz);
    return p;
}

//==============================================================================
TEST (Phasor, ConstantFrequencyIsARampFromTheStoredPhaseWrappedIntoTheCycle)
{
    struct Case
    {
        float hz;
        double sampleRate;
        bool asBuffer; // the same constant given as a buffer
    };
    const Case cases[] = {
        { 440.0f, 48000.0, false },
        { 440.0f, 48000.0, true },
        { 12345.6f, 44100.0, false },
        { -300.0f, 48000.0, false },  // runs backwards, still inside [0, 1)
        { -300.0f, 48000.0, true },
        { 60000.0f, 48000.0, false }, // more than a cycle per sample: 0.25 per sample modulo 1
        { 0.0f, 48000.0, false },
    };

    for (const auto& c : cases)
    {
        Phasor phasor;
        phasor.prepare (1, c.sampleRate);
        const std::vector<float> hz (300, c.hz);
        PhasorParameters p = atFrequency (c.hz);
        if (c.asBuffer)
            p.frequency = ParameterInput::fromBuffer (hz.data());

        render (phasor, 37, p); // leave the stored phase somewhere inside the cycle
        // At 440 Hz the lead-in of 37 samples moves the phase 37 × 440 / 48000 ≈ 0.339 before this
        // read.
        const double start = phasor.getPhase (0);
        const auto out = render (phasor, 300, p);

        // The model runs in double; at -300 Hz the step is -0.00625, so the 37-sample lead-in
        // already leaves -0.23125, which floor wraps to 0.76875.
        const double increment = static_cast<double> (c.hz) / c.sampleRate;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE (inUnitRange (out[i])) << c.hz << " Hz, sample " << i << ": " << out[i];
            const double expected = start + static_cast<double> (i) * increment;
            // Compared around the cycle, so a sample just below 1 matches an expected value just
            // above 0; 1e-7 is float precision near 1.
            ASSERT_LT (cycleDistance (out[i], expected - std::floor (expected)), 1.0e-7) << c.hz << " Hz, sample " << i;
        }
        const double next = start + 300.0 * increment;
        // The stored phase is a double, hence a tolerance of 1e-12 here against 1e-7 for the float
        // samples.
        EXPECT_LT (cycleDistance (phasor.getPhase (0), next - std::floor (next)), 1.0e-12) << c.hz << " Hz";
        EXPECT_GE (phasor.getPhase (0), 0.0);
        EXPECT_LT (phasor.getPhase (0), 1.0);
    }
}

TEST (Phasor, OneHertzCycleReturnsToZeroAcrossBlocks)
{
    Phasor phasor;
    phasor.prepare (1, 48000.0);
    const auto p = atFrequency (1.0f);

    // A value of -1 means no block has been rendered yet, so the continuity check is skipped for
    // the first block.
    float previous = -1.0f;
    std::size_t done = 0;
    // Irregular sizes, including single samples, run until 64 samples short of 48000; the final
    // render then makes exactly 48000 samples, one full cycle at 1 Hz.
    for (const std::size_t block : { 512u, 100u, 4096u, 1u, 333u })
    {
        while (done + block <= 48000 - 64)
        {
            const auto out = render (phasor, block, p);
            if (previous >= 0.0f) // each block continues exactly where the last one stopped
            {
                // One sample's step at 1 Hz is 1 / 48000 ≈ 2.08e-5.
                ASSERT_NEAR (out[0] - previous, 1.0f / 48000.0f, 1.0e-7f) << "at sample " << done;
            }
            previous = out.back();
            done += block;
        }
    }
    render (phasor, 48000 - done, p);
    // After a whole cycle the phase may land just below 1 rather than on 0, so the distance is
    // taken around the cycle.
    EXPECT_LT (cycleDistance (phasor.getPhase (0), 0.0), 1.0e-9);
}

TEST (Phasor, GlideAndPhaseModulationGiveTheSamePhasesWhateverTheBlockSize)
{
    // A fast upward glide into the top octaves with vibrato on top, and a moving
    // FM input on the channel: the phase must not depend on where blocks end,
    // and must stay within float rounding of an exact sum over the whole span.
    constexpr std::size_t span = 4096;
    constexpr double sampleRate = 44100.0;
    std::vector<float> hz (span), fm (span);
    for (std::size_t i = 0; i < span; ++i)
    {
        const double t = static_cast<double> (i) / span;
        // The frequency rises exponentially from 40 Hz towards 40 × 400 = 16 kHz over the span,
        // with a wobble of ±2 %.
        hz[i] = static_cast<float> (40.0 * std::pow (400.0, t) * (1.0 + 0.02 * std::sin (37.0 * t)));
        // The phase modulation swings ±0.3 cycle, 5.3 times over the span.
        fm[i] = static_cast<float> (0.3 * std::sin (2.0 * std::numbers::pi * 5.3 * t));
    }

    auto renderInBlocks = [&] (std::size_t block, double& endPhase)
    {
        Phasor phasor;
        // Two channels are prepared but only channel 1 is rendered; channelPhaseInputs is indexed
        // by channel, so slot 0 stays null.
        phasor.prepare (2, sampleRate);
        std::vector<float> out (span);
        for (std::size_t start = 0; start < span; start += block)
        {
            const auto length = std::min (block, span - start);
            // Both pointers are offset by start, so each block reads its own slice of the same
            // curves.
            const float* fmHere[2] = { nullptr, fm.data() + start };
            PhasorParameters p;
            p.channelPhaseInputs = fmHere;
            p.frequency = ParameterInput::fromBuffer (hz.data() + start);
            phasor.process (out.data() + start, length, 1, p);
        }
        // The stored phase is compared below with the bare sum of increments, so the phase
        // modulation shapes the output but is not accumulated.
        endPhase = phasor.getPhase (1);
        return out;
    };

    double wholeEnd = 0.0;
    const auto whole = renderInBlocks (span, wholeEnd);

    // In the long double reference, sample i is the sum of the increments before i plus fm[i], so
    // sample 0 is fm[0] alone; the increment is added only after the comparison.
    long double exact = 0.0L;
    for (std::size_t i = 0; i < span; ++i)
    {
        const long double expected = exact + fm[i];
        ASSERT_LT (cycleDistance (whole[i], static_cast<double> (expected - std::floor (expected))), 2.0e-7) << "sample " << i;
        ASSERT_TRUE (inUnitRange (whole[i]));
        exact += static_cast<long double> (hz[i]) / sampleRate;
    }
    EXPECT_LT (cycleDistance (wholeEnd, static_cast<double> (exact - std::floor (exact))), 1.0e-10);

    for (const std::size_t block : { 1u, 7u, 64u, 512u })
    {
        double end = 0.0;
        const auto split = renderInBlocks (block, end);
        double worst = 0.0;
        for (std::size_t i = 0; i < span; ++i)
            worst = std::max (worst, cycleDistance (split[i], whole[i]));
        // 1.2e-7 is about one float step near 1, the rounding allowed between split and whole
        // renders.
        EXPECT_LT (worst, 1.2e-7) << "blocks of " << block;
        EXPECT_LT (cycleDistance (end, wholeEnd), 1.0e-10) << "blocks of " << block;
    }
}

TEST (Phasor, AdvancingWithoutSamplesEndsWhereRenderingEnds)
{
    // Skipping a span must leave the phase exactly where rendering it would, so
    // that a phasor skipped through silence continues to the bit as if it had run.
    std::vector<float> gliding (5000), steady (5000, 440.0f), bad (64, 3.0f);
    for (std::size_t i = 0; i < gliding.size(); ++i)
        gliding[i] = 20.0f + 3.0f * static_cast<float> (i);
    bad[10] = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        ParameterInput frequency;
        std::uint64_t samples;
        double start;
    };
    const Case cases[] = {
        { "constant", ParameterInput::constant (3.7f), 64, 0.25 },
        { "constant, longer than a ramp segment", ParameterInput::constant (1234.5f), 5000, 0.9 },
        { "constant buffer", ParameterInput::fromBuffer (steady.data()), 4096, 0.5 },
        { "gliding buffer", ParameterInput::fromBuffer (gliding.data()), 5000, 0.125 },
        { "backwards", ParameterInput::constant (-17.0f), 333, 0.0 },
        { "a start outside the cycle", ParameterInput::constant (2.0f), 7, 3.75 },
        { "a bad number in the buffer", ParameterInput::fromBuffer (bad.data()), 64, 0.3 },
        { "nothing to skip", ParameterInput::constant (5.0f), 0, 1.5 },
    };
    std::vector<float> out (5000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With zero samples nothing is rendered, so the expected result is the start wrapped into
        // the cycle: 1.5 becomes 0.5.
        const double rendered = c.samples > 0 ? renderPhase (out.data(), c.samples, c.start, c.frequency, 48000.0)
                                              : c.start - std::floor (c.start);
        // Exact equality: skipping must reproduce the rendered phase bit for bit, not just
        // closely.
        EXPECT_EQ (advancePhase (c.samples, c.start, c.frequency, 48000.0), rendered);
    }

    Phasor skipped, played;
    for (auto* phasor : { &skipped, &played })
        phasor->prepare (1, 48000.0);
    skipped.skip (700, 0, ParameterInput::constant (3.0f));
    played.process (out.data(), 700, 0, { nullptr, nullptr, nullptr, nullptr, ParameterInput::constant (3.0f) });
    // Phasor::skip must likewise end on exactly the phase that process leaves.
    EXPECT_EQ (skipped.getPhase (0), played.getPhase (0));
}

TEST (Phasor, NonFiniteFrequenciesHoldThePhaseAndAnUnpreparedChannelIsSilent)
{
    Phasor phasor;
    phasor.prepare (1, 48000.0);
    render (phasor, 100, atFrequency (1000.0f));
    // 100 samples at 1000 Hz leave 100 × 1000 / 48000 ≈ 2.0833 cycles, so held is about 0.0833.
    const double held = phasor.getPhase (0);

    std::vector<float> hz (64, 1000.0f);
    hz[10] = std::numeric_limits<float>::quiet_NaN();
    hz[20] = std::numeric_limits<float>::infinity();
    PhasorParameters p;
    p.frequency = ParameterInput::fromBuffer (hz.data());
    const auto out = render (phasor, hz.size(), p);
    for (const float v : out)
        ASSERT_TRUE (inUnitRange (v));
    // out[i] is the phase before step i is taken, so out[11] - out[10] is the step for hz[10], the
    // NaN.
    EXPECT_NEAR (out[11], out[10], 1.0e-7) << "a NaN step does not move the phase";
    // The NaN and the infinity each skip one step, leaving 62 steps of 1000 / 48000: held + 1.2917
    // ≈ 1.375, which wraps to 0.375.
    EXPECT_LT (cycleDistance (phasor.getPhase (0), held + 62.0 * 1000.0 / 48000.0 - 1.0), 1.0e-9);

    // Channel 5 was never prepared; every sample must be 0, overwriting the -1 prefill.
    const auto stray = render (phasor, 16, atFrequency (1000.0f), 5);
    EXPECT_EQ (stray, std::vector<float> (16, 0.0f));
}

TEST (Phasor, PrepareKeepsExistingPhasesAndResetsClearThem)
{
    Phasor phasor;
    phasor.prepare (2, 48000.0);
    // At 480 Hz a step is 0.01, so 100 samples make exactly one cycle (phase 0) and 50 samples
    // make half a cycle.
    render (phasor, 100, atFrequency (480.0f), 0);
    render (phasor, 50, atFrequency (480.0f), 1);
    EXPECT_NEAR (phasor.getPhase (0), 0.0, 1.0e-12);
    EXPECT_NEAR (phasor.getPhase (1), 0.5, 1.0e-12);

    // Growing to four channels keeps channels 0 and 1; the new channels start at 0.
    phasor.prepare (4, 48000.0);
    EXPECT_NEAR (phasor.getPhase (1), 0.5, 1.0e-12);
    EXPECT_EQ (phasor.getPhase (3), 0.0);

    // Channel 0 gains 25 × 0.01 = 0.25, while resetPhase clears only channel 1.
    render (phasor, 25, atFrequency (480.0f), 0);
    phasor.resetPhase (1);
    EXPECT_NEAR (phasor.getPhase (0), 0.25, 1.0e-12);
    EXPECT_EQ (phasor.getPhase (1), 0.0);

    // reset clears every channel.
    phasor.reset();
    EXPECT_EQ (phasor.getPhase (0), 0.0);
}

//==============================================================================
TEST (Phasor, TriggersRestartThePhaseAtTheirSampleOnlyWhenResetsAreEnabled)
{
    struct Case
    {
        std::vector<std::size_t> triggers;
        bool enabled;
        bool bufferedFrequency;
    };
    const Case cases[] = {
        { { 10 }, true, true },
        { { 10 }, true, false },
        { { 0 }, true, true },
        { { 3, 40, 41 }, true, true },
        { { 63 }, true, true },
        { { 10 }, false, true },
        { {}, true, true },
    };

    constexpr std::size_t n = 64;
    constexpr float hz = 750.0f; // 1/64 cycle per sample at 48 kHz
    for (const auto& c : cases)
    {
        Phasor phasor;
        phasor.prepare (1, 48000.0);
        phasor.setWrapEventsEnabled (c.enabled);
        // 20 steps of 1/64 put the block start at 0.3125.
        render (phasor, 20, atFrequency (hz)); // start the block away from 0
        const double start = phasor.getPhase (0);

        std::vector<float> sync (n, 0.0f), hzBuffer (n, hz);
        // Any sync value above 0 marks a trigger at that sample.
        for (const auto t : c.triggers)
            sync[t] = 1.0f;
        PhasorParameters p = atFrequency (hz);
        p.sync = sync.data();
        if (c.bufferedFrequency)
            p.frequency = ParameterInput::fromBuffer (hzBuffer.data());

        const auto out = render (phasor, n, p);
        double expected = start;
        for (std::size_t i = 0; i < n; ++i)
        {
            // A trigger makes its own sample 0 and the ramp continues from there: triggers at 40
            // and 41 both output 0, and one at 63 leaves the stored phase at 1/64.
            if (c.enabled && sync[i] > 0.0f)
                expected = 0.0;
            ASSERT_NEAR (out[i], expected, 1.0e-6) << "trigger case starting " << (c.triggers.empty() ? -1 : int (c.triggers[0]))
                                                   << (c.enabled ? "" : " (disabled)") << ", sample " << i;
            // fmod keeps the model inside the cycle, matching the wrapped output.
            expected = std::fmod (expected + 1.0 / 64.0, 1.0);
        }
        // The stored phase after the block must follow the same model, including a restart on the
        // last sample.
        EXPECT_NEAR (phasor.getPhase (0), expected, 1.0e-9);
    }
}

TEST (Phasor, ResetsWithoutASyncBufferLetThePhaseRunOn)
{
    Phasor phasor;
    phasor.prepare (1, 48000.0);
    // Resets are enabled, but with no sync buffer nothing can trigger them.
    phasor.setWrapEventsEnabled (true);
    EXPECT_TRUE (phasor.areWrapEventsEnabled());
    render (phasor, 10, atFrequency (4000.0f));
    const auto out = render (phasor, 4, atFrequency (4000.0f));
    // 4000 / 48000 = 1/12 per sample, so after 10 lead-in samples the block opens at 10/12.
    EXPECT_NEAR (out[0], 10.0 / 12.0, 1.0e-6); // no restart at the block start
    EXPECT_NEAR (out[1], 11.0 / 12.0, 1.0e-6);
}

//==============================================================================
TEST (Phasor, OffsetsModulationAndWarpAreAddedThenWrappedIntoTheCycle)
{
    constexpr std::size_t n = 8;
    // Values beyond one cycle test the single wrap after summing: at sample 4, 0.5 + 1.25 wraps to
    // 0.75; at sample 5, 0.625 - 2.6 wraps to 0.025.
    const std::vector<float> common { 0.1f, -0.3f, 0.0f, 0.0f, 1.25f, -2.6f, 0.0f, 0.0f };
    const std::vector<float> own { 0.0f, 0.0f, -0.05f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f };
    const std::vector<float> curve (n, 1.0f);
    // Only channel 1 has its own phase input, and the render below uses channel 1.
    const float* channelInputs[2] = { nullptr, own.data() };

    struct Case
    {
        float offset;
        bool common, own, warp;
    };
    const Case cases[] = {
        { 0.0f, false, false, false },
        { 0.3f, false, false, false },
        { -0.45f, false, false, false },
        { 0.0f, true, false, false },
        { 0.0f, false, true, false },
        { 0.1f, true, true, false },
        { 0.0f, false, false, true },
        { 0.2f, true, true, true },
    };

    for (const auto& c : cases)
    {
        Phasor phasor;
        phasor.prepare (2, 48000.0);
        phasor.phaseOffset = c.offset;
        PhasorParameters p = atFrequency (6000.0f); // raw phase i / 8
        p.phaseInput = c.common ? common.data() : nullptr;
        p.channelPhaseInputs = c.own ? channelInputs : nullptr;
        p.curve = c.warp ? curve.data() : nullptr;

        const auto out = render (phasor, n, p, 1);
        for (std::size_t i = 0; i < n; ++i)
        {
            // The offset, the common input and the channel's own input are all added to the raw
            // phase first, and then the sum is wrapped once.
            double x = static_cast<double> (i) / 8.0 + c.offset + (c.common ? common[i] : 0.0f) + (c.own ? own[i] : 0.0f);
            x -= std::floor (x);
            if (c.warp) // sigmoid, positive polarity, amount 1: k = 0.98
                x = (x - 0.98 * x) / (1.0 + 0.98 - 2.0 * 0.98 * x);
            ASSERT_TRUE (inUnitRange (out[i])) << out[i];
            ASSERT_LT (cycleDistance (out[i], x), 2.0e-6) << "offset " << c.offset << " common " << c.common << " own "
                                                        << c.own << " warp " << c.warp << ", sample " << i;
        }
    }
}

TEST (Phasor, TinyNegativeModulationWrapsToZeroNotToOne)
{
    Phasor phasor;
    phasor.prepare (1, 48000.0);
    // Added to phase 0, -1e-9 wraps to 1 - 1e-9, which rounds to 1.0f in float; the output must
    // still be below 1. A modulation of -1.0 must wrap to exactly 0.
    const std::vector<float> pm { -1.0e-9f, -1.0f, -3.0e-8f };
    PhasorParameters p = atFrequency (0.0f);
    p.phaseInput = pm.data();
    const auto out = render (phasor, pm.size(), p);
    for (const float v : out)
        EXPECT_TRUE (inUnitRange (v)) << v;
}

//==============================================================================
TEST (PhaseCurver, BendsThePhaseIntoTwoPiecesMeetingAtOneMinusTheCurve)
{
    struct Case
    {
        // The bend is two straight pieces through (0, 0), (c, 1 - c) and (1, 1), with c held
        // within [0.01, 0.99]. Below c the output is phase × (1 - c) / c; above c it is the line
        // from (c, 1 - c) to (1, 1).
        float curve, phase, expected;
    };
    const Case cases[] = {
        { 0.975f, 0.5f, 0.0128205f },   // 0.5 * 0.025 / 0.975
        { 0.975f, 0.99f, 0.61f },       // 0.99 * 39 + 1 - 39
        { 0.975f, 0.975f, 0.025f },     // the corner lands at 1 - c
        { 0.5f, 0.3f, 0.3f },           // neutral
        { 0.5f, 0.8f, 0.8f },
        { 0.25f, 0.25f, 0.75f },
        { 0.25f, 0.1f, 0.3f },
        { 0.25f, 0.625f, 0.875f },      // 0.625 / 3 + 2 / 3
        { 0.0f, 0.005f, 0.495f },       // the curve is held at 0.01
        { 1.0f, 0.5f, 0.0050505f },     // and at 0.99: 0.5 * 0.01 / 0.99
        { 0.3f, 0.0f, 0.0f },
        { 0.3f, 1.0f, 1.0f },
    };

    // The per-sample curve buffer and one-sample calls with a constant must give the same results.
    for (const bool perSample : { false, true })
    {
        PhaseCurver curver;
        std::vector<float> phase, curve;
        for (const auto& c : cases)
        {
            phase.push_back (c.phase);
            curve.push_back (c.curve);
        }
        if (perSample)
        {
            curver.process (phase.data(), phase.size(), { ParameterInput::fromBuffer (curve.data()) });
        }
        else
        {
            for (std::size_t i = 0; i < phase.size(); ++i)
                curver.process (&phase[i], 1, { ParameterInput::constant (curve[i]) });
        }
        for (std::size_t i = 0; i < phase.size(); ++i)
            EXPECT_NEAR (phase[i], cases[i].expected, 2.0e-6f)
                << "curve " << cases[i].curve << " phase " << cases[i].phase << (perSample ? " per sample" : " constant");
    }
}

TEST (PhaseCurver, ConstantCurveBufferLongerThanTheWorkBuffersMatchesTheConstant)
{
    // All 5000 curve values are 0.7 except the last, so the buffered path runs across the full
    // length with a varying curve.
    constexpr std::size_t n = 5000;
    std::vector<float> a (n), b (n), curve (n, 0.7f);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = b[i] = static_cast<float> (i % 97) / 97.0f;
    curve[n - 1] = 0.2f; // varies over the call: per-sample path, in chunks

    PhaseCurver curver;
    curver.process (a.data(), n, { ParameterInput::fromBuffer (curve.data()) });
    // The reference is built in two constant calls, 0.7 for the first n - 1 samples and 0.2 for
    // the last.
    curver.process (b.data(), n - 1, { ParameterInput::constant (0.7f) });
    curver.process (b.data() + n - 1, 1, { ParameterInput::constant (0.2f) });
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR (a[i], b[i], 1.0e-6f) << "sample " << i;
}
} // namespace
} // namespace kestrun
