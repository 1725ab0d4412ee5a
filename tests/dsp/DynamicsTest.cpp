/*
 * Checks the dynamics processors at 48 kHz: the compressor's static curve, its envelope
 * ballistics, makeup, look-ahead and automatic release, the three-band crossover, a single
 * multiband band, and the whole multiband compressor as the effects chain drives it. Levels are
 * measured as dB of peak amplitude from the RMS of a steady tail, and expected values are traced
 * from thresholds, ratios and filter ripple given in each case's name or comment. Each object is
 * prepared before use and fed DC or sines in fixed blocks; parameters come as ParameterInput
 * constants or, in the chain tests, as buffers read from an offset. Later tests cover resets, bad
 * samples, silence and odd channel lists.
 */
#include "dsp/Dynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace kestrun
{
namespace
{
// The sample rate of every test here: 48 samples per millisecond, so 480 samples are 10 ms.
constexpr double rate = 48000.0;
constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();

// Amplitude to dB as 20 log10, and its inverse.
double toDb (double linear) { return 20.0 * std::log10 (linear); }
float fromDb (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }

// A sine of the given frequency and peak amplitude at the test rate, starting at phase radians.
std::vector<float> sine (double hz, float amplitude, std::size_t n, double phase = 0.0)
{
    std::vector<float> out (n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate + phase));
    return out;
}

/** Amplitude (dB) of a steady sine from its RMS over the last `count` samples
    (a whole number of periods for every tone used here). */
double amplitudeDb (const std::vector<float>& x, std::size_t count = 9600)
{
    // For a sine the mean square is amplitude^2 / 2, so sqrt(2 * mean square) is the peak
    // amplitude: a full-scale sine gives sqrt(2 * 0.5) = 1, that is 0 dB. The signal must hold at
    // least count samples.
    double sum = 0.0;
    for (std::size_t i = x.size() - count; i < x.size(); ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return toDb (std::sqrt (2.0 * sum / static_cast<double> (count)));
}

/** Linear gain -> dB of what Compressor::computeGain makes of one level. */
double curveGainDb (Compressor& compressor, float level, float threshold, float ratio, float knee)
{
    // CompressorParameters is given in the order threshold, attack, release, look-ahead samples,
    // ratio, knee; only the curve's three inputs are set. The level goes in as dB and the gain
    // comes back linear.
    float gain = 0.0f;
    compressor.computeGain (&level, &gain, 1,
                            { ParameterInput::constant (threshold), {}, {}, 0, ParameterInput::constant (ratio),
                              ParameterInput::constant (knee) });
    return toDb (gain);
}

//==============================================================================
TEST (CompressorCurve, StaticCurve)
{
    struct Case
    {
        const char* name;
        int gainMode;
        float threshold, ratio, knee, level;
        double expectedDb;
    };
    // gainMode 1 cuts above the threshold, 0 lifts below it. Downward, -8 over -20 at 6:1 comes
    // out at -20 + 12 / 6 = -18, a gain of -10 dB. The soft knee reaches from threshold - knee to
    // threshold + knee with a gain of (1 / ratio - 1) * (level - threshold + knee)^2 / (4 * knee):
    // at -20 with knee 5 and 4:1 that is -0.75 * 25 / 20 = -0.9375, and at -15 it is -3.75, the
    // hard line's value.
    const Case cases[] = {
        { "downward: -8 dB over -20 at 6:1 comes out at -18", 1, -20, 6, 0, -8, -10.0 },
        { "downward: below the threshold is unchanged", 1, -20, 6, 0, -30, 0.0 },
        { "downward: at the threshold is unchanged", 1, -20, 6, 0, -20, 0.0 },
        { "downward soft knee: the middle of the knee", 1, -20, 4, 5, -20, -0.9375 },
        { "downward soft knee: its upper edge meets the line", 1, -20, 4, 5, -15, -3.75 },
        { "downward soft knee: below it nothing happens", 1, -20, 4, 5, -25.01f, 0.0 },
        { "upward: -60 dB under -40 at 4:1 comes out at -45", 0, -40, 4, 0, -60, 15.0 },
        { "upward: -90 dB lies in the fade and comes out at -75", 0, -40, 4, 0, -90, 15.0 },
        { "upward: the fade starts from unity at -100", 0, -40, 4, 0, -100, 0.0 },
        { "upward: below -100 dB is unchanged", 0, -40, 4, 0, -110, 0.0 },
        { "upward: above the threshold is unchanged", 0, -40, 4, 0, -30, 0.0 },
        { "upward soft knee: the middle of the knee", 0, -40, 4, 6, -40, 1.125 },
        { "upward soft knee: its lower edge meets the line", 0, -40, 4, 6, -46, 4.5 },
        { "upward soft knee: its upper edge is unity", 0, -40, 4, 6, -34, 0.0 },
        { "the boost stops at +20 dB", 0, -20, 100, 0, -79, 20.0 },
        { "the cut stops at -90 dB", 1, -60, 100, 0, 50, -90.0 },
        { "a ratio of 0 compresses nothing", 1, -20, 0, 0, -8, 0.0 },
        { "a NaN ratio compresses nothing", 1, -20, quietNaN, 0, -8, 0.0 },
        { "a negative knee is a hard knee", 1, -20, 6, -5, -8, -10.0 },
        { "a negative knee is a hard knee below the threshold", 1, -20, 6, -5, -22, 0.0 },
        { "a NaN level gets the largest cut, not NaN", 1, -20, 6, 0, quietNaN, -90.0 },
    };
    for (const auto& c : cases)
    {
        // Upward mirrors it: -60 under -40 at 4:1 ends at -40 - 20 / 4 = -45, a lift of 15 dB, and
        // the knee middle at -40 with knee 6 gives 0.75 * 36 / 24 = 1.125. Far below the threshold
        // the lift fades, reaching none at -100 dB, and every gain is bounded by +20 and -90 dB.
        Compressor compressor (c.gainMode);
        compressor.prepare (1, rate);
        EXPECT_NEAR (curveGainDb (compressor, c.level, c.threshold, c.ratio, c.knee), c.expectedDb, 0.001) << c.name;
    }
}

TEST (CompressorCurve, ContinuousAndWithinLimitsEverywhere)
{
    struct Case
    {
        int gainMode;
        float threshold, ratio, knee;
    };
    const Case cases[] = { { 1, -20, 6, 0 }, { 1, -20, 6, 8 }, { 1, -60, 100, 0 }, { 0, -40, 4, 0 },
                           { 0, -40, 4, 6 }, { 0, -60, 4, 0 }, { 0, -20, 100, 3 } };
    for (const auto& c : cases)
    {
        Compressor compressor (c.gainMode);
        compressor.prepare (1, rate);
        // The steepest piece is the upward fade (slope below 6 here), so a step
        // of 0.01 dB in the level moves the output by far less than 0.1 dB.
        double previous = -140.0 + curveGainDb (compressor, -140.0f, c.threshold, c.ratio, c.knee);
        // Sweeps the level from -140 dB to +20 dB in 16000 steps of 0.01 dB; every gain must stay
        // within -90 and +20 dB, and the output level, level plus gain, may not move by 0.1 dB or
        // more between neighbouring steps, which covers both knees, the fade and both limits.
        for (int step = 1; step <= 16000; ++step)
        {
            const float level = -140.0f + 0.01f * static_cast<float> (step);
            const double gain = curveGainDb (compressor, level, c.threshold, c.ratio, c.knee);
            ASSERT_GE (gain, -90.0001) << level;
            ASSERT_LE (gain, 20.0001) << level;
            const double out = level + gain;
            ASSERT_NEAR (out, previous, 0.1) << "mode " << c.gainMode << " knee " << c.knee << " at " << level;
            previous = out;
        }
    }
}

//==============================================================================
TEST (CompressorBallistics, OneStepPerTimeMovesTheGainByOne480thPerSampleAt10ms)
{
    // The second constructor argument 0 picks fixed unit steps rather than one-pole ones. With
    // attack and release 0 the envelope jumps to the target of 1 in one sample.
    Compressor compressor (1, 0);
    compressor.prepare (1, rate);
    const CompressorParameters instant { {}, ParameterInput::constant (0), ParameterInput::constant (0), 0, {}, {} };
    const float one = 1.0f;
    float settled = 0.0f;
    compressor.ballistics (&one, &settled, 1, instant);
    ASSERT_EQ (settled, 1.0f);

    std::vector<float> target (600, 0.0f), out (600);
    // Falling to 0 with a 10 ms attack: 10 ms is 480 samples and the envelope drops 1/480 per
    // sample, so out[i] = 1 - (i + 1) / 480, reaching 0 at out[479] and staying there.
    compressor.ballistics (target.data(), out.data(), 600,
                           { {}, ParameterInput::constant (10), ParameterInput::constant (1000), 0, {}, {} });
    for (std::size_t i = 0; i < 479; ++i)
        ASSERT_NEAR (out[i], 1.0f - static_cast<float> (i + 1) / 480.0f, 2e-5f) << i;
    EXPECT_EQ (out[480], 0.0f);
    EXPECT_EQ (out[599], 0.0f);
}

TEST (CompressorBallistics, FallsWithTheAttackAndRisesWithTheRelease)
{
    // One-pole steps cover 1 - 1/e of the way in the time constant; steps of a
    // full unit per time constant cover 0.25 in a quarter of it, which is half
    // of the moves of 0.5 below.
    const double onePole = 1.0 - std::exp (-1.0);
    // proportional 1 gives one-pole steps and 0 fixed unit steps; the share is how far the
    // envelope has gone from start towards target after atMs.
    struct Case
    {
        const char* name;
        int proportional, gainMode, detectorMode;
        float attackMs, releaseMs, start, target, atMs;
        double expectedShare; // of the way from start to target
    };
    // Unit-step release of 40 ms moving 1 towards 1.5: 10 ms covers 0.25, half the distance. The
    // upward block-peak case passes a 1 ms release yet reaches the same half, so its release is
    // taken as 4 * 10 = 40 ms. A 0 ms release moves one unit per sample: 3 samples from 1 towards
    // 7 cover 3 of 6.
    const Case cases[] = {
        { "one-pole attack", 1, 1, 1, 10, 500, 1.0f, 0.1f, 10, onePole },
        { "one-pole attack, half way in time", 1, 1, 1, 10, 500, 1.0f, 0.1f, 5, 1.0 - std::exp (-0.5) },
        { "one-pole release", 1, 1, 1, 1, 50, 0.2f, 1.0f, 50, onePole },
        { "unit-step attack", 0, 0, 1, 20, 500, 1.0f, 0.5f, 5, 0.5 },
        { "unit-step release", 0, 0, 1, 1, 40, 1.0f, 1.5f, 10, 0.5 },
        { "upward on block peaks: the release is four times the attack", 0, 0, 0, 10, 1, 1.0f, 1.5f, 10, 0.5 },
        { "downward on block peaks keeps its own release", 0, 1, 0, 10, 40, 1.0f, 1.5f, 10, 0.5 },
        { "an attack of 0 ms jumps", 1, 1, 1, 0, 500, 1.0f, 0.3f, 1.0f / 48.0f, 1.0 },
        // Steps of 1/48000 stay below the silence level of 0.00005 for a while.
        { "a 1 s release opens a closed envelope", 1, 1, 1, 1, 1000, 0.0f, 1.0f, 1000, onePole },
        { "a 1 s release opens a closed envelope towards a small gain", 1, 1, 1, 1, 1000, 0.0f, 0.05f, 1000, onePole },
        { "a release of 0 ms moves one unit per sample", 0, 0, 1, 5, 0, 1.0f, 7.0f, 3.0f / 48.0f, 0.5 },
    };
    for (const auto& c : cases)
    {
        Compressor compressor (c.gainMode, c.proportional);
        compressor.prepare (1, rate);
        float settled = 0.0f;
        // Attack and release of 0 first put the envelope on the start value; the detector mode is
        // set only after that.
        compressor.ballistics (&c.start, &settled, 1, { {}, ParameterInput::constant (0), ParameterInput::constant (0), 0, {}, {} });
        ASSERT_EQ (settled, c.start) << c.name;
        compressor.detectorMode = c.detectorMode;

        // atMs * 48 samples, fed in calls of at most 480 because the target buffer holds 480.
        auto samples = static_cast<std::size_t> (std::lround (c.atMs * rate / 1000.0));
        std::vector<float> target (480, c.target), out (480);
        for (; samples > 0; samples -= std::min<std::size_t> (samples, 480))
            compressor.ballistics (target.data(), out.data(), std::min<std::size_t> (samples, 480),
                                   { {}, ParameterInput::constant (c.attackMs), ParameterInput::constant (c.releaseMs), 0, {}, {} });
        const double share = (compressor.getEnvelope() - c.start) / (c.target - c.start);
        EXPECT_NEAR (share, c.expectedShare, 0.002) << c.name;
    }
}

TEST (CompressorBallistics, ASmallEnvelopeBecomesExactlyZero)
{
    // An envelope decaying from 1 towards 0 over 100 ms with 5 ms times must end at exactly 0, and
    // no value along the way may lie in (0, 0.00005]: below that level it is set to 0.
    Compressor compressor;
    compressor.prepare (1, rate);
    std::vector<float> target (4800, 0.0f), out (4800);
    const float one = 1.0f;
    compressor.ballistics (&one, out.data(), 1, { {}, ParameterInput::constant (0), ParameterInput::constant (0), 0, {}, {} });
    compressor.ballistics (target.data(), out.data(), out.size(),
                           { {}, ParameterInput::constant (5), ParameterInput::constant (5), 0, {}, {} });
    EXPECT_EQ (out.back(), 0.0f);
    EXPECT_EQ (compressor.getEnvelope(), 0.0f);
    for (float v : out)
        ASSERT_TRUE (v == 0.0f || v > 0.00005f) << v;
}

//==============================================================================
/** A DC level through a downward compressor on per-sample detection: the
    output over the input is the gain the whole engine applies. */
TEST (Compressor, StepResponseFollowsAttackAndReleaseThroughSmoothing)
{
    Compressor compressor;
    compressor.prepare (1, rate);
    // Threshold -20 dB, attack 20 ms, release 100 ms, no look-ahead, ratio 1000 and a hard knee.
    const CompressorParameters p { ParameterInput::constant (-20), ParameterInput::constant (20), ParameterInput::constant (100), 0,
                                   ParameterInput::constant (1000), ParameterInput::constant (0) };
    std::vector<float> gains;
    auto run = [&] (float level, std::size_t samples) {
        // Each 480-sample block is a constant level, processed in place by passing the same
        // channel list as input and output; the gain is the output over the level. samples must be
        // a multiple of 480.
        std::vector<float> x (480);
        for (std::size_t done = 0; done < samples; done += x.size())
        {
            std::fill (x.begin(), x.end(), level);
            float* channels[] = { x.data() };
            compressor.processChannels ({}, channels, channels, x.size(), p);
            for (float v : x)
                gains.push_back (v / level);
        }
    };
    // 1.5 s at -40 dB, under the threshold, then 0.5 s at 0 dB, then 1 s back at -40 dB.
    run (0.01f, 72000); // quiet: settles at unity
    const std::size_t loudFrom = gains.size();
    run (1.0f, 24000);
    const std::size_t quietFrom = gains.size();
    run (0.01f, 48000);

    // The settled gain for a 0 dB level: -20 + 20 / 1000 = -19.98 dB.
    const double low = fromDb (-20.0 + 20.0 / 1000.0);
    // Unity within the smoothing filter's own DC error (float coefficients at 200 Hz).
    EXPECT_NEAR (gains[loudFrom - 1], 1.0, 5e-4);
    // The 200 Hz smoothing adds about 1 ms of lag to the 20 ms attack.
    const double attackShare = (1.0 - gains[loudFrom + 960]) / (1.0 - low);
    // 960 samples are 20 ms, one attack time.
    EXPECT_NEAR (attackShare, 1.0 - std::exp (-1.0), 0.03);
    EXPECT_NEAR (gains[quietFrom - 1], low, 1e-4);
    // 4800 samples are 100 ms, one release time.
    const double releaseShare = (gains[quietFrom + 4800] - low) / (1.0 - low);
    EXPECT_NEAR (releaseShare, 1.0 - std::exp (-1.0), 0.03);
    EXPECT_NEAR (gains.back(), 1.0, 1e-3);
}

// makeup(n, gains, p) turns a block of linear gains into the makeup gain read back by
// getMakeupGain. Mode 1 gives back half the cut a 0 dBFS level would get: -20 dB at 4:1 takes 0 dB
// to -15, so 7.5 dB. Mode 2 follows the average cut of the gains, here 0.5, about 6.02 dB;
// makeupOff forces none.
TEST (Compressor, MakeupModes)
{
    struct Case
    {
        const char* name;
        int mode;
        bool off;
        float gain;
        double afterMs;
        double expectedDb;
        double tolerance;
    };
    const double onePole = 1.0 - std::exp (-1.0);
    const Case cases[] = {
        { "none", 0, false, 0.5f, 10, 0.0, 1e-6 },
        { "half the reduction at full scale: -20 dB at 4:1 cuts 0 dBFS by 15 dB", 1, false, 0.5f, 10, 7.5, 1e-4 },
        { "switched off overrides the mode", 1, true, 0.5f, 10, 0.0, 1e-6 },
        { "automatic: 63 % of the average cut after 100 ms", 2, false, 0.5f, 100, -toDb (0.5) * onePole, 0.02 },
        { "automatic: the whole average cut once settled", 2, false, 0.5f, 1000, -toDb (0.5), 0.005 },
    };
    for (const auto& c : cases)
    {
        Compressor compressor;
        compressor.makeupMode = c.mode;
        compressor.makeupOff = c.off;
        compressor.prepare (1, rate);
        const CompressorParameters p { ParameterInput::constant (-20), {}, {}, 0, ParameterInput::constant (4), {} };
        const std::vector<float> gain (480, c.gain);
        // One block of 480 per 10 ms: 1, 10 and 100 calls.
        const auto blocks = static_cast<int> (std::lround (c.afterMs * rate / 1000.0 / 480.0));
        for (int b = 0; b < blocks; ++b)
            compressor.makeup (gain.size(), gain.data(), p);
        // The makeup gain at the last sample of the last block.
        EXPECT_NEAR (toDb (compressor.getMakeupGain()[479]), c.expectedDb, c.tolerance) << c.name;
    }
}

TEST (Compressor, MakeupReachesTheOutput)
{
    for (const int mode : { 0, 1 })
    {
        Compressor compressor;
        compressor.makeupMode = mode;
        compressor.prepare (2, rate);
        // -40 dB stays under the threshold; mode 1 adds 7.5 dB (-20 dB at 4:1).
        const CompressorParameters p { ParameterInput::constant (-20), ParameterInput::constant (1), ParameterInput::constant (1), 0,
                                       ParameterInput::constant (4), ParameterInput::constant (0) };
        // Left and right at +0.01 and -0.01, -40 dB each, for 20 blocks of 10 ms; the sign is
        // kept, hence -right in the check.
        std::vector<float> left (480), right (480);
        for (int b = 0; b < 20; ++b)
        {
            std::fill (left.begin(), left.end(), 0.01f);
            std::fill (right.begin(), right.end(), -0.01f);
            float* channels[] = { left.data(), right.data() };
            compressor.processChannels ({}, channels, channels, left.size(), p);
        }
        const double expected = -40.0 + (mode == 1 ? 7.5 : 0.0);
        EXPECT_NEAR (toDb (left.back()), expected, 0.01) << mode;
        EXPECT_NEAR (toDb (-right.back()), expected, 0.01) << mode;
    }
}

// The fourth parameter is a look-ahead in samples: a unit impulse in block 4 comes out that many
// samples later. Negative counts act as 0, and large ones are held at the delay line's capacity
// minus the 512-sample block, so 10000 moves the impulse to capacity - 512.
TEST (Compressor, LookAheadDelaysTheAudio)
{
    struct Case
    {
        const char* name;
        int lookAhead;
        std::size_t impulseAt;
        std::size_t expectedAt; // from the start of the impulse's block
    };
    const Case cases[] = {
        { "none", 0, 7, 7 },
        { "three samples", 3, 0, 3 },
        { "into the next block", 5, 510, 515 },
        { "negative counts as none", -4, 7, 7 },
        { "capped at capacity minus the block", 10000, 0, dynamics::LookAheadDelay::capacity - 512 },
    };
    for (const auto& c : cases)
    {
        Compressor compressor;
        compressor.prepare (1, rate);
        // Threshold 0 dB: the unit impulse is not compressed; release 0 settles at once.
        const CompressorParameters p { ParameterInput::constant (0), ParameterInput::constant (0), ParameterInput::constant (0),
                                       c.lookAhead, ParameterInput::constant (4), ParameterInput::constant (0) };
        std::vector<float> out;
        std::vector<float> block (512);
        for (int b = 0; b < 14; ++b)
        {
            std::fill (block.begin(), block.end(), 0.0f);
            if (b == 4)
                block[c.impulseAt] = 1.0f;
            float* channels[] = { block.data() };
            compressor.processChannels ({}, channels, channels, block.size(), p);
            out.insert (out.end(), block.begin(), block.end());
        }
        // The loudest output sample must be the delayed impulse at full level.
        const auto peak = std::max_element (out.begin(), out.end());
        EXPECT_EQ (static_cast<std::size_t> (peak - out.begin()), 4 * 512 + c.expectedAt) << c.name;
        EXPECT_NEAR (*peak, 1.0f, 1e-4f) << c.name;
    }
}

// releaseTime returns the release in ms. Off, it is the release input of 80 ms; on, it is 150 /
// crest^2 minus the 5 ms attack: 75 - 5 = 70 for a sine, 150 - 5 = 145 for a square.
TEST (Compressor, AutomaticReleaseFollowsTheCrestFactor)
{
    struct Case
    {
        const char* name;
        bool automatic;
        bool square;
        double expectedMs;
    };
    // 150 / crest^2 - attack: a sine has crest^2 = 2, a square 1.
    const Case cases[] = { { "off: the release input", false, false, 80.0 },
                           { "a sine", true, false, 150.0 / 2.0 - 5.0 },
                           { "a square", true, true, 150.0 - 5.0 } };
    for (const auto& c : cases)
    {
        Compressor compressor;
        compressor.autoRelease = c.automatic;
        compressor.prepare (1, rate);
        // 480 samples are ten whole periods of 1 kHz at 48 kHz.
        auto x = sine (1000.0, 0.5f, 480);
        if (c.square)
            for (auto& v : x)
                v = v >= 0.0f ? 0.5f : -0.5f;
        const float* channels[] = { x.data() };
        const CompressorParameters p { {}, ParameterInput::constant (5), ParameterInput::constant (80), 0, {}, {} };
        float ms = 0.0f;
        // Repeated calls over the same block let the estimate settle.
        for (int call = 0; call < 1000; ++call)
            ms = compressor.releaseTime (channels, x.size(), p);
        EXPECT_NEAR (ms, c.expectedMs, 0.5) << c.name;
    }
}

//==============================================================================
struct BandOutputs
{
    // Levels in dB of the three bands and of the summed channel.
    double low, mid, high, sum;
};

// Half a second of a full-scale sine in 480-sample blocks; after each block the three band buffers
// are collected and the block itself holds the summed output. Only the last 9600 samples are
// measured, after the filters have settled.
BandOutputs crossoverLevels (ThreeBandsEqualizer& eq, double hz, const ThreeBandsEqualizerParameters& p)
{
    const auto x = sine (hz, 1.0f, 24000);
    std::vector<float> low, mid, high, sum;
    std::vector<float> block (480);
    for (std::size_t start = 0; start < x.size(); start += block.size())
    {
        std::copy_n (x.begin() + static_cast<std::ptrdiff_t> (start), block.size(), block.begin());
        eq.process (block.data(), block.size(), 0, p);
        low.insert (low.end(), eq.getLowBand(), eq.getLowBand() + block.size());
        mid.insert (mid.end(), eq.getMidBand(), eq.getMidBand() + block.size());
        high.insert (high.end(), eq.getHighBand(), eq.getHighBand() + block.size());
        sum.insert (sum.end(), block.begin(), block.end());
    }
    return { amplitudeDb (low), amplitudeDb (mid), amplitudeDb (high), amplitudeDb (sum) };
}

// Parameter order: low crossover, high crossover, then the low, mid and high band gains in dB.
ThreeBandsEqualizerParameters crossover (float lowHz, float highHz, float lowDb = 0, float midDb = 0, float highDb = 0)
{
    return { ParameterInput::constant (lowHz), ParameterInput::constant (highHz), ParameterInput::constant (lowDb),
             ParameterInput::constant (midDb), ParameterInput::constant (highDb) };
}

TEST (ThreeBandsEqualizer, SplitsTonesIntoTheirBands)
{
    // Levels of four Q -1.8 dB sections in series at crossovers of 120 Hz and
    // 2.5 kHz; -200 stands for "far below anything audible".
    struct Case
    {
        double hz;
        double low, mid, high;
        float lowDb, midDb, highDb;
    };
    const Case cases[] = {
        { 30, 0.458, -95.87, -200, 0, 0, 0 },     // a low tone stays in the low band
        { 120, -7.200, -7.181, -200, 0, 0, 0 },  // shared at the low crossover
        { 550, -105.45, 0.733, -105.44, 0, 0, 0 },
        { 2500, -200, -7.181, -7.200, 0, 0, 0 }, // shared at the high crossover
        { 10000, -200, -106.40, 0.358, 0, 0, 0 }, // a high tone stays in the high band
        { 30, 0.458 + 6, -200, -200, 6, -3, 0 },  // each band's gain
        { 550, -200, 0.733 - 3, -200, 6, -3, 0 },
        { 10000, -200, -200, 0.358 + 2, 6, -3, 2 },
    };
    for (const auto& c : cases)
    {
        ThreeBandsEqualizer eq;
        eq.prepare (1, rate);
        const auto levels = crossoverLevels (eq, c.hz, crossover (120, 2500, c.lowDb, c.midDb, c.highDb));
        const double measured[] = { levels.low, levels.mid, levels.high };
        const double expected[] = { c.low, c.mid, c.high };
        for (int band = 0; band < 3; ++band)
        {
            // Cases marked -200 need only be below -80 dB, other deep ones must match within 1 dB,
            // and the rest within 0.02 dB.
            if (expected[band] <= -200)
                EXPECT_LT (measured[band], -80.0) << c.hz << " Hz, band " << band;
            else if (expected[band] < -60)
                EXPECT_NEAR (measured[band], expected[band], 1.0) << c.hz << " Hz, band " << band;
            else
                EXPECT_NEAR (measured[band], expected[band], 0.02) << c.hz << " Hz, band " << band;
        }
    }
}

TEST (ThreeBandsEqualizer, BandsSumBackToTheInputWithinTheirRipple)
{
    // These filters do not sum flat: the sum dips 1.23 dB at each crossover
    // and rises up to 1.17 dB between them.
    for (const double hz : { 20.0, 50.0, 100.0, 120.0, 200.0, 240.0, 400.0, 1000.0, 1200.0, 2000.0, 2500.0, 5000.0, 15000.0 })
    {
        ThreeBandsEqualizer eq;
        eq.prepare (1, rate);
        const double sum = crossoverLevels (eq, hz, crossover (120, 2500)).sum;
        EXPECT_GE (sum, -1.24) << hz;
        EXPECT_LE (sum, 1.18) << hz;
    }

    ThreeBandsEqualizer unsummed;
    // With sumBands off the channel is not overwritten with the bands, so a full-scale tone still
    // measures 0 dB.
    unsummed.sumBands = false;
    unsummed.prepare (1, rate);
    EXPECT_NEAR (crossoverLevels (unsummed, 700.0, crossover (120, 2500)).sum, 0.0, 1e-4) << "the channel is left as it was";
}

TEST (ThreeBandsEqualizer, CrossoversOutsideTheUsableRangeStayStable)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        float low, high;
    };
    const Case cases[] = {
        { "a 20 kHz crossover above Nyquist at 32 kHz", 32000.0, 120, 20000 },
        { "a crossover exactly at Nyquist", 48000.0, 120, 24000 },
        { "negative frequencies", 48000.0, -50, -10 },
        { "NaN frequencies", 48000.0, quietNaN, quietNaN },
    };
    for (const auto& c : cases)
    {
        ThreeBandsEqualizer eq;
        eq.prepare (1, c.sampleRate);
        float peak = 0.0f;
        std::uint32_t seed = 1;
        std::vector<float> block (512);
        for (int b = 0; b < 200; ++b)
        {
            for (auto& v : block)
            {
                // A linear congruential generator; its top 24 bits scaled to [-1, 1) give white
                // noise that is the same on every run.
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float> (seed >> 8) / 16777216.0f * 2.0f - 1.0f;
            }
            eq.process (block.data(), block.size(), 0, crossover (c.low, c.high));
            for (float v : block)
                peak = std::max (peak, std::isfinite (v) ? std::fabs (v) : std::numeric_limits<float>::infinity());
        }
        // 200 blocks, about 2.1 s of full-scale noise, must stay below 8.
        EXPECT_LT (peak, 8.0f) << c.name;
    }
}

