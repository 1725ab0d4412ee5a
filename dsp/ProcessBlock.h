#pragma once

#include <cstdint>

namespace kestrun
{
/**
    Root of every signal-processing block of the engine.

    A block is prepared with a channel count and a sample rate before it
    processes anything (and again whenever either changes), can be reset to
    silence between blocks, and processes float buffers of at most
    maxBlockSamples samples in place. Blocks size their per-channel state in
    prepare(), clear it in reset(), and allocate nothing while processing.
*/
class ProcessBlock
{
public:
    ProcessBlock() = default;
    virtual ~ProcessBlock() = default;

    ProcessBlock (const ProcessBlock&) = default;
    ProcessBlock& operator= (const ProcessBlock&) = default;
    ProcessBlock (ProcessBlock&&) = default;
    ProcessBlock& operator= (ProcessBlock&&) = default;

    /** Stores the channel count (negative counts become 0) and the sample rate.
        Overrides resize their per-channel state, prepare their inner blocks and
        call this first. Not for the audio thread. */
    virtual void prepare (int channels, double newSampleRate);

    /** Clears running state; the base has none. Audio thread, between blocks. */
    virtual void reset() {}

    /** rate[i] = 1000 / (clamp (ms[i], 0.01, FLT_MAX) * sampleRate): the fraction of a
        full-scale move made per sample by a move lasting ms[i] milliseconds.
        ms and rate may be the same buffer. */
    void millisecondsToRate (const float* ms, float* rate, std::uint64_t numSamples) const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }

    /** Length of the chunks over which some blocks hold their coefficients. */
    std::uint64_t getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    void setMaximumBlockSize (std::uint64_t samples) noexcept { maximumBlockSize = samples; }

protected:
    double sampleRate = 44100.0;
    int numChannels = 2;
    std::uint64_t maximumBlockSize = 64;
};

/**
    A block that keeps independent state for each channel index below
    numChannels; every call processes one channel's buffer in place.
*/
template <typename Parameters>
class MultiChannelProcessBlock : public ProcessBlock
{
public:
    using ParameterRecord = Parameters;

    virtual void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                          const Parameters& parameters) = 0;
};

/** A block with a single stream of state: process() takes no channel index. */
template <typename Parameters>
class MonoProcessBlock : public ProcessBlock
{
public:
    using ParameterRecord = Parameters;

    virtual void process (float* buffer, std::uint64_t numSamples, const Parameters& parameters) = 0;
};

/**
    One entry of a block's parameter record: either a constant or one value per
    sample. Records are built on the stack for each call, so this stays a plain
    aggregate: {0, buffer, true} for a buffered parameter, {0, nullptr, false}
    (or {value}) for a constant one.

    A few entries are "buffer only": their block reads buffer when it is not null
    and ignores value and useBuffer.
*/
struct ParameterInput
{
    float value = 0.0f;
    const float* buffer = nullptr;
    bool useBuffer = false;

    /** True when valueAt() reads the buffer. A set flag with no buffer falls back
        to the constant rather than dereferencing null. */
    bool isBuffered() const noexcept { return useBuffer && buffer != nullptr; }

    /** Sample i of the input: buffer[i] when buffered, else value. */
    float valueAt (std::uint64_t i) const noexcept { return isBuffered() ? buffer[i] : value; }

    static constexpr ParameterInput constant (float v) noexcept { return { v, nullptr, false }; }
    static constexpr ParameterInput fromBuffer (const float* samples) noexcept { return { 0.0f, samples, true }; }
};
} // namespace kestrun
