/*
 * Checks the routines in kestrun::vec against scalar references: element-wise operations, the
 * rounding family, generators, copy and reductions. Inputs builds three guarded columns with the
 * edge-case rows at both ends and pseudo-random values between. Each ElementwiseCase pairs a
 * wrapper around one vec call with a scalar reference and a Tolerance, and matches decides
 * agreement either bit for bit or within that tolerance. GuardedBuffer surrounds destinations with
 * sentinel floats, so a write outside the length shows up afterwards. Each family is also called
 * with zero, negative or null arguments, where it must write nothing and, for reductions, return a
 * neutral result.
 */
#include "dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace vec = kestrun::vec;
using vec::Length;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Any NaN the code under test produces is accepted against this one, because matches and sameValue
// test NaN with std::isnan rather than by bits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Constants the element-wise cases are called with. The levels and bounds also
// appear among the inputs, so comparisons exactly at the threshold are checked.
constexpr float kLevel = 0.25f;
constexpr float kReplacement = -7.0f;
constexpr float kLow = -0.5f;
constexpr float kHigh = 0.75f;
constexpr float kK = 3.0f; // 1/3 is inexact, so x / 3 and x * (1/3) differ for some x

// Lengths every element-wise case runs at: a single value, less than one SIMD
// register's worth, an odd length that leaves a remainder, and a long block.
constexpr std::array<Length, 4> kLengths { 1, 7, 1023, 4096 };

// Written outside every buffer a call may touch; seeing it anywhere else
// afterwards means a write went out of bounds or a no-op wrote.
constexpr float kSentinel = 1234.5f;

//==============================================================================
// The values every operation has to get right, as (a, b, c) rows so that the
// binary and ternary cases meet pairs such as x / 0, 0 / 0, inf - inf, 0 * inf.
// They are placed at both ends of each input, so that they pass through the
// main loop as well as through whatever handles the last few elements.
constexpr std::array<std::array<float, 3>, 36> kEdgeCaseRows { {
    { 1.0f, 0.0f, 5.0f }, // 1 / 0 = inf
    { -1.0f, 0.0f, -5.0f }, // -1 / 0 = -inf
    { 0.0f, 0.0f, -0.0f }, // 0 / 0 = NaN
    { -0.0f, 0.0f, 0.0f }, // which zero min/max keep; -0 + 0
    { kInf, kInf, -kInf }, // inf - inf = NaN
    { -kInf, kInf, kInf },
    { kInf, -0.0f, 1.0f }, // inf * -0 = NaN
    { kNaN, 1.0f, 1.0f },
    { 2.0f, kNaN, 0.0f },
    { kLevel, kLevel, kNaN },
    { kLow, kHigh, kLow }, // the clamp bounds themselves
    { kHigh, kLow, kHigh },
    { 0.5f, -0.5f, 0.5f },
    { -0.5f, 2.0f, -1.0f },
    { 1.5f, -3.0f, 0.25f },
    { -1.25f, 0.5f, 8.0f }, // negative base, fractional power = NaN
    { 2.5f, kK, -2.0f },
    { -2.5f, -1.0f, 3.0f },
    { 0.0f, -1.0f, 1.0f }, // pow (0, -1) = inf
    { -0.0f, -3.0f, 1.0f }, // pow (-0, -3) = -inf
    { -1.0f, kInf, 2.0f }, // pow (-1, inf) = 1
    { 1.0f, kNaN, 2.0f }, // pow (1, NaN) = 1
    { 0.49999997f, 2.0f, 1.0f }, // just below one half: rounds down
    { 8388607.5f, 1.0f, 0.0f }, // 2^23 - 0.5, the largest float with a fraction
    { 8388608.0f, -0.5f, 1.0f }, // 2^23
    { -16777215.0f, 1.0f, 0.0f },
    { 1.0e30f, 1.0e30f, -1.0e30f }, // products overflow to inf
    { -1.0e30f, 1.0e-30f, 0.0f },
    { 1.0e-40f, -1.0e-40f, 1.0e-40f }, // subnormals
    { FLT_MAX, 2.0f, -FLT_MAX },
    { -FLT_MAX, FLT_MAX, FLT_MAX },
    { kReplacement, kK, kReplacement },
    { kK, -0.0f, 2.0f },
    { 100.0f, 0.5f, 1.0f }, // exp overflows
    { -100.0f, -0.5f, 1.0f }, // exp underflows to 0
    { 3.14159265f, 1.5f, -0.5f },
} };

/** n floats with kSentinel guards on both sides; data() is deliberately not 16-byte aligned. */
class GuardedBuffer
{
public:
    // Storage holds offset leading sentinels, then the payload, then five trailing sentinels, and
    // all of it starts as kSentinel. A negative n counts as 0, so for n = -1 and offset 3 the
    // vector has 8 floats and no payload. With offset 3, data() lies 12 bytes past the start of
    // the storage.
    explicit GuardedBuffer (Length n, Length offset = 3)
        : storage (static_cast<std::size_t> (std::max<Length> (n, 0) + offset + guard), kSentinel),
          start (offset),
          size (std::max<Length> (n, 0))
    {
    }

    // This is the pointer handed to the vec routines, so a write through it beyond n lands on the
    // trailing sentinels.
    float* data() noexcept { return storage.data() + start; }
    const float* data() const noexcept { return storage.data() + start; }
    float& operator[] (Length i) noexcept { return data()[i]; }
    float operator[] (Length i) const noexcept { return data()[i]; }