//==============================================================================
/** One band on a DC level with per-sample detection, so every gain is exact. */
struct BandCase
{
    const char* name;
    float inputDb;
    float lower, upper;
    float inputGain = 0, outputGain = 0;
    bool enabled = true, muted = false, bypassed = false;
    std::optional<float> mixPercent = std::nullopt;
    // Cases expecting -1000 must come out exactly 0.
    double expectedDb = 0; // -1000: silence
};

TEST (MultibandCompressorBand, GainsSwitchesAndMix)
{
    // Above: -10 dB over -30 at 6:1 comes out at -26.67. Below: 4:1.
    const double compressed = -30.0 + 20.0 / 6.0;
    const double bothAtFullLevel = toDb (fromDb (-10.0) + fromDb (compressed)); // the overlapping mix at 50 %
    const BandCase cases[] = {
        { "downward above the upper threshold", -10, -60, -30, 0, 0, true, false, false, std::nullopt, compressed },
        { "upward below the lower threshold", -50, -40, -30, 0, 0, true, false, false, std::nullopt, -40.0 - 10.0 / 4.0 },
        { "a lower threshold above the upper one is held at it", -50, -20, -30, 0, 0, true, false, false, std::nullopt, -35.0 },
        { "between the thresholds nothing happens", -40, -60, -30, 0, 0, true, false, false, std::nullopt, -40.0 },
        { "output gain", -10, -60, -30, 0, 4, true, false, false, std::nullopt, compressed + 4.0 },
        { "input gain is not seen by the downward detector", -10, -60, -30, 6, -6, true, false, false, std::nullopt, compressed },
        { "input gain is not seen by the upward detector", -50, -40, -30, 20, -20, true, false, false, std::nullopt, -42.5 },
        { "disabled: only the gains", -10, -60, -30, 3, 0, false, false, false, std::nullopt, -7.0 },
        { "muted", -10, -60, -30, 0, 0, true, true, false, std::nullopt, -1000 },
        { "muted wins over bypassed", -10, -60, -30, 0, 0, true, true, true, std::nullopt, -1000 },
        { "bypassed: the input passes unprocessed", -10, -60, -30, 6, 6, true, false, true, std::nullopt, -10.0 },
        { "mix 0 %: dry", -10, -60, -30, 0, 0, true, false, false, 0.0f, -10.0 },
        { "mix 100 %: wet", -10, -60, -30, 0, 0, true, false, false, 100.0f, compressed },
        { "mix 50 %: both at full level", -10, -60, -30, 0, 0, true, false, false, 50.0f, bothAtFullLevel },
    };
    for (const auto& c : cases)
    {
        MultibandCompressorBandLegacy band;
        band.enabled = c.enabled;
        band.muted = c.muted;
        band.bypassed = c.bypassed;
        band.prepare (1, rate);
        // Band parameters: attack 1 ms, release 5 ms, lower threshold, lower ratio 4, upper
        // threshold, upper ratio 6, output gain and input gain.
        const MultibandCompressorBandLegacyParameters p {
            ParameterInput::constant (1),     ParameterInput::constant (5),       ParameterInput::constant (c.lower),
            ParameterInput::constant (4),     ParameterInput::constant (c.upper), ParameterInput::constant (6),
            ParameterInput::constant (c.outputGain), ParameterInput::constant (c.inputGain)
        };
        const std::vector<float> mix (480, c.mixPercent.value_or (0.0f));
        // Without a mix percentage the mix input is left empty.
        const auto mixInput = c.mixPercent ? ParameterInput::fromBuffer (mix.data()) : ParameterInput {};

        std::vector<float> x (480);
        // 30 blocks of 480 samples, 300 ms of DC, settle the envelopes before the last sample is
        // read.
        for (int b = 0; b < 30; ++b)
        {
            std::fill (x.begin(), x.end(), fromDb (c.inputDb));
            float* channels[] = { x.data() };
            band.processChannels (channels, {}, x.size(), p, ParameterInput::constant (0), mixInput);
        }
        if (c.expectedDb <= -1000)
            EXPECT_EQ (x.back(), 0.0f) << c.name;
        else
            EXPECT_NEAR (toDb (x.back()), c.expectedDb, 0.01) << c.name;
    }
}

