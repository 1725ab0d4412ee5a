#include "dsp/FXDelay.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
/** A cutoff the biquad design keeps stable: 1 Hz up to just below Nyquist (NaN gives 1 Hz). */
float stableCutoff (float hz, double sampleRate) noexcept
{
    const auto highest = static_cast<float> (0.49 * sampleRate);
    hz = hz > 1.0f ? hz : 1.0f;
    return hz < highest ? hz : highest;
}

/** The repeat gain kept within 0..1 (NaN gives 0): above 1 the echoes would grow. */
float safeFeedback (float gain) noexcept
{
    gain = gain > 0.0f ? gain : 0.0f;
    return gain < 1.0f ? gain : 1.0f;
}

bool switchedOn (float value) noexcept
{
    return std::round (value) == 1.0f;
}

/**
    What the lines keep: unchanged up to full scale, then bent smoothly towards
    loopCeiling. At 100 % feedback the loop loses almost nothing, so a steady
    input would pile up without end; this holds the pile at a fixed level.
*/
constexpr float loopKnee = 1.0f;
constexpr float loopCeiling = 1.5f;

void limitLoop (float* x, std::uint64_t n) noexcept
{
    constexpr float room = loopCeiling - loopKnee;
    for (std::uint64_t i = 0; i < n; ++i)
    {
        const float magnitude = std::fabs (x[i]);
        if (magnitude > loopKnee)
            x[i] = std::copysign (loopKnee + room * std::tanh ((magnitude - loopKnee) / room), x[i]);
    }
}
} // namespace

FXDelay::FXDelay()
    : line (maximumDelayMs), partnerLine (maximumDelayMs), lowPass (lowPassFilter, 1), highPass (highPassFilter, 1)
{
    dryWet.overlapping = true;
    dryWet.curved = false;
}

void FXDelay::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    dryWet.prepare (numChannels, sampleRate);
    line.prepare (numChannels, sampleRate);
    partnerLine.prepare (numChannels, sampleRate);
    lowPass.prepare (numChannels, sampleRate);
    highPass.prepare (numChannels, sampleRate);
    dryWet.overlapping = true;
    dryWet.curved = false;
    lowPass.setMaximumBlockSize (1024);
    highPass.setMaximumBlockSize (1024);
    // The lines and filters start silent: a switch moved before this has nothing
    // left to clear, and the first block does not clear them again.
    seenSwitchedOff = switchedOff.load (std::memory_order_acquire);
    wasEnabled = enabled.load (std::memory_order_relaxed);
}

void FXDelay::reset()
{
    line.reset();
    partnerLine.reset();
    // Left running, the filters' memory would write the end of the old loop
    // signal into the silenced lines and bring back a faint echo.
    lowPass.clearMemory();
    highPass.clearMemory();
}

void FXDelay::parameterValueChanged (int index, float value) noexcept
{
    switch (index)
    {
        case delayStateIndex:
        {
            const bool on = switchedOn (value);
            if (enabled.exchange (on, std::memory_order_relaxed) && ! on)
                switchedOff.fetch_add (1, std::memory_order_release);
            break;
        }
        case delayPingPongIndex: pingPong.store (switchedOn (value), std::memory_order_relaxed); break;
        case delaySyncModeIndex: tempoSync.store (switchedOn (value), std::memory_order_relaxed); break;
        default: break;
    }
}

void FXDelay::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const FXDelayParameters& p)
{
    const bool on = enabled.load (std::memory_order_relaxed);
    // Switched off since the last call (even if on again already): the old echoes go.
    const auto offCount = switchedOff.load (std::memory_order_acquire);
    if ((! on && wasEnabled) || offCount != seenSwitchedOff)
        reset();
    seenSwitchedOff = offCount;
    wasEnabled = on;
    if (! on || buffer == nullptr || numSamples == 0 || channel >= static_cast<std::uint64_t> (numChannels))
        return;

    const bool alternating = pingPong.load (std::memory_order_relaxed);
    const bool synced = tempoSync.load (std::memory_order_relaxed);
    // Milliseconds per whole note (four beats); a zero or negative tempo gives an
    // infinite or negative time, which the lines clamp.
    const auto msPerWholeNote = 60.0 / static_cast<double> (tempo.load (std::memory_order_relaxed)) * 1000.0 * 4.0;
    const float* wholeNotes = p.syncTime.isBuffered() ? p.syncTime.buffer : nullptr;
    const float* freeMs = p.freeTime.isBuffered() ? p.freeTime.buffer : nullptr;

    const BiquadFilterParameters highPassInputs { ParameterInput::constant (stableCutoff (p.highPass.valueAt (0), sampleRate)),
                                                  ParameterInput::constant (-3.0f), ParameterInput::constant (0.0f) };
    const BiquadFilterParameters lowPassInputs { ParameterInput::constant (stableCutoff (p.lowPass.valueAt (0), sampleRate)),
                                                 ParameterInput::constant (-3.0f), ParameterInput::constant (0.0f) };

    for (std::uint64_t start = 0; start < numSamples; start += DelayLine::chunkSamples)
    {
        const auto count = std::min (DelayLine::chunkSamples, numSamples - start);
        float* x = buffer + start;

        for (std::uint64_t i = 0; i < count; ++i)
        {
            const double ms = synced ? static_cast<double> (wholeNotes != nullptr ? wholeNotes[start + i] : p.syncTime.value) * msPerWholeNote
                                     : static_cast<double> (freeMs != nullptr ? freeMs[start + i] : p.freeTime.value);
            seconds[i] = static_cast<float> (ms) * 0.001f;
        }
        line.read (seconds.data(), delayed.data(), count, channel);

        if (! alternating)
        {
            for (std::uint64_t i = 0; i < count; ++i)
            {
                wet[i] = delayed[i];
                loop[i] = x[i] + safeFeedback (p.feedback.valueAt (start + i)) * delayed[i];
            }
        }
        else
        {
            partnerLine.read (seconds.data(), partnerDelayed.data(), count, channel);
            for (std::uint64_t i = 0; i < count; ++i)
            {
                const float w = (p.stereo.valueAt (start + i) + 1.0f) * 0.5f;
                const float a = delayed[i], b = partnerDelayed[i];
                wet[i] = channel == 0 ? w * a + (1.0f - w) * b : w * b + (1.0f - w) * a;
                const float gain = safeFeedback (p.feedback.valueAt (start + i));
                delayed[i] = gain * a;
                partnerDelayed[i] = gain * b;
                loop[i] = x[i] + partnerDelayed[i];
            }
        }

        highPass.process (loop.data(), count, channel, highPassInputs);
        lowPass.process (loop.data(), count, channel, lowPassInputs);
        // The partner line only ever gets the line's own (limited) echoes scaled down.
        limitLoop (loop.data(), count);
        line.write (loop.data(), count, channel);
        if (alternating)
            partnerLine.write (delayed.data(), count, channel);

        // Each chunk's dry input has been used by now, so it can be mixed in place.
        for (std::uint64_t i = 0; i < count; ++i)
            mixPercent[i] = p.mix.valueAt (start + i);
        dryWet.mix (x, wet.data(), x, count, mixPercent.data());
    }
}
} // namespace kestrun
