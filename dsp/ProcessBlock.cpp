#include "dsp/ProcessBlock.h"

#include "dsp/BufferHelpers.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <limits>

namespace kestrun
{
void ProcessBlock::prepare (int channels, double newSampleRate)
{
    numChannels = std::max (0, channels);
    sampleRate = newSampleRate;
}

void ProcessBlock::millisecondsToRate (const float* ms, float* rate, std::uint64_t numSamples) const noexcept
{
    const auto n = toVectorLength (numSamples);
    if (ms == nullptr || rate == nullptr || n <= 0)
        return;

    // The floor keeps a zero time from dividing by zero; the ceiling turns an
    // infinite time into a rate of (practically) zero instead of NaN.
    vec::thresholdBelow (ms, 0.01f, rate, n);
    vec::thresholdAbove (rate, std::numeric_limits<float>::max(), rate, n);
    vec::multiplyConstant (rate, static_cast<float> (sampleRate), rate, n);
    vec::divideConstantBy (1000.0f, rate, rate, n);
}
} // namespace kestrun