//==============================================================================
/** The compressor as the effects chain drives it: trim 20 dB, block-peak
    detection, ratios 4 and 6, band gains of 1 dB, knee 0, no band mix, and the
    per-parameter inputs as buffers. */
class ChainCompressor
{
public:
    // Every parameter buffer is this long; run reads each block's parameters from offset 0, and no
    // single call here exceeds 6000 samples, so reads stay inside.
    static constexpr std::size_t bufferLength = 16384;

    // The trim is handed to the compressor at construction and the meters are pointed at display
    // before prepare. Filling the display with 1 afterwards means any meter still at 1 was not
    // written by processing.
    explicit ChainCompressor (int channels = 2, float trim = 20.0f) : compressor (trim)
    {
        compressor.setDetectorMode (0);
        compressor.setLevelsOutput (display.data());
        compressor.prepare (channels, rate);
        for (auto& level : display)
            level = 1.0f;
    }

    void setAll (std::vector<float>& input, float value) { std::fill (input.begin(), input.end(), value); }

    MultibandCompressorLegacyParameters parameters (std::size_t offset = 0) const
    {
        // Each buffered input points at its buffer plus offset, so a call that resumes part-way
        // through a longer signal passes that position as offset.
        auto in = [offset] (const std::vector<float>& b) { return ParameterInput::fromBuffer (b.data() + offset); };
        auto maybe = [&] (const std::optional<std::vector<float>>& b) { return b ? in (*b) : ParameterInput {}; };
        auto band = [&] (int k) {
            const auto i = static_cast<std::size_t> (k);
            return MultibandCompressorBandLegacyParameters { in (attack),        in (release),
                                                             in (lower[i]),      ParameterInput::constant (4),
                                                             in (upper[i]),      ParameterInput::constant (6),
                                                             in (bandOutput[i]), ParameterInput::constant (0) };
        };
        // Crossover band gains are constants of 1 dB; the output gain uses its buffer when one is
        // set, else the constant, and the input gain is empty unless a buffer is set.
        return { { in (lowCrossover), in (highCrossover), ParameterInput::constant (1), ParameterInput::constant (1),
                   ParameterInput::constant (1) },
                 band (0),
                 band (1),
                 band (2),
                 outputGain ? in (*outputGain) : ParameterInput::constant (constantOutputGain),
                 maybe (inputGain),
                 ParameterInput::constant (0),
                 ParameterInput {} };
    }

