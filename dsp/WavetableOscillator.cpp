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

    const auto first = clampedFrame (std::floor (static_cast<double> (lowest)), frameCount);
    const auto last = clampedFrame (std::ceil (static_cast<double> (highest)), frameCount);
    for (auto k = first; k <= last; ++k)
    {
        interpolateTable (phase.data(), table->frame (k), WavetableData::guardedFrameSize, lookup.data(), count);

        // 1 at the frame, falling linearly to 0 one frame away on either side.
        vec::subtractConstant (framePosition.data(), static_cast<float> (k), weight.data(), n);
        vec::absolute (weight.data(), weight.data(), n);
        vec::clamp (weight.data(), 0.0f, 1.0f, weight.data(), n);
        vec::subtractFromConstant (1.0f, weight.data(), weight.data(), n);

        multiplyAdd (lookup.data(), weight.data(), out, out, count);
    }
}
} // namespace kestrun
