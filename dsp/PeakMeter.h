#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrun
{
/**
    The peak of the last 1024 samples of up to two channels, in dBFS (floor
    -120 dB), or on a 0..100 scale (dBFS + 100, floored at 0) with offsetScale.
*/
class PeakMeter : public ProcessBlock
{
public:
    static constexpr int window = 1024;

    explicit PeakMeter (bool useOffsetScale) : offsetScale (useOffsetScale) {}

    /** Updates the level of channel 0 or 1 (others are ignored). Audio thread. */
    void process (const float* buffer, std::uint64_t numSamples, int channel) noexcept;

    /** The last level of a channel; readable from any thread. */
    float getLevel (int channel) const noexcept { return levels[static_cast<size_t> (channel & 1)].load (std::memory_order_relaxed); }

private:
    std::array<SampleBuffer, 2> history;
    std::array<std::atomic<float>, 2> levels { -120.0f, -120.0f };
    const bool offsetScale;
};
} // namespace kestrun
