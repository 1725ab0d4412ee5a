#include "dsp/ADSR.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <bit>

namespace kestrun::TarvenDSP
{
namespace
{
/** The rate of a time that is constant over the block: a time of exactly 0 moves
    the whole way in one sample, others follow the engine's milliseconds-to-rate
    rule, worked out in double. */
float constantRate (float milliseconds, double sampleRate) noexcept
{
    if (milliseconds == 0.0f)
        return 1.0f;
    return static_cast<float> (1000.0 / (std::max (static_cast<double> (milliseconds), 0.01) * sampleRate));
}

ParameterInput advancedBy (const ParameterInput& input, std::uint64_t offset) noexcept
{
    ParameterInput shifted = input;
    if (shifted.buffer != nullptr)
        shifted.buffer += offset;
    return shifted;
}
} // namespace

ADSR::ADSR() = default;

void ADSR::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    level = 0.0f;
}

void ADSR::reset()
{
    level = 0.0f;
    stage = releaseStage;
    gateWasOn = false;
}

void ADSR::process (float* out, std::uint64_t numSamples, const float* gate, const float* peak,
                    const float* retriggers, const ADSRParameters& parameters) noexcept
{
    if (out == nullptr || gate == nullptr || peak == nullptr || numSamples == 0)
        return;

    // A note that starts from silence or from a stolen voice's fade keeps the
    // attack time it started with; one that retriggers a sounding envelope
    // keeps the one latched before.
    if (stage == releaseStage || stage == fastFadeStage)
        latchedAttack = parameters.attack.valueAt (0);

    for (std::uint64_t offset = 0; offset < numSamples; offset += maxBlockSamples)
    {
        const auto count = std::min (maxBlockSamples, numSamples - offset);
        const float* chunkRetriggers = retriggers != nullptr ? retriggers + offset : nullptr;
        const auto sustain = advancedBy (parameters.sustain, offset);
        if (holdsSustain (count, gate + offset, peak + offset, chunkRetriggers, sustain))
        {
            // Settled on the sustain level with the gate held: every step would leave it there,
            // so the rates are not needed either.
            vec::fill (level, out + offset, toVectorLength (count));
            continue;
        }
        // A steady decay needs only its own rate.
        computeRates (offset, count, parameters, false);
        if (decaysSteadily (count, gate + offset, peak + offset, chunkRetriggers, sustain))
        {
            runSteadyDecay (out + offset, count, peak + offset, sustain);
            continue;
        }
        computeRates (offset, count, parameters, true);
        runChunk (out + offset, count, gate + offset, peak + offset, chunkRetriggers, sustain);
    }

    if (squareOutput)
        vec::square (out, out, toVectorLength (numSamples));
}

void ADSR::computeRates (std::uint64_t offset, std::uint64_t count, const ADSRParameters& parameters, bool attackAndRelease) noexcept
{
    const auto n = toVectorLength (count);

    // A time that holds still over the block (the usual case) needs one rate, not one per sample.
    const auto ratesOf = [&] (const float* times, SampleBuffer& rates)
    {
        float low = times[0], high = times[0];
        if (! vec::isConstant (times, n))
            vec::minimumAndMaximum (times, n, low, high);
        if (low == high)
        {
            float rate = 0.0f;
            millisecondsToRate (times, &rate, 1);
            vec::fill (rate, rates.data(), n);
        }
        else
        {
            millisecondsToRate (times, rates.data(), count);
        }
    };

    const auto fillRates = [&] (const ParameterInput& time, SampleBuffer& rates)
    {
        if (time.isBuffered())
            ratesOf (time.buffer + offset, rates);
        else
            vec::fill (constantRate (time.value, sampleRate), rates.data(), n);
    };
    if (! attackAndRelease)
    {
        fillRates (parameters.decay, decayRates);
        return;
    }

    if (perSampleAttack && parameters.attack.isBuffered())
        ratesOf (parameters.attack.buffer + offset, attackRates);
    else
        vec::fill (constantRate (latchedAttack, sampleRate), attackRates.data(), n);
    fillRates (parameters.release, releaseRates);
}

void ADSR::runSteadyDecay (float* out, std::uint64_t count, const float* peak, const ParameterInput& sustain) noexcept
{
    // The same steps as runChunk's, for a decay towards one target at one rate with the gate held.
    const float v = peak[0];
    const float target = sustain.valueAt (0) * v;
    const float rate = decayRates[0];
    const auto step = [target, rate] (float from)
    {
        float delta = 0.0f, upper = 1.0f, lower = 0.0f;
        if (from > target)
        {
            delta = -(from - target) * rate;
            lower = target;
        }
        else if (from < target)
        {
            delta = (target - from) * rate;
            upper = target;
        }
        return std::max (std::min (from + delta, upper), lower);
    };
    // A level the step no longer moves (the target, or as close as float steps get)
    // stays where it is for the whole chunk.
    if (std::bit_cast<std::uint32_t> (step (level)) == std::bit_cast<std::uint32_t> (level))
    {
        vec::fill (level, out, toVectorLength (count));
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i)
    {
        out[i] = level;
        level = step (level);
    }
}

