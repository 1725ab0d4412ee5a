/*
 * Delay lines built on per-channel ring buffers. DelayRingBuffer stores incoming audio in a region
 * framed by guard slots that mirror its end, and DelayLineReader walks the same ring with its own
 * position, reading every output sample at its own delay with linear or cubic interpolation.
 * DelayLine pairs one ring with one reader per channel, both built in prepare, and works in pieces
 * of chunkSamples where each piece is read before it is written. DelayLineDamped low-passes the
 * feedback path, DelayGroup owns several lines with fixed times, and EarlyReflections runs one
 * mono group as a cascade of stages.
 */
#include "dsp/DelayLine.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
// Upper bound on a ring's delay region, applied in lengthFor before the rounding and the lead
// slots are added.
constexpr double longestRingSamples = 134217728.0; // 2^27: about 11 minutes at 192 kHz

/** A cutoff the biquad design keeps stable: 1 Hz up to just below Nyquist (NaN gives 1 Hz). */
float stableCutoff (float hz, double sampleRate) noexcept
{
    // 0.49 of the rate keeps the cutoff just below Nyquist, so at 48 kHz the top is 23520 Hz.
    const auto highest = static_cast<float> (0.49 * sampleRate);
    hz = hz > 1.0f ? hz : 1.0f;
    return hz < highest ? hz : highest;
}
} // namespace

//==============================================================================
DelayRingBuffer::DelayRingBuffer (double newSampleRate, float newMaxDelayMs)
    : sampleRate (static_cast<float> (newSampleRate)),
      maxDelayMs (newMaxDelayMs),
      length (lengthFor (newSampleRate, newMaxDelayMs)),
      data (static_cast<std::size_t> (length + guardSamples), 0.0f),
      capacity (length + guardSamples),
      allocated (true)
{
}

// Whole samples, rounded up to a multiple of 4, plus leadSamples. For example, 10 ms at 44.1 kHz
// is 441 samples, which rounds to 444 before the lead is added.
int DelayRingBuffer::lengthFor (double sampleRate, float maxDelayMs) noexcept
{
    double samples = std::trunc (sampleRate * static_cast<double> (maxDelayMs) * 0.001);
    samples = samples > 1.0 ? samples : 1.0; // also NaN
    samples = samples < longestRingSamples ? samples : longestRingSamples;
    const auto whole = static_cast<int> (samples);
    return (whole + 3) / 4 * 4 + leadSamples;
}

