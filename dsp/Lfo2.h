#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/Oscillator.h"
#include "dsp/Phasor.h"
#include "dsp/ProcessBlock.h"
#include "dsp/RandomSources.h"
#include "dsp/Smooth.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrun::TarvenDSP
{
/** Entries marked "buffer only" use their buffer whenever it is not null, whatever useBuffer says. */
struct Lfo2Parameters
{
    /** Hz, buffer only; without a buffer the constant value is the rate. */
    ParameterInput freeRate;
    /** Cycle length in bars for the tempo clock modes; the first sample of a buffer serves the block. */
    ParameterInput syncRate;
    /** Phase offset in cycles, buffer only; none without a buffer. */
    ParameterInput phaseOffset;
    /** One phase-modulation buffer per channel, in cycles; the array and each entry may be null. */
    const float* const* channelPhaseInputs = nullptr;
    /** Trigger buffer (note starts): with retrigger on, the phase restarts at 0 at its positive peaks. */
    const float* retrigger = nullptr;
    /** Depth, buffer only; without a buffer the output is not scaled. */
    ParameterInput amount;
    /** Added after the depth, buffer only; without a buffer nothing is added. */
    ParameterInput offset;
    /** Sigmoid warp of the phase (0 = none), buffer only. */
    ParameterInput timeShape;
    /** Smoothing time in ms (used when smoothOn is set). */
    ParameterInput smooth;
};

/**
    The voice LFO: a phase (free-running in Hz, or a musical length at the
    host tempo, optionally locked to the host position), a waveform or a
    stepped random value per cycle, then optional smoothing and a fixed
    1 kHz low-pass, depth and offset, clamped to -1..1.

    Waveform settings (setWaveform): 0 sine from 0 rising, 1 triangle from 0
    rising, 2 rising saw, 3 falling saw, 4 square (+1 for the first half
    cycle), 5 stepped random.

    Clock modes (setClockMode): 0 free at the freeRate; 1 the beat phasor
    running freely at the sync rate; 2 the beat phasor following the host
    position while the transport plays. For 1 and 2 the owner feeds the
    transport with setTransport() before each block.

    The settings written through the setters may come from any thread; each
    process() call reads every one of them once. The retrigger setting only
    switches a flag: both phasors' trigger detectors are made at construction.
*/
class Lfo2 final : public MultiChannelProcessBlock<Lfo2Parameters>
{
public:
    static constexpr int numWaveformSettings = 6;
    static constexpr int randomWaveformSetting = 5;

    enum ClockMode : int
    {
        freeClock = 0,
        tempoClock = 1,
        hostLockedClock = 2
    };

    enum Source : int
    {
        oscillatorSource = 0,
        randomSource = 1
    };

    /** Allowed cycle lengths in bars, longest first (1/3 bar is listed twice). */
    static constexpr std::array<float, 24> syncRates {
        256.0f, 128.0f, 64.0f, 32.0f, 16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.375f, 1.0f / 3.0f,
        1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f, 0.0625f, 1.0f / 24.0f,
        0.03125f, 0.015625f, 0.0078125f, 0.00390625f
    };

    /** Oscillator waveform of each LFO waveform setting 0..4. */
    static constexpr std::array<int, 5> oscillatorWaveforms {
        Oscillator::cosineWave, Oscillator::triangleWave, Oscillator::sawWave,
        Oscillator::fallingSawWave, Oscillator::squareWave
    };

    /** Phase offsets of the LFO's oscillator: the cosine becomes a sine, the triangle
        starts at 0 rising and the square starts high. */
    static constexpr Oscillator::PhaseOffsets lfoPhaseOffsets { 0.75f, 0.75f, 0.75f, 0.0f, 0.5f, 0.0f, 0.0f };

    /** Allocates everything the LFO uses, including both phasors' trigger detectors. */
    Lfo2();

    void prepare (int channels, double newSampleRate) override;
    /** Phases, held random values and smoothing memory return to 0, and the low-pass
        memory is cleared, so the LFO starts again from silence. */
    void reset() override;

    /**
        Writes numSamples values of this channel, -1..1, into out (at most
        maxBlockSamples; longer calls are cut to it). A channel that prepare()
        did not create gives 0. Allocates nothing.
    */
    void process (float* out, std::uint64_t numSamples, std::uint64_t channel,
                  const Lfo2Parameters& parameters) override;

    /**
        For a block whose output nobody reads (no voice sounds, no display shows
        the LFO): moves the LFO on by numSamples so that later blocks come out as
        if this one had been rendered. A free-running oscillator LFO with steady
        settings and no smoothing only moves its phase on; the next process()
        then first re-renders the last few milliseconds, enough for the fixed
        low-pass to forget everything older than float rounding could show.
        Anything else is rendered in full into scratch (numSamples floats), which
        otherwise stays untouched. Allocates nothing.
    */
    void idle (float* scratch, std::uint64_t numSamples, std::uint64_t channel, const Lfo2Parameters& parameters);

    //==============================================================================
    // Settings; any thread.

    /** LFO waveform setting 0..5 (values outside are clamped). */
    void setWaveform (int setting) noexcept;
    int getWaveform() const noexcept { return waveformSetting.load (std::memory_order_relaxed); }

    /** 0 free, 1 tempo, 2 tempo locked to the host position; other values run free. */
    void setClockMode (int mode) noexcept { clockMode.store (mode, std::memory_order_relaxed); }
    int getClockMode() const noexcept { return clockMode.load (std::memory_order_relaxed); }

    /** When off, sync rates that are not whole 64ths of a bar snap down to syncRates. */
    void setExactRate (bool exact) noexcept { exactRate.store (exact, std::memory_order_relaxed); }
    bool isExactRate() const noexcept { return exactRate.load (std::memory_order_relaxed); }

    /** Restart the phase at the retrigger samples (both phasors). Takes effect at the next process(). */
    void setRetrigger (bool shouldRetrigger) noexcept { retriggerOn.store (shouldRetrigger, std::memory_order_relaxed); }
    bool isRetrigger() const noexcept { return retriggerOn.load (std::memory_order_relaxed); }

    /** 0 the oscillator, 1 the random source (setWaveform sets it). */
    int getSource() const noexcept { return source.load (std::memory_order_relaxed); }

    //==============================================================================
    // Audio thread, before the block.

    /** Host tempo / 60, the playing flag and the host position in beats at the block's first sample. */
    void setTransport (double beatsPerSecond, bool playing, double positionInBeats) noexcept
    {
        beatPhasor.setTransport (beatsPerSecond, playing, positionInBeats);
    }

    /**
        The cycle length in bars that a sync rate plays at: the rate itself when
        exact is set or it is a whole number of 64ths of a bar, else the first
        entry of syncRates below it. Without such an entry, and for rates that
        are not positive finite numbers, the previous length stays.
    */
    static float chooseSyncRate (float requested, bool exact, float previous) noexcept;

    /** Construction settings of the owner (the voice turns both on), set between blocks. */
    bool smoothOn = false;
    bool filterOn = false;

    Phasor& getFreePhasor() noexcept { return freePhasor; }
    BeatPhasor& getBeatPhasor() noexcept { return beatPhasor; }
    Oscillator& getOscillator() noexcept { return oscillator; }
    RandomOscillator& getRandom() noexcept { return random; }
    Smooth& getSmoother() noexcept { return smoother; }
    BiquadFilter& getFilter() noexcept { return filter; }

private:
    /** The samples re-rendered after an idle stretch (at least the low-pass's memory). */
    static constexpr double settleSeconds = 0.008;
    static constexpr std::uint64_t settleChunk = 64;

    /** process() with the clock mode and source given (count within the block limit, channel prepared). */
    void render (float* out, std::uint64_t count, std::uint64_t channel, const Lfo2Parameters& parameters, int mode, int from);

    /** After idle blocks that only moved the phase: rebuilds the state that the rendered samples would have left. */
    void settleAfterIdle (std::uint64_t channel);

    std::atomic<int> clockMode { freeClock };
    std::atomic<int> source { oscillatorSource };
    std::atomic<int> waveformSetting { 0 };
    std::atomic<bool> exactRate { false };
    std::atomic<bool> retriggerOn { false };

    Phasor freePhasor;
    BeatPhasor beatPhasor;
    Oscillator oscillator;
    RandomOscillator random;
    Smooth smoother;
    BiquadFilter filter;

    // Idle blocks (audio thread): how many samples only moved the phase, and the steady settings they had.
    std::uint64_t idleSamples = 0;
    std::uint64_t settleSamples = 384;
    float idleRate = 0.0f;
    bool idleHasOffset = false, idleHasShape = false;
    float idleOffset = 0.0f, idleShape = 0.0f;
    std::array<float, settleChunk> settleOutput {};
};
} // namespace kestrun::TarvenDSP
