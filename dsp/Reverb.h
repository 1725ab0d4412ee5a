#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/BufferHelpers.h"
#include "dsp/DelayLine.h"
#include "dsp/DryWet.h"
#include "dsp/ProcessBlock.h"
#include "dsp/RandomGenerator.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrun
{
/** Sample buffers of the LFO's inputs; each may be null. */
struct LfoParameters
{
    /** Hz; the first sample serves the block. Absent: the minimum rate. */
    const float* rate = nullptr;
    /** Percent of a cycle, per sample; used by the tempo-synchronised mode only. */
    const float* phaseOffset = nullptr;
    /** Cycles added to the phase of the other side, per sample; its first sample
        also chooses which side is shifted. */
    const float* phaseSpread = nullptr;
    /** Depth in percent, per sample. Absent: full depth. */
    const float* amount = nullptr;
};

/**
    The reverb's modulation oscillator. Each block, position 0 is processed
    first and advances the shared phase; further positions (up to four) reuse
    that phase, shifted by their own phase spread, so one LFO gives several
    phase-related outputs.

    Waveforms: 0 sine (from -1 rising), 1 triangle, 2 rising saw, 3 falling saw,
    4 square, 5 stepped random. syncMode 1 follows the host tempo (and, while the
    transport plays, its position: see setTransport()); any other value runs
    freely at the rate input, clamped to minimumRate .. 80 Hz.

    The settings are plain fields for the owner to set before prepare(); the
    random values come from the generator the owner hands over (0 without one).
*/
class Lfo : public ProcessBlock
{
public:
    enum Waveform : int
    {
        sineWave = 0,
        triangleWave = 1,
        risingSaw = 2,
        fallingSaw = 3,
        squareWave = 4,
        steppedRandom = 5
    };

    static constexpr float maximumRate = 80.0f;

    Lfo();

    /** Resets, then prepares the smoothing filter with the channel count: smoothing
        runs per position, so prepare one channel for each position in use. */
    void prepare (int channels, double newSampleRate) override;
    /** Sets the phase to 0; the random state is kept. */
    void reset() override;

    /** Writes numSamples values (at most 4096) of output `position` into out. */
    void process (float* out, std::uint64_t numSamples, int position, const LfoParameters& parameters) noexcept;

    void setRandomGenerator (RandomGenerator* generator) noexcept { random = generator; }
    /** Host tempo (bpm), position in beats at the start of the next block, and
        whether the transport runs. Audio thread, before process(). */
    void setTransport (float bpm, double beatPositionAtBlockStart, bool playing) noexcept;

    float getPhase() const noexcept { return static_cast<float> (phase); }

    int waveform = sineWave;
    int syncMode = 0;
    bool smooth = false;
    bool squareAmount = false;
    bool randomSteps = false;
    float minimumRate = 0.01f;
    float beatsPerCycle = 4.0f;
    float rateMultiplier = 1.0f;
    int beatOffset = 4;

private:
    /** Cycle length in ms in the free-running mode. */
    float freePeriodMs (const LfoParameters& p) const noexcept;
    void stepRandomValues (std::uint64_t numSamples, const float* spread) noexcept;
    float nextRandom() noexcept;
    void renderSynced (float* out, std::uint64_t numSamples, int position, float spread, const float* offset) noexcept;

    /** Kept in double so that the phase does not drift with the way a signal is split into blocks. */
    double phase = 0.0;
    SampleBuffer phaseBuffer, amountBuffer, work;
    /** The stepped random value of each side, per sample of the last block. */
    SampleBuffer firstSide, secondSide;
    float randomTimer = 99999.0f;
    std::array<float, 2> randomValues {};
    double beatPosition = 0.0;
    std::array<float, 2> lastCyclePosition { 2.0f, 2.0f };
    std::array<float, 2> steppedValues {};
    bool transportPlaying = false;
    float tempo = 120.0f;
    float periodMs = 1000.0f;
    BiquadFilter smoothing;
    RandomGenerator* random = nullptr;
};

namespace TarvenDSP
{
/**
    A four-line feedback delay network: four damped delay lines whose outputs,
    scaled by a feedback gain set from the decay time, return through a 4 x 4
    Hadamard matrix, with an optional early-reflection stage in front.

    The feedback gain is evaluated once per block, from the first sample of the
    length input, and ramps linearly over the block from the previous block's
    value (0 after construction). The damping filters take one design per
    block, from the colour at its first sample.
*/
class Reverb : public DelayGroup<DelayLineDamped>
{
public:
    explicit Reverb (float maxDelayMs);

    /** One channel per line; numChannels 1 makes the network mono. */
    void prepare (int channels, double newSampleRate) override;
    /** Silences the four network lines (not the early stage). */
    void reset() override;
    /** Also reaches the early stage's lines. */
    void setMinimumDelay (float samples) noexcept override;
    /** Appends to network line `index`. */
    virtual void writeDelayLine (int index, const float* buffer, std::uint64_t numSamples) noexcept;

    /**
        In place on left and right (right is untouched and may be null when mono).
        length: decay time to -60 dB in seconds (first sample used); color: the
        damping cutoff in Hz (first sample used); dampingAmount: percent per sample.
    */
    void process (float* left, float* right, std::uint64_t numSamples, const float* length, const float* color,
                  const float* dampingAmount) noexcept;

    /** The feedback gain the last block ramped to: 0.5 * 0.001^(T / length), where T is
        the longest line's delay time; 0 without a positive length, never above 0.5. */
    float getFeedbackGain() const noexcept { return previousFeedback; }
    bool isMono() const noexcept { return mono; }
    EarlyReflections& getEarlyReflections() noexcept { return early; }

    bool useEarly = true;
    float outputGain = 0.259f;
    /** Holds the feedback gain at 0.5: the tail neither decays nor grows. */
    bool freeze = false;

protected:
    EarlyReflections early;

private:
    float targetFeedback (float lengthSeconds) const noexcept;

    SampleBuffer earlyLeft, earlyRight, feedbackGain;
    float previousFeedback = 0.0f;
    std::array<float, DelayLine::chunkSamples> seconds {};
    std::array<std::array<float, DelayLine::chunkSamples>, 4> lineOut {}, lineIn {};
    bool mono = false;
};
} // namespace TarvenDSP

/**
    The network the instrument uses: 600 ms lines read with linear interpolation,
    whose lengths follow the room size and a modulation signal per line.
*/
class ExtendedReverb : public TarvenDSP::Reverb
{
public:
    ExtendedReverb();

    void prepare (int channels, double newSampleRate) override;

    /**
        Line lengths for the next block: scale = (size + 20) / 32.046154 per sample;
        each network line runs at scale * its table time (the first sample becomes its
        delay time), each early line likewise; with modulation (four buffers, or null)
        the lengths become |length + 1.25 ms * m| (early lines: 1.2 ms).
    */
    void updateLineDelays (const float* roomSize, const float* const* modulation, std::uint64_t numSamples) noexcept;

private:
    SampleBuffer roomScale;
};

/** Inputs of SimpleReverb in the user units of the instrument's parameters. */
struct SimpleReverbParameters
{
    ParameterInput preDelay;          ///< ms, per sample
    ParameterInput lowCut;            ///< Hz, first sample of the block
    ParameterInput length;            ///< s to -60 dB, first sample of the block
    ParameterInput mix;               ///< percent, per sample
    ParameterInput color;             ///< Hz, first sample of the block
    ParameterInput roomSize;          ///< per sample
    ParameterInput modulationRate;    ///< Hz, first sample of the block
    ParameterInput modulationAmount;  ///< percent, per sample
};

/**
    The reverb of the global effects chain: a low cut and a pre-delay in front of
    the modulated network, then a dry/wet mix (overlapping law, no power curve).
    It always processes two channels.
*/
class SimpleReverb : public MultiChannelProcessBlock<SimpleReverbParameters>
{
public:
    static constexpr int reverbStateIndex = 100;
    static constexpr int channelCount = 2;

    SimpleReverb();

    /** Prepares every inner block for two channels, whatever is asked. */
    void prepare (int channels, double newSampleRate) override;
    /** Silences the network, the pre-delay and the low cut; the modulation runs on. */
    void reset() override;
    /** Unused: the chain processes both channels at once through the overload below. */
    void process (float*, std::uint64_t, std::uint64_t, const SimpleReverbParameters&) override {}

    /** In place on channels[0] and channels[1] (both must exist). When switched
        off, the first call resets the reverb and every call leaves the audio dry;
        after being switched off and on again it starts silent, even when no call
        came in between. */
    void process (float* const* channels, std::uint64_t numSamples, const SimpleReverbParameters& parameters) noexcept;

    /** ReverbState (index 100): on exactly when the value rounds to 1. Any thread. */
    void parameterValueChanged (int index, float value) noexcept;

    /** The longest the reverb holds a sound: its longest pre-delay and its longest line. */
    static constexpr float memoryMs = 400.0f + 600.0f;
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
    ExtendedReverb& getReverb() noexcept { return reverb; }
    /** The modulation of network line 0..3 in the last block (other indices give line 0's). */
    const float* getModulation (int line) const noexcept
    {
        return modulation[line >= 0 && line < 4 ? static_cast<std::size_t> (line) : 0].data();
    }

private:
    /** One block of at most 4096 samples, switched on. */
    void render (float* left, float* right, std::uint64_t numSamples, const SimpleReverbParameters& p) noexcept;

    std::atomic<bool> enabled { true };
    bool wasEnabled = false;
    /** Raised whenever ReverbState switches off; process() resets when it moved. */
    std::atomic<std::uint32_t> switchedOff { 0 };
    std::uint32_t seenSwitchedOff = 0;
    ExtendedReverb reverb;
    TarvenDSP::DryWet dryWet;
    DelayLine preDelay;
    BiquadFilter lowCut;
    Lfo lfo;
    RandomGenerator random;
    SampleBuffer dampingAmount;
    std::array<SampleBuffer, 4> modulation, phaseOffsets;
    std::array<SampleBuffer, channelCount> work;
    SampleBuffer mixBuffer, sizeBuffer, depthBuffer, preDelayBuffer;
};
} // namespace kestrun
