/*
 * These tests check pairs of in-place conversions between a normalised 0..1 value and a user
 * range. The pairs are cubic, square, square-root and frequency curves, and each function takes
 * the minimum, the maximum, a buffer pointer and a count. Out-of-range inputs are expected to
 * clamp. A buffer must convert exactly as single values do, and a count of 0 leaves the buffer
 * unchanged. The single-value helpers apply a given function, or a linear map when passed
 * `nullptr`.
 */
#include "core/ParameterConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrun
{
namespace
{
// A forward function with its inverse, plus a label for failure traces.
struct Pair
{
    const char* name;
    ParameterConversion from;
    ParameterConversion to;
};

const Pair cubicPair { "cubic", cubicFromNormalised, cubicToNormalised };
const Pair squarePair { "square", squareFromNormalised, squareToNormalised };
const Pair rootPair { "square root", squareRootFromNormalised, squareRootToNormalised };
const Pair pitchPair { "pitch", frequencyFromNormalised, frequencyToNormalised };

struct Point
{
    Pair pair;
    float minimum, maximum;
    float normalised, user;
    float tolerance; // relative to the range
};

// Known points of each curve; every point is also checked in reverse.
const Point points[] = {
    { cubicPair, 2, 16000, 0, 2, 1e-6f },
    { cubicPair, 2, 16000, 0.5f, 2001.75f, 1e-6f },
    { cubicPair, 2, 16000, 1, 16000, 1e-6f },
    { rootPair, -90, 0, 0.25f, -45, 1e-6f },
    { rootPair, -90, 0, 1, 0, 1e-6f },
    { squarePair, -60, 12, 0.5f, -42, 1e-6f },
    { squarePair, -60, 12, 0, -60, 1e-6f },
    { pitchPair, 20, 20000, 0.5f, 632.4555f, 1e-5f }, // the geometric mean
    { pitchPair, 20, 20000, 0, 20, 1e-5f },
    { pitchPair, 20, 20000, 1, 20000, 1e-5f },
    { pitchPair, 20, 20000, 0.1f, 39.905f, 1e-5f },
};

TEST (ParameterConversion, KnownPointsBothWays)
{
    for (const auto& p : points)
    {
        SCOPED_TRACE (::testing::Message() << p.pair.name << " " << p.minimum << ".." << p.maximum << " at " << p.normalised);
        const float range = p.maximum - p.minimum;
        float value = p.normalised;
        p.pair.from (p.minimum, p.maximum, &value, 1);
        // Worked values: cubic gives 2 + 0.5³ × 15998 = 2001.75, and square gives -60 + 0.5² × 72
        // = -42. Square root gives -90 + √0.25 × 90 = -45, and frequency gives 20 × 1000^0.5 ≈
        // 632.4555 and 20 × 1000^0.1 ≈ 39.905.
        EXPECT_NEAR (value, p.user, p.tolerance * range);

        value = p.user;
        p.pair.to (p.minimum, p.maximum, &value, 1);
        // The inverse is checked with an absolute tolerance, because the normalised range is 1.
        EXPECT_NEAR (value, p.normalised, 1e-5f);
    }
}

TEST (ParameterConversion, InputsOutsideTheRangeAreClamped)
{
    for (const auto& pair : { cubicPair, squarePair, rootPair, pitchPair })
    {
        SCOPED_TRACE (pair.name);
        const float minimum = 20, maximum = 4000;
        // Inputs of 1.5, -0.5 and +infinity must come out as the maximum, the minimum and the
        // maximum.
        float values[] = { 1.5f, -0.5f, std::numeric_limits<float>::infinity() };
        pair.from (minimum, maximum, values, 3);
        EXPECT_NEAR (values[0], maximum, 0.01f);
        EXPECT_NEAR (values[1], minimum, 0.001f);
        EXPECT_NEAR (values[2], maximum, 0.01f);

        // User values of 5 and -1 (below 20) clamp to 0, and 100000 (above 4000) clamps to 1.
        float users[] = { 5, 100000, -1 };
        pair.to (minimum, maximum, users, 3);
        EXPECT_NEAR (users[0], 0, 1e-6f);
        EXPECT_NEAR (users[1], 1, 1e-5f);
        EXPECT_NEAR (users[2], 0, 1e-6f);
    }
}

TEST (ParameterConversion, ABufferConvertsLikeSingleValues)
{
    for (const auto& pair : { cubicPair, squarePair, rootPair, pitchPair })
    {
        SCOPED_TRACE (pair.name);
        // 4096 evenly spaced values from 0 to 1 inclusive.
        std::vector<float> buffer (4096);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<float> (i) / 4095.0f;
        auto single = buffer;

        pair.from (20, 20000, buffer.data(), 4096);
        for (auto& v : single)
            pair.from (20, 20000, &v, 1);
        // An exact comparison: the buffered path must match the one-value path bit for bit.
        EXPECT_EQ (buffer, single);

        pair.to (20, 20000, buffer.data(), 4096);
        // The round trip is sampled at every 97th value.
        for (size_t i = 0; i < buffer.size(); i += 97)
            EXPECT_NEAR (buffer[i], static_cast<float> (i) / 4095.0f, 2e-5f);

        // A zero count leaves the buffer alone.
        float untouched = 0.5f;
        pair.from (20, 20000, &untouched, 0);
        EXPECT_EQ (untouched, 0.5f);
    }
}

TEST (ParameterConversion, PitchBoundAtZeroCountsAsTheLowestNote)
{
    // A lower bound of 0 Hz must not give a logarithm of zero.
    float values[] = { 0.0f, 1000.0f };
    // With a lower bound of 0, the value 0 maps to a finite 0 and 1000 maps to 1.
    frequencyToNormalised (0, 1000, values, 2);
    EXPECT_FLOAT_EQ (values[0], 0.0f);
    EXPECT_FLOAT_EQ (values[1], 1.0f);
    EXPECT_TRUE (std::isfinite (values[0]));

    float normalised[] = { 0.0f, 1.0f };
    frequencyFromNormalised (0, 1000, normalised, 2);
    EXPECT_NEAR (normalised[0], 0.0f, 1e-6f);
    EXPECT_NEAR (normalised[1], 1000.0f, 0.01f);
}

TEST (ParameterConversion, SingleValueHelpersAreLinearWithoutAPair)
{
    // With `nullptr` the map is linear and clamped: -100 + 0.25 × 200 = -50, and 2 clamps to 100.
    // In reverse, (50 + 100) / 200 = 0.75, and -500 clamps to 0.
    EXPECT_FLOAT_EQ (convertFromNormalised (nullptr, -100, 100, 0.25f), -50);
    EXPECT_FLOAT_EQ (convertFromNormalised (nullptr, -100, 100, 2), 100);
    EXPECT_FLOAT_EQ (convertToNormalised (nullptr, -100, 100, 50), 0.75f);
    EXPECT_FLOAT_EQ (convertToNormalised (nullptr, -100, 100, -500), 0);
    // With a function given, the helpers return the same points as the table above.
    EXPECT_FLOAT_EQ (convertFromNormalised (cubicFromNormalised, 2, 16000, 0.5f), 2001.75f);
    EXPECT_FLOAT_EQ (convertToNormalised (squareRootToNormalised, -90, 0, -45), 0.25f);
}
} // namespace
} // namespace kestrun
