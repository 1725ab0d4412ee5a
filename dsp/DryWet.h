#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <cstdint>

namespace kestrun::TarvenDSP
{
/**
    Blends a dry and a wet signal by a mix in percent. The overlapping law
    keeps both at full level at 50 % (each fades out only over the other
    half); curved raises both gains to the power 1.5.
*/
class DryWet : public ProcessBlock
{
public:
    /** out = dry * dryGain + wet * wetGain; out may be the dry buffer. */
    void mix (const float* dry, const float* wet, float* out, std::uint64_t numSamples, const float* mixPercent) noexcept;

    bool overlapping = true;
    bool curved = true;

private:
    SampleBuffer mixBuffer, dryGain, wetGain;
};
} // namespace kestrun::TarvenDSP
