/*
 * Checks the Waveshaper's per-sample curves against worked values and checks how it reads its
 * parameters. shapeOne sets the type and polarity on a shaper, then processes one sample in place
 * with a four-slot parameter list: amount first, offset last, and depth and rate in the middle
 * slots in the wobble test. The other tests compare per-sample buffers with constant inputs over
 * long blocks, check that the exponential curve is odd and bounded, and check that the sigmoid
 * passes its input unchanged at zero amount.
 */
#include "dsp/Waveshaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrun
{
namespace
{
// Converts decibels to a linear gain, 10^(db/20); for example, -6 dB gives about 0.501 and +6 dB
// about 1.995.
float decibels (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// One worked point of a curve; cases that list a fifth value replace the tolerance, and a
// tolerance of 0 demands an exact result.
struct CurveCase
{
    int type;
    float amount;
    float input;
    float expected;
    float tolerance = 2.0e-6f;
    // Percent of full scale, so 50 adds 0.5 to the input before the curve.
    float offset = 0.0f;
    bool positivePolarity = false;
};

// Takes the caller's shaper so a test can reuse one instance; only the type and polarity are set
// here, and prepare is left to the caller.
float shapeOne (Waveshaper& shaper, const CurveCase& c)
{
    shaper.type = c.type;
    shaper.positivePolarity = c.positivePolarity;
    float x = c.input;
    // Slot 0 is the amount and slot 3 the offset; slots 1 and 2 are left empty, so no wobble term
    // is read.
    shaper.process (&x, 1, 0, { ParameterInput::constant (c.amount), {}, {}, ParameterInput::constant (c.offset) });
    return x;
}

// A fresh shaper per case, prepared for one channel at 48 kHz, so no case sees state from an
// earlier one.
float shapeOne (const CurveCase& c)
{
    Waveshaper shaper;
    shaper.prepare (1, 48000.0);
    return shapeOne (shaper, c);
}

TEST (Waveshaper, CurvesAtKnownPoints)
{
    const float minus30 = decibels (-30.0f), plus6 = decibels (6.0f), minus3 = decibels (-3.0f);
    // Worked example: the cubic curve at 0.5 gives 1.5·0.5 − 0.5·0.125 = 0.6875, and the 50%
    // offset case clips 0.8 + 0.5 = 1.3 to 1.
    const CurveCase cases[] = {
        // hard clip
        { 0, 0.0f, 1.7f, 1.0f },
        { 0, 0.0f, -3.0f, -1.0f },
        { 0, 0.0f, 0.3f, 0.3f },
        // cubic soft clip: the input is clamped first
        { 1, 0.0f, 1.0f, 1.0f, 0.0f },
        { 1, 0.0f, 2.0f, 1.0f, 0.0f },
        { 1, 0.0f, -2.0f, -1.0f, 0.0f },
        { 1, 0.0f, 0.5f, 0.6875f },
        // normalised tanh, d = 10 a + 0.5
        { 2, 0.0f, 1.0f, 1.0f, 0.0f },
        { 2, 0.0f, -1.0f, -1.0f, 0.0f },
        { 2, 0.0f, 0.5f, 0.5299926f },
        { 2, 1.0f, 0.1f, 0.7818064f },
        // exponential saturation: odd, approaching +-1
        { 3, 0.0f, 1.0f, 0.3934693f },
        { 3, 0.0f, -1.0f, -0.3934693f },
        { 3, 1.0f, 1.0f, 0.9999725f },
        { 3, 1.0f, -4.0f, -1.0f },
        // sine fold
        { 4, 0.0f, 1.0f, 1.0f },
        { 4, 0.0f, 3.0f, -1.0f },
        { 4, 0.0f, 0.5f, 0.7071068f },
        // Chebyshev polynomials, clamped
        { 5, 0.0f, 0.5f, -0.5f },
        { 5, 0.0f, 0.0f, -1.0f },
        { 5, 0.0f, 1.5f, 1.0f },
        { 6, 0.0f, 0.5f, -1.0f },
        { 6, 0.0f, 0.25f, -0.6875f },
        { 6, 0.0f, 2.0f, 1.0f },
        { 7, 0.0f, 0.5f, -0.5f },
        { 7, 0.0f, 0.25f, 0.53125f },
        { 8, 0.0f, 0.25f, 0.953125f },
        { 8, 0.0f, 0.5f, 0.5f },
        { 8, 0.0f, 1.2f, 1.0f },
        // sigmoid: identity at amount 0, k = 0.98 a with the polarity's sign
        { 9, 0.0f, 0.37f, 0.37f, 0.0f },
        { 9, 0.0f, -5.0f, -5.0f, 0.0f },
        { 9, 1.0f, 0.5f, 0.01f, 1.0e-6f, 0.0f, true },
        { 9, 1.0f, 0.5f, 0.99f, 1.0e-6f, 0.0f, false },
        { 9, 0.5f, 0.25f, 0.1024096f, 1.0e-6f, 0.0f, true },
        { 9, 1.0f, 1.0f, 1.0f, 1.0e-6f, 0.0f, true },
        // power
        { 10, 0.0f, -0.3f, -0.3f, 0.0f },
        { 10, 1.0f, 0.0625f, 0.5f },
        { 10, 1.0f, -16.0f, -2.0f },
        { 10, 1.0f, 0.0f, 0.0f, 0.0f },
        // arctangent with bump
        { 11, 0.0f, 1.0f, 1.0f },
        { 11, 0.0f, -1.0f, -1.0f },
        { 11, 1.0f, 1.0f, 0.6188867f },
        { 11, 1.0f, 1.0f / 6.0f, 0.9173355f },
        { 11, 0.5f, -0.5f, -0.7356557f },
        // soft-knee limiter, knee half-width 6 dB
        { 12, 6.0f, minus30, minus30, 1.0e-9f },
        { 12, 6.0f, plus6, 1.0f, 2.0e-6f },
        { 12, 6.0f, -plus6, -1.0f, 2.0e-6f },
        { 12, 6.0f, 1.0f, decibels (-1.5f), 2.0e-6f },
        { 12, 6.0f, minus3, 0.6780317f, 2.0e-6f },
        { 12, 6.0f, 0.0f, 0.0f, 0.0f },
        // the offset is percent of full scale, added before the curve
        { 0, 0.0f, 0.8f, 1.0f, 0.0f, 50.0f },
        { 9, 0.0f, 0.1f, 0.35f, 1.0e-6f, 25.0f },
        // codes outside 0..12 apply only the offset
        { 13, 1.0f, 0.4f, 0.5f, 1.0e-6f, 10.0f },
        { -1, 1.0f, 0.4f, 0.4f, 0.0f },
    };

    // The message names every field of the case, so a failing row can be found without counting
    // entries.
    for (const auto& c : cases)
        EXPECT_NEAR (shapeOne (c), c.expected, c.tolerance)
            << "type " << c.type << " amount " << c.amount << " input " << c.input << " offset " << c.offset
            << (c.positivePolarity ? " (+)" : "");
}

TEST (Waveshaper, ExponentialCurveIsOddAndBounded)
{
    Waveshaper shaper;
    for (const float amount : { 0.0f, 0.3f, 1.0f })
    {
        // Starts at -1 so the first point, 0 at x = 0, passes the monotonic check.
        float previous = -1.0f;
        for (float x = 0.0f; x <= 20.0f; x += 0.25f)
        {
            const float up = shapeOne (shaper, { 3, amount, x, 0.0f });
            const float down = shapeOne (shaper, { 3, amount, -x, 0.0f });
            // Exact equality: the curve must be odd to the bit, not just within rounding.
            EXPECT_EQ (up, -down) << "amount " << amount << " x " << x;
            EXPECT_LE (up, 1.0f);
            EXPECT_GE (up, previous);
            previous = up;
        }
        // At x = 20 every amount tested must have saturated to within 1e-4 of 1.
        EXPECT_NEAR (previous, 1.0f, 1.0e-4f);
    }
}

TEST (Waveshaper, PerSampleInputsMatchConstantOnesAcrossLongCalls)
{
    // Amount and offset buffers longer than the scratch buffers: every sample
    // must read its own amount and offset, including after the first chunk.
    constexpr std::size_t n = 5000;
    // Inputs span about ±1.3, amounts 0 to 1 and offsets ±20 percent, so clipping and the offset
    // both take effect.
    std::vector<float> input (n), amount (n), offset (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        input[i] = std::sin (0.013f * static_cast<float> (i)) * 1.3f;
        amount[i] = 0.5f + 0.5f * std::sin (0.0021f * static_cast<float> (i));
        offset[i] = 20.0f * std::cos (0.007f * static_cast<float> (i));
    }

    // An unprepared shaper serves as the one-sample reference for every type and polarity.
    Waveshaper single;
    for (int type = 0; type < Waveshaper::numCurves; ++type)
    {
        for (const bool polarity : { false, true })
        {
            Waveshaper shaper;
            shaper.prepare (1, 44100.0);
            shaper.type = type;
            shaper.positivePolarity = polarity;

            auto whole = input;
            // The whole 5000-sample block goes in one call, so any chunking happens inside
            // process.
            shaper.process (whole.data(), n, 0,
                            { ParameterInput::fromBuffer (amount.data()), {}, {}, ParameterInput::fromBuffer (offset.data()) });
            // Every seventh sample is checked, which still covers points after the first chunk.
            for (std::size_t i = 0; i < n; i += 7)
            {
                CurveCase one { type, amount[i], input[i], 0.0f };
                one.offset = offset[i];
                one.positivePolarity = polarity;
                // ASSERT stops at the first mismatch, so a wrong chunk offset reports one sample
                // rather than thousands.
                ASSERT_NEAR (whole[i], shapeOne (single, one), 1.0e-5f) << "type " << type << " sample " << i;
            }
        }
    }
}

TEST (Waveshaper, SigmoidWithAZeroAmountBufferPassesTheInput)
{
    Waveshaper shaper;
    shaper.type = Waveshaper::sigmoid;
    shaper.positivePolarity = true;
    // Inputs run from -2.0 to 2.5, beyond ±1, so a sigmoid that clamped or bent them would fail.
    std::vector<float> zero (16, 0.0f), x (16);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * static_cast<float> (i) - 2.0f;
    const auto original = x;
    // A zero amount given as a buffer must give the same identity as a zero constant.
    shaper.process (x.data(), x.size(), 0, { ParameterInput::fromBuffer (zero.data()), {}, {}, {} });
    EXPECT_EQ (x, original);
}

TEST (Waveshaper, WobbleAddsAFoldingTermExceptAfterTheHardClip)
{
    struct Case
    {
        int type;
        float input, depth, rate, expected;
    };
    // Depth and rate come as one-sample buffers while the amount slot is left empty.
    const Case cases[] = {
        { 1, 0.5f, 1.0f, 0.0f, 0.9520764f },  // 0.6875 + 0.3 sin (5 pi 0.6875 0.1)
        { 1, 0.5f, 0.5f, 0.3f, 0.5375f },     // the sine term is -1 there
        { 0, 0.5f, 1.0f, 0.0f, 0.5f },        // hard clip: no wobble
        { 4, 0.0f, 1.0f, 1.0f, 0.0f },        // sin (0) stays 0
    };

    for (const auto& c : cases)
    {
        Waveshaper shaper;
        shaper.type = c.type;
        shaper.wobble = true;
        float x = c.input;
        shaper.process (&x, 1, 0, { {}, ParameterInput::fromBuffer (&c.depth), ParameterInput::fromBuffer (&c.rate), {} });
        EXPECT_NEAR (x, c.expected, 2.0e-6f) << "type " << c.type;
    }

    // Without its buffers the wobble term is left out rather than read from null.
    Waveshaper shaper;
    // Same cubic curve as the first wobble case, so 0.6875 is its result with the wobble term
    // removed.
    shaper.type = Waveshaper::cubicSoftClip;
    shaper.wobble = true;
    float x = 0.5f;
    // An empty parameter list leaves every slot, amount included, without a buffer.
    shaper.process (&x, 1, 0, {});
    EXPECT_FLOAT_EQ (x, 0.6875f);
}
} // namespace
} // namespace kestrun
