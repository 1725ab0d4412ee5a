#include "dsp/RandomGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kestrun
{
namespace
{
std::vector<int> draws (RandomGenerator& generator, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back (generator.next());
    return out;
}

int countEqual (const std::vector<int>& a, const std::vector<int>& b)
{
    int equal = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        equal += a[i] == b[i] ? 1 : 0;
    return equal;
}

TEST (RandomGenerator, CoversExactlyZeroTo32767)
{
    RandomGenerator generator (1);
    int lowest = RandomGenerator::maxValue, highest = 0;
    bool unitZero = false, unitOne = false;
    for (int i = 0; i < 2000000; ++i)
    {
        const int value = generator.next();
        ASSERT_GE (value, 0);
        ASSERT_LE (value, RandomGenerator::maxValue);
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);

        const float unit = generator.nextUnit();
        ASSERT_GE (unit, 0.0f);
        ASSERT_LE (unit, 1.0f);
        unitZero = unitZero || unit == 0.0f;
        unitOne = unitOne || unit == 1.0f;
    }
    EXPECT_EQ (lowest, 0);
    EXPECT_EQ (highest, 32767);
    EXPECT_TRUE (unitZero);
    EXPECT_TRUE (unitOne);
}

// Pearson's chi-square over 64 equal buckets (63 degrees of freedom); 103.4 is
// the 0.1 % critical value. Both the top and the bottom six bits of the output
// are checked: a plain congruential generator fails on the bottom ones.
TEST (RandomGenerator, SpreadsEvenlyOverBucketsOfHighAndLowBits)
{
    constexpr int buckets = 64, perBucket = 2000;
    RandomGenerator generator (20240601);

    std::array<int, buckets> high {}, low {};
    for (int i = 0; i < buckets * perBucket; ++i)
    {
        const int value = generator.next();
        ++high[static_cast<std::size_t> (value >> 9)];
        ++low[static_cast<std::size_t> (value & (buckets - 1))];
    }

    const auto chiSquare = [] (const std::array<int, buckets>& counts)
    {
        double sum = 0.0;
        for (const int count : counts)
            sum += (count - perBucket) * static_cast<double> (count - perBucket) / perBucket;
        return sum;
    };
    EXPECT_LT (chiSquare (high), 103.4);
    EXPECT_LT (chiSquare (low), 103.4);

    // Successive draws must not follow from each other: pairs of the top three
    // bits and pairs of the bottom three bits of consecutive draws. (The bottom
    // bits of a bare congruential state repeat with a short period, which
    // passes the counts above but fails here.)
    std::array<int, buckets> topPairs {}, bottomPairs {};
    int previous = generator.next();
    for (int i = 0; i < buckets * perBucket; ++i)
    {
        const int current = generator.next();
        ++topPairs[static_cast<std::size_t> ((previous >> 12) * 8 + (current >> 12))];
        ++bottomPairs[static_cast<std::size_t> ((previous & 7) * 8 + (current & 7))];
        previous = current;
    }
    EXPECT_LT (chiSquare (topPairs), 103.4);
    EXPECT_LT (chiSquare (bottomPairs), 103.4);
}

TEST (RandomGenerator, SeedsReproduceAndDifferentSeedsDiverge)
{
    RandomGenerator a (42), b (42);
    const auto first = draws (a, 1000);
    EXPECT_EQ (first, draws (b, 1000));

    a.seed (42);
    EXPECT_EQ (draws (a, 1000), first) << "reseeding restarts the sequence";

    // Neighbouring seeds, as clock readings taken close together would be.
    for (std::uint64_t seed = 0; seed < 16; ++seed)
    {
        RandomGenerator x (seed), y (seed + 1);
        EXPECT_LT (countEqual (draws (x, 1000), draws (y, 1000)), 5) << "seeds " << seed << " and " << seed + 1;
    }

    RandomGenerator defaultOne, defaultTwo;
    EXPECT_EQ (draws (defaultOne, 100), draws (defaultTwo, 100)) << "unseeded generators start from a fixed seed";
}

TEST (RandomGenerator, ClockSeedsTakenBackToBackDiverge)
{
    RandomGenerator a, b;
    a.seedFromClock();
    b.seedFromClock();
    EXPECT_LT (countEqual (draws (a, 1000), draws (b, 1000)), 5);

    RandomGenerator c;
    const auto unseeded = draws (c, 1000);
    c.seedFromClock();
    const auto first = draws (c, 1000);
    c.seedFromClock();
    EXPECT_LT (countEqual (first, draws (c, 1000)), 5);
    EXPECT_LT (countEqual (unseeded, first), 5);
}

TEST (RandomGenerator, NextBelowStaysBelowItsBound)
{
    struct Case
    {
        int n;
        int largestAllowed;
    };
    const Case cases[] = {
        { 1, 0 }, { 2, 1 }, { 3, 2 }, { 7, 6 }, { 100, 99 },
        { 32768, 32767 },
        { 100000, 32767 },  // like rand() % n with a 15-bit rand: never above maxValue
        { 0, 0 }, { -5, 0 },
    };

    RandomGenerator generator (3);
    for (const auto& c : cases)
    {
        int largest = 0;
        std::vector<bool> seen (static_cast<std::size_t> (std::max (c.n, 1)), false);
        for (int i = 0; i < 200000; ++i)
        {
            const int value = generator.nextBelow (c.n);
            ASSERT_GE (value, 0) << "n " << c.n;
            ASSERT_LE (value, c.largestAllowed) << "n " << c.n;
            largest = std::max (largest, value);
            seen[static_cast<std::size_t> (value)] = true;
        }
        if (c.n > 0 && c.n <= 100)
        {
            EXPECT_EQ (std::count (seen.begin(), seen.end(), true), c.n) << "every value below " << c.n << " occurs";
        }
    }
}
} // namespace
} // namespace kestrun