    /** Runs whole channels through in blocks; returns them processed. */
    std::vector<std::vector<float>> run (std::vector<std::vector<float>> channels, std::size_t block = 512)
    {
        // The channels are taken by value, processed in place block by block and handed back.
        std::vector<float*> pointers (channels.size());
        for (std::size_t start = 0; start < channels[0].size(); start += block)
        {
            const auto n = std::min (block, channels[0].size() - start);
            for (std::size_t c = 0; c < channels.size(); ++c)
                pointers[c] = channels[c].data() + start;
            // parameters() uses offset 0 for every block; the buffers are constant along their
            // length except where a test changes them.
            compressor.processChannels (pointers, external, n, parameters());
        }
        return channels;
    }

    std::vector<float> lowCrossover = std::vector<float> (bufferLength, 120.0f);
    std::vector<float> highCrossover = std::vector<float> (bufferLength, 2500.0f);
    std::vector<float> attack = std::vector<float> (bufferLength, 1.0f);
    std::vector<float> release = std::vector<float> (bufferLength, 50.0f);
    std::array<std::vector<float>, 3> lower { std::vector<float> (bufferLength, -60.0f), std::vector<float> (bufferLength, -60.0f),
                                              std::vector<float> (bufferLength, -60.0f) };
    std::array<std::vector<float>, 3> upper { std::vector<float> (bufferLength, -25.0f), std::vector<float> (bufferLength, -25.0f),
                                              std::vector<float> (bufferLength, -25.0f) };
    std::array<std::vector<float>, 3> bandOutput { std::vector<float> (bufferLength, 0.0f), std::vector<float> (bufferLength, 0.0f),
                                                   std::vector<float> (bufferLength, 0.0f) };
    std::optional<std::vector<float>> outputGain, inputGain;
    float constantOutputGain = 0.0f;
    // Left empty, so no external detector channels are passed unless a test sets it.
    std::span<const float* const> external;