void ADSR::runChunk (float* out, std::uint64_t count, const float* gate, const float* peak,
                     const float* retriggers, const ParameterInput& sustain) noexcept
{
    const float* attackRate = attackRates.data();
    const float* decayRate = decayRates.data();
    const float* releaseRate = releaseRates.data();

    for (std::uint64_t i = 0; i < count; ++i)
    {
        const float g = gate[i];
        const float v = peak[i];
        float delta = 0.0f;
        float upper = 1.0f;
        float lower = 0.0f;

        const auto attackDecayRule = [&]
        {
            // At the peak, or above it (a retrigger with a softer peak than the
            // level it interrupts), the attack is over: the decay takes the level down.
            if (level >= v)
                stage = decayStage;

            if (stage == attackStage)
            {
                delta = v * attackRate[i];
                upper = v;
            }
            else if (stage == decayStage)
            {
                const float target = sustain.valueAt (i) * v;
                if (level > target)
                {
                    delta = -(level - target) * decayRate[i];
                    lower = target;
                }
                else if (level < target)
                {
                    delta = (target - level) * decayRate[i];
                    upper = target;
                }
            }
        };

        const auto releaseRule = [&]
        {
            if (level != 0.0f)
                delta = -releaseLevel * releaseRate[i];
        };

        // A fade always ends: with no peak to scale it, it runs from full scale.
        const auto fadeRule = [&] { delta = -(v > 0.0f ? v : 1.0f) / fadeSamples; };

        // The instrument always attacks directly; for the other mode the fade
        // ends when the level reaches 0, and the attack starts on that sample.
        const auto fadeThenAttackRule = [&]
        {
            if (level <= 0.0f)
            {
                stage = attackStage;
                attackDecayRule();
            }
            else
            {
                fadeRule();
            }
        };

        if (g == 0.0f && gateWasOn && stage != fastFadeStage)
        {
            releaseLevel = level;
            stage = releaseStage;
            releaseRule();
        }
        else if ((g == 1.0f && ! gateWasOn) || (retrigger && retriggers != nullptr && retriggers[i] != 0.0f))
        {
            if (directAttack)
            {
                stage = attackStage;
                attackDecayRule();
            }
            else
            {
                stage = fadeThenAttackStage;
                fadeThenAttackRule();
            }
        }
        else
        {
            switch (stage)
            {
                case attackStage:
                case decayStage:          attackDecayRule(); break;
                case releaseStage:        releaseRule(); break;
                case fadeThenAttackStage: fadeThenAttackRule(); break;
                case fastFadeStage:       fadeRule(); break;
                default:                  break; // an unknown stage holds the level
            }
        }

        out[i] = level;
        level = std::max (std::min (level + delta, upper), lower);
        gateWasOn = g != 0.0f;
    }
}
bool ADSR::holdsSustain (std::uint64_t count, const float* gate, const float* peak, const float* retriggers,
                         const ParameterInput& sustain) const noexcept
{
    if (stage != decayStage || ! gateWasOn || count == 0 || ! (level >= 0.0f && level <= 1.0f))
        return false;
    const float v = peak[0];
    const float s = sustain.valueAt (0);
    if (level != s * v)
        return false;
    const auto n = toVectorLength (count);
    return gate[0] != 0.0f && vec::isConstant (gate, n) && vec::isConstant (peak, n)
           && (! sustain.isBuffered() || vec::isConstant (sustain.buffer, n))
           && (! retrigger || retriggers == nullptr || vec::isZero (retriggers, n));
}
bool ADSR::decaysSteadily (std::uint64_t count, const float* gate, const float* peak, const float* retriggers,
                           const ParameterInput& sustain) const noexcept
{
    if (stage != decayStage || ! gateWasOn || count == 0)
        return false;
    const auto n = toVectorLength (count);
    // A level at or above the peak stays in the decay stage too, so the decay rule alone applies.
    return gate[0] != 0.0f && vec::isConstant (gate, n) && vec::isConstant (peak, n) && vec::isConstant (decayRates.data(), n)
           && (! sustain.isBuffered() || vec::isConstant (sustain.buffer, n))
           && (! retrigger || retriggers == nullptr || vec::isZero (retriggers, n));
}
} // namespace kestrun::TarvenDSP