void DelayRingBuffer::write (const float* samples, std::uint64_t n) noexcept
{
    if (! allocated || samples == nullptr || n == 0 || length <= 0)
        return;

    const auto ringLength = static_cast<std::uint64_t> (length);
    const int end = length + guardSamples;
    int w = writePosition;
    if (n > ringLength)
    {
        // Only the newest `length` samples can survive; skip the rest but keep
        // the position in step with a reader that advances by n.
        const auto skipped = n - ringLength;
        // Example with length 100, w at guardSamples + 90 and n = 250: skipped = 150, so w moves
        // to guardSamples + (90 + 150) % 100 = guardSamples + 40, and the last 100 samples are
        // written from there.
        w = guardSamples + static_cast<int> ((static_cast<std::uint64_t> (w - guardSamples) + skipped) % ringLength);
        samples += skipped;
        n = ringLength;
    }

    // A NaN or infinity is stored as silence: kept, it would come back with
    // every repeat and spread through a feedback network for good.
    const bool finite = vec::allFinite (samples, static_cast<vec::Length> (n));
    // The region runs from guardSamples up to end. Each pass copies up to the wrap point and then
    // continues from guardSamples.
    while (n > 0)
    {
        const auto room = static_cast<std::uint64_t> (end - w);
        const auto count = std::min (n, room);
        // A single check over the whole write chooses the fast copy. Only a write that holds a
        // non-finite value is copied sample by sample.
        if (finite)
            vec::copy (samples, data.data() + w, static_cast<vec::Length> (count));
        else
            for (std::uint64_t i = 0; i < count; ++i)
                data[static_cast<std::size_t> (w) + i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
        samples += count;
        n -= count;
        w += static_cast<int> (count);
        if (w >= end)
            w = guardSamples;
    }
    // The stored position always lies in guardSamples .. end - 1, because a write that stops
    // exactly on end has already been wrapped back to guardSamples.
    writePosition = w;

    // Refreshed after every write, not only after a wrap: a write that ends
    // exactly at the end of the region has changed the samples they mirror.
    vec::copy (data.data() + length, data.data(), guardSamples);
}

void DelayRingBuffer::clear() noexcept
{
    // Zeroes the guards as well as the region, and leaves the write and read positions where they
    // are.
    std::fill (data.begin(), data.end(), 0.0f);
}

//==============================================================================
double DelayLineReader::clampDelay (double samples, int ringLength) const noexcept
{
    // The oldest cubic tap sits D + 67 samples back and must not reach the slot
    // the newest sample went to, hence length - 67 rather than the full ring.
    const double shortest = minimumDelay > 0.0f ? static_cast<double> (minimumDelay) : 0.0; // NaN too
    // Example with a ring length of 48068 and minimumDelay 0: a request of 50000 samples becomes
    // 48001 and -3 becomes 0. A ring of 68 slots or fewer allows at most 1 sample.
    const double longest = std::max (1.0, static_cast<double> (ringLength - 67));
    samples = samples > shortest ? samples : shortest; // NaN reads at the shortest
    return samples < longest ? samples : longest;
}

void DelayLineReader::read (const DelayRingBuffer& ring, const float* delaySeconds, float* out, std::uint64_t n) noexcept
{
    if (out == nullptr || n == 0)
        return;
    // A ring with no memory or a missing delay input gives silence, so out is never left with
    // stale data.
    if (! ring.allocated || delaySeconds == nullptr || ring.length <= 0)
    {
        vec::zero (out, toVectorLength (n));
        return;
    }

    const float* data = ring.data.data();
    const int length = ring.length;
    const double rate = sampleRate;
    const bool cubic = interpolation == cubicInterpolation;
    constexpr int first = DelayRingBuffer::guardSamples;
    // A floor modulo brings an out-of-range position back into the region. With length 100,
    // position guardSamples - 5 becomes guardSamples + 95.
    if (position < first || position >= length + first)
        position = first + (((position - first) % length) + length) % length;

    // Pieces of at most 64 samples keep every tap within one wrap of the region.
    for (std::uint64_t start = 0; start < n; start += DelayLine::chunkSamples)
    {
        const auto count = std::min<std::uint64_t> (DelayLine::chunkSamples, n - start);
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const double d = clampDelay (static_cast<double> (delaySeconds[start + i]) * rate, length);
            const double whole = std::floor (d);
            const auto dInt = static_cast<int> (whole);
            const double mu = d - whole;
            // base is this sample's slot minus the lead and the whole part of the delay. The
            // fraction mu is left to the interpolation below.
            const int base = position + static_cast<int> (i) - DelayRingBuffer::leadSamples - dInt;

            if (cubic)
            {
                // Taps p .. p - 3 with p in 4 .. length + 3: the lowest three may be guards.
                const int p = base < first ? base + length : base;
                const double y0 = data[p], y1 = data[p - 1], y2 = data[p - 2], y3 = data[p - 3];
                // This cubic passes through y1 at mu = 0 and y2 at mu = 1. y2 is one slot older,
                // so a larger fraction moves back in time.
                const double value = y1 + mu * ((y2 - y1) - (1.0 - mu) / 6.0 * ((y3 - y0 - 3.0 * (y2 - y1)) * mu + 2.0 * y0 - 3.0 * y1 + y3));
                out[start + i] = static_cast<float> (value);
            }
            else
            {
                // Position base - d lies between k = base - dInt - 1 and k + 1, with
                // k in 3 .. length + 2 (data[3] mirrors the region's last sample).
                const int k0 = base - 1;
                const int k = k0 < first - 1 ? k0 + length : k0;
                // At mu = 0 this gives data[k + 1], and at mu = 1 it gives data[k], one sample
                // further back.
                const double value = static_cast<double> (data[k]) * mu + static_cast<double> (data[k + 1]) * (1.0 - mu);
                out[start + i] = static_cast<float> (value);
            }
        }
        // The reader moves on by exactly the samples it produced, just as a write of the same
        // count moves the ring's write position.
        position += static_cast<int> (count);
        if (position >= length + first)
            position -= length;
        if (position >= length + first) // a ring shorter than a piece
            position = first + (position - first) % length;
    }
}

