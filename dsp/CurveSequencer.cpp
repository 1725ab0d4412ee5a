#include "dsp/CurveSequencer.h"

#include "dsp/Clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace kestrun
{
namespace
{
/** x mod m in 0..m-1 for any sign of x (m > 0): a position before the host's zero still names a step. */
std::int32_t wrapStep (std::int64_t x, std::int32_t m) noexcept
{
    const auto r = x % m;
    return static_cast<std::int32_t> (r < 0 ? r + m : r);
}

/** floor (x) as an integer that cannot overflow; NaN gives 0. */
std::int64_t floorToInt (double x) noexcept
{
    constexpr double limit = 4.0e18;
    if (! (x == x))
        return 0;
    return static_cast<std::int64_t> (std::floor (std::clamp (x, -limit, limit)));
}

/** A uniform draw in -0.5..0.5 (both ends included). */
float centredDraw (RandomGenerator& random) noexcept
{
    return (random.nextUnit() - 0.5f) * 2.0f * 0.5f;
}

/** 0..1 eased by half a cosine: slow at both ends. */
float ease (float x) noexcept
{
    return std::sin (x * std::numbers::pi_v<float> - std::numbers::pi_v<float> * 0.5f) * 0.5f + 0.5f;
}
} // namespace

//==============================================================================
int Sequencer::activeStepCount() const noexcept
{
    return std::clamp (stepCount, 1, maxSteps);
}

double Sequencer::beatsPerSample() const noexcept
{
    return usableTempo (tempo) / 60.0 / sampleRate;
}

void Sequencer::restart() noexcept
{
    currentStep = startStep;
    currentValue = 0.0f;
    randomOffset = 0.0f;
    triggerCount = 0;
}

void Sequencer::process (const float* triggers, float* out, std::uint64_t numSamples, std::uint64_t offset) noexcept
{
    if (out == nullptr)
        return;

    const double bps = beatsPerSample();
    const int count = activeStepCount();
    beatTime += bps * static_cast<double> (offset);

    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        beatTime += bps;
        if (triggers != nullptr && triggers[i] > 0.0f)
        {
            const float offsetValue = (randomSource().nextUnit() - 0.5f) * 2.0f * (randomness / 100.0f);
            randomOffset = offsetValue;
            if (syncToPosition)
            {
                currentStep = wrapStep (floorToInt (stepsPerBeat * beatTime), count);
            }
            else if (++triggerCount >= triggersPerStep)
            {
                currentStep = wrapStep (static_cast<std::int64_t> (currentStep) + 1, count);
                triggerCount = 0;
            }
            currentValue = currentStep < 0 ? 0.0f : offsetValue + values[static_cast<std::size_t> (std::min (currentStep, maxSteps - 1))];
        }
        out[i] = currentValue;
    }
}

//==============================================================================
void CurveSequencer::restart() noexcept
{
    Sequencer::restart();
    timeInStep = 0.0;
    samplesSinceStep = 0;
    fadeFrom = 0.0f;
}

void CurveSequencer::setUpStep() noexcept
{
    const int count = activeStepCount();
    if (currentStep < 0)
        currentStep = 0;
    // A step beyond a shortened sequence plays as the step it wraps to, so
    // steps at or past stepCount are never read.
    if (currentStep >= count)
        currentStep %= count;

    const int following = currentStep + 1 >= count ? 0 : currentStep + 1;
    currentCopy = steps[static_cast<std::size_t> (currentStep)];
    nextCopy = steps[static_cast<std::size_t> (following)];
    fadeFrom = output;
    randomCurrent = randomNext;
    randomNext = centredDraw (randomSource());
    samplesSinceStep = 0;
}

