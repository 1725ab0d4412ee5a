/*
 * Checks RampedValue, a value that moves linearly to a target over a given number of samples and
 * hands out blocks through fillBuffer. fillBuffer returns n samples and sets the caller's flag
 * only when it rewrites them, never clearing it. Targets come either directly from setTarget or,
 * across threads, from publishTarget, which takes effect only at the next restartIfChanged; that
 * call's length argument is used only when the publication gives none. The fill helpers copy each
 * returned block so it can be compared after later fills.
 */
#include "dsp/RampedValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kestrun
{
namespace
{
std::vector<float> fill (RampedValue& value, std::uint64_t n, bool& changed)
{
    // The returned pointer is read for exactly n samples and copied at once.
    const float* buffer = value.fillBuffer (n, changed);
    return { buffer, buffer + n };
}

std::vector<float> fill (RampedValue& value, std::uint64_t n)
{
    // Starts false so the result reports only whether this fill rewrote the buffer.
    bool changed = false;
    return fill (value, n, changed);
}

TEST (RampedValue, ZeroLengthRampJumpsAndTheNextFillReportsIt)
{
    RampedValue value (0.25f);
    fill (value, 64); // settle the buffer at the initial value

    // A length of zero jumps: there is no ramp, and the current value is the target at once.
    value.setTarget (0.7f, 0, false);
    EXPECT_FALSE (value.isRamping());
    EXPECT_EQ (value.getCurrentValue(), 0.7f);

    bool changed = false;
    EXPECT_EQ (fill (value, 64, changed), std::vector<float> (64, 0.7f));
    // Reported as changed because the buffer settled at 0.25 must be rewritten to 0.7.
    EXPECT_TRUE (changed);
}

TEST (RampedValue, RampShorterThanTheBlockReachesEndAndHolds)
{
    RampedValue value (0.0f);
    value.setTarget (1.0f, 10, false);

    bool changed = false;
    const auto block = fill (value, 64, changed);
    EXPECT_TRUE (changed);
    // Sample i of a 10-sample ramp from 0 to 1 is i / 10, so sample 0 holds the start value and
    // the end is first reached at sample 10.
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR (block[i], static_cast<float> (i) / 10.0f, 1.0e-6f) << "sample " << i;
    for (std::size_t i = 10; i < 64; ++i)
        ASSERT_EQ (block[i], 1.0f) << "sample " << i;
    EXPECT_EQ (value.getRemaining(), 0u);

    // The ramp's buffer is not a constant one: the first settled fill rewrites
    // and reports it, the next one of the same length does neither.
    changed = false;
    EXPECT_EQ (fill (value, 64, changed), std::vector<float> (64, 1.0f));
    EXPECT_TRUE (changed);
    changed = false;
    fill (value, 64, changed);
    EXPECT_FALSE (changed);
}

TEST (RampedValue, RampLongerThanTheBlockContinuesInTheNextBlock)
{
    RampedValue value (2.0f);
    value.setTarget (-2.0f, 100, false);

    std::vector<float> all;
    for (int block = 0; block < 3; ++block)
    {
        const auto samples = fill (value, 40);
        all.insert (all.end(), samples.begin(), samples.end());
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_NEAR (all[i], std::max (-2.0f, 2.0f - 0.04f * static_cast<float> (i)), 1.0e-5f) << "sample " << i;
}

TEST (RampedValue, RetargetMidRampStartsFromTheCurrentValue)
{
    RampedValue value (0.0f);
    value.setTarget (1.0f, 100, false);
    fill (value, 50);
    // 50 of 100 steps from 0 to 1 give 0.5.
    EXPECT_NEAR (value.getCurrentValue(), 0.5f, 1.0e-6f);

    value.setTarget (0.0f, 10, false);
    const auto block = fill (value, 16);
    EXPECT_NEAR (block[0], 0.5f, 1.0e-6f) << "a retarget must not jump back to the old target or on to the new one";
    // The new 10-sample ramp runs from 0.5 to 0 in steps of 0.05: sample 5 is 0.25, and sample 10
    // on is exactly 0.
    EXPECT_NEAR (block[5], 0.25f, 1.0e-6f);
    EXPECT_EQ (block[10], 0.0f);
    EXPECT_EQ (block[15], 0.0f);
}

TEST (RampedValue, SettledFillsReportChangeOnlyWhenTheBufferIsRewritten)
{
    RampedValue value (0.5f);
    struct Step
    {
        std::uint64_t length;
        bool changedBefore;
        bool changedAfter;
    };
    const Step steps[] = {
        { 64, false, true },   // first fill writes the buffer
        { 64, false, false },  // same length: untouched
        { 64, true, true },    // untouched means the caller's flag is left as it was
        { 32, false, true },   // a different length refills
        { 32, false, false },
        { 64, false, true },
    };

    for (const auto& step : steps)
    {
        // Presetting the flag shows that a fill which rewrites nothing leaves it as the caller
        // passed it.
        bool changed = step.changedBefore;
        EXPECT_EQ (fill (value, step.length, changed), std::vector<float> (step.length, 0.5f));
        EXPECT_EQ (changed, step.changedAfter) << "length " << step.length << ", flag in " << step.changedBefore;
    }
}

TEST (RampedValue, RoundingToInteger)
{
    RampedValue value (0.0f);
    value.setTarget (2.5f, 0, true);  // halves away from zero
    EXPECT_EQ (fill (value, 4), std::vector<float> (4, 3.0f));
    // getTarget reports the rounded value, not the value given.
    EXPECT_EQ (value.getTarget(), 3.0f);

    value.setTarget (-1.6f, 8, true);
    // -1.6 rounds to -2, and getEnd already reports the rounded end.
    EXPECT_EQ (value.getEnd(), -2.0f);
    EXPECT_EQ (fill (value, 16).back(), -2.0f);
}

// Ramps started from a value the buffer holds must not begin a rounding error
// beyond it: a gain ramping up from 0 must not dip below 0 first.
TEST (RampedValue, RampsNeverLeaveTheRangeBetweenStartAndEnd)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> targets (-1.0f, 1.0f);
    std::uniform_int_distribution<int> lengths (0, 300);
    std::uniform_int_distribution<int> blocks (1, 128);

    for (int run = 0; run < 2000; ++run)
    {
        RampedValue value (0.0f);
        // Every ramp starts from the current value, so all samples must lie between the lowest and
        // highest targets seen so far, widened to include the start at 0.
        float low = 0.0f, high = 0.0f;
        for (int change = 0; change < 30; ++change)
        {
            const float target = targets (random);
            low = std::min (low, target);
            high = std::max (high, target);
            // Random lengths include 0, so jumps are mixed in with ramps.
            value.setTarget (target, static_cast<std::uint64_t> (lengths (random)), false);

            const auto n = static_cast<std::uint64_t> (blocks (random));
            for (const float sample : fill (value, n))
                ASSERT_TRUE (sample >= low && sample <= high)
                    << sample << " outside [" << low << ", " << high << "] in run " << run << ", change " << change;
        }
    }
}

TEST (RampedValue, PublishedTargetWaitsForRestartIfChanged)
{
    RampedValue value (0.0f);
    fill (value, 8);

    std::thread writer ([&value] { value.publishTarget (0.8f, 20); });
    // Joined before reading, so the published values are visible to this thread.
    writer.join();
    // getTarget shows the published target at once, even though the ramp has not started.
    EXPECT_EQ (value.getTarget(), 0.8f);

    bool changed = false;
    // Until restartIfChanged, fills keep the old settled value, and the buffer is not rewritten.
    EXPECT_EQ (fill (value, 8, changed), std::vector<float> (8, 0.0f)) << "not picked up before restartIfChanged";
    EXPECT_FALSE (changed);

    value.restartIfChanged (5);
    EXPECT_EQ (value.getRemaining(), 20u) << "the published length wins over the caller's";

    value.restartIfChanged (5);
    EXPECT_EQ (value.getRemaining(), 20u) << "nothing new published: no restart";

    value.publishTarget (0.3f);
    value.restartIfChanged (7);
    // A publication without a length uses the length passed to restartIfChanged.
    EXPECT_EQ (value.getRemaining(), 7u) << "no published length: the caller's";
    EXPECT_EQ (value.getEnd(), 0.3f);

    value.publishTarget (-0.4f, 0);
    value.restartIfChanged (7);
    EXPECT_FALSE (value.isRamping());
    changed = false;
    EXPECT_EQ (fill (value, 8, changed), std::vector<float> (8, -0.4f));
    EXPECT_TRUE (changed);

    value.publishTarget (1.4f, RampedValue::useCallerRampLength, true);
    // The third argument rounds 1.4 down to 1, and a caller length of 0 makes the change a jump.
    value.restartIfChanged (0);
    EXPECT_EQ (fill (value, 2), std::vector<float> (2, 1.0f));
}

TEST (RampedValue, ConcurrentPublishingKeepsEverySampleInRange)
{
    constexpr float low = -1.0f, high = 3.0f;
    constexpr int publications = 200000;

    RampedValue value (0.0f);
    std::atomic<bool> done { false };
    std::atomic<float> lastPublished { 0.0f };

    std::thread writer ([&]
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> between (low, high);
        // The mix includes jumps (0) and publications that take the reader's length.
        const std::uint64_t lengths[] = { 0, 1, 3, 64, 500, RampedValue::useCallerRampLength };
        for (int i = 0; i < publications; ++i)
        {
            // The extremes themselves often: ramps leaving them are where rounding would overshoot.
            const float target = i % 3 == 0 ? low : i % 3 == 1 ? high : between (random);
            value.publishTarget (target, lengths[static_cast<std::size_t> (i) % std::size (lengths)]);
            lastPublished.store (target, std::memory_order_relaxed);
        }
        done.store (true, std::memory_order_release);
    });

    std::mt19937 random (5);
    std::uniform_int_distribution<int> blocks (1, 256);
    std::uniform_int_distribution<int> callerLengths (0, 100);
    std::size_t outside = 0;
    while (! done.load (std::memory_order_acquire))
    {
        // Each pass mimics a processing block: pick up any new publication, then fill.
        value.restartIfChanged (static_cast<std::uint64_t> (callerLengths (random)));
        const auto n = static_cast<std::uint64_t> (blocks (random));
        for (const float sample : fill (value, n))
            outside += (sample >= low && sample <= high) ? 0 : 1;
    }
    writer.join();
    EXPECT_EQ (outside, 0u);

    // The last publication is never lost: once picked up and run out, it is the value.
    value.restartIfChanged (0);
    for (int block = 0; block < 10 && value.isRamping(); ++block)
        fill (value, 256);
    EXPECT_FALSE (value.isRamping());
    EXPECT_EQ (fill (value, 4), std::vector<float> (4, lastPublished.load()));
}
} // namespace
} // namespace kestrun