    // Input and output meter of each band: band k writes its input at 2k and its output at 2k + 1.
    std::array<std::atomic<float>, 6> display;
    MultibandCompressorLegacy compressor;
};

std::vector<std::vector<float>> stereo (const std::vector<float>& x) { return { x, x }; }

// 38400 samples are 0.8 s. The mid band's input meter reads -20 + 1 + 0.733 = -18.27 dB; over a
// -25 dB threshold at 6:1 its output is -25 + 6.73 / 6, about -23.88 dB.
TEST (MultibandCompressor, DisplayShowsEachBandAndThresholdsSeeTheTrimmedLevel)
{
    // Full scale, 20 dB of trim and the band's 1 dB: about -19 dB, plus the
    // band filters' own ripple at the tone (30 Hz +0.46, 550 Hz +0.73, 5 kHz +1.06).
    struct Case
    {
        const char* name;
        double hz;
        int band;
        float upperThreshold;
        double inDb, outDb;
    };
    const double midIn = -20.0 + 1.0 + 0.733;
    const Case cases[] = {
        { "low band", 30, 0, 0, -20.0 + 1.0 + 0.458, -20.0 + 1.0 + 0.458 },
        { "mid band", 550, 1, 0, midIn, midIn },
        { "high band", 5000, 2, 0, -20.0 + 1.0 + 1.058, -20.0 + 1.0 + 1.058 },
        { "over a threshold of -25 dB at 6:1", 550, 1, -25, midIn, -25.0 + (midIn + 25.0) / 6.0 },
        { "under a threshold of -15 dB", 550, 1, -15, midIn, midIn },
    };
    for (const auto& c : cases)
    {
        ChainCompressor chain;
        for (auto& u : chain.upper)
            chain.setAll (u, c.upperThreshold);
        chain.run (stereo (sine (c.hz, 1.0f, 38400)));
        for (int k = 0; k < 3; ++k)
        {
            const float in = chain.display[static_cast<std::size_t> (2 * k)].load();
            const float out = chain.display[static_cast<std::size_t> (2 * k + 1)].load();
            if (k == c.band)
            {
                EXPECT_NEAR (in, c.inDb, 0.05) << c.name;
                EXPECT_NEAR (out, c.outDb, 0.05) << c.name;
                // The meter matches the band's own getInputLevel.
                EXPECT_NEAR (in, chain.compressor.getBand (k).getInputLevel(), 1e-6) << c.name;
            }
            else
            {
                EXPECT_LT (in, -60.0f) << c.name << ", band " << k;
            }
        }
    }
}

