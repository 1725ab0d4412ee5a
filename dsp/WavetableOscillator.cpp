#include "dsp/WavetableOscillator.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
const float* advancedBy (const float* buffer, std::uint64_t offset) noexcept
{
    return buffer != nullptr ? buffer + offset : nullptr;
}

/** floor or ceil of a frame position, as a frame index of a table with frameCount frames. */
std::uint64_t clampedFrame (double position, std::uint64_t frameCount) noexcept
{
    const double last = static_cast<double> (frameCount - 1);
    return static_cast<std::uint64_t> (std::clamp (position, 0.0, last)); // NaN cannot reach here
}
} // namespace

WavetableOscillator::WavetableOscillator() = default;

void WavetableOscillator::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    phasor.prepare (channels, newSampleRate);
}

void WavetableOscillator::reset()
{
    phasor.reset();
}

void WavetableOscillator::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                                   const WavetableOscillatorParameters& parameters)
{
    if (buffer == nullptr)
        return;

    // The phasor has no phase for a channel it was not prepared with.
    if (channel >= static_cast<std::uint64_t> (numChannels))
    {
        vec::zero (buffer, toVectorLength (numSamples));
        return;
    }

    for (std::uint64_t offset = 0; offset < numSamples; offset += maxBlockSamples)
        processChunk (buffer + offset, std::min (maxBlockSamples, numSamples - offset), channel, parameters, offset);
}

void WavetableOscillator::processChunk (float* out, std::uint64_t count, std::uint64_t channel,
                                        const WavetableOscillatorParameters& parameters, std::uint64_t offset)
{
    const auto n = toVectorLength (count);

    // The channel's phase modulation goes in as the phasor's shared phase input:
    // both are added before the warp, and a single buffer pointer can follow
    // the chunk offset where the per-channel array could not.
    const float* modulation = parameters.channelPhaseInputs != nullptr
                                  ? advancedBy (parameters.channelPhaseInputs[channel], offset)
                                  : nullptr;
    const float* frequency = advancedBy (parameters.frequency.buffer, offset);
    PhasorParameters phasorParameters;
    phasorParameters.phaseInput = modulation;
    phasorParameters.curve = advancedBy (parameters.fold.buffer, offset);
    phasorParameters.frequency = { 0.0f, frequency, frequency != nullptr };
    phasor.process (phase.data(), count, channel, phasorParameters);

    vec::zero (out, n);
    if (table == nullptr)
        return;

    // Position within a frame, in samples.
    vec::multiplyConstant (phase.data(), static_cast<float> (WavetableData::frameSize), phase.data(), n);

    const auto frameCount = table->frameCount();
    const float* position = advancedBy (parameters.position.buffer, offset);
    if (position != nullptr)
    {
        // A position pushed past either end (by modulation) holds the end frame rather than fading out.
        vec::clamp (position, 0.0f, 1.0f, framePosition.data(), n);
        vec::multiplyConstant (framePosition.data(), static_cast<float> (frameCount - 1), framePosition.data(), n);
    }
    else
        vec::zero (framePosition.data(), n);

    float lowest = 0.0f, highest = 0.0f;
    vec::minimumAndMaximum (framePosition.data(), n, lowest, highest);
    if (! (lowest <= highest)) // every position NaN
        return;

    // The band-limited level of every sample, and the weight of that level against the next, poorer one.
    const bool uniform = chooseLevels (frequency, count, levelIndex.data(), levelWeight.data());

    const auto first = clampedFrame (std::floor (static_cast<double> (lowest)), frameCount);
    const auto last = clampedFrame (std::ceil (static_cast<double> (highest)), frameCount);
    for (auto k = first; k <= last; ++k)
    {
        float* target = first == last ? out : lookup.data();
        if (uniform)
            readFrame (table->frame (k, static_cast<int> (levelIndex[0])), phase.data(), target, count);
        else
            readFrame (*table, k, levelIndex.data(), levelWeight.data(), phase.data(), target, count);
        if (first == last)
            break; // one frame for the whole chunk: it is the output

        // 1 at the frame, falling linearly to 0 one frame away on either side.
        vec::subtractConstant (framePosition.data(), static_cast<float> (k), weight.data(), n);
        vec::absolute (weight.data(), weight.data(), n);
        vec::clamp (weight.data(), 0.0f, 1.0f, weight.data(), n);
        vec::subtractFromConstant (1.0f, weight.data(), weight.data(), n);

        multiplyAdd (lookup.data(), weight.data(), out, out, count);
    }
}

bool WavetableOscillator::chooseLevels (const float* frequency, std::uint64_t count, float* levels, float* weights) const noexcept
{
    if (frequency == nullptr)
    {
        vec::zero (levels, toVectorLength (count));
        vec::fill (1.0f, weights, toVectorLength (count));
        return true;
    }

    // Per sample: the richest level whose harmonics all stay below Nyquist, and towards
    // that level's limit a fade into the next one, which by then holds every harmonic
    // below completeLimit × the sample rate. Decided sample by sample, so that the
    // block size changes nothing.
    const double nyquist = 0.5 * sampleRate;
    constexpr int lastLevel = WavetableData::levelCount - 1;
    int level = 0;
    bool uniform = true;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const double f = std::fabs (static_cast<double> (frequency[i]));
        if (! (f <= nyquist / WavetableData::harmonicLimit (lastLevel))) // also NaN
            level = lastLevel;
        else
        {
            while (level > 0 && WavetableData::harmonicLimit (level - 1) * f <= nyquist)
                --level;
            while (WavetableData::harmonicLimit (level) * f > nyquist)
                ++level;
        }

        float w = 1.0f;
        if (level < lastLevel)
        {
            const double top = nyquist / WavetableData::harmonicLimit (level);
            const double bottom = completeLimit * sampleRate / (WavetableData::harmonicLimit (level + 1) + 1);
            if (f > bottom)
                w = static_cast<float> ((top - f) / (top - bottom));
        }
        levels[i] = static_cast<float> (level);
        weights[i] = w;
        uniform = uniform && w == 1.0f && levels[i] == levels[0];
    }
    return uniform;
}

void WavetableOscillator::readFrame (const float* frame, const float* phase, float* out, std::uint64_t count) noexcept
{
    constexpr auto lastStart = static_cast<std::int32_t> (WavetableData::frameSize - 1);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const float p = phase[i];
        const auto index = std::clamp (static_cast<std::int32_t> (p), 0, lastStart);
        const float fraction = p - static_cast<float> (index);
        const float a = frame[index];
        out[i] = a + (frame[index + 1] - a) * fraction;
    }
}

void WavetableOscillator::readFrame (const WavetableData& table, std::uint64_t k, const float* levels, const float* weights,
                                     const float* phase, float* out, std::uint64_t count) noexcept
{
    constexpr auto lastStart = static_cast<std::int32_t> (WavetableData::frameSize - 1);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const float p = phase[i];
        const auto index = std::clamp (static_cast<std::int32_t> (p), 0, lastStart);
        const float fraction = p - static_cast<float> (index);
        const auto level = static_cast<int> (levels[i]);
        const float* richer = table.frame (k, level);
        const float a = richer[index];
        const float rich = a + (richer[index + 1] - a) * fraction;
        const float w = weights[i];
        if (w >= 1.0f)
        {
            out[i] = rich;
            continue;
        }
        const float* poorer = table.frame (k, level + 1);
        const float b = poorer[index];
        const float poor = b + (poorer[index + 1] - b) * fraction;
        out[i] = poor + (rich - poor) * w;
    }
}
} // namespace kestrun
