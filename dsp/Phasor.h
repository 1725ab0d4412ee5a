#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/EventDetector.h"
#include "dsp/ProcessBlock.h"
#include "dsp/VectorMath.h"
#include "dsp/Waveshaper.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrun
{
struct PhasorParameters
{
    /** One phase-modulation buffer per channel, in cycles; the array and each entry may be null. */
    const float* const* channelPhaseInputs = nullptr;
    /** Phase added to every channel, in cycles; may be null. */
    const float* phaseInput = nullptr;
    /** Amount of the sigmoid phase warp per sample; null for none. */
    const float* curve = nullptr;
    /** Trigger buffer: with resets enabled, the phase restarts at 0 at its positive peaks. */
    const float* sync = nullptr;
    /** Hz; negative frequencies run the phase backwards. */
    ParameterInput frequency;
};

/**
    Writes numSamples phases in cycles, wrapped to [0, 1), starting at
    startPhase and advancing by frequency / sampleRate per sample, and returns
    the phase one sample past the end: the exact start of the next block.

    The running phase is kept in double precision and wrapped as it goes, so it
    loses nothing over a block however high the frequency, and splitting a span
    into blocks of any size gives the same phases to within float rounding of
    the output. A frequency that is constant over the call gives
    startPhase + i * frequency / sampleRate exactly (no accumulation); a
    varying one advances sample i + 1 by frequency[i] / sampleRate.

    Non-finite frequencies hold the phase; a sample rate that is not positive
    gives a phase that does not move.
*/
double renderPhase (float* out, std::uint64_t numSamples, double startPhase, const ParameterInput& frequency,
                    double sampleRate) noexcept;

/** The phase renderPhase would return for the same arguments, to the bit, without
    writing any samples: moves a phase on over a span nobody listens to. */
double advancePhase (std::uint64_t numSamples, double startPhase, const ParameterInput& frequency,
                     double sampleRate) noexcept;

/** renderPhase for a frequency that is constant over the call, to the bit, without the
    checks a frequency buffer needs, each phase written multiplied by scale (a float
    multiplication of the phase renderPhase writes). */
double renderConstantPhase (float* out, std::uint64_t numSamples, double startPhase, float frequency, double sampleRate,
                            float scale) noexcept;

/** Wraps every value to its fractional part x - floor (x), in [0, 1): negative
    phases wrap upwards, and values that would round to 1 become 0. */
void wrapPhase (float* buffer, std::uint64_t numSamples) noexcept;

/**
    Common base of the phase generators (over their parameter record): the
    phase carried between blocks for each channel, phase resets at the trigger
    samples of the record's sync input, a constant phase offset, additive phase
    modulation and a sigmoid phase warp.

    The record must have the fields channelPhaseInputs, phaseInput and curve,
    as PhasorParameters has.
*/
template <typename Record>
class PhasorBase : public MultiChannelProcessBlock<Record>
{
public:
    PhasorBase()
    {
        shaper.type = Waveshaper::sigmoid;
        shaper.positivePolarity = true;
    }

    /** Sizes the per-channel phases; channels that already had one keep it, new ones start at 0. */
    void prepare (int channels, double newSampleRate) override
    {
        ProcessBlock::prepare (channels, newSampleRate);
        shaper.prepare (channels, newSampleRate);
        phases.resize (static_cast<std::size_t> (this->numChannels), 0.0);
    }

    /** Every channel's phase returns to 0. */
    void reset() override
    {
        shaper.reset();
        std::fill (phases.begin(), phases.end(), 0.0);
    }

    /** That channel's next block starts at phase 0. */
    virtual void resetPhase (std::uint64_t channel)
    {
        if (channel < phases.size())
            phases[channel] = 0.0;
    }

    /**
        Turns phase resets at the trigger samples of the sync input on or off.
        The first enabling creates the trigger detector (an allocation): owners
        switch this from their settings, not from the audio callback. With
        resets on and no sync buffer the phase simply runs on.
    */
    virtual void setWrapEventsEnabled (bool shouldReset)
    {
        syncEnabled = shouldReset;
        if (shouldReset && syncDetector == nullptr)
            syncDetector = std::make_unique<EventDetector> (EventDetector::triggerMode);
    }

    bool areWrapEventsEnabled() const noexcept { return syncEnabled; }

    /**
        The phase post-processing shared by every phasor, in order: add
        phaseOffset, add the record's phaseInput and this channel's entry of
        channelPhaseInputs (each when given), then, when a curve buffer is
        given, wrap and bend through the sigmoid warp with that amount per
        sample, and finally wrap to [0, 1).
    */
    virtual void shapePhase (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const Record& record)
    {
        const auto n = toVectorLength (numSamples);
        if (buffer == nullptr || n <= 0)
            return;

        bool moved = false;
        if (phaseOffset != 0.0f)
        {
            vec::addConstant (buffer, phaseOffset, buffer, n);
            moved = true;
        }
        if (record.phaseInput != nullptr)
        {
            vec::add (buffer, record.phaseInput, buffer, n);
            moved = true;
        }
        if (record.channelPhaseInputs != nullptr && record.channelPhaseInputs[channel] != nullptr)
        {
            vec::add (buffer, record.channelPhaseInputs[channel], buffer, n);
            moved = true;
        }
        if (record.curve != nullptr && ! vec::isZero (record.curve, n)) // an unbent curve leaves the phase alone
        {
            wrapPhase (buffer, numSamples);
            shaper.process (buffer, numSamples, channel, { ParameterInput::fromBuffer (record.curve), {}, {}, {} });
            moved = true;
        }

        // The rendered phase is already in [0, 1); only the steps above can move it out.
        if (moved)
            wrapPhase (buffer, numSamples);
    }

    /**
        What process() writes for a channel at a frequency constant over the block with no
        sync, phase offset, phase input or warp, to the bit, for less work per call: the
        plain ramp of a steady oscillator, each phase multiplied by scale as it is written (a
        table reader asks for positions in samples). The caller checks those conditions.
    */
    void renderSteady (float* buffer, std::uint64_t numSamples, std::uint64_t channel, float frequency, float scale) noexcept
    {
        if (buffer == nullptr || numSamples == 0)
            return;
        if (channel >= phases.size())
        {
            vec::zero (buffer, toVectorLength (numSamples));
            return;
        }
        phases[channel] = renderConstantPhase (buffer, numSamples, phases[channel], frequency, this->sampleRate, scale);
    }

    /** The phase the channel's next block starts at, in cycles, 0 <= phase < 1. */
    double getPhase (std::uint64_t channel) const noexcept
    {
        return channel < phases.size() ? phases[channel] : 0.0;
    }

    /** Moves the channel's phase on by numSamples at the frequency without rendering
        them: where a block without resets would have left it. */
    void skip (std::uint64_t numSamples, std::uint64_t channel, const ParameterInput& frequency) noexcept
    {
        if (channel < phases.size())
            phases[channel] = advancePhase (numSamples, phases[channel], frequency, this->sampleRate);
    }

    /** Sets the phase the channel's next block starts at (wrapped into [0, 1)). */
    void setPhase (std::uint64_t channel, double phase) noexcept
    {
        if (channel < phases.size())
            phases[channel] = phase - std::floor (phase) < 1.0 ? phase - std::floor (phase) : 0.0;
    }

    /** Constant added to every phase sample, in cycles. */
    float phaseOffset = 0.0f;

protected:
    /**
        Renders the raw phase of one channel at the given frequency into buffer
        and stores where the next block starts. With resets enabled, the block
        starts at 0 when sync[0] is positive, and every trigger sample of sync
        has phase 0, the phase rising from there. An out-of-range channel gives
        silence (phase 0) and touches no state.
    */
    void advance (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const ParameterInput& frequency,
                  const float* sync)
    {
        if (buffer == nullptr || numSamples == 0)
            return;
        if (channel >= phases.size())
        {
            vec::zero (buffer, toVectorLength (numSamples));
            return;
        }

        const double rate = this->sampleRate;
        double phase = phases[channel];
        if (syncEnabled && sync != nullptr && syncDetector != nullptr)
        {
            if (sync[0] > 0.0f)
                phase = 0.0;

            std::uint64_t from = 0;
            for (const auto event : syncDetector->detect (sync, numSamples))
            {
                const auto at = static_cast<std::uint64_t> (event);
                if (at > from)
                    renderPhase (buffer + from, at - from, phase, shifted (frequency, from), rate);
                phase = 0.0;
                from = at;
            }
            phase = renderPhase (buffer + from, numSamples - from, phase, shifted (frequency, from), rate);
        }
        else
        {
            phase = renderPhase (buffer, numSamples, phase, frequency, rate);
        }
        phases[channel] = phase;
    }

    Waveshaper shaper;
    std::unique_ptr<EventDetector> syncDetector;
    bool syncEnabled = false;
    std::vector<double> phases;

private:
    static ParameterInput shifted (ParameterInput input, std::uint64_t by) noexcept
    {
        if (input.isBuffered())
            input.buffer += by;
        return input;
    }
};

/** A phase in cycles from a frequency in Hz (constant or per sample). */
class Phasor final : public PhasorBase<PhasorParameters>
{
public:
    Phasor() = default;

    /** Writes the phase of this channel, 0 <= p < 1, into buffer[0..numSamples). */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const PhasorParameters& parameters) override;
};

