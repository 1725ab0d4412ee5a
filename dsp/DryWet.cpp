/*
 * Blends a dry and a wet signal, sample by sample, by a mix given in percent. The mix is worked
 * through in runs of at most maxBlockSamples, because the mix and gain work buffers hold no more
 * than that.
 */
#include "dsp/DryWet.h"

#include "dsp/VectorMath.h"

#include <algorithm>

namespace kestrun::TarvenDSP
{
void DryWet::mix (const float* dry, const float* wet, float* out, std::uint64_t numSamples, const float* mixPercent) noexcept
{
    for (std::uint64_t start = 0; start < numSamples; start += maxBlockSamples)
    {
        // The last run is shorter. For example, 5000 samples are mixed as runs of 4096 and 904.
        const auto n = static_cast<vec::Length> (std::min (maxBlockSamples, numSamples - start));
        float* m = mixBuffer.data();
        // Converts percent to a 0..1 factor m. For example, 150 % clamps to 1 and -20 % clamps to
        // 0.
        vec::multiplyConstant (mixPercent + start, 0.01f, m, n);
        vec::clamp (m, 0.0f, 1.0f, m, n);
        if (overlapping)
        {
            // The wet gain is 2m and the dry gain is 2 - 2m, each capped at 1 by thresholdAbove.
            // For example, at 25 %, m = 0.25 gives a wet gain of 0.5 and a dry gain of 1. With
            // curved, the wet gain becomes about 0.354.
            vec::multiplyConstant (m, 2.0f, wetGain.data(), n);
            vec::thresholdAbove (wetGain.data(), 1.0f, wetGain.data(), n);
            vec::multiplyConstant (m, -2.0f, dryGain.data(), n);
            vec::addConstant (dryGain.data(), 2.0f, dryGain.data(), n);
            vec::thresholdAbove (dryGain.data(), 1.0f, dryGain.data(), n);
            if (curved)
            {
                vec::powerConstant (wetGain.data(), 1.5f, wetGain.data(), n);
                vec::powerConstant (dryGain.data(), 1.5f, dryGain.data(), n);
            }
        }
        else
        {
            // The linear crossfade: wet gain m and dry gain 1 - m, whose sum is always 1.
            vec::copy (m, wetGain.data(), n);
            vec::subtractFromConstant (1.0f, m, dryGain.data(), n);
        }
        // The wet term first, so that out may be the dry buffer.
        vec::multiply (wet + start, wetGain.data(), wetGain.data(), n);
        vec::multiplyAdd (dry + start, dryGain.data(), wetGain.data(), out + start, n);
    }
}
} // namespace kestrun::TarvenDSP
