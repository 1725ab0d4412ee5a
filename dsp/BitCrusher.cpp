/*
 * Quantises each channel's samples and holds each quantised value for a run of samples; the held
 * value and the samples left to hold live per channel in two vectors that prepare() resizes and
 * reset() zeroes, so a hold started in one call continues into the next.
 */
#include "dsp/BitCrusher.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
BitCrusher::BitCrusher()
{
    held.resize (static_cast<std::size_t> (numChannels), 0.0f);
    countdown.resize (static_cast<std::size_t> (numChannels), 0.0f);
}

void BitCrusher::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    held.resize (static_cast<std::size_t> (numChannels), 0.0f);
    countdown.resize (static_cast<std::size_t> (numChannels), 0.0f);
}

void BitCrusher::reset()
{
    std::fill (held.begin(), held.end(), 0.0f);
    std::fill (countdown.begin(), countdown.end(), 0.0f);
}

void BitCrusher::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, float depth, float rate) noexcept
{
    if (buffer == nullptr || channel >= held.size())
        return;

    // Exact comparison: depth 15.99 or rate 0.999 still quantises.
    if (depth == 16.0f && rate == 1.0f)
        return;

    // Example: depth 8 gives levels 128, so 0.3 becomes trunc(38.4) / 128 = 0.296875.
    const float levels = std::exp2 (std::clamp (depth - 1.0f, 0.0f, 15.0f));
    // Example: rate 0.5 gives trunc(64 - 32) = 32 held samples after each new value.
    const float hold = std::clamp (std::trunc (maxHold - maxHold * std::clamp (rate, 0.0f, 1.0f)), 0.0f, maxHold);

    float& value = held[channel];
    float& remaining = countdown[channel];
    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        if (remaining > 0.0f)
        {
            remaining -= 1.0f;
        }
        else
        {
            value = std::trunc (levels * buffer[i]) / levels;
            remaining = hold;
        }
        buffer[i] = value;
    }
}
} // namespace kestrun