//==============================================================================
DelayLine::DelayLine (float maxDelay) : maxDelayMs (maxDelay) {}

// Rebuilds every ring and reader. Stored audio is lost, and the readers go back to their default
// interpolation and minimum delay. This step allocates, which is why it is not noexcept.
void DelayLine::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    rings.clear();
    readers.clear();
    rings.reserve (static_cast<std::size_t> (numChannels));
    readers.reserve (static_cast<std::size_t> (numChannels));
    for (int c = 0; c < numChannels; ++c)
    {
        rings.emplace_back (sampleRate, maxDelayMs);
        DelayLineReader reader;
        reader.sampleRate = static_cast<float> (sampleRate);
        readers.push_back (reader);
    }
}

// Silences the rings but keeps the reader positions and settings.
void DelayLine::reset()
{
    for (auto& ring : rings)
        ring.clear();
}

void DelayLine::read (const float* delaySeconds, float* out, std::uint64_t numSamples, std::uint64_t channel) noexcept
{
    // A channel that prepare did not create reads as silence.
    if (! hasChannel (channel))
    {
        if (out != nullptr)
            vec::zero (out, toVectorLength (numSamples));
        return;
    }
    readers[channel].read (rings[channel], delaySeconds, out, numSamples);
}

void DelayLine::write (const float* samples, std::uint64_t numSamples, std::uint64_t channel) noexcept
{
    if (hasChannel (channel))
        rings[channel].write (samples, numSamples);
}

// Converts the times from milliseconds to seconds piece by piece. Each piece is read before its
// input is written, then the delayed signal replaces the buffer, so the buffer serves as both
// input and output.
void DelayLine::readAndWrite (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const float* delayMs) noexcept
{
    if (buffer == nullptr || delayMs == nullptr || ! hasChannel (channel))
        return;

    for (std::uint64_t start = 0; start < numSamples; start += chunkSamples)
    {
        const auto count = std::min (chunkSamples, numSamples - start);
        const auto n = static_cast<vec::Length> (count);
        vec::multiplyConstant (delayMs + start, 0.001f, seconds.data(), n);
        read (seconds.data(), delayed.data(), count, channel);
        write (buffer + start, count, channel);
        vec::copy (delayed.data(), buffer + start, n);
    }
}

void DelayLine::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const DelayLineParameters& p)
{
    if (buffer == nullptr || ! hasChannel (channel))
        return;

    // With a buffered delay time, feedback comes from p.feedback.buffer and loops only when that
    // pointer is set. Otherwise the delay is held for the whole block, feedback is the first
    // buffered sample or the constant, and a feedback of exactly 0 skips the loop.
    const bool timePerSample = p.delay.isBuffered();
    const float* feedbackSamples = timePerSample ? p.feedback.buffer : nullptr;
    const float blockFeedback = p.feedback.isBuffered() ? p.feedback.buffer[0] : p.feedback.value;
    const bool looping = timePerSample ? feedbackSamples != nullptr : blockFeedback != 0.0f;

    for (std::uint64_t start = 0; start < numSamples; start += chunkSamples)
    {
        const auto count = std::min (chunkSamples, numSamples - start);
        const auto n = static_cast<vec::Length> (count);
        float* x = buffer + start;

        if (timePerSample)
            vec::multiplyConstant (p.delay.buffer + start, 0.001f, seconds.data(), n);
        else
            vec::fill (p.delay.value * 0.001f, seconds.data(), n);
        read (seconds.data(), delayed.data(), count, channel);

        // The loop signal is filtered delay times feedback plus input, and it is what goes back
        // into the ring.
        if (looping)
        {
            vec::copy (delayed.data(), loop.data(), n);
            filterFeedback (loop.data(), count, channel, start);
            if (feedbackSamples != nullptr)
                vec::multiplyAdd (loop.data(), feedbackSamples + start, x, loop.data(), n);
            else
                vec::multiplyConstantAdd (loop.data(), blockFeedback, x, loop.data(), n);
        }
        else
        {
            // Without feedback the ring gets the dry input, or with freeze the delayed output
            // itself, so the stored audio goes round again unchanged.
            vec::copy (p.freeze ? delayed.data() : x, loop.data(), n);
        }

        // With write off the ring is left alone and the buffer gets the loop signal instead of the
        // delayed one.
        if (p.write)
        {
            write (loop.data(), count, channel);
            vec::copy (delayed.data(), x, n);
        }
        else
        {
            vec::copy (loop.data(), x, n);
        }
    }
}

