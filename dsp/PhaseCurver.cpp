/*
 * Bends a phase buffer in place with the two-piece curve by one of three paths. A constant input,
 * or a buffer whose minimum equals its maximum, is bent with slopes worked out once. A varying
 * buffer gets per-sample slopes, computed chunk by chunk into the member scratch buffers.
 */
#include "dsp/PhaseCurver.h"

#include "dsp/VectorMath.h"

#include <algorithm>

namespace kestrun
{
namespace
{
constexpr std::int64_t chunkLength = static_cast<std::int64_t> (maxBlockSamples);

void bendWithConstantCurve (float* phase, std::int64_t n, float c) noexcept
{
    // With c = 0.25, low = 3, high = 1/3 and the offset is 2/3, so p = 0.25 maps to 0.75 from both
    // sides.
    const float low = (1.0f - c) / c;
    const float high = c / (1.0f - c);
    const float highOffset = 1.0f - high;
    for (std::int64_t i = 0; i < n; ++i)
    {
        const float p = phase[i];
        phase[i] = p <= c ? p * low : p * high + highOffset;
    }
}
} // namespace

void PhaseCurver::process (float* phase, std::uint64_t numSamples, const PhaseCurverParameters& parameters)
{
    const auto n = toVectorLength (numSamples);
    if (phase == nullptr || n <= 0)
        return;

    const auto& input = parameters.curve;
    if (! input.isBuffered())
    {
        bendWithConstantCurve (phase, n, std::clamp (input.value, minimumCurve, maximumCurve));
        return;
    }

    float first = 0.0f, last = 0.0f;
    vec::minimumAndMaximum (input.buffer, n, first, last);
    // If the minimum equals the maximum, every sample holds the same curve, so the cheaper
    // single-slope path runs with the first value.
    if (first == last)
    {
        bendWithConstantCurve (phase, n, std::clamp (input.buffer[0], minimumCurve, maximumCurve));
        return;
    }

    float* c = curve.data();
    float* low = lowSlope.data();
    float* high = highSlope.data();
    for (std::int64_t start = 0; start < n; start += chunkLength)
    {
        const auto length = std::min (chunkLength, n - start);
        float* p = phase + start;

        // Clamping to 0.01..0.99 first keeps c away from 0 and 1, so neither division below
        // divides by zero.
        vec::clamp (input.buffer + start, minimumCurve, maximumCurve, c, length);
        vec::subtractFromConstant (1.0f, c, high, length); // 1 - c for now
        vec::divide (high, c, low, length);                // (1 - c) / c
        vec::divide (c, high, high, length);               // c / (1 - c)
        for (std::int64_t i = 0; i < length; ++i)
            p[i] = p[i] <= c[i] ? p[i] * low[i] : p[i] * high[i] + (1.0f - high[i]);
    }
}
} // namespace kestrun
