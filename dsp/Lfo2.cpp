#include "dsp/Lfo2.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun::TarvenDSP
{
namespace
{
/** A buffer-only entry: its buffer whenever there is one, else its constant. */
ParameterInput bufferOrValue (const ParameterInput& input) noexcept
{
    return input.buffer != nullptr ? ParameterInput::fromBuffer (input.buffer) : ParameterInput::constant (input.value);
}

constexpr float filterFrequency = 1000.0f;
constexpr float filterResonanceDb = -3.0f; // Q of about 0.71: no peak
constexpr float filterGainDb = 0.0f;
} // namespace

Lfo2::Lfo2() : oscillator (Oscillator::cosineWave, Oscillator::plainPhase, false), filter (lowPassFilter, 1)
{
    oscillator.phaseOffsets = lfoPhaseOffsets;

    // The first enabling makes the trigger detector; doing it here leaves the
    // retrigger setting a plain flag for the audio thread to apply.
    freePhasor.setWrapEventsEnabled (true);
    freePhasor.setWrapEventsEnabled (false);
    beatPhasor.setWrapEventsEnabled (true);
    beatPhasor.setWrapEventsEnabled (false);
}

void Lfo2::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    freePhasor.prepare (channels, newSampleRate);
    beatPhasor.prepare (channels, newSampleRate);
    oscillator.prepare (channels, newSampleRate);
    random.prepare (channels, newSampleRate);
    smoother.prepare (channels, newSampleRate);
    filter.prepare (channels, newSampleRate);
}

void Lfo2::reset()
{
    freePhasor.reset();
    beatPhasor.reset();
    oscillator.reset();
    random.reset();
    smoother.reset();
    filter.reset();
    filter.clearMemory();
}

void Lfo2::setWaveform (int setting) noexcept
{
    const int clamped = std::clamp (setting, 0, numWaveformSettings - 1);
    waveformSetting.store (clamped, std::memory_order_relaxed);
    if (clamped == randomWaveformSetting)
    {
        source.store (randomSource, std::memory_order_release);
        return;
    }
    // The waveform is stored before the source, so a block that sees the
    // oscillator selected also sees its new waveform.
    oscillator.waveform.store (oscillatorWaveforms[static_cast<std::size_t> (clamped)], std::memory_order_relaxed);
    source.store (oscillatorSource, std::memory_order_release);
}

float Lfo2::chooseSyncRate (float requested, bool exact, float previous) noexcept
{
    if (! (std::isfinite (requested) && requested > 0.0f))
        return previous;

    const float sixtyFourths = requested * 64.0f; // exact: a power-of-two scaling
    if (exact || std::floor (sixtyFourths) == sixtyFourths)
        return requested;

    for (const float rate : syncRates)
        if (rate < requested)
            return rate;
    return previous;
}

void Lfo2::process (float* out, std::uint64_t numSamples, std::uint64_t channel, const Lfo2Parameters& parameters)
{
    const auto count = std::min (numSamples, maxBlockSamples);
    const auto n = toVectorLength (count);
    if (out == nullptr || n <= 0)
        return;
    if (channel >= static_cast<std::uint64_t> (numChannels))
    {
        vec::zero (out, n);
        return;
    }

    const int mode = clockMode.load (std::memory_order_relaxed);
    const int from = source.load (std::memory_order_acquire);
    const bool retrigger = retriggerOn.load (std::memory_order_relaxed);
    freePhasor.setWrapEventsEnabled (retrigger);
    beatPhasor.setWrapEventsEnabled (retrigger);

    // 1. Phase.
    if (mode == tempoClock || mode == hostLockedClock)
    {
        beatPhasor.rate = chooseSyncRate (parameters.syncRate.valueAt (0), exactRate.load (std::memory_order_relaxed),
                                          beatPhasor.rate);
        beatPhasor.process (out, count, channel,
                            { parameters.channelPhaseInputs, parameters.phaseOffset.buffer, parameters.timeShape.buffer,
                              parameters.retrigger, mode == hostLockedClock });
    }
    else
    {
        freePhasor.process (out, count, channel,
                            { parameters.channelPhaseInputs, parameters.phaseOffset.buffer, parameters.timeShape.buffer,
                              parameters.retrigger, bufferOrValue (parameters.freeRate) });
    }

    // 2. Waveform.
    if (from == randomSource)
        random.process (out, count, channel, {});
    else
        oscillator.process (out, count, channel,
                            { bufferOrValue (parameters.freeRate), bufferOrValue (parameters.timeShape),
                              parameters.channelPhaseInputs, true });

    // 3. and 4. Smoothing and the fixed low-pass.
    if (smoothOn)
        smoother.process (out, count, channel, { parameters.smooth });
    if (filterOn)
        filter.process (out, count, channel,
                        { ParameterInput::constant (filterFrequency), ParameterInput::constant (filterResonanceDb),
                          ParameterInput::constant (filterGainDb) });

    // 5. Depth and offset, each only when given as a buffer.
    if (parameters.amount.buffer != nullptr)
        vec::multiply (out, parameters.amount.buffer, out, n);
    if (parameters.offset.buffer != nullptr)
        vec::add (out, parameters.offset.buffer, out, n);

    // 6.
    vec::clamp (out, -1.0f, 1.0f, out, n);
}
} // namespace kestrun::TarvenDSP
