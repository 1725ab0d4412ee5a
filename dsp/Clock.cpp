#include "dsp/Clock.h"

#include "dsp/BufferHelpers.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
// Longest step either mode works with, in samples or ticks: far beyond any
// musical step, and small enough that no counter or product overflows.
constexpr double longestStep = 1073741824.0; // 2^30

/** A step length in whole samples: truncated, at least 1 (a 0 would never end a step), NaN as 1. */
std::int32_t stepSamples (double length) noexcept
{
    if (! (length >= 1.0))
        return 1;
    return static_cast<std::int32_t> (std::min (length, longestStep));
}

/** x mod m in 0..m-1 for any sign of x (m > 0), so positions before the host's zero count like the others. */
std::int64_t floorMod (std::int64_t x, std::int64_t m) noexcept
{
    const auto r = x % m;
    return r < 0 ? r + m : r;
}

std::int64_t floorDiv (std::int64_t x, std::int64_t m) noexcept
{
    return (x - floorMod (x, m)) / m;
}

/** floor (x) as an integer, held inside a range where tick arithmetic cannot overflow. */
std::int64_t floorToInt (double x) noexcept
{
    constexpr double limit = 4.0e18;
    if (! (x == x))
        return 0;
    return static_cast<std::int64_t> (std::floor (std::clamp (x, -limit, limit)));
}

// A position that lands exactly on a tick must count as that tick although
// summing per-sample beat increments can leave it a rounding error short.
constexpr double tickTolerance = 1.0e-9;
// The same for the sample count into a step.
constexpr double sampleTolerance = 1.0e-6;
} // namespace

void Clock::restart() noexcept
{
    counter = 0;
    pending = false;
}

float Clock::probabilityTest() noexcept
{
    const auto threshold = std::llround (probability * 10.0);
    return threshold >= randomSource().nextBelow (1001) ? 1.0f : 0.0f;
}

void Clock::process (float* triggers, std::uint64_t numSamples, std::uint64_t offset) noexcept
{
    if (triggers == nullptr || numSamples == 0)
        return;
    vec::zero (triggers, toVectorLength (numSamples));

    if (sync)
        processSynced (triggers, numSamples, offset);
    else
        processFree (triggers, numSamples);
}

void Clock::processFree (float* triggers, std::uint64_t numSamples) noexcept
{
    const double stepLength = static_cast<double> (freeStepMs) / 1000.0 * sampleRate;
    const auto longStep = stepSamples ((1.0 + swing) * stepLength);
    const auto shortStep = stepSamples ((1.0 - swing) * stepLength);

    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        if (counter == 0)
            triggers[i] = probabilityTest();

        // At or past the end, not only at it: a step that just got shorter ends now.
        if (++counter >= (pending ? shortStep : longStep))
        {
            counter = 0;
            pending = ! pending;
        }
    }
}

void Clock::processSynced (float* triggers, std::uint64_t numSamples, std::uint64_t offset) noexcept
{
    const double bpm = usableTempo (tempo);
    const double beatsPerSample = bpm / 60.0 / sampleRate;
    beatPosition += static_cast<double> (offset) * beatsPerSample;
    const double start = beatPosition;
    beatPosition = start + static_cast<double> (numSamples) * beatsPerSample;

    // No steps at all without a positive step rate ("off") or tick grid.
    if (! (stepsPerBeat > 0.0) || resolution <= 0)
        return;

    const auto ticksPerStep = static_cast<std::int64_t> (std::clamp (std::round (resolution / stepsPerBeat), 1.0, longestStep));
    const auto samplesPerBeat = static_cast<std::int64_t> (std::min (60.0 / bpm * sampleRate, longestStep));
    const auto samplesPerStep = std::max<std::int64_t> (1, static_cast<std::int64_t> (std::floor (static_cast<double> (samplesPerBeat) / stepsPerBeat)));
    const auto base = floorToInt (static_cast<double> (samplesPerBeat) * start + sampleTolerance);
    const auto swingDelay = floorToInt (swing * static_cast<double> (samplesPerStep));
    const double latest = 0.95 * static_cast<double> (samplesPerStep);
    const auto firstTickOfStep = floorMod (ticksPerStep + tickOffset, ticksPerStep);

    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        const auto intoStep = floorMod (base + static_cast<std::int64_t> (i), samplesPerStep);
        // The position at this sample: a tick fires at the first sample at or past it.
        const double position = start + static_cast<double> (i) * beatsPerSample;
        const auto tick = floorToInt (resolution * position + tickTolerance);

        if (tick != lastTick)
        {
            if (floorMod (tick, ticksPerStep) == firstTickOfStep)
                pending = true;
            lastTick = tick;
        }

        if (! pending)
            continue;

        const bool evenStep = (floorDiv (tick, ticksPerStep) & 1) == 0;
        if (evenStep || swing <= 0.0 || (swingDelay <= intoStep && static_cast<double> (intoStep) < latest))
        {
            pending = false;
            if (playing)
                triggers[i] = probabilityTest();
        }
    }
}
} // namespace kestrun
