#pragma once

#include "dsp/ProcessBlock.h"

#include <cstdint>
#include <vector>

namespace kestrun
{
/**
    Reduces amplitude resolution and sample rate, per channel, in place.

    depth is in bits: samples are truncated toward zero to multiples of
    1 / 2^(depth - 1), with depth - 1 clamped to 0..15. rate 0..1 sets how long
    each quantised value is held: rate 1 takes a new value every sample, rate 0
    holds each for 65 samples. depth 16 with rate exactly 1 leaves the buffer
    untouched. The held value and the samples left to hold carry from call to
    call until reset.
*/
class BitCrusher : public ProcessBlock
{
public:
    /** Longest hold in samples after the sample that takes a new value (rate 0). */
    static constexpr float maxHold = 64.0f;

    BitCrusher();

    /** Stores both and resizes the per-channel state (new channels start at 0). Not for the audio thread. */
    void prepare (int channels, double newSampleRate) override;

    /** Clears the held values and countdowns of every channel. */
    void reset() override;

    /** Crushes buffer[0..numSamples) of the given channel; a channel beyond the
        prepared count does nothing. Audio thread: allocates nothing. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, float depth, float rate) noexcept;

private:
    std::vector<float> held;
    std::vector<float> countdown;
};
} // namespace kestrun