    // Walks the whole storage and requires every float outside [start, start + size) to still
    // carry kSentinel's exact bit pattern.
    bool guardsIntact() const
    {
        for (Length i = 0; i < static_cast<Length> (storage.size()); ++i)
            if ((i < start || i >= start + size) && std::bit_cast<std::uint32_t> (storage[static_cast<std::size_t> (i)]) != std::bit_cast<std::uint32_t> (kSentinel))
                return false;
        return true;
    }

private:
    // Five trailing floats, so an overrun of up to five elements past the payload lands on a
    // sentinel.
    static constexpr Length guard = 5;
    std::vector<float> storage;
    // start is the number of leading sentinels, and size is n clamped at zero.
    Length start, size;
};

/** Three input columns of length n: edge-case rows at both ends, pseudo-random values between. */
struct Inputs
{
    // The column offsets are 1, 2 and 1, so the second source is shifted by a different amount
    // from the first and third.
    explicit Inputs (Length length)
        : n (length), columns { GuardedBuffer (length, 1), GuardedBuffer (length, 2), GuardedBuffer (length, 1) }
    {
        for (std::size_t column = 0; column < 3; ++column)
        {
            // A fixed seed per column (1234, 1235, 1236) gives every run and every case the same
            // values, so an element index in a failure report can be reproduced.
            std::mt19937 rng (static_cast<std::uint32_t> (1234 + column));
            std::uniform_real_distribution<float> spread (-4.0f, 4.0f);
            auto& values = columns[column];

            for (Length i = 0; i < n; ++i)
            {
                auto v = spread (rng);
                // Every fifth index is snapped to a multiple of 0.25: 1.37 becomes 1.25 and 1.4
                // becomes 1.5. Of the remaining indices, multiples of 7 become whole numbers (i =
                // 14 does; i = 35 is already taken by the first branch), and multiples of 11 are
                // scaled into the range of plus or minus 160.
                if (i % 5 == 0)
                    v = std::round (v * 4.0f) / 4.0f; // exact halves and quarters
                else if (i % 7 == 0)
                    v = std::round (v); // whole numbers, either sign
                else if (i % 11 == 0)
                    v *= 40.0f; // far enough out to overflow exp and pow
                values[i] = v;
            }

            // Rows are written from both ends inward. For n = 1023 and 4096 all 36 rows appear at
            // the front and again mirrored at the back. For n = 1 only row 0 is written. For n = 7
            // the two writes meet in the middle and later rows replace earlier ones.
            const auto edgeCases = static_cast<Length> (kEdgeCaseRows.size());
            for (Length i = 0; i < std::min (n, edgeCases); ++i)
            {
                values[i] = kEdgeCaseRows[static_cast<std::size_t> (i)][column];
                // The mirror places row i at n - 1 - i; for n = 1023, row 0 goes to element 1022.
                values[n - 1 - i] = kEdgeCaseRows[static_cast<std::size_t> (i)][column];
            }
        }
    }

    // Always returns three pointers, even for unary cases; each wrapper reads only as many as its
    // arity.
    std::array<const float*, 3> sources() const { return { columns[0].data(), columns[1].data(), columns[2].data() }; }
    // The reference arguments for element i are read back from the columns rather than
    // regenerated, so they include the edge-case overwrites.
    std::array<float, 3> at (Length i) const { return { columns[0][i], columns[1][i], columns[2][i] }; }

    Length n;
    std::array<GuardedBuffer, 3> columns;
};

//==============================================================================
struct Tolerance
{
    float relative = 0.0f;
    // A floor on the allowed distance; it governs when the expected value is near zero.
    float absolute = 0.0f;

    // Both being zero selects the bit-exact path in matches.
    bool isExact() const { return relative == 0.0f && absolute == 0.0f; }
};

// The default tolerance of ElementwiseCase: arithmetic, comparisons, thresholds and rounding must
// give the same bits as the scalar expression.
constexpr Tolerance kExact {};

// The transcendental functions are only held to a tolerance against std::, so
// that a faster approximation can replace the library call later. Four units in
// the last place relative; functions whose output is of order one also accept a
// small absolute error, because near their zero crossings a relative bound says
// nothing about an approximation's quality.
constexpr Tolerance kRelative { 4.0f * FLT_EPSILON, FLT_MIN };
// Near a zero crossing the absolute part decides. For a sin result of 1e-3 the relative part
// allows about 4.8e-10, but 2.4e-7 applies.
constexpr Tolerance kUnitRange { 4.0f * FLT_EPSILON, 2.0f * FLT_EPSILON };
// Functions of a phase in cycles are held to an absolute error: the phase itself carries
// its rounding, which a relative bound near the zero crossings could not allow for.
constexpr Tolerance kTurns { 0.0f, 3.0e-7f };

/** Exact means the same bits (so -0 and +0 differ); any NaN matches any NaN. */
bool matches (float got, float want, Tolerance tolerance)
{
    // A NaN expectation passes on any NaN and fails on anything else. A NaN result against a
    // finite expectation fails below, because the comparison with NaN is false.
    if (std::isnan (want))
        return std::isnan (got);
    // Infinite expectations need the exact infinity, since got - want would be NaN even for a
    // correct infinity and no bound would pass.
    if (tolerance.isExact() || std::isinf (want))
        return std::bit_cast<std::uint32_t> (got) == std::bit_cast<std::uint32_t> (want);
    // The larger of the two bounds applies. With kRelative and want = 2.0, the allowed distance is
    // 4 × 1.19e-7 × 2, about 9.5e-7; FLT_MIN matters only for results near the subnormal range.
    return std::fabs (got - want) <= std::max (tolerance.absolute, tolerance.relative * std::fabs (want));
}

