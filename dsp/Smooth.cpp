/*
 * Smooths each channel in place with a one-pole low-pass and keeps every channel's last output, so
 * the next process() call continues from it. prepare() sizes that per-channel memory and reset()
 * zeroes it. process() takes one of three paths: pass-through when the time is 0 throughout, one
 * coefficient when the time is constant, or per-sample coefficients computed chunk by chunk in the
 * scratch buffers.
 */
#include "dsp/Smooth.h"

#include "dsp/VectorMath.h"

#include <algorithm>

namespace kestrun::TarvenDSP
{
void Smooth::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    // resize keeps the values of existing channels and starts new ones at 0.
    lastOutputs.resize (static_cast<std::size_t> (numChannels), 0.0f);
}

void Smooth::reset()
{
    std::fill (lastOutputs.begin(), lastOutputs.end(), 0.0f);
}

void Smooth::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const SmoothParameters& parameters)
{
    const auto n = toVectorLength (numSamples);
    // A channel index that prepare() did not cover returns here with the buffer unchanged.
    if (buffer == nullptr || n <= 0 || channel >= lastOutputs.size())
        return;

    float& last = lastOutputs[channel];
    const auto& time = parameters.smoothing;

    bool constantTime = ! time.isBuffered();
    if (! constantTime)
    {
        float low = 0.0f, high = 0.0f;
        vec::minimumAndMaximum (time.buffer, n, low, high);
        // low == high means every non-NaN value is equal. Comparing against the first sample also
        // rejects a NaN first sample and a buffer that is all NaN, where low is +inf and high is
        // -inf.
        constantTime = low == high && time.buffer[0] == low;
    }
    if (constantTime && time.valueAt (0) == 0.0f)
    {
        // The signal stays unchanged, but its last sample becomes the memory so that later
        // smoothing starts from the signal.
        last = buffer[n - 1];
        return;
    }

    float y = last;
    if (constantTime)
    {
        // Same arithmetic as a buffer of that time, once.
        const float ms = time.valueAt (0);
        float a = 0.0f;
        millisecondsToRate (&ms, &a, 1);
        // With a = 1 the recursion gives y = x, and the clamp keeps a inside [-1, 1].
        a = std::clamp (a, -1.0f, 1.0f);
        const float b = 1.0f - a;
        for (vec::Length i = 0; i < n; ++i)
        {
            y = a * buffer[i] + b * y;
            buffer[i] = y;
        }
        last = y;
        return;
    }

    // Per-sample coefficients go into the scratch buffers at most maxBlockSamples samples at a
    // time. y carries across chunk boundaries, so the filter runs on without a seam.
    constexpr auto chunk = static_cast<vec::Length> (maxBlockSamples);
    float* a = coefficient.data();
    float* b = remainder.data();
    for (vec::Length start = 0; start < n; start += chunk)
    {
        const auto length = std::min (chunk, n - start);
        float* x = buffer + start;
        millisecondsToRate (time.buffer + start, a, static_cast<std::uint64_t> (length));
        vec::clamp (a, -1.0f, 1.0f, a, length);
        vec::subtractFromConstant (1.0f, a, b, length);
        for (vec::Length i = 0; i < length; ++i)
        {
            y = a[i] * x[i] + b[i] * y;
            x[i] = y;
        }
    }
    last = y;
}
} // namespace kestrun::TarvenDSP
