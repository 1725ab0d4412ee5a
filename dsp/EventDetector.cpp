#include "dsp/EventDetector.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
EventDetector::EventDetector (int detectionMode) : mode (detectionMode)
{
    events.reserve (maxBlockSamples);
}

const std::vector<std::int64_t>& EventDetector::detect (const float* signal, std::uint64_t numSamples)
{
    events.clear();
    const auto n = toVectorLength (numSamples);
    if (signal == nullptr || n <= 0)
        return events;

    if (mode == crossingMode)
        detectCrossings (signal, n);
    else
        detectTriggers (signal, n);
    return events;
}

void EventDetector::detectTriggers (const float* signal, std::int64_t n)
{
    // Repeatedly taking the first maximum of the rest of the block, while it is
    // positive, lists exactly the positive samples that are >= every later
    // sample. One pass from the end finds the same set in linear time (NaN
    // samples are never events).
    float laterMaximum = -INFINITY;
    for (std::int64_t i = n - 1; i >= 0; --i)
    {
        const float x = signal[i];
        if (x >= laterMaximum)
        {
            laterMaximum = x;
            if (x > 0.0f)
                events.push_back (i);
        }
    }
    std::reverse (events.begin(), events.end());
}

void EventDetector::detectCrossings (const float* signal, std::int64_t n)
{
    constexpr auto chunkLength = static_cast<std::int64_t> (maxBlockSamples);
    float previous = last;

    for (std::int64_t start = 0; start < n; start += chunkLength)
    {
        const auto length = std::min (chunkLength, n - start);
        const float* v = signal + start;
        if (subtractHalf)
        {
            vec::subtractConstant (v, 0.5f, work.data(), length);
            v = work.data();
        }

        for (std::int64_t i = 0; i < length; ++i)
        {
            if (previous < 0.0f && v[i] >= 0.0f)
                events.push_back (start + i);
            previous = v[i];
        }
    }

    last = previous;
}
} // namespace kestrun