struct BeatPhasorParameters
{
    /** One phase-modulation buffer per channel, in cycles; the array and each entry may be null. */
    const float* const* channelPhaseInputs = nullptr;
    /** Phase added to every channel, in cycles; may be null. */
    const float* phaseInput = nullptr;
    /** Amount of the sigmoid phase warp per sample; null for none. */
    const float* curve = nullptr;
    /** Trigger buffer: with resets enabled, the free-running phase restarts at 0 at its positive peaks. */
    const float* sync = nullptr;
    /** While the host plays, take the phase from the host position instead of running freely. */
    bool followTransport = false;
};

/**
    A phase in cycles whose cycle is a musical length: rate bars of
    beatsPerBar beats at the host tempo.

    Following the transport (the record's followTransport set and playing
    true), sample i has the phase (position + i * beatsPerSecond / sampleRate)
    / beatsPerCycle, worked out in double and wrapped, so every phasor fed the
    same position agrees and a jump of the host position jumps the phase. The
    stored phase is neither read nor written in that mode.

    Otherwise the phase runs freely from the stored phase at
    beatsPerSecond / beatsPerCycle Hz, with resets at the sync triggers as
    Phasor has; so a stopped transport continues from wherever the free phase
    last stood.

    The owner writes the transport fields on the audio thread before each
    block (position at the first sample of the block). A cycle length that is
    not a positive finite number of beats holds the phase.
*/
class BeatPhasor final : public PhasorBase<BeatPhasorParameters>
{
public:
    BeatPhasor() = default;

    /** Writes the phase of this channel, 0 <= p < 1, into buffer[0..numSamples). */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const BeatPhasorParameters& parameters) override;

    /** Stores the host tempo in beats per second, whether the transport runs, and the
        host position in beats at the first sample of the next block. */
    void setTransport (double newBeatsPerSecond, bool isPlaying, double positionInBeats) noexcept
    {
        beatsPerSecond = newBeatsPerSecond;
        playing = isPlaying;
        position = positionInBeats;
    }

    /** Beats in one cycle: rate * beatsPerBar. */
    double getBeatsPerCycle() const noexcept { return static_cast<double> (rate) * static_cast<double> (beatsPerBar); }

    /** Cycle length in bars. */
    float rate = 1.0f;
    float beatsPerBar = 4.0f;
    /** Host position in beats at the first sample of the block. */
    double position = 0.0;
    /** Host tempo / 60. */
    double beatsPerSecond = 2.0;
    /** The host transport runs. */
    bool playing = false;
};
} // namespace kestrun