// Leaves the loop signal unchanged; DelayLineDamped::filterFeedback damps it instead.
void DelayLine::filterFeedback (float*, std::uint64_t, std::uint64_t, std::uint64_t) {}

// Applies only to readers that exist, so it has to come after prepare, which replaces them.
void DelayLine::setInterpolation (int mode) noexcept
{
    for (auto& reader : readers)
        reader.interpolation = mode;
}

void DelayLine::setMinimumDelay (float samples) noexcept
{
    for (auto& reader : readers)
        reader.minimumDelay = samples;
}

// The pointer stays valid only until the next prepare rebuilds the vectors.
const DelayRingBuffer* DelayLine::getRing (std::uint64_t channel) const noexcept
{
    return hasChannel (channel) ? &rings[channel] : nullptr;
}

const DelayLineReader* DelayLine::getReader (std::uint64_t channel) const noexcept
{
    return hasChannel (channel) ? &readers[channel] : nullptr;
}

//==============================================================================
DelayLineDamped::DelayLineDamped (float maxDelay) : DelayLine (maxDelay), filter (lowPassFilter, 1)
{
    vec::fill (-3.0f, resonance.data(), static_cast<vec::Length> (maxBlockSamples));
    vec::fill (3000.0f, frequency.data(), static_cast<vec::Length> (maxBlockSamples));
}

void DelayLineDamped::prepare (int channels, double newSampleRate)
{
    DelayLine::prepare (channels, newSampleRate);
    filter.prepare (numChannels, sampleRate);
    filter.setMaximumBlockSize (maxBlockSamples);
    work.clear();
    frequency.clear();
    amount.clear();
}

void DelayLineDamped::reset()
{
    DelayLine::reset();
    filter.clearMemory();
}

void DelayLineDamped::damp (float* x, std::uint64_t numSamples, std::uint64_t channel, std::uint64_t blockOffset) noexcept
{
    if (x == nullptr || blockOffset >= maxBlockSamples)
        return;
    // The piece is clipped to the end of the per-block buffers. With blockOffset = maxBlockSamples
    // - 10, at most 10 samples are damped.
    numSamples = std::min (numSamples, maxBlockSamples - blockOffset);
    const auto n = static_cast<vec::Length> (numSamples);
    // The cutoff and mix are read per sample from these buffers at blockOffset and sanitised in
    // place, so the stored values stay in range.
    float* hz = frequency.data() + blockOffset;
    float* mix = amount.data() + blockOffset;
    for (vec::Length i = 0; i < n; ++i)
    {
        hz[i] = stableCutoff (hz[i], sampleRate);
        // Outside 0..1 the blend could exceed unity gain and, inside the
        // reverb's loop, grow without bound.
        mix[i] = mix[i] > 0.0f ? (mix[i] < 1.0f ? mix[i] : 1.0f) : 0.0f;
    }

    // The filter runs on a copy so the blend can use both signals. Mix 0 keeps x, 1 gives the
    // filtered signal, and 0.25 moves a quarter of the way.
    vec::copy (x, work.data(), n);
    filter.process (work.data(), numSamples, channel,
                    { ParameterInput::fromBuffer (hz), ParameterInput::fromBuffer (resonance.data() + blockOffset), ParameterInput::constant (0.0f) });
    for (vec::Length i = 0; i < n; ++i)
        x[i] += mix[i] * (work[static_cast<std::uint64_t> (i)] - x[i]);
}