// A bit test against kSentinel, used to show that a call which should do nothing left a prefilled
// destination as it was.
bool untouched (float value) { return std::bit_cast<std::uint32_t> (value) == std::bit_cast<std::uint32_t> (kSentinel); }

//==============================================================================
// Element-wise operations, each beside the scalar expression it must reproduce.

using Sources = std::array<const float*, 3>;
using Args = std::array<float, 3>;

// One element-wise operation. Its arity decides how many sources the wrapper reads, how many
// in-place and null-source variants are run, and how many inputs a failure message lists.
struct ElementwiseCase
{
    const char* name;
    int arity;
    void (*run) (const Sources&, float*, Length);
    float (*reference) (const Args&);
    // kExact unless a case gives one; only the cases backed by std::pow, exp, log, log10, sin,
    // cos, atan and tanh do.
    Tolerance tolerance = kExact;
};

// gtest calls this overload when it prints a parameter, so messages show the case name instead of
// the struct's raw bytes.
void PrintTo (const ElementwiseCase& c, std::ostream* os) { *os << c.name; }

const ElementwiseCase kElementwiseCases[] = {
    // vector with vector
    { "add", 2, [] (const Sources& s, float* d, Length n) { vec::add (s[0], s[1], d, n); }, [] (const Args& x) { return x[0] + x[1]; } },
    { "subtract", 2, [] (const Sources& s, float* d, Length n) { vec::subtract (s[0], s[1], d, n); }, [] (const Args& x) { return x[0] - x[1]; } },
    { "multiply", 2, [] (const Sources& s, float* d, Length n) { vec::multiply (s[0], s[1], d, n); }, [] (const Args& x) { return x[0] * x[1]; } },
    { "divide", 2, [] (const Sources& s, float* d, Length n) { vec::divide (s[0], s[1], d, n); }, [] (const Args& x) { return x[0] / x[1]; } },
    { "minimumOf", 2, [] (const Sources& s, float* d, Length n) { vec::minimumOf (s[0], s[1], d, n); }, [] (const Args& x) { return std::min (x[0], x[1]); } },
    { "maximumOf", 2, [] (const Sources& s, float* d, Length n) { vec::maximumOf (s[0], s[1], d, n); }, [] (const Args& x) { return std::max (x[0], x[1]); } },
    { "multiplyAdd", 3, [] (const Sources& s, float* d, Length n) { vec::multiplyAdd (s[0], s[1], s[2], d, n); }, [] (const Args& x) { return x[0] * x[1] + x[2]; } },
    { "multiplyConstantAdd", 2, [] (const Sources& s, float* d, Length n) { vec::multiplyConstantAdd (s[0], kK, s[1], d, n); }, [] (const Args& x) { return x[0] * kK + x[1]; } },
    { "power", 2, [] (const Sources& s, float* d, Length n) { vec::power (s[0], s[1], d, n); }, [] (const Args& x) { return std::pow (x[0], x[1]); }, kRelative },

    // vector with constant
    { "addConstant", 1, [] (const Sources& s, float* d, Length n) { vec::addConstant (s[0], kK, d, n); }, [] (const Args& x) { return x[0] + kK; } },
    { "subtractConstant", 1, [] (const Sources& s, float* d, Length n) { vec::subtractConstant (s[0], kK, d, n); }, [] (const Args& x) { return x[0] - kK; } },
    { "subtractFromConstant", 1, [] (const Sources& s, float* d, Length n) { vec::subtractFromConstant (kK, s[0], d, n); }, [] (const Args& x) { return kK - x[0]; } },
    { "multiplyConstant", 1, [] (const Sources& s, float* d, Length n) { vec::multiplyConstant (s[0], kK, d, n); }, [] (const Args& x) { return x[0] * kK; } },
    { "divideConstant", 1, [] (const Sources& s, float* d, Length n) { vec::divideConstant (s[0], kK, d, n); }, [] (const Args& x) { return x[0] / kK; } },
    { "divideConstantByZero", 1, [] (const Sources& s, float* d, Length n) { vec::divideConstant (s[0], 0.0f, d, n); }, [] (const Args& x) { return x[0] / 0.0f; } },
    { "divideConstantBy", 1, [] (const Sources& s, float* d, Length n) { vec::divideConstantBy (kK, s[0], d, n); }, [] (const Args& x) { return kK / x[0]; } },
    { "powerConstantFractional", 1, [] (const Sources& s, float* d, Length n) { vec::powerConstant (s[0], 2.5f, d, n); }, [] (const Args& x) { return std::pow (x[0], 2.5f); }, kRelative },
    { "powerConstantNegative", 1, [] (const Sources& s, float* d, Length n) { vec::powerConstant (s[0], -1.0f, d, n); }, [] (const Args& x) { return std::pow (x[0], -1.0f); }, kRelative },

    // thresholds and clamps
    { "thresholdBelow", 1, [] (const Sources& s, float* d, Length n) { vec::thresholdBelow (s[0], kLevel, d, n); }, [] (const Args& x) { return x[0] < kLevel ? kLevel : x[0]; } },
    { "thresholdAbove", 1, [] (const Sources& s, float* d, Length n) { vec::thresholdAbove (s[0], kLevel, d, n); }, [] (const Args& x) { return x[0] > kLevel ? kLevel : x[0]; } },
    { "replaceBelow", 1, [] (const Sources& s, float* d, Length n) { vec::replaceBelow (s[0], kLevel, kReplacement, d, n); }, [] (const Args& x) { return x[0] < kLevel ? kReplacement : x[0]; } },
    { "replaceAbove", 1, [] (const Sources& s, float* d, Length n) { vec::replaceAbove (s[0], kLevel, kReplacement, d, n); }, [] (const Args& x) { return x[0] > kLevel ? kReplacement : x[0]; } },
    { "clamp", 1, [] (const Sources& s, float* d, Length n) { vec::clamp (s[0], kLow, kHigh, d, n); }, [] (const Args& x) { return x[0] < kLow ? kLow : (x[0] > kHigh ? kHigh : x[0]); } },

    // functions
    { "absolute", 1, [] (const Sources& s, float* d, Length n) { vec::absolute (s[0], d, n); }, [] (const Args& x) { return std::fabs (x[0]); } },
    { "square", 1, [] (const Sources& s, float* d, Length n) { vec::square (s[0], d, n); }, [] (const Args& x) { return x[0] * x[0]; } },
    { "squareRoot", 1, [] (const Sources& s, float* d, Length n) { vec::squareRoot (s[0], d, n); }, [] (const Args& x) { return std::sqrt (x[0]); } },
    { "exp", 1, [] (const Sources& s, float* d, Length n) { vec::exp (s[0], d, n); }, [] (const Args& x) { return std::exp (x[0]); }, kRelative },
    { "ln", 1, [] (const Sources& s, float* d, Length n) { vec::ln (s[0], d, n); }, [] (const Args& x) { return std::log (x[0]); }, kUnitRange },
    { "log10", 1, [] (const Sources& s, float* d, Length n) { vec::log10 (s[0], d, n); }, [] (const Args& x) { return std::log10 (x[0]); }, kUnitRange },
    { "sin", 1, [] (const Sources& s, float* d, Length n) { vec::sin (s[0], d, n); }, [] (const Args& x) { return std::sin (x[0]); }, kUnitRange },
    { "cos", 1, [] (const Sources& s, float* d, Length n) { vec::cos (s[0], d, n); }, [] (const Args& x) { return std::cos (x[0]); }, kUnitRange },
    { "cosTurns", 1, [] (const Sources& s, float* d, Length n) { vec::cosTurns (s[0], d, n); }, [] (const Args& x) { return static_cast<float> (std::cos (6.283185307179586 * static_cast<double> (x[0]) - 6.283185307179586 * std::round (static_cast<double> (x[0])))); }, kTurns },
    { "sinTurns", 1, [] (const Sources& s, float* d, Length n) { vec::sinTurns (s[0], d, n); }, [] (const Args& x) { return static_cast<float> (std::sin (6.283185307179586 * (static_cast<double> (x[0]) - std::round (static_cast<double> (x[0]))))); }, kTurns },
    { "atan", 1, [] (const Sources& s, float* d, Length n) { vec::atan (s[0], d, n); }, [] (const Args& x) { return std::atan (x[0]); }, kUnitRange },
    { "tanh", 1, [] (const Sources& s, float* d, Length n) { vec::tanh (s[0], d, n); }, [] (const Args& x) { return std::tanh (x[0]); }, kUnitRange },

    // rounding
    { "round", 1, [] (const Sources& s, float* d, Length n) { vec::round (s[0], d, n); }, [] (const Args& x) { return std::round (x[0]); } },
    { "floor", 1, [] (const Sources& s, float* d, Length n) { vec::floor (s[0], d, n); }, [] (const Args& x) { return std::floor (x[0]); } },
    { "ceil", 1, [] (const Sources& s, float* d, Length n) { vec::ceil (s[0], d, n); }, [] (const Args& x) { return std::ceil (x[0]); } },
    { "truncate", 1, [] (const Sources& s, float* d, Length n) { vec::truncate (s[0], d, n); }, [] (const Args& x) { return std::trunc (x[0]); } },
    { "fraction", 1, [] (const Sources& s, float* d, Length n) { vec::fraction (s[0], d, n); }, [] (const Args& x) { return x[0] - std::trunc (x[0]); } },
};