TEST (MultibandCompressor, TrimAndGains)
{
    // A full-scale 550 Hz tone: the mid band passes it with 1 dB of band gain
    // and 0.733 dB of filter ripple, and the thresholds see it at -18.27 dB.
    const double through = 1.0 + 0.733;
    const double seen = -20.0 + through;
    struct Case
    {
        const char* name;
        float trim;
        float upperThreshold;
        std::optional<float> outputGain, inputGain;
        float midOutput, otherOutputs;
        float unbufferedOutputGain;
        double expectedDb;
    };
    // Without trim the thresholds see the tone at +1.73 dB, so over -25 at 6:1 it comes out at -25
    // + 26.73 / 6, about -20.54, a cut of about 22.3 dB against about 5.6 dB at the trimmed level.
    const Case cases[] = {
        { "trim is given back", 20, 0, {}, {}, 0, 0, 0, through },
        { "output gain", 20, 0, 6.0f, {}, 0, 0, 0, through + 6.0 },
        { "input gain", 20, 0, {}, -6.0f, 0, 0, 0, through - 6.0 },
        { "a constant output gain is not applied", 20, 0, {}, {}, 0, 0, 6, through },
        { "the tone's band output", 20, 0, {}, {}, 3, 0, 0, through + 3.0 },
        { "other bands' outputs leave it alone", 20, 0, {}, {}, 0, 12, 0, through },
        { "compressed at the trimmed level", 20, -25, {}, {}, 0, 0, 0, through + (-25.0 + (seen + 25.0) / 6.0 - seen) },
        { "without trim it is compressed much harder", 0, -25, {}, {}, 0, 0, 0,
          through + (-25.0 + (through + 25.0) / 6.0 - through) },
        { "input gain lowers what the detector sees", 20, -25, {}, -6.0f, 0, 0, 0,
          through - 6.0 + (-25.0 + (seen - 6.0 + 25.0) / 6.0 - (seen - 6.0)) },
    };
    for (const auto& c : cases)
    {
        ChainCompressor chain (2, c.trim);
        for (auto& u : chain.upper)
            chain.setAll (u, c.upperThreshold);
        chain.setAll (chain.bandOutput[0], c.otherOutputs);
        chain.setAll (chain.bandOutput[1], c.midOutput);
        chain.setAll (chain.bandOutput[2], c.otherOutputs);
        if (c.outputGain)
            chain.outputGain = std::vector<float> (ChainCompressor::bufferLength, *c.outputGain);
        if (c.inputGain)
            chain.inputGain = std::vector<float> (ChainCompressor::bufferLength, *c.inputGain);
        chain.constantOutputGain = c.unbufferedOutputGain;
        const auto out = chain.run (stereo (sine (550, 1.0f, 38400)));
        EXPECT_NEAR (amplitudeDb (out[0]), c.expectedDb, 0.05) << c.name;
        EXPECT_NEAR (amplitudeDb (out[1]), c.expectedDb, 0.05) << c.name;
    }
}

