/*
 * Tests a white noise source and a bit crusher. Noise is checked against a linear congruential
 * recurrence started from its seed, for continuity across calls and across reset, and for its
 * mean, variance and neighbour correlation. BitCrusher is checked for quantising toward zero by
 * depth, holding values by rate, keeping hold state per channel across calls, clearing it on
 * reset, and leaving unprepared channels alone. Small helpers turn each in-place process call into
 * a returned vector.
 */
#include "dsp/BitCrusher.h"
#include "dsp/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrun
{
namespace
{
using TarvenDSP::Noise;

// Each call advances the source by n samples, so repeated calls on one source continue a single
// sequence.
std::vector<float> noise (Noise& source, std::size_t n)
{
    std::vector<float> out (n);
    source.process (out.data(), out.size());
    return out;
}

//==============================================================================
TEST (Noise, FirstOutputsFollowTheGeneratorFromItsSeed)
{
    Noise source;
    // Every expected value below is derived from this starting state.
    ASSERT_EQ (source.state, 404933u);
    const auto out = noise (source, 4);

    // The first output is the seed state itself, mapped by (state − 2^30) / 2^30: (404933 −
    // 1073741824) / 1073741824 is about −0.99962.
    EXPECT_FLOAT_EQ (out[0], static_cast<float> ((404933.0 - 1073741824.0) / 1073741824.0));
    EXPECT_NEAR (out[0], -0.99962f, 1.0e-5f);

    // The next states worked out in 64-bit arithmetic, independently of the block's wrap-around.
    std::uint64_t state = 404933;
    for (std::size_t i = 1; i < out.size(); ++i)
    {
        // 64-bit arithmetic keeps the product exact, since 404933 · 435898247 is about 1.8e14,
        // before the reduction modulo 2^32.
        state = (state * 435898247u + 382842987u) % 4294967296u;
        // Only the low 31 bits are used: 0 maps to −1, and 2^31 − 1 maps to just under +1.
        const double expected = (static_cast<double> (state % 2147483648u) - 1073741824.0) / 1073741824.0;
        EXPECT_FLOAT_EQ (out[i], static_cast<float> (expected)) << "sample " << i;
    }
}

TEST (Noise, SequenceCarriesAcrossCallsAndResetDoesNotReseed)
{
    Noise whole;
    const auto expected = noise (whole, 300);

    Noise split;
    split.prepare (1, 48000.0);
    auto out = noise (split, 100);
    // If reset reseeded, the last 200 samples would repeat the start and not match the continuous
    // 300.
    split.reset();
    const auto rest = noise (split, 200);
    out.insert (out.end(), rest.begin(), rest.end());
    EXPECT_EQ (out, expected);
}

TEST (Noise, IsWhiteAndBipolar)
{
    Noise source;
    const auto out = noise (source, 100000);
    // The sums give the mean, the mean square and the lag-one product.
    double sum = 0.0, squares = 0.0, lag = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_GE (out[i], -1.0f);
        ASSERT_LE (out[i], 1.0f);
        sum += out[i];
        squares += static_cast<double> (out[i]) * out[i];
        if (i > 0)
            lag += static_cast<double> (out[i]) * out[i - 1];
    }
    const auto n = static_cast<double> (out.size());
    EXPECT_NEAR (sum / n, 0.0, 0.01);
    // The variance of a uniform distribution on −1..1 is 1/3.
    EXPECT_NEAR (squares / n, 1.0 / 3.0, 0.01) << "uniform over -1..1";
    EXPECT_NEAR (lag / n, 0.0, 0.01) << "neighbouring samples are uncorrelated";
}

//==============================================================================
std::vector<float> crush (BitCrusher& crusher, std::vector<float> buffer, float depth, float rate, std::uint64_t channel = 0)
{
    // The buffer is taken by value, so the caller's input stays unchanged.
    crusher.process (buffer.data(), buffer.size(), channel, depth, rate);
    return buffer;
}

// With n = 400 the ramp steps 0.0045 per sample, from −0.9 up to just below 0.9.
std::vector<float> slowRamp (std::size_t n)
{
    std::vector<float> ramp (n);
    for (std::size_t i = 0; i < n; ++i)
        ramp[i] = -0.9f + 1.8f * static_cast<float> (i) / static_cast<float> (n);
    return ramp;
}

// Two channels by default, so channel 2 is one the crusher was not prepared for.
BitCrusher preparedCrusher (int channels = 2)
{
    BitCrusher crusher;
    crusher.prepare (channels, 48000.0);
    return crusher;
}

TEST (BitCrusher, QuantisesTowardZero)
{
    struct Case
    {
        float depth;
        float rate;
        float in;
        float expected;
    };
    // The scale is 2^(depth − 1), and the value is truncated to it. For example, at depth 4, 0.3 ·
    // 8 = 2.4 truncates to 2, giving 0.25.
    const Case cases[] = {
        // Full depth and rate is a bypass, even for values off the grid or out of range.
        { 16.0f, 1.0f, 0.123456789f, 0.123456789f },
        { 16.0f, 1.0f, 1.7f, 1.7f },
        // Just below full rate: 2^15 levels, no hold.
        { 16.0f, 0.999f, 0.123456789f, std::trunc (0.123456789f * 32768.0f) / 32768.0f },
        { 16.0f, 0.999f, -0.123456789f, -std::trunc (0.123456789f * 32768.0f) / 32768.0f },
        { 15.0f, 1.0f, 0.123456789f, std::trunc (0.123456789f * 16384.0f) / 16384.0f },
        { 4.0f, 1.0f, 0.3f, 0.25f },
        { 4.0f, 1.0f, -0.3f, -0.25f },
        { 4.0f, 1.0f, 0.1249f, 0.0f },
        { 1.0f, 1.0f, 0.999f, 0.0f },
        { 1.0f, 1.0f, -0.999f, 0.0f },
        { 1.0f, 1.0f, 1.0f, 1.0f },
        { 0.0f, 1.0f, 0.6f, 0.0f },            // depth below 1 counts as 1
        { 24.0f, 1.0f, 0.123456789f, std::trunc (0.123456789f * 32768.0f) / 32768.0f }, // at most 2^15 levels
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "depth " << c.depth << ", rate " << c.rate << ", in " << c.in);
        auto crusher = preparedCrusher();
        // Eight equal samples check that holding and quantising agree from the first sample on.
        const auto out = crush (crusher, std::vector<float> (8, c.in), c.depth, c.rate);
        for (const float x : out)
            EXPECT_EQ (x, c.expected);
    }
}

