#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrun
{
/** Delay time in ms, feedback gain, and the two mode flags of DelayLine::process. */
struct DelayLineParameters
{
    ParameterInput delay;
    ParameterInput feedback;
    /** The loop signal goes into the line and the delayed signal is the output.
        Cleared: the loop signal is the output and nothing is written. */
    bool write = true;
    /** At zero feedback, the delayed signal instead of the input is written back,
        so the line's content recirculates unchanged. */
    bool freeze = false;
};

/**
    The memory of one channel of a delay line: a circular region of `length`
    samples at data[4 .. length + 3], preceded by four guard samples that mirror
    its last four (data[i] and data[i + length] are the same place), so that the
    four taps of a cubic read never have to wrap.
*/
struct DelayRingBuffer
{
    static constexpr int guardSamples = 4;
    /** Slack behind the longest delay, for the reader's fixed lead of 64 samples. */
    static constexpr int leadSamples = 64;

    DelayRingBuffer() = default;
    /** Allocates a zeroed ring for maxDelayMs at newSampleRate. Not for the audio thread. */
    DelayRingBuffer (double newSampleRate, float newMaxDelayMs);

    /** trunc (sampleRate * maxDelayMs / 1000), at least 1, rounded up to a multiple
        of 4, plus 64. Non-finite or absurd inputs give a length between 68 and 2^27 + 64. */
    static int lengthFor (double sampleRate, float maxDelayMs) noexcept;

    /** Appends n samples at writePosition, wrapping as often as needed; only the
        newest `length` of a longer run can survive and only those are copied, but
        the position still advances by n, in step with the reader. A sample that
        is NaN or infinite is stored as 0. */
    void write (const float* samples, std::uint64_t n) noexcept;

    /** Zeroes the data; the write position stays where it is. */
    void clear() noexcept;

    float sampleRate = 44100.0f;
    float maxDelayMs = 0.0f;
    int length = 0;
    std::vector<float> data;
    /** Next index to write, in 4 .. length + 3. */
    int writePosition = guardSamples;
    int capacity = 0;
    bool allocated = false;
};

/**
    Reads one channel's ring at a fractional delay per sample.

    A delay of D samples (clamped to minimumDelay .. length - 67) read before the
    same block's write returns the input D + 65 samples late with cubic
    (four-point Lagrange) interpolation, or D + 64 samples late with linear
    interpolation. That holds as long as a block is no longer than D + 65
    samples, which is why every owner alternates reads and writes in chunks of
    at most 64 samples; longer reads would meet slots not yet written this block.
*/
struct DelayLineReader
{
    static constexpr int cubicInterpolation = 2;
    static constexpr int linearInterpolation = 1;

    /** Fills out[0 .. n) from ring at delaySeconds[i] * sampleRate samples and
        advances the position by n. NaN delays read at the minimum delay, delays
        beyond the ring at its longest; no index ever leaves the ring. */
    void read (const DelayRingBuffer& ring, const float* delaySeconds, float* out, std::uint64_t n) noexcept;

    /** The delay in samples that read() uses for a requested one (clamped as above). */
    double clampDelay (double samples, int ringLength) const noexcept;

    /** In step with the ring's write position: 4 .. length + 3. */
    int position = DelayRingBuffer::guardSamples;
    /** cubicInterpolation (2); any other value is linear. */
    int interpolation = cubicInterpolation;
    float sampleRate = 44100.0f;
    /** Shortest delay in samples; negative or NaN values count as 0. */
    float minimumDelay = 64.0f;
};

/**
    The multi-channel delay block: a ring and a reader per channel, an optional
    feedback loop with a filter hook, and a freeze mode.

    Owners that build their own loops use read() and write() directly; they must
    keep to one read and one write of the same length per channel and chunk, with
    chunks of at most chunkSamples, so that reader and ring stay in step.
*/
class DelayLine : public MultiChannelProcessBlock<DelayLineParameters>
{
public:
    /** Length of the read/write chunks of process() and readAndWrite(). */
    static constexpr std::uint64_t chunkSamples = 64;

    /** 2 channels at 44100 Hz by default; no memory exists until prepare(). */
    explicit DelayLine (float maxDelayMs);

    /** Rebuilds every ring (empty) and reader (position 4, cubic, minimum delay 64)
        for the channel count and sample rate. Not for the audio thread. */
    void prepare (int channels, double newSampleRate) override;

    /** Silences every channel; reader and write positions stay where they are. */
    void reset() override;

    /**
        In place, one channel: the delay time (ms) per sample when its input is a
        buffer, with the feedback then taken per sample from the feedback buffer
        whenever one exists (none without); with a constant delay, one feedback
        value for the block (the first sample of a feedback buffer, else the
        constant). Loop = input + filterFeedback (delayed) * feedback, or at zero
        feedback the input (the delayed signal with freeze). See DelayLineParameters
        for the write flag.
    */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const DelayLineParameters& parameters) override;

    /** The reader's interpolated read of channel's ring (delays in seconds). A
        channel that prepare() did not create reads silence. */
    void read (const float* delaySeconds, float* out, std::uint64_t numSamples, std::uint64_t channel) noexcept;

    /** Appends to channel's ring; unknown channels are ignored. */
    void write (const float* samples, std::uint64_t numSamples, std::uint64_t channel) noexcept;

    /** Replaces buffer by its delayed signal (delays in ms per sample) while writing
        it into the line, chunk by chunk; no feedback. */
    void readAndWrite (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const float* delayMs) noexcept;

    /** Applies to every reader of the last prepare(); prepare() restores the defaults. */
    void setInterpolation (int mode) noexcept;
    void setMinimumDelay (float samples) noexcept;

    float getMaxDelayMs() const noexcept { return maxDelayMs; }
    /** The ring and reader of a channel, or null before prepare() or for unknown channels. */
    const DelayRingBuffer* getRing (std::uint64_t channel) const noexcept;
    const DelayLineReader* getReader (std::uint64_t channel) const noexcept;

protected:
    /**
        Runs on a copy of the delayed signal before it is scaled by the feedback
        and re-enters the line. blockOffset is where loop[0] sits in the block
        passed to process(), so that per-sample control buffers line up. Empty here.
    */
    virtual void filterFeedback (float* loop, std::uint64_t numSamples, std::uint64_t channel, std::uint64_t blockOffset);

    bool hasChannel (std::uint64_t channel) const noexcept { return channel < rings.size(); }

    float maxDelayMs;
    std::vector<DelayRingBuffer> rings;
    std::vector<DelayLineReader> readers;

private:
    std::array<float, chunkSamples> seconds {}, delayed {}, loop {};
};

