/*
 * Keeps a linear ramp that counts remaining samples down to end, and hands targets from other
 * threads to the audio thread. publishTarget packs the value and ramp length into published and
 * raises changeCounter. restartIfChanged, on the audio thread, sees the new count and calls
 * startRamp; setTarget calls startRamp directly. fillBuffer then writes either the ramp or the
 * held end value into the owned buffer and moves remaining on.
 */
#include "dsp/RampedValue.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrun
{
namespace
{
constexpr std::uint64_t callerLengthCode = 0xffffffffull;

std::uint64_t packPublication (float value, std::uint64_t rampSamples) noexcept
{
    // Lengths that do not fit 32 bits (over a day at any sample rate) are capped.
    const std::uint64_t length = rampSamples == RampedValue::useCallerRampLength ? callerLengthCode
                                                                                 : std::min (rampSamples, callerLengthCode - 1);
    // Length goes in the high 32 bits and the float's bits in the low 32. Real lengths are capped
    // at callerLengthCode - 1 so they never read back as the caller marker; for example, 5e9
    // samples becomes 0xfffffffe.
    return (length << 32) | std::bit_cast<std::uint32_t> (value);
}

float publishedValue (std::uint64_t packed) noexcept
{
    return std::bit_cast<float> (static_cast<std::uint32_t> (packed & 0xffffffffull));
}

std::uint64_t publishedLength (std::uint64_t packed, std::uint64_t callerLength) noexcept
{
    const auto length = packed >> 32;
    // The all-ones marker decodes to the length restartIfChanged was given.
    return length == callerLengthCode ? callerLength : length;
}

/** value moved into the closed interval between a and b. */
float clampBetween (float value, float a, float b) noexcept
{
    // a and b may come in either order, since a ramp can rise or fall.
    return std::clamp (value, std::min (a, b), std::max (a, b));
}
} // namespace

RampedValue::RampedValue (float initial)
    : target (initial),
      published (packPublication (initial, useCallerRampLength)),
      end (initial),
      rampStart (initial),
      buffer()
{
}

float RampedValue::getCurrentValue() const noexcept
{
    if (remaining == 0)
        return end;
    // end + remaining * step can land an ulp beyond the ramp's starting value.
    return clampBetween (end + static_cast<float> (remaining) * step, rampStart, end);
}

void RampedValue::startRamp (float value, std::uint64_t rampSamples)
{
    if (rampSamples == 0)
    {
        end = value;
        step = 0.0f;
        remaining = 0;
        rampStart = value;
        // Clearing the flag makes the next fillBuffer rewrite the buffer with the new value.
        bufferIsConstant = false;
        return;
    }

    // Start from where the running ramp is now, so a retarget never jumps.
    const float present = getCurrentValue();
    // Example: present 1, value 0, 4 samples gives step 0.25, so the value is 0 + 4 * 0.25 = 1 now
    // and 0.75 after one sample.
    step = (present - value) / static_cast<float> (rampSamples);
    end = value;
    remaining = rampSamples;
    rampStart = present;
}

void RampedValue::setTarget (float value, std::uint64_t rampSamples, bool roundToInteger)
{
    target.store (value, std::memory_order_relaxed);
    // target keeps the unrounded value unless the ramp jumps.
    if (roundToInteger)
        value = std::round (value);
    if (rampSamples == 0)
        target.store (value, std::memory_order_relaxed);
    startRamp (value, rampSamples);
}

void RampedValue::publishTarget (float value, std::uint64_t rampSamples, bool roundToInteger) noexcept
{
    if (roundToInteger)
        value = std::round (value);
    target.store (value, std::memory_order_relaxed);
    published.store (packPublication (value, rampSamples), std::memory_order_relaxed);
    // The release increment pairs with the acquire load in restartIfChanged, so the published word
    // is visible once the new count is seen.
    changeCounter.fetch_add (1, std::memory_order_release);
}

void RampedValue::restartIfChanged (std::uint64_t rampSamples)
{
    const auto counter = changeCounter.load (std::memory_order_acquire);
    // Several publications between calls collapse into the last one.
    if (counter == seenCounter)
        return;

    seenCounter = counter;
    const auto packed = published.load (std::memory_order_relaxed);
    startRamp (publishedValue (packed), publishedLength (packed, rampSamples));
}

const float* RampedValue::fillBuffer (std::uint64_t numSamples, bool& changed)
{
    // The buffer holds only maxBlockSamples floats.
    numSamples = std::min (numSamples, maxBlockSamples);
    auto* out = buffer.data();

    if (remaining > 0)
    {
        const float current = getCurrentValue();
        vec::ramp (out, static_cast<vec::Length> (numSamples), current, -step);
        // A ramp shorter than the block holds at its end value.
        vec::clamp (out, std::min (current, end), std::max (current, end), out, static_cast<vec::Length> (numSamples));
        changed = true;
        // The ramp finishes when the block covers the samples left.
        remaining = numSamples >= remaining ? 0 : remaining - numSamples;
        bufferIsConstant = false;
        return out;
    }

    // changed is left as the caller set it when the held buffer is reused.
    if (! bufferIsConstant || constantLength != numSamples)
    {
        vec::fill (end, out, static_cast<vec::Length> (numSamples));
        bufferIsConstant = true;
        constantLength = numSamples;
        changed = true;
    }
    return out;
}
} // namespace kestrun