TEST (MultibandCompressor, SidechainModes)
{
    // The band hears a -30 dBFS tone (-48.27 dB after trim); the external
    // detector carries the same tone at full scale, which is not trimmed.
    const double through = -30.0 + 1.0 + 0.733;
    const double seen = through - 20.0;
    struct Case
    {
        const char* name;
        int mode;
        bool external;
        float upperThreshold;
        double expectedDb;
    };
    const Case cases[] = {
        { "0: the band detects itself and stays under the threshold", 0, true, -25, through },
        { "0: the band detects itself", 0, false, -60, through + (-60.0 + (seen + 60.0) / 6.0 - seen) },
        { "1: the external channels drive the band", 1, true, -25, through + (-25.0 + 25.0 / 6.0) },
        { "1 without external channels: the band itself", 1, false, -25, through },
        { "other modes leave the band uncompressed", 2, false, -60, through },
    };
    for (const auto& c : cases)
    {
        ChainCompressor chain;
        for (auto& u : chain.upper)
            chain.setAll (u, c.upperThreshold);
        for (auto& l : chain.lower)
            chain.setAll (l, -60.0f);
        // Only the mid band's sidechain mode changes. In mode 1 with external channels the gain is
        // that of a 0 dB level over -25 dB at 6:1, -25 + 25 / 6, about -20.83 dB, applied to the
        // band's own -28.27 dB.
        chain.compressor.getBand (1).sidechainMode = c.mode;
        const auto loud = sine (550, 1.0f, 38400);
        auto in = stereo (sine (550, fromDb (-30), 38400));
        // The external detector is read block by block at the same positions.
        std::vector<std::vector<float>> out;
        std::vector<float*> pointers (2);
        const float* detector[2] = {};
        // Both lists move on by 512 per block; 38400 samples are 75 whole blocks.
        for (std::size_t start = 0; start < in[0].size(); start += 512)
        {
            for (std::size_t ch = 0; ch < 2; ++ch)
            {
                pointers[ch] = in[ch].data() + start;
                detector[ch] = loud.data() + start;
            }
            chain.compressor.processChannels (pointers, c.external ? std::span<const float* const> (detector) : std::span<const float* const> {},
                                              512, chain.parameters());
        }
        EXPECT_NEAR (amplitudeDb (in[0]), c.expectedDb, 0.05) << c.name;
    }
}