TEST (BitCrusher, RateSetsHowLongEachValueIsHeld)
{
    struct Case
    {
        float rate;
        std::size_t period; // samples between new values
    };
    // The cases fit a period of 1 + 64 · (1 − rate) rounded down, with rate clamped to 0..1. For
    // example, 0.25 gives 1 + 48 = 49.
    const Case cases[] = { { 1.0f, 1 }, { 0.999f, 1 }, { 0.5f, 33 }, { 0.0f, 65 }, { -1.0f, 65 }, { 0.25f, 49 } };

    const auto in = slowRamp (400);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate);
        auto crusher = preparedCrusher();
        // Depth 15 leaves the slow ramp visibly rising from sample to sample.
        const auto out = crush (crusher, in, 15.0f, c.rate);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // This is the first sample of the current hold period. With period 33, sample 40 takes
            // sample 33.
            const std::size_t taken = i - i % c.period;
            ASSERT_EQ (out[i], std::trunc (in[taken] * 16384.0f) / 16384.0f) << "sample " << i;
        }
    }
}

TEST (BitCrusher, HoldCarriesAcrossCallsPerChannelUntilReset)
{
    const auto in = slowRamp (200);
    auto whole = preparedCrusher();
    // Rate 0 holds for 65 samples, so the split at 30 falls mid-hold and tests that the held value
    // carries over.
    const auto expected = crush (whole, in, 8.0f, 0.0f);

    auto crusher = preparedCrusher();
    // Channel 1 runs with a different signal in between; it must not disturb channel 0.
    auto out = crush (crusher, { in.begin(), in.begin() + 30 }, 8.0f, 0.0f, 0);
    // At depth 8, −0.5 · 128 is exactly −64, so an undisturbed channel returns its input
    // unchanged.
    const auto other = crush (crusher, std::vector<float> (100, -0.5f), 8.0f, 0.0f, 1);
    const auto rest = crush (crusher, { in.begin() + 30, in.end() }, 8.0f, 0.0f, 0);
    out.insert (out.end(), rest.begin(), rest.end());
    EXPECT_EQ (out, expected);
    EXPECT_EQ (other, std::vector<float> (100, -0.5f));

    // After reset a new value is taken at once.
    crusher.reset();
    // 0.75 · 128 is exactly 96, so the output equals the input only if the hold restarts rather
    // than keeping a stale ramp value.
    const auto afterReset = crush (crusher, std::vector<float> (3, 0.75f), 8.0f, 0.0f, 0);
    EXPECT_EQ (afterReset, std::vector<float> (3, 0.75f));

    // A channel the crusher was not prepared for is left alone.
    EXPECT_EQ (crush (crusher, std::vector<float> (3, 0.3333f), 1.0f, 1.0f, 2), std::vector<float> (3, 0.3333f));
}
} // namespace
} // namespace kestrun