void DelayLineDamped::filterFeedback (float* loopSignal, std::uint64_t numSamples, std::uint64_t channel, std::uint64_t blockOffset)
{
    damp (loopSignal, numSamples, channel, blockOffset);
}

//==============================================================================
template <typename Line>
DelayGroup<Line>::DelayGroup (float maxDelayMs) : DelayGroup (maxDelayMs, networkDelayTimes)
{
}

// Builds one line per listed time, each with a delay buffer filled with that time in milliseconds
// across the whole block.
template <typename Line>
DelayGroup<Line>::DelayGroup (float maxDelayMs, std::span<const float> delayTimesMs)
{
    entries.reserve (delayTimesMs.size());
    for (const float time : delayTimesMs)
    {
        Entry e;
        e.line = std::make_unique<Line> (maxDelayMs);
        e.delayTime = time;
        vec::fill (time, e.delayBuffer.data(), static_cast<vec::Length> (maxBlockSamples));
        entries.push_back (std::move (e));
    }
}

template <typename Line>
void DelayGroup<Line>::prepare (int channels, double newSampleRate)
{
    // Every line is prepared with the group's channel count and rate.
    ProcessBlock::prepare (channels, newSampleRate);
    for (auto& e : entries)
        e.line->prepare (numChannels, sampleRate);
}

template <typename Line>
void DelayGroup<Line>::reset()
{
    for (auto& e : entries)
        e.line->reset();
}

template <typename Line>
void DelayGroup<Line>::setMinimumDelay (float samples) noexcept
{
    for (auto& e : entries)
        e.line->setMinimumDelay (samples);
}

// The template's members are defined only in this file, so both line types are instantiated here.
template class DelayGroup<DelayLine>;
template class DelayGroup<DelayLineDamped>;

//==============================================================================
EarlyReflections::EarlyReflections() : DelayGroup<DelayLine> (1000.0f, delayTimes) {}

// Always one channel, because process reads and writes only channel 0 of each line.
void EarlyReflections::prepare (int, double newSampleRate)
{
    DelayGroup<DelayLine>::prepare (1, newSampleRate);
}

void EarlyReflections::process (float* accumulator, float* chain, std::uint64_t numSamples) noexcept
{
    if (accumulator == nullptr || chain == nullptr || entries.empty())
        return;

    const std::size_t last = entries.size() - 1;
    for (std::uint64_t start = 0; start < numSamples; start += DelayLine::chunkSamples)
    {
        const auto count = std::min (DelayLine::chunkSamples, numSamples - start);
        const auto n = static_cast<vec::Length> (count);
        float* acc = accumulator + start;
        float* in = chain + start;
        for (std::size_t k = 0; k <= last; ++k)
        {
            auto& e = entries[k];
            // Offset holds the delay-buffer read so that offset + count stays within
            // maxBlockSamples.
            const std::uint64_t offset = std::min (start, maxBlockSamples - count);
            vec::multiplyConstant (e.delayBuffer.data() + offset, 0.001f, seconds.data(), n);
            e.line->read (seconds.data(), delayed.data(), count, 0);
            // Each stage writes after it reads, so a tap never sees the samples written in the
            // same piece.
            e.line->write (in, count, 0);
            if (k == last)
            {
                vec::copy (delayed.data(), in, n);
                break;
            }
            // Every stage but the last sends acc - d down the chain and adds d to acc. For
            // example, acc = 1 and d = 0.25 give in = 0.75 and acc = 1.25.
            for (vec::Length i = 0; i < n; ++i)
            {
                const float d = delayed[static_cast<std::size_t> (i)];
                in[i] = acc[i] - d;
                acc[i] += d;
            }
        }
    }
}
} // namespace kestrun