/**
    A delay line with a low-pass damping filter in its feedback hook:
    x <- x + amount * (lowpass (x) - x), with the cutoff (Hz) and amount (0..1)
    per sample from buffers the owner writes for every block (prepare() zeroes
    them). The filter is designed once per call, from the cutoff at its first
    sample.
*/
class DelayLineDamped : public DelayLine
{
public:
    explicit DelayLineDamped (float maxDelayMs);

    void prepare (int channels, double newSampleRate) override;
    /** Silences the line and clears the damping filter's memory, which would
        otherwise leak its last samples back into the silenced line. */
    void reset() override;

    /** Per-sample cutoff in Hz (3000 after construction, 0 after prepare). */
    float* dampingFrequency() noexcept { return frequency.data(); }
    /** Per-sample damping amount, 0..1 (0 after construction and prepare). */
    float* dampingAmount() noexcept { return amount.data(); }

    /** The damping applied in place to numSamples samples that sit at blockOffset
        in the current block (indexes the two control buffers). */
    void damp (float* x, std::uint64_t numSamples, std::uint64_t channel, std::uint64_t blockOffset) noexcept;

protected:
    void filterFeedback (float* loop, std::uint64_t numSamples, std::uint64_t channel, std::uint64_t blockOffset) override;

private:
    SampleBuffer resonance;
    BiquadFilter filter;
    SampleBuffer work, frequency, amount;
};

/**
    A bank of delay lines with fixed delay times. Each entry keeps its time in ms
    and a per-sample delay buffer (filled with that time) that its owner may
    rewrite for every block.
*/
template <typename Line>
class DelayGroup : public ProcessBlock
{
public:
    struct Entry
    {
        std::unique_ptr<Line> line;
        float delayTime = 0.0f;
        SampleBuffer delayBuffer;
    };

    /** The delay times of the reverb network's four lines, in ms. */
    static constexpr std::array<float, 4> networkDelayTimes { 58.6435f, 69.4325f, 74.5234f, 86.1244f };

    /** The four network lines, each of maxDelayMs. */
    explicit DelayGroup (float maxDelayMs);
    DelayGroup (float maxDelayMs, std::span<const float> delayTimesMs);

    /** Prepares every line with the same channel count and sample rate. */
    void prepare (int channels, double newSampleRate) override;
    void reset() override;
    /** Writes samples into the minimum delay of every reader of every line. */
    virtual void setMinimumDelay (float samples) noexcept;

    std::size_t size() const noexcept { return entries.size(); }
    Entry& entry (std::size_t index) noexcept { return entries[index]; }
    const Entry& entry (std::size_t index) const noexcept { return entries[index]; }

protected:
    std::vector<Entry> entries;
};

extern template class DelayGroup<DelayLine>;
extern template class DelayGroup<DelayLineDamped>;

/**
    The early-reflection stage of the reverb: four single-channel lines of at
    most 1000 ms in a sum-and-difference cascade.
*/
class EarlyReflections : public DelayGroup<DelayLine>
{
public:
    static constexpr std::array<float, 4> delayTimes { 19.392f, 16.364f, 7.645f, 4.2546f };

    EarlyReflections();

    /** Always one channel, whatever is asked. */
    void prepare (int channels, double newSampleRate) override;

    /**
        In place: starting with chain (the cascade's input) and accumulator, each of
        the first three lines delays the current chain signal d, the next chain
        signal is accumulator - d and the accumulator becomes accumulator + d; the
        fourth line delays the last chain signal. Afterwards accumulator holds the
        sum and chain the fourth line's output. Each line reads at its delay buffer.
    */
    void process (float* accumulator, float* chain, std::uint64_t numSamples) noexcept;

private:
    std::array<float, DelayLine::chunkSamples> delayed {}, seconds {};
};
} // namespace kestrun
