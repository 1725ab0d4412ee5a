/*
 * Implements a per-channel sample-and-hold that steps at rising trigger crossings, and a random
 * oscillator that feeds noise into it, using a shifted and wrapped phase as the trigger.
 * RandomOscillator::process fills its noise buffer and shifts and wraps the phase in place.
 * SampleAndHold then overwrites that same buffer with the held value. Both split long calls into
 * pieces of maxBlockSamples. prepare must run before process so that the held, pending and
 * detector vectors cover every channel.
 */
#include "dsp/RandomSources.h"

#include "dsp/Phasor.h"
#include "dsp/VectorMath.h"

#include <algorithm>

namespace kestrun
{
void SampleAndHold::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    const auto count = static_cast<std::size_t> (numChannels);
    held.resize (count, 0.0f);
    pending.resize (count, 0.0f);

    // Only new channels get a detector, so existing ones keep their last trigger sample; shrinking
    // destroys the extra detectors.
    const auto existing = detectors.size();
    detectors.resize (count);
    for (auto i = existing; i < count; ++i)
        detectors[i] = std::make_unique<EventDetector> (EventDetector::crossingMode);
}

void SampleAndHold::reset()
{
    std::fill (held.begin(), held.end(), 0.0f);
    std::fill (pending.begin(), pending.end(), 0.0f);
    for (auto& detector : detectors)
        detector->reset();
}

void SampleAndHold::process (const float* source, const float* trigger, float* out, std::uint64_t channel,
                             std::uint64_t numSamples)
{
    if (out == nullptr || numSamples == 0)
        return;
    if (channel >= held.size() || source == nullptr || trigger == nullptr)
    {
        if (! noFill)
            vec::zero (out, toVectorLength (numSamples));
        return;
    }

    auto& detector = *detectors[channel];
    float& heldValue = held[channel];
    float& pendingValue = pending[channel];

    // The event list holds one block's worth without growing; longer calls go in blocks.
    for (std::uint64_t start = 0; start < numSamples; start += maxBlockSamples)
    {
        const auto length = std::min (maxBlockSamples, numSamples - start);
        float* o = out + start;
        std::int64_t from = 0;
        // Each event e is an offset within this piece. Up to e the output keeps the old held
        // value, then the pending value becomes held and source[e] becomes pending. After a reset,
        // crossings at 3 and 10 give 0 up to 10, then source[3].
        for (const auto e : detector.detect (trigger + start, length))
        {
            if (! noFill)
                vec::fill (heldValue, o + from, e - from);
            heldValue = pendingValue;
            pendingValue = source[start + static_cast<std::uint64_t> (e)];
            from = e;
        }
        // The tail after the last crossing keeps the held value; a piece with no crossing is all
        // one value.
        if (! noFill)
            vec::fill (heldValue, o + from, static_cast<std::int64_t> (length) - from);
    }
}
} // namespace kestrun

namespace kestrun::TarvenDSP
{
void RandomOscillator::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    noise.prepare (channels, newSampleRate);
    sampleAndHold.prepare (channels, newSampleRate);
}

void RandomOscillator::reset()
{
    sampleAndHold.reset();
}

void RandomOscillator::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                                const RandomOscillatorParameters&)
{
    if (buffer == nullptr || numSamples == 0)
        return;
    if (channel >= static_cast<std::uint64_t> (numChannels))
    {
        vec::zero (buffer, toVectorLength (numSamples));
        return;
    }

    for (std::uint64_t start = 0; start < numSamples; start += maxBlockSamples)
    {
        const auto length = std::min (maxBlockSamples, numSamples - start);
        const auto n = toVectorLength (length);
        float* phase = buffer + start;

        // The noise is drawn before the phase is overwritten; it is the source, and the shifted
        // phase in buffer is both the trigger and the output.
        noise.process (noiseBuffer.data(), length);
        // p = 0.99 becomes 0.48999 and the next p = 0.01 becomes 0.50999, so the wrap shows up as
        // a rise through 0.5.
        vec::addConstant (phase, wrapShift, phase, n);
        wrapPhase (phase, length);
        sampleAndHold.process (noiseBuffer.data(), phase, phase, channel, length);
    }
}
} // namespace kestrun::TarvenDSP
