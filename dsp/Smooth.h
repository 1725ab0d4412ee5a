#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <cstdint>
#include <vector>

namespace kestrun::TarvenDSP
{
struct SmoothParameters
{
    /** Smoothing time in ms, per sample or constant; 0 (constant over the block) is off. */
    ParameterInput smoothing;
};

/**
    One-pole low-pass smoothing, in place: y[i] = a x[i] + (1 - a) y[i - 1]
    with a = 1000 / (max (t, 0.01) * sampleRate), clamped to 1, so a step
    covers about 63 % of its way in t ms.

    A smoothing time that is 0 throughout the block (a constant 0, or a
    buffer that holds 0 everywhere) passes the signal unchanged; the last
    sample still becomes the channel's memory, so that switching smoothing on
    later glides on from the signal instead of from a stale value. A constant
    time (no buffer) smooths with one coefficient over the block.
*/
class Smooth final : public MultiChannelProcessBlock<SmoothParameters>
{
public:
    Smooth() = default;

    /** Sizes the per-channel memory; channels that already exist keep theirs. */
    void prepare (int channels, double newSampleRate) override;
    /** Every channel's memory returns to 0. */
    void reset() override;

    /** Smooths buffer[0..numSamples) of this channel. A channel that prepare() did
        not create is left untouched. Allocates nothing. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const SmoothParameters& parameters) override;

    /** The channel's last output: where its next block starts from. */
    float getLastOutput (std::uint64_t channel) const noexcept
    {
        return channel < lastOutputs.size() ? lastOutputs[channel] : 0.0f;
    }

private:
    SampleBuffer coefficient, remainder;
    std::vector<float> lastOutputs;
};
} // namespace kestrun::TarvenDSP
