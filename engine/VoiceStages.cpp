#include "engine/VoiceStages.h"

#include "dsp/VectorMath.h"

namespace kestrun
{
void PanStage::process (float* buffer, std::uint64_t n, int channel, const float* panSignal) noexcept
{
    const auto length = static_cast<vec::Length> (n);
    float low = 0.0f, high = 0.0f;
    vec::minimumAndMaximum (panSignal, length, low, high);
    if (panSignal[0] == 0.0f && low == high)
        return;

    if (channel != 0)
        vec::addConstant (panSignal, 1.0f, gains.data(), length);
    else
        vec::subtractFromConstant (1.0f, panSignal, gains.data(), length);
    vec::clamp (gains.data(), 0.0f, 1.0f, gains.data(), length);
    vec::multiply (buffer, gains.data(), buffer, length);
}

VolumeAndPanStage::VolumeAndPanStage()
{
    vec::fill (1.0f, volume.data(), static_cast<vec::Length> (SampleBuffer::capacity()));
}
} // namespace kestrun
