#include "dsp/Gain.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
void Gain::process (float* buffer, std::uint64_t numSamples, const GainParameters& parameters)
{
    const auto n = toVectorLength (numSamples);
    if (buffer == nullptr || n <= 0)
        return;

    const auto& gain = parameters.gain;
    if (! gain.isBuffered())
    {
        const double linear = std::exp (static_cast<double> (gain.value) * decibelsToLogGain);
        vec::multiplyConstant (buffer, static_cast<float> (linear), buffer, n);
        return;
    }

    // A gain that holds still over the call (the usual case) needs one exponential, not one per sample.
    float low = gain.buffer[0], high = gain.buffer[0];
    if (! vec::isConstant (gain.buffer, n))
        vec::minimumAndMaximum (gain.buffer, n, low, high);
    if (low == high)
    {
        vec::multiplyConstant (buffer, std::exp (low * decibelsToLogGainFloat), buffer, n);
        return;
    }

    // The work buffer holds maxBlockSamples; longer calls go through it in chunks.
    constexpr auto chunkLength = static_cast<vec::Length> (maxBlockSamples);
    float* factors = work.data();
    for (vec::Length start = 0; start < n; start += chunkLength)
    {
        const auto length = std::min (chunkLength, n - start);
        vec::multiplyConstant (gain.buffer + start, decibelsToLogGainFloat, factors, length);
        vec::exp (factors, factors, length);
        vec::multiply (buffer + start, factors, buffer + start, length);
    }
}
} // namespace kestrun
