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
    settleSamples = static_cast<std::uint64_t> (std::ceil (settleSeconds * newSampleRate));
    idleSamples = 0;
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
    idleSamples = 0;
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
    if (idleSamples > 0)
        settleAfterIdle (channel);

    render (out, count, channel, parameters, clockMode.load (std::memory_order_relaxed), source.load (std::memory_order_acquire));
}

void Lfo2::render (float* out, std::uint64_t count, std::uint64_t channel, const Lfo2Parameters& parameters, int mode, int from)
{
    const auto n = toVectorLength (count);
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

namespace
{
/** Whether an input holds one value over the block; value receives it. */
bool steadyInput (const ParameterInput& input, vec::Length n, float& value) noexcept
{
    value = input.valueAt (0);
    return ! input.isBuffered() || vec::isConstant (input.buffer, n);
}

/** A buffer-only input: absent, or one value over the block. */
bool steadyBufferInput (const float* buffer, vec::Length n, bool& present, float& value) noexcept
{
    present = buffer != nullptr;
    value = present ? buffer[0] : 0.0f;
    return ! present || vec::isConstant (buffer, n);
}
} // namespace

void Lfo2::idle (float* scratch, std::uint64_t numSamples, std::uint64_t channel, const Lfo2Parameters& parameters)
{
    const auto count = std::min (numSamples, maxBlockSamples);
    const auto n = toVectorLength (count);
    if (scratch == nullptr || n <= 0)
        return;

    // Only the free clock's phase has a closed form; whatever else the LFO keeps
    // (tempo clocks, random values, smoothing memory) is rendered as usual.
    float rate = 0.0f, offset = 0.0f, shape = 0.0f, smoothing = 0.0f;
    bool hasOffset = false, hasShape = false;
    const bool phaseOnly = channel == 0 && numChannels == 1
                           && clockMode.load (std::memory_order_relaxed) == freeClock
                           && source.load (std::memory_order_acquire) == oscillatorSource
                           && ! retriggerOn.load (std::memory_order_relaxed)
                           && parameters.channelPhaseInputs == nullptr
                           && steadyInput (bufferOrValue (parameters.freeRate), n, rate)
                           && std::isfinite (rate)
                           && steadyBufferInput (parameters.phaseOffset.buffer, n, hasOffset, offset)
                           && steadyBufferInput (parameters.timeShape.buffer, n, hasShape, shape)
                           && (! smoothOn || (steadyInput (parameters.smooth, n, smoothing) && smoothing == 0.0f));
    const bool sameAsBefore = idleSamples == 0
                              || (rate == idleRate && hasOffset == idleHasOffset && offset == idleOffset
                                  && hasShape == idleHasShape && shape == idleShape);
    if (! phaseOnly || ! sameAsBefore)
    {
        process (scratch, count, channel, parameters);
        return;
    }

    freePhasor.skip (count, channel, ParameterInput::constant (rate));
    idleRate = rate;
    idleHasOffset = hasOffset;
    idleOffset = offset;
    idleHasShape = hasShape;
    idleShape = shape;
    // Only the last stretch is ever re-rendered; the count need not grow past it.
    idleSamples = std::min (idleSamples + count, settleSamples);
}

void Lfo2::settleAfterIdle (std::uint64_t channel)
{
    // Render the last idle samples again from where the phase was then; the low-pass
    // forgets what came before them. The phase itself stays where the idle blocks left it.
    const double phase = freePhasor.getPhase (channel);
    const auto span = idleSamples;
    idleSamples = 0;
    const double perSample = sampleRate > 0.0 ? static_cast<double> (idleRate) / sampleRate : 0.0;
    freePhasor.setPhase (channel, phase - static_cast<double> (span) * perSample);

    std::array<float, settleChunk> offsets {}, shapes {};
    std::fill (offsets.begin(), offsets.end(), idleOffset);
    std::fill (shapes.begin(), shapes.end(), idleShape);
    Lfo2Parameters steady;
    steady.freeRate = ParameterInput::constant (idleRate);
    steady.phaseOffset = idleHasOffset ? ParameterInput::fromBuffer (offsets.data()) : ParameterInput {};
    steady.timeShape = idleHasShape ? ParameterInput::fromBuffer (shapes.data()) : ParameterInput {};
    steady.smooth = ParameterInput::constant (0.0f);
    // As the idle blocks ran: the free clock and the oscillator, whatever the settings are now.
    for (std::uint64_t done = 0; done < span; done += settleChunk)
        render (settleOutput.data(), std::min (settleChunk, span - done), channel, steady, freeClock, oscillatorSource);

    freePhasor.setPhase (channel, phase);
}
} // namespace kestrun::TarvenDSP