// agrees can be static because GetParam, which it uses to reach the current case, is static in
// gtest.
class Elementwise : public ::testing::TestWithParam<ElementwiseCase>
{
protected:
    /** Compares dst against the reference applied to args(i); reports the first mismatch. */
    template <typename ArgsOf>
    static ::testing::AssertionResult agrees (const float* dst, Length n, ArgsOf&& args, const char* layout)
    {
        const auto& c = GetParam();
        for (Length i = 0; i < n; ++i)
        {
            // args(i) supplies what the reference must see; for in-place runs this comes from the
            // untouched Inputs, not from the overwritten destination.
            const auto x = args (i);
            const auto want = c.reference (x);
            if (! matches (dst[i], want, c.tolerance))
            {
                // Only the first bad element is reported, with its layout, length and as many
                // inputs as the arity, so a wrong case produces one message per layout rather than
                // thousands.
                auto failure = ::testing::AssertionFailure();
                failure << layout << ", n = " << n << ", element " << i << ": inputs (";
                for (int k = 0; k < c.arity; ++k)
                    failure << (k > 0 ? ", " : "") << x[static_cast<std::size_t> (k)];
                return failure << ") gave " << dst[i] << ", expected " << want;
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P (Elementwise, MatchesScalarReferenceOutOfPlaceAndInPlace)
{
    const auto& c = GetParam();

    for (const auto n : kLengths)
    {
        const Inputs inputs (n);
        // Captures the untouched inputs; every layout below is judged against these, never against
        // a buffer a run has already overwritten.
        const auto original = [&inputs] (Length i) { return inputs.at (i); };

        GuardedBuffer out (n);
        c.run (inputs.sources(), out.data(), n);
        EXPECT_TRUE (agrees (out.data(), n, original, "out of place"));
        EXPECT_TRUE (out.guardsIntact()) << "out of place, n = " << n;

        // For each source the operation reads, a fresh copy of the inputs is made and that column
        // also serves as destination. For multiplyAdd at target 2 the call is multiplyAdd (a, b,
        // c, c).
        for (int target = 0; target < c.arity; ++target)
        {
            auto aliased = inputs;
            auto& dst = aliased.columns[static_cast<std::size_t> (target)];
            c.run (aliased.sources(), dst.data(), n);
            const auto layout = "in place on source " + std::to_string (target);
            EXPECT_TRUE (agrees (dst.data(), n, original, layout.c_str()));
            EXPECT_TRUE (dst.guardsIntact()) << layout << ", n = " << n;
        }

        // Every source and the destination one buffer, e.g. subtract (x, x, x).
        auto single = inputs;
        auto& buffer = single.columns[0];
        // The reference receives x three times, so subtract must give 0 and divide 1, except where
        // x is 0, infinite or NaN, which give NaN for divide.
        c.run ({ buffer.data(), buffer.data(), buffer.data() }, buffer.data(), n);
        const auto repeated = [&inputs] (Length i) { const auto x = inputs.columns[0][i]; return Args { x, x, x }; };
        EXPECT_TRUE (agrees (buffer.data(), n, repeated, "one buffer for everything"));
    }
}

TEST_P (Elementwise, EmptyOrNullBuffersAreNoOps)
{
    const auto& c = GetParam();
    const Inputs inputs (4);

    // A negative n, which would be a huge count if read as unsigned, must write nothing, just like
    // zero.
    for (const Length n : { Length { 0 }, Length { -1 }, Length { -4096 } })
    {
        GuardedBuffer out (4);
        std::fill_n (out.data(), 4, kSentinel);
        c.run (inputs.sources(), out.data(), n);
        EXPECT_TRUE (std::all_of (out.data(), out.data() + 4, untouched)) << "n = " << n;
        EXPECT_TRUE (out.guardsIntact());
    }

    // Each source the case reads is set to null in turn while the others stay valid; all four
    // destination floats must then keep their sentinel.
    for (int missing = 0; missing < c.arity; ++missing)
    {
        auto sources = inputs.sources();
        sources[static_cast<std::size_t> (missing)] = nullptr;
        GuardedBuffer out (4);
        std::fill_n (out.data(), 4, kSentinel);
        c.run (sources, out.data(), 4);
        EXPECT_TRUE (std::all_of (out.data(), out.data() + 4, untouched)) << "null source " << missing;
    }

    // Nothing is checked after this call; the test fails here only if the call crashes.
    c.run (inputs.sources(), nullptr, 4); // must simply return
}

// Each instance is named after ElementwiseCase::name, so a failure reads as
// VectorMath/Elementwise.EmptyOrNullBuffersAreNoOps/divide. gtest requires these names to be
// unique identifiers.
INSTANTIATE_TEST_SUITE_P (VectorMath, Elementwise, ::testing::ValuesIn (kElementwiseCases),
                          [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// The rounding family against written-out values, so the reference itself is
// pinned down: halves go away from zero, and the fraction keeps the sign.
TEST (VectorMath, RoundingOfHalvesNegativesAndLargeValues)
{
    // Each row gives an input and its expected round, floor, ceil, truncate and fraction. For
    // -2.5, round gives -3 (away from zero), truncate gives -2 and fraction gives -0.5. For -inf,
    // fraction is NaN, because -inf - -inf is NaN.
    struct Row { float x, round, floor, ceil, trunc, fraction; };
    const Row rows[] = {
        { -2.5f, -3.0f, -3.0f, -2.0f, -2.0f, -0.5f },
        { -1.5f, -2.0f, -2.0f, -1.0f, -1.0f, -0.5f },
        { -1.25f, -1.0f, -2.0f, -1.0f, -1.0f, -0.25f },
        { -0.5f, -1.0f, -1.0f, -0.0f, -0.0f, -0.5f },
        { -0.25f, -0.0f, -1.0f, -0.0f, -0.0f, -0.25f },
        { -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, 0.0f },
        { 0.49999997f, 0.0f, 0.0f, 1.0f, 0.0f, 0.49999997f },
        { 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f },
        { 1.5f, 2.0f, 1.0f, 2.0f, 1.0f, 0.5f },
        { 2.5f, 3.0f, 2.0f, 3.0f, 2.0f, 0.5f },
        { -3.0f, -3.0f, -3.0f, -3.0f, -3.0f, 0.0f },
        { 8388607.5f, 8388608.0f, 8388607.0f, 8388608.0f, 8388607.0f, 0.5f },
        { -8388607.5f, -8388608.0f, -8388608.0f, -8388607.0f, -8388607.0f, -0.5f },
        { 16777216.0f, 16777216.0f, 16777216.0f, 16777216.0f, 16777216.0f, 0.0f },
        { -kInf, -kInf, -kInf, -kInf, -kInf, kNaN },
        { kNaN, kNaN, kNaN, kNaN, kNaN, kNaN },
    };

    // All five calls read the same input array, so every result index lines up with rows[i].
    constexpr auto n = static_cast<Length> (std::size (rows));
    std::array<float, std::size (rows)> x {};
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = rows[i].x;

    std::array<float, std::size (rows)> round {}, floor {}, ceil {}, trunc {}, fraction {};
    vec::round (x.data(), round.data(), n);
    vec::floor (x.data(), floor.data(), n);
    vec::ceil (x.data(), ceil.data(), n);
    vec::truncate (x.data(), trunc.data(), n);
    vec::fraction (x.data(), fraction.data(), n);

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const auto& r = rows[i];
        // kExact compares bits, so a +0 where -0 is written fails; ceil (-0.5) and round (-0.25)
        // must both give -0.
        EXPECT_TRUE (matches (round[i], r.round, kExact)) << "round (" << r.x << ") = " << round[i];
        EXPECT_TRUE (matches (floor[i], r.floor, kExact)) << "floor (" << r.x << ") = " << floor[i];
        EXPECT_TRUE (matches (ceil[i], r.ceil, kExact)) << "ceil (" << r.x << ") = " << ceil[i];
        EXPECT_TRUE (matches (trunc[i], r.trunc, kExact)) << "truncate (" << r.x << ") = " << trunc[i];
        EXPECT_TRUE (matches (fraction[i], r.fraction, kExact)) << "fraction (" << r.x << ") = " << fraction[i];
    }
}

//==============================================================================
// Operations that only write: fill, zero, ramp.

struct GeneratorCase
{
    const char* name;
    void (*run) (float*, Length);
    // Gives element i's value; only the ramp references use i.
    float (*reference) (Length);
};

// ramp is checked bit for bit against start + step * i in float, so element 3 must equal 0.5f +
// -0.1f * 3.0f; adding the step repeatedly need not give those bits. fillNegativeZero relies on
// the bit comparison to tell -0 from +0.
const GeneratorCase kGeneratorCases[] = {
    { "fill", [] (float* d, Length n) { vec::fill (-0.3f, d, n); }, [] (Length) { return -0.3f; } },
    { "fillNegativeZero", [] (float* d, Length n) { vec::fill (-0.0f, d, n); }, [] (Length) { return -0.0f; } },
    { "fillNaN", [] (float* d, Length n) { vec::fill (kNaN, d, n); }, [] (Length) { return kNaN; } },
    { "zero", [] (float* d, Length n) { vec::zero (d, n); }, [] (Length) { return 0.0f; } },
    { "ramp", [] (float* d, Length n) { vec::ramp (d, n, 0.5f, -0.1f); }, [] (Length i) { return 0.5f + -0.1f * static_cast<float> (i); } },
    { "rampFlat", [] (float* d, Length n) { vec::ramp (d, n, -2.0f, 0.0f); }, [] (Length) { return -2.0f; } },
};

TEST (VectorMath, GeneratorsWriteExactlyTheirLength)
{
    for (const auto& c : kGeneratorCases)
    {
        SCOPED_TRACE (c.name);
        for (const auto n : kLengths)
        {
            GuardedBuffer out (n);
            c.run (out.data(), n);
            for (Length i = 0; i < n; ++i)
                ASSERT_TRUE (matches (out[i], c.reference (i), kExact)) << "n = " << n << ", element " << i << " = " << out[i];
            EXPECT_TRUE (out.guardsIntact()) << "n = " << n;
        }

        // Lengths of zero and below must leave a prefilled buffer alone, and a null destination
        // must simply return.
        GuardedBuffer empty (4);
        std::fill_n (empty.data(), 4, kSentinel);
        c.run (empty.data(), 0);
        c.run (empty.data(), -1);
        EXPECT_TRUE (std::all_of (empty.data(), empty.data() + 4, untouched));
        c.run (nullptr, 4);
    }
}

TEST (VectorMath, CopyHandlesSeparateIdenticalAndOverlappingRanges)
{
    const Inputs inputs (1023);
    const auto* source = inputs.columns[0].data();

    GuardedBuffer out (1023);
    vec::copy (source, out.data(), 1023);
    for (Length i = 0; i < 1023; ++i)
        ASSERT_TRUE (matches (out[i], source[i], kExact)) << i;
    EXPECT_TRUE (out.guardsIntact());

    // Source and destination are the same range, so the contents must stay as they are.
    vec::copy (out.data(), out.data(), 1023);
    for (Length i = 0; i < 1023; ++i)
        ASSERT_TRUE (matches (out[i], source[i], kExact)) << i;

    // Overlaps in both directions behave like memmove.
    std::vector<float> shifted (source, source + 1023);
    // The destination starts one float ahead of the source. A front-to-back loop would spread
    // source[0] everywhere, because element 2 would receive the already overwritten element 1.
    vec::copy (shifted.data(), shifted.data() + 1, 1022);
    EXPECT_TRUE (matches (shifted[0], source[0], kExact));
    for (Length i = 1; i < 1023; ++i)
        ASSERT_TRUE (matches (shifted[static_cast<std::size_t> (i)], source[i - 1], kExact)) << i;

    std::vector<float> pulled (source, source + 1023);
    // The destination starts one float behind the source: element i must take the original i + 1,
    // and the last element is not checked.
    vec::copy (pulled.data() + 1, pulled.data(), 1022);
    for (Length i = 0; i < 1022; ++i)
        ASSERT_TRUE (matches (pulled[static_cast<std::size_t> (i)], source[i + 1], kExact)) << i;

    GuardedBuffer untouchedDst (4);
    std::fill_n (untouchedDst.data(), 4, kSentinel);
    vec::copy (source, untouchedDst.data(), 0);
    // Non-positive lengths, a null source and a null destination must all leave untouchedDst as it
    // was.
    vec::copy (source, untouchedDst.data(), -3);
    vec::copy (nullptr, untouchedDst.data(), 4);
    vec::copy (source, nullptr, 4);
    EXPECT_TRUE (std::all_of (untouchedDst.data(), untouchedDst.data() + 4, untouched));
}

//==============================================================================
// Reductions. NaN values take no part in minimum, maximum and maximumAbsolute
// (as with a plain "x < best" scan), while sum propagates them.

float referenceMinimum (const std::vector<float>& v)
{
    // NaN never compares less, so it is skipped; empty or all-NaN input leaves +inf.
    float best = kInf;
    for (const auto x : v)
        best = x < best ? x : best;
    return best;
}

float referenceMaximum (const std::vector<float>& v)
{
    float best = -kInf;
    for (const auto x : v)
        best = x > best ? x : best;
    return best;
}

float referenceMaximumAbsolute (const std::vector<float>& v)
{
    // Starting at 0 makes the result for empty and all-NaN input 0, and NaN elements are skipped
    // because the comparison is false.
    float best = 0.0f;
    for (const auto x : v)
        best = std::fabs (x) > best ? std::fabs (x) : best;
    return best;
}

float referenceSum (const std::vector<float>& v)
{
    // Accumulating in double on grid-aligned inputs gives the exact total, which is rounded to
    // float once. A NaN, or inf meeting -inf, makes the total NaN.
    double total = 0.0;
    for (const auto x : v)
        total += x;
    return static_cast<float> (total);
}

struct ReductionCase
{
    const char* name;
    float (*run) (const float*, Length);
    float (*reference) (const std::vector<float>&);
};

// The vec reductions already have the shape of run, so they are stored directly without wrappers.
const ReductionCase kReductionCases[] = {
    { "minimum", vec::minimum, referenceMinimum },
    { "maximum", vec::maximum, referenceMaximum },
    { "maximumAbsolute", vec::maximumAbsolute, referenceMaximumAbsolute },
    { "sum", vec::sum, referenceSum },
};

struct DataSet
{
    std::string name;
    std::vector<float> values;
};

/** Finite values on a 2^-16 grid, so that every order of summation in double is exact. */
std::vector<float> gridValues (std::size_t n, float low, float high, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> spread (low, high);
    std::vector<float> v (n);
    for (auto& x : v)
        x = std::round (spread (rng) * 65536.0f) / 65536.0f;
    return v;
}

std::vector<DataSet> reductionDataSets()
{
    std::vector<DataSet> sets;
    // One random set per test length, seeded by the length itself, spanning both signs.
    for (const auto n : kLengths)
        sets.push_back ({ "random" + std::to_string (n), gridValues (static_cast<std::size_t> (n), -64.0f, 64.0f, static_cast<std::uint32_t> (n)) });

    // With every value negative, a maximum that started from 0 instead of -inf would report 0.
    auto negative = gridValues (1023, -64.0f, -1.0f, 7);
    sets.push_back ({ "allNegative", negative });

    // With every value positive, a minimum that started from 0 would report 0.
    auto positive = gridValues (1023, 1.0f, 64.0f, 8);
    sets.push_back ({ "allPositive", positive });

    // The extremes -100 and 100 sit in the first and last element, with everything else in [-1,
    // 1]. Because 1023 is odd, the last element falls outside any whole number of vector lanes
    // wider than one, and the reversed copy swaps which end holds which extreme.
    auto extremesAtEnds = gridValues (1023, -1.0f, 1.0f, 9);
    extremesAtEnds.front() = -100.0f;
    extremesAtEnds.back() = 100.0f;
    sets.push_back ({ "extremesAtEnds", extremesAtEnds });

    auto extremesReversed = extremesAtEnds;
    std::swap (extremesReversed.front(), extremesReversed.back());
    sets.push_back ({ "extremesAtEndsReversed", extremesReversed });

    // A NaN at the front or back must be skipped by minimum, maximum and maximumAbsolute, while
    // sum must return NaN.
    auto nanFirst = gridValues (1023, -8.0f, 8.0f, 10);
    nanFirst.front() = kNaN;
    sets.push_back ({ "nanFirst", nanFirst });

    auto nanLast = gridValues (1023, -8.0f, 8.0f, 11);
    nanLast.back() = kNaN;
    sets.push_back ({ "nanLast", nanLast });

    // With -3 among NaNs, minimum and maximum are both -3 and maximumAbsolute is 3. With only NaN
    // the results are +inf, -inf and 0, and sum is NaN in both sets.
    sets.push_back ({ "nanAroundOneValue", { kNaN, kNaN, -3.0f, kNaN, kNaN } });
    sets.push_back ({ "allNaN", std::vector<float> (9, kNaN) });
    // Both infinities make minimum -inf and maximum +inf, while the sum becomes NaN. With all -inf
    // the maximum equals the starting value, and the index check further down expects 0.
    sets.push_back ({ "infinities", { 1.0f, -kInf, 2.0f, kInf, -5.0f } });
    sets.push_back ({ "allMinusInfinity", std::vector<float> (6, -kInf) });
    // sameValue compares with ==, so the sign of a zero result is not checked for these sets.
    sets.push_back ({ "signedZeros", { -0.0f, 0.0f, -0.0f, 0.0f, -0.0f } });

    // Accumulating in float would lose every 1 against 1e8.
    std::vector<float> cancelling (4096, 1.0f);
    // In double the total is 4094, the number of ones between the two large values; in float, 1e8
    // + 1 rounds back to 1e8.
    cancelling.front() = 1.0e8f;
    cancelling.back() = -1.0e8f;
    sets.push_back ({ "cancelling", cancelling });

    return sets;
}

// == treats -0 and +0 as equal, and any NaN matches any NaN.
bool sameValue (float got, float want) { return got == want || (std::isnan (got) && std::isnan (want)); }

TEST (VectorMath, ReductionsMatchScalarReference)
{
    for (const auto& set : reductionDataSets())
    {
        SCOPED_TRACE (set.name);
        const auto n = static_cast<Length> (set.values.size());
        for (const auto& c : kReductionCases)
        {
            const auto want = c.reference (set.values);
            const auto got = c.run (set.values.data(), n);
            EXPECT_TRUE (sameValue (got, want)) << c.name << " gave " << got << ", expected " << want;
        }
    }
}

TEST (VectorMath, CombinedReductionsAgreeWithSingleOnes)
{
    for (const auto& set : reductionDataSets())
    {
        SCOPED_TRACE (set.name);
        const auto& v = set.values;
        const auto n = static_cast<Length> (v.size());
        // The combined call must reproduce the single reductions on the same data, including +inf
        // and -inf for an all-NaN set.
        const auto wantLow = referenceMinimum (v);
        const auto wantHigh = referenceMaximum (v);

        float low = 0.0f, high = 0.0f;
        vec::minimumAndMaximum (v.data(), n, low, high);
        EXPECT_TRUE (sameValue (low, wantLow)) << "low " << low << ", expected " << wantLow;
        EXPECT_TRUE (sameValue (high, wantHigh)) << "high " << high << ", expected " << wantHigh;

        // The index is that of the first element equal to the maximum; -1
        // when there is none (only NaN).
        const auto first = std::find (v.begin(), v.end(), wantHigh);
        // For allMinusInfinity, wantHigh is -inf and the first element equals it, so the expected
        // index is 0. For allNaN, -inf is absent and -1 is expected.
        const Length wantIndex = first == v.end() ? -1 : static_cast<Length> (first - v.begin());
        // Prefilled with -2, which no call should return, so an index left unwritten fails the
        // comparison.
        Length index = -2;
        const auto best = vec::maximumWithIndex (v.data(), n, index);
        EXPECT_TRUE (sameValue (best, wantHigh)) << "maximumWithIndex gave " << best << ", expected " << wantHigh;
        EXPECT_EQ (index, wantIndex);
    }
}

TEST (VectorMath, MaximumWithIndexReportsTheFirstOccurrence)
{
    // 5 appears at indices 1, 3 and 4; the first, 1, is expected.
    const std::vector<float> small { 1.0f, 5.0f, 3.0f, 5.0f, 5.0f };
    Length index = -2;
    EXPECT_EQ (vec::maximumWithIndex (small.data(), 5, index), 5.0f);
    EXPECT_EQ (index, 1);

    // Ties far apart, so that they would land in different lanes of a vector scan.
    auto block = gridValues (4096, -1.0f, 1.0f, 3);
    // Everything else lies in [-1, 1], so 2.0 is the maximum and 17 is the lowest of its three
    // positions.
    block[4095] = 2.0f;
    block[2999] = 2.0f;
    block[17] = 2.0f;
    EXPECT_EQ (vec::maximumWithIndex (block.data(), 4096, index), 2.0f);
    EXPECT_EQ (index, 17);

    float low = 0.0f, high = 0.0f;
    const std::vector<float> mixed { 3.0f, -2.0f, 7.0f, -2.0f, 7.0f, 0.5f };
    // The repeated -2 and 7 must still come out as the minimum and maximum; this call reports
    // values, not positions.
    vec::minimumAndMaximum (mixed.data(), 6, low, high);
    EXPECT_EQ (low, -2.0f);
    EXPECT_EQ (high, 7.0f);
}

TEST (VectorMath, ReductionsOfNothingGiveTheirNeutralResult)
{
    const float values[] { 1.0f, 2.0f };
    struct Call { const float* src; Length n; };
    // Three ways of asking for nothing: zero length, negative length, and a null pointer with a
    // positive length.
    for (const auto [src, n] : { Call { values, 0 }, Call { values, -1 }, Call { nullptr, 2 } })
    {
        SCOPED_TRACE (src == nullptr ? "null buffer" : "n = " + std::to_string (n));
        EXPECT_EQ (vec::minimum (src, n), kInf);
        EXPECT_EQ (vec::maximum (src, n), -kInf);
        EXPECT_EQ (vec::maximumAbsolute (src, n), 0.0f);
        EXPECT_EQ (vec::sum (src, n), 0.0f);

        float low = 0.0f, high = 0.0f;
        vec::minimumAndMaximum (src, n, low, high);
        EXPECT_EQ (low, kInf);
        EXPECT_EQ (high, -kInf);

        // Prefilled with 7, a plausible index, so only a call that writes -1 passes.
        Length index = 7;
        EXPECT_EQ (vec::maximumWithIndex (src, n, index), -kInf);
        EXPECT_EQ (index, -1);
    }
}
} // namespace
