#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/EventDetector.h"
#include "dsp/Noise.h"
#include "dsp/ProcessBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrun
{
/**
    Samples a source signal where a trigger signal rises through 0.5 and holds
    it, one sample-and-hold per channel.

    At each crossing e (the first sample at or above 0.5 after one below it,
    found across block boundaries as well), the output steps to the value
    taken at the previous crossing, and source[e] is taken for the next one:
    the output runs one crossing behind the source. Both values start at 0, so
    after a reset the output is 0 until the second crossing.

    Each channel has its own crossing detector, so channels processed one
    after another in the same block keep their own last trigger sample.
*/
class SampleAndHold : public ProcessBlock
{
public:
    SampleAndHold() = default;

    /** Sizes the held values and detectors; channels that already exist keep their state. */
    void prepare (int channels, double newSampleRate) override;
    /** Held and pending values return to 0 and the detectors forget their last sample. */
    void reset() override;

    /**
        Writes the held value into out[0..numSamples), stepping at the
        crossings of trigger; out may be trigger or source (every crossing is
        found before out is written). With noFill set, only the held and
        pending values move and out is left alone. A channel that prepare()
        did not create writes 0 (unless noFill) and touches no state.
        Allocates nothing.
    */
    void process (const float* source, const float* trigger, float* out, std::uint64_t channel,
                  std::uint64_t numSamples);

    float getHeld (std::uint64_t channel) const noexcept { return channel < held.size() ? held[channel] : 0.0f; }
    float getPending (std::uint64_t channel) const noexcept { return channel < pending.size() ? pending[channel] : 0.0f; }

    /** Update the held values without writing the output. */
    bool noFill = false;

private:
    std::vector<float> held, pending;
    std::vector<std::unique_ptr<EventDetector>> detectors;
};
} // namespace kestrun

namespace kestrun::TarvenDSP
{
/** The random oscillator takes no parameters. */
struct RandomOscillatorParameters
{
};

/**
    Turns a phase in cycles into a random value that changes once per cycle:
    a new noise value is sampled just after the phase wraps and the output
    steps to it at the following wrap (see SampleAndHold), so after a reset the
    output is 0 until the phase has wrapped twice.

    The wrap is found by shifting the phase by just under half a cycle,
    frac (p + 0.49999), and detecting where that rises through 0.5: a phase
    that restarts at exactly 0 takes its new value one sample later.
*/
class RandomOscillator final : public MultiChannelProcessBlock<RandomOscillatorParameters>
{
public:
    /** Just under half a cycle: the float nearest 0.49999. */
    static constexpr float wrapShift = 0.49999f;

    RandomOscillator() = default;

    void prepare (int channels, double newSampleRate) override;
    /** Clears the held values; the noise sequence carries on. */
    void reset() override;

    /** Replaces the phase in buffer[0..numSamples) by the held random value, -1..1.
        A channel that prepare() did not create gives 0. Allocates nothing. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const RandomOscillatorParameters& parameters) override;

    /** The noise generator (write its state to start a known sequence). */
    Noise& getNoise() noexcept { return noise; }
    SampleAndHold& getSampleAndHold() noexcept { return sampleAndHold; }

private:
    Noise noise;
    SampleAndHold sampleAndHold;
    SampleBuffer noiseBuffer;
};
} // namespace kestrun::TarvenDSP