TEST (MultibandCompressor, SilenceInSilenceOutAndTailsDecayToZero)
{
    // Lower thresholds of -35 dB make the upward compressors lift decaying tails, which must still
    // reach exact zero.
    ChainCompressor chain;
    for (auto& l : chain.lower)
        chain.setAll (l, -35.0f); // the upward compressors lift the decaying tails
    // A second of silence must stay exactly zero, and every meter must read -120 dB.
    const auto silent = chain.run (stereo (std::vector<float> (48000, 0.0f)));
    for (const auto& channel : silent)
        for (float v : channel)
            ASSERT_EQ (v, 0.0f);
    for (const auto& level : chain.display)
        EXPECT_EQ (level.load(), -120.0f);

    auto x = sine (200, 1.0f, 9600);
    const auto tone = sine (3000, 0.5f, 9600);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += tone[i];
    // A 0.2 s burst of 200 Hz and 3 kHz is followed by 3 s of silence; the last second must be
    // exactly 0.
    x.resize (9600 + 3 * 48000, 0.0f);
    const auto out = chain.run (stereo (x));
    for (const auto& channel : out)
    {
        for (float v : channel)
            ASSERT_TRUE (std::isfinite (v));
        for (std::size_t i = channel.size() - 48000; i < channel.size(); ++i)
            ASSERT_EQ (channel[i], 0.0f) << i;
    }
}

TEST (MultibandCompressor, ABadNumberIsGoneAfterItsBlock)
{
    // One NaN or infinite sample in a 512-sample block; the next 9600 samples must all be finite
    // and the last 4800, twenty periods of 200 Hz, above -20 dB, against about -1.9 dB for a sine
    // of 0.8.
    for (const float bad : { quietNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        ChainCompressor chain;
        auto x = sine (200, 0.8f, 512);
        x[100] = bad;
        chain.run (stereo (x));
        const auto after = chain.run (stereo (sine (200, 0.8f, 9600)));
        for (const auto& channel : after)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return std::isfinite (v); })) << bad;
        EXPECT_GT (amplitudeDb (after[0], 4800), -20.0) << bad;
    }
}

TEST (MultibandCompressor, ResetStartsOverAsIfNew)
{
    auto loud = sine (90, 1.0f, 24000);
    const auto loudHigh = sine (5000, 1.0f, 24000);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] += loudHigh[i];
    const auto next = sine (700, 0.3f, 14400);

    // The reference: a new chain fed only the quieter 700 Hz tone.
    ChainCompressor fresh;
    const auto expected = fresh.run (stereo (next));

    enum Way { direct, requested, requestedFromAnotherThread };
    for (const auto way : { direct, requested, requestedFromAnotherThread })
    {
        ChainCompressor used;
        used.run (stereo (loud));
        // reset acts at once and sets the meters to -120 dB; requestReset, from this thread or
        // another, must take effect before the next block is processed, since the output has to
        // equal the fresh chain's sample for sample.
        if (way == direct)
        {
            used.compressor.reset();
            for (const auto& level : used.display)
                EXPECT_EQ (level.load(), -120.0f) << "the display is cleared with the meters";
        }
        else if (way == requested)
        {
            used.compressor.requestReset();
        }
        else
        {
            std::thread other ([&] { used.compressor.requestReset(); });
            other.join();
        }
        const auto out = used.run (stereo (next));
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_EQ (out[ch][i], expected[ch][i]) << "way " << way << ", channel " << ch << ", sample " << i;
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_EQ (used.display[k].load(), fresh.display[k].load()) << "way " << way;
    }
}

TEST (MultibandCompressor, AnyLengthAndChannelListIsSafe)
{
    // Thresholds and crossovers that change along the block, so that a wrong
    // offset into a parameter buffer would show.
    auto setUp = [] (ChainCompressor& chain) {
        for (std::size_t i = 0; i < ChainCompressor::bufferLength; ++i)
        {
            chain.upper[1][i] = -20.0f - 20.0f * static_cast<float> (i) / 6000.0f;
            chain.lowCrossover[i] = i < 4096 ? 120.0f : 300.0f;
        }
    };
    const auto x = sine (550, 1.0f, 6000);

    ChainCompressor whole;
    setUp (whole);
    auto once = stereo (x);
    float* onceChannels[] = { once[0].data(), once[1].data() };
    // One call of 6000 samples against 4096 then 1904 with parameters read from offset 4096; the
    // low crossover steps at sample 4096 and the mid upper threshold ramps, so each call must read
    // its own part of the buffers.
    whole.compressor.processChannels (onceChannels, {}, 6000, whole.parameters());

    ChainCompressor pieces;
    setUp (pieces);
    auto twice = stereo (x);
    float* first[] = { twice[0].data(), twice[1].data() };
    float* second[] = { twice[0].data() + 4096, twice[1].data() + 4096 };
    pieces.compressor.processChannels (first, {}, 4096, pieces.parameters());
    pieces.compressor.processChannels (second, {}, 1904, pieces.parameters (4096));
    EXPECT_EQ (once, twice) << "a long call is the same as calls of at most 4096 samples";

    // A null channel is skipped and the rest is processed as without it;
    // channels beyond the prepared count are not touched; 0 samples do nothing.
    ChainCompressor mono (1);
    auto alone = std::vector<float> (x);
    float* aloneChannels[] = { alone.data() };
    mono.compressor.processChannels (aloneChannels, {}, 4096, mono.parameters());

    ChainCompressor withNull (2);
    auto beside = std::vector<float> (x);
    float* nullChannels[] = { beside.data(), nullptr };
    withNull.compressor.processChannels (nullChannels, {}, 4096, withNull.parameters());
    // A two-channel chain with a null second channel must give the mono chain's result on the
    // first.
    EXPECT_EQ (alone, beside);

    ChainCompressor narrow (1);
    auto a = x, b = x;
    float* tooMany[] = { a.data(), b.data() };
    // Prepared for one channel, the chain leaves the second list entry alone, and a call of 0
    // samples changes nothing.
    narrow.compressor.processChannels (tooMany, {}, 4096, narrow.parameters());
    narrow.compressor.processChannels (tooMany, {}, 0, narrow.parameters());
    EXPECT_EQ (a, alone);
    EXPECT_EQ (b, x);
}
} // namespace
} // namespace kestrun