float CurveSequencer::levelAt (float randomAmount, float depthAmount) const noexcept
{
    const float value = currentCopy.value + randomAmount * randomCurrent;
    float start = value;
    float end = value;
    switch (currentCopy.kind)
    {
        case CurveStep::hold:
            break;
        case CurveStep::line:
        case CurveStep::curve:
            end = nextCopy.kind == CurveStep::down ? 1.0f : nextCopy.value + randomAmount * randomNext;
            break;
        case CurveStep::up:
            end = 1.0f;
            break;
        case CurveStep::down:
            start = 1.0f;
            break;
        default:
            end = 0.0f;
            break;
    }

    start = centre - (centre - std::clamp (start, 0.0f, 1.0f)) * depthAmount;
    end = centre - (centre - std::clamp (end, 0.0f, 1.0f)) * depthAmount;

    float p = static_cast<float> (phase);
    if (currentCopy.kind == CurveStep::curve)
        p = ease (p);
    return (1.0f - p) * start + p * end;
}

void CurveSequencer::process (const float* triggers, const float* depth, const float* randomAmounts, float* out,
                              std::uint64_t numSamples) noexcept
{
    if (out == nullptr)
        return;

    const double bps = beatsPerSample();
    const int count = activeStepCount();

    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        beatTime += bps;
        if (freeRunning || running)
            timeInStep += bps;

        // Which step.
        if (freeRunning)
        {
            if (currentStep == startStep)
                setUpStep();
        }
        else if (triggers != nullptr && triggers[i] > 0.0f)
        {
            if (syncToPosition)
            {
                const auto position = floorToInt (beatTime * stepsPerBeat);
                positionStep = static_cast<std::int32_t> (std::clamp<std::int64_t> (position, INT_MIN, INT_MAX));
                currentStep = wrapStep (position, count);
            }
            else if (advanceOnAnyTrigger || currentStep == startStep)
            {
                ++triggerCount;
                timeInStep = 0.0;
                if (triggerCount >= triggersPerStep)
                {
                    if (useSharedPosition && sharedPosition != nullptr)
                    {
                        *sharedPosition = wrapStep (static_cast<std::int64_t> (*sharedPosition) + 1, count);
                        currentStep = *sharedPosition;
                    }
                    else
                    {
                        currentStep = wrapStep (static_cast<std::int64_t> (currentStep) + 1, count);
                    }
                    triggerCount = 0;
                    running = true;
                }
            }
            // Also when the trigger does not move the step: it starts the step's curve afresh.
            setUpStep();
        }

        // How far into it.
        if (syncToPosition)
        {
            phase = std::clamp (stepsPerBeat * beatTime - static_cast<double> (positionStep), 0.0, 1.0);
        }
        else
        {
            const double x = timeInStep * stepsPerBeat;
            if (x <= 1.0)
            {
                phase = x;
            }
            else if (! loop && advances >= 1 && currentStep + 1 >= count)
            {
                // A one-shot run ends here and holds the end of its last step.
                timeInStep -= bps;
                running = false;
                advances = 1;
                setUpStep();
            }
            else
            {
                // A step-rate jump can leave more than one step behind; the
                // steps catch up one per sample, each starting from the top
                // of its curve at most.
                phase = std::min (x - 1.0, 1.0);
                timeInStep = stepsPerBeat > 0.0 ? (x - 1.0) / stepsPerBeat : 0.0;
                currentStep = wrapStep (static_cast<std::int64_t> (currentStep) + 1, count);
                ++advances;
                setUpStep();
            }
        }

        // The level, cross-faded from the previous one after a step change.
        float y = levelAt (randomAmounts != nullptr ? randomAmounts[i] : 0.0f, depth != nullptr ? depth[i] : 1.0f);
        if (samplesSinceStep < fadeSamples)
        {
            const float w = ease (static_cast<float> (samplesSinceStep) / static_cast<float> (fadeSamples));
            y = (1.0f - w) * fadeFrom + w * y;
        }

        output = y;
        out[i] = y;
        // Held at the top so that a step that never ends does not overflow the count.
        if (samplesSinceStep < INT_MAX)
            ++samplesSinceStep;
    }

    if (bipolar)
        for (std::uint64_t i = 0; i < numSamples; ++i)
            out[i] = 2.0f * out[i] - 1.0f;
}
} // namespace kestrun
