#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/BufferHelpers.h"
#include "dsp/DryWet.h"
#include "dsp/Gain.h"
#include "dsp/PeakMeter.h"
#include "dsp/ProcessBlock.h"
#include "dsp/RampedValue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Dynamics of the global effects chain: the generic dynamics engine, the
// compressor curve built on it, one band of the three-band compressor, the
// crossover and the three-band compressor itself.
//
// Threads: every process, prepare and reset call belongs to the audio thread
// (or to a time when nothing is processing). The public std::atomic fields are
// settings that any thread may change at any time; each call reads each of
// them once (relaxed loads: they are independent switches, no ordering between
// them is needed). MultibandCompressorLegacy::requestReset() is the way to
// reset from another thread; the audio thread carries it out at the start of
// its next call.

namespace kestrun
{
namespace dynamics
{
/**
    Per-channel pointer lists that address one piece of a call longer than
    maxBlockSamples. Sized in prepare(); shifting never allocates. Lists longer
    than the prepared size are cut to it.
*/
class ChannelWindows
{
public:
    void resize (std::size_t channels);

    /** channels[c] + start for every channel that fits (null stays null). */
    std::span<float* const> shift (std::span<float* const> channels, std::uint64_t start) noexcept;
    std::span<const float* const> shift (std::span<const float* const> channels, std::uint64_t start) noexcept;

private:
    std::vector<float*> writable;
    std::vector<const float*> readable;
};

/**
    A whole-sample delay per channel on a ring of `capacity` samples that always
    holds the true input history, so the delay may change between calls
    without reading stale or unwritten samples.
*/
class LookAheadDelay final : public ProcessBlock
{
public:
    static constexpr std::uint64_t capacity = 5000;

    void prepare (int channels, double newSampleRate) override;
    void reset() override;

    /** Delays the channel by delay samples in place; the delay is capped at
        capacity - numSamples. Calls longer than the capacity, and channels
        that prepare() did not create, are left unchanged. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, std::uint64_t delay) noexcept;

    static constexpr std::uint64_t maximumDelay (std::uint64_t numSamples) noexcept
    {
        return numSamples >= capacity ? 0 : capacity - numSamples;
    }

private:
    std::vector<float> rings; // channel * capacity
    std::vector<std::uint64_t> writePositions;
};
} // namespace dynamics

/** The per-sample detector of the dynamics engine's mode 1: the largest
    magnitude across the detector channels at every sample. */
class PeakAnalyser final : public ProcessBlock
{
public:
    void reset() override { output.clear(); }

    /** Fills the output with max |channel[i]| over the channels (null channels
        are skipped, none gives 0); at most maxBlockSamples samples. */
    const float* analyse (std::span<const float* const> channels, std::uint64_t numSamples) noexcept;

    const float* getOutput() const noexcept { return output.data(); }

private:
    SampleBuffer output;
};

//==============================================================================
/** The record the dynamics engine reads (in this order). */
struct CompressorParameters
{
    ParameterInput threshold; ///< dB
    ParameterInput attack;    ///< ms
    ParameterInput release;   ///< ms
    int lookAhead = 0;        ///< samples
    ParameterInput ratio;     ///< compression ratio (values below 1 act as 1)
    ParameterInput knee;      ///< dB, half-width of the soft knee; only its first value is read
};

using DynamicsParameters = CompressorParameters;

/**
    The generic dynamics engine: detector -> gain computer -> ballistics ->
    gain smoothing -> makeup, with a look-ahead delay on the audio and level
    meters on the way.

    processChannels() takes any length; longer calls than maxBlockSamples run
    piece by piece through processBlock(), which the gain computers override.
    Channels beyond the prepared channel count are ignored.
*/
template <typename Parameters>
class DynamicsProcessBlock : public MultiChannelProcessBlock<Parameters>
{
public:
    using Channels = std::span<float* const>;
    using ConstChannels = std::span<const float* const>;

    /** A falling envelope at or below this magnitude becomes exactly 0. */
    static constexpr float silence = 0.00005f;
    /** Corner (Hz) of the low-pass that smooths the gain. */
    static constexpr float smoothingFrequency = 200.0f;

    DynamicsProcessBlock();

    void prepare (int channels, double newSampleRate) override;
    /** Returns to the state after prepare(): envelope 0, empty look-ahead,
        cleared smoothing filter, detector and meters. */
    void reset() override;

    /** The per-channel slot is not used: dynamics need every channel at once. */
    void process (float*, std::uint64_t, std::uint64_t, const Parameters&) override {}

    /**
        Detects on the detector channels (the audio channels when that list is
        empty), delays the audio channels by the look-ahead and writes audio x
        gain to the output channels (which may be the audio channels).
    */
    void processChannels (ConstChannels detector, Channels audio, Channels output, std::uint64_t numSamples,
                          const Parameters& parameters);

    /** The release time (ms) to use; the base returns the release input's first value. */
    virtual float releaseTime (ConstChannels channels, std::uint64_t numSamples, const Parameters& parameters);

    /** Level (dB) per sample to linear gain per sample. */
    virtual void computeGain (const float* level, float* gain, std::uint64_t numSamples, const Parameters& parameters) = 0;

    /** Computes the makeup gain for the smoothed gain; none in the base. */
    virtual void makeup (std::uint64_t, const float*, const Parameters&) {}

    /**
        Attack and release: moves the envelope towards each target sample,
        falling at the attack rate and rising at the release rate; in and out
        may be the same buffer. At most maxBlockSamples samples.
    */
    virtual void ballistics (const float* in, float* out, std::uint64_t numSamples, const Parameters& parameters);

    // Settings (any thread).
    std::atomic<int> detectorMode { 1 };   ///< 1: per-sample peak across channels; 0: block peak of the input meters
    std::atomic<int> proportional { 1 };   ///< 1: one-pole steps; 0: steps of one full unit per attack/release time
    std::atomic<int> gainMode { 1 };       ///< 1: downward above the threshold; 0: upward below it
    std::atomic<float> detectorRamp { 0.0001f }; ///< seconds over which the mode-0 level ramps

    const float* getGain() const noexcept { return gain.data(); }
    const float* getDetectorLevel() const noexcept { return level.data(); }
    float getEnvelope() const noexcept { return envelope; }
    const PeakMeter& getInputMeter() const noexcept { return inputMeter; }
    const PeakMeter& getOutputMeter() const noexcept { return outputMeter; }
    const PeakMeter& getGainMeter() const noexcept { return gainMeter; }

protected:
    /** One piece of processChannels(), at most maxBlockSamples long. */
    virtual void processBlock (ConstChannels detector, Channels audio, Channels output, std::uint64_t numSamples,
                               const Parameters& parameters);

    PeakMeter gainMeter { true };
    SampleBuffer gain;
    float envelope = 0.0f;
    SampleBuffer attackRate, releaseRate;
    PeakAnalyser analyser;
    RampedValue levelRamp { 0.0f };
    PeakMeter inputMeter { false }, outputMeter { false };
    SampleBuffer level, target;
    dynamics::LookAheadDelay lookAhead;
    BiquadFilter smoothing { lowPassFilter, 1 };

private:
    void detect (ConstChannels detector, std::uint64_t numSamples);

    dynamics::ChannelWindows detectorWindow, audioWindow, outputWindow;
};

extern template class DynamicsProcessBlock<CompressorParameters>;

/**
    The compressor curve: downward above the threshold or upward below it, both
    with an optional soft knee, plus makeup gain. The gain is held between
    -90 and +20 dB.
*/
class Compressor : public DynamicsProcessBlock<CompressorParameters>
{
public:
    explicit Compressor (int initialGainMode = 1, int initialProportional = 1);

    void reset() override;

    /** With autoRelease: a program-dependent release from the crest factor of
        the channels, max (150 / crest^2 - attack, 0) ms. */
    float releaseTime (ConstChannels channels, std::uint64_t numSamples, const CompressorParameters& parameters) override;
    void computeGain (const float* level, float* gain, std::uint64_t numSamples, const CompressorParameters& parameters) override;
    void makeup (std::uint64_t numSamples, const float* gain, const CompressorParameters& parameters) override;

    const float* getMakeupGain() const noexcept { return makeupGain.data(); }

    // Settings (any thread).
    std::atomic<int> makeupMode { 0 };      ///< 0: none; 1: half the reduction at 0 dBFS; 2: follows the average gain
    std::atomic<bool> autoRelease { false };
    std::atomic<bool> makeupOff { false };
    std::atomic<float> fadeTop { -80.0f };    ///< dB: below this the upward curve fades back to unity...
    std::atomic<float> fadeBottom { -100.0f }; ///< dB: ...which it reaches here

protected:
    void processBlock (ConstChannels detector, Channels audio, Channels output, std::uint64_t numSamples,
                       const CompressorParameters& parameters) override;

private:
    float squaredPeak = 0.0001f, squaredRms = 0.0001f;
    float makeupLevel = 0.0f; // dB, makeup mode 2
    SampleBuffer makeupGain;
};

//==============================================================================
/** One band's inputs, in this order. */
struct MultibandCompressorBandLegacyParameters
{
    ParameterInput attack;         ///< ms
    ParameterInput release;        ///< ms
    ParameterInput lowerThreshold; ///< dB, upward compression below it
    ParameterInput upwardRatio;
    ParameterInput upperThreshold; ///< dB, downward compression above it
    ParameterInput downwardRatio;
    ParameterInput outputGain;     ///< dB
    ParameterInput inputGain;      ///< dB
};

/**
    One band: input gain, an upward compressor below the lower threshold, a
    downward compressor above the upper threshold (both detecting on the
    detector channels), output gain, and an optional dry/wet mix with the
    band's own input.
*/
class MultibandCompressorBandLegacy final : public MultiChannelProcessBlock<MultibandCompressorBandLegacyParameters>
{
public:
    using Channels = std::span<float* const>;
    using ConstChannels = std::span<const float* const>;

    MultibandCompressorBandLegacy();

    void prepare (int channels, double newSampleRate) override;
    void reset() override;
    void process (float*, std::uint64_t, std::uint64_t, const MultibandCompressorBandLegacyParameters&) override {}

    /**
        Processes the band channels in place. An empty detector list detects on
        the band itself. knee: only its first value is read. mix: the dry/wet
        mix in percent, used only when it carries a buffer (otherwise the band
        is fully wet).
    */
    void processChannels (Channels band, ConstChannels detector, std::uint64_t numSamples,
                          const MultibandCompressorBandLegacyParameters& parameters, const ParameterInput& knee,
                          const ParameterInput& mix);

    /** The largest level (dB) over the channels of the meter after the input
        gain, and of the meter after the output gain. */
    float getInputLevel() const noexcept;
    float getOutputLevel() const noexcept;

    // Settings (any thread).
    std::atomic<int> sidechainMode { 0 }; ///< read by the owner: 0 detect on the band, 1 on external channels, else skip
    std::atomic<bool> enabled { true };   ///< false: only the band's gains apply
    std::atomic<bool> muted { false };    ///< silences the band
    std::atomic<bool> bypassed { false }; ///< the band's input passes unprocessed

    Compressor upward { 0, 0 };
    Compressor downward { 1, 1 };

private:
    void processBlock (Channels band, ConstChannels detector, std::uint64_t numSamples,
                       const MultibandCompressorBandLegacyParameters& parameters, float knee, const ParameterInput& mix);
    float largestLevel (const PeakMeter& meter) const noexcept;

    Gain bandGain;
    PeakMeter bandInputMeter { false }, bandOutputMeter { false };
    TarvenDSP::DryWet dryWet;
    std::vector<SampleBuffer> work;
    std::vector<float*> workPointers;
    SampleBuffer lowerThreshold;
    int lookAhead = 0;
    dynamics::ChannelWindows bandWindow, detectorWindow;
};

//==============================================================================
struct ThreeBandsEqualizerParameters
{
    ParameterInput lowCrossover;  ///< Hz
    ParameterInput highCrossover; ///< Hz
    ParameterInput lowGain;       ///< dB
    ParameterInput midGain;       ///< dB
    ParameterInput highGain;      ///< dB
};

/**
    The crossover: low = low-pass at the low crossover, mid = high-pass at the
    low crossover then low-pass at the high one, high = high-pass at the high
    crossover; each filter is `stages` identical sections at Q -1.8 dB, each
    band has its gain, and with sumBands the channel becomes the sum of the
    bands. The crossover frequencies are read at the first sample of a call and
    held between 10 Hz and 0.49 x the sample rate, where the sections stay
    stable.
*/
class ThreeBandsEqualizer final : public MultiChannelProcessBlock<ThreeBandsEqualizerParameters>
{
public:
    static constexpr int stages = 4;
    static constexpr float resonance = -1.8f; // dB

    ThreeBandsEqualizer();

    void prepare (int channels, double newSampleRate) override;
    /** Clears the filters' memory. */
    void reset() override;
    /** The bands of the call stay readable until the next call; a call longer
        than maxBlockSamples runs piece by piece and they then hold the last piece. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const ThreeBandsEqualizerParameters& parameters) override;

    const float* getLowBand() const noexcept { return low.data(); }
    const float* getMidBand() const noexcept { return mid.data(); }
    const float* getHighBand() const noexcept { return high.data(); }

    std::atomic<bool> sumBands { true };

private:
    void processBlock (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                       const ThreeBandsEqualizerParameters& parameters);

    SampleBuffer low, mid, high;
    BiquadFilter lowLowPass { lowPassFilter, stages };
    BiquadFilter highHighPass { highPassFilter, stages };
    BiquadFilter midLowPass { lowPassFilter, stages };
    BiquadFilter midHighPass { highPassFilter, stages };
    Gain gain;
};

//==============================================================================
/** The 33 inputs of the three-band compressor, in this order. */
struct MultibandCompressorLegacyParameters
{
    ThreeBandsEqualizerParameters equalizer;
    MultibandCompressorBandLegacyParameters low, mid, high;
    ParameterInput outputGain; ///< dB, applied when it carries a buffer
    ParameterInput inputGain;  ///< dB, applied when it carries a buffer
    ParameterInput knee;       ///< handed to every band's compressors
    ParameterInput bandMix;    ///< handed to every band's dry/wet
};

/**
    The three-band compressor of the effects chain: input gain, trim down,
    crossover, the three bands, sum, trim back up, output gain. The bands'
    input and output levels (dB) are published to six display floats:
    low in, low out, mid in, mid out, high in, high out.
*/
class MultibandCompressorLegacy final : public MultiChannelProcessBlock<MultibandCompressorLegacyParameters>
{
public:
    using Channels = std::span<float* const>;
    using ConstChannels = std::span<const float* const>;

    static constexpr int numBands = 3;
    static constexpr int numLevels = 2 * numBands;

    explicit MultibandCompressorLegacy (float trimDecibels = 0.0f);

    void prepare (int channels, double newSampleRate) override;
    /** Clears the crossover and every band and publishes the cleared levels. Audio thread or
        while nothing processes; other threads use requestReset(). */
    void reset() override;
    void process (float*, std::uint64_t, std::uint64_t, const MultibandCompressorLegacyParameters&) override {}

    /** Processes the channels in place; detector channels are used by bands
        in sidechain mode 1 (may be empty). */
    void processChannels (Channels channels, ConstChannels detector, std::uint64_t numSamples,
                          const MultibandCompressorLegacyParameters& parameters);

    /** Any thread: the next processChannels() starts with reset(). */
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }

    /** Any thread: where the six band levels go (null: nowhere). The floats
        must outlive their use by this block. */
    void setLevelsOutput (std::atomic<float>* sixLevels) noexcept { levels.store (sixLevels, std::memory_order_release); }

    /** Sets the detector mode of both compressors of every band. */
    void setDetectorMode (int mode) noexcept;

    /** Band 0 (low), 1 (mid) or 2 (high); other indices give the nearest band. */
    MultibandCompressorBandLegacy& getBand (int index) noexcept { return bands[bandIndex (index)]; }
    const MultibandCompressorBandLegacy& getBand (int index) const noexcept { return bands[bandIndex (index)]; }
    ThreeBandsEqualizer& getEqualizer() noexcept { return equalizer; }

    /** dB taken off before the bands and given back after them (any thread). */
    std::atomic<float> trim;

private:
    void processBlock (Channels channels, ConstChannels detector, std::uint64_t numSamples,
                       const MultibandCompressorLegacyParameters& parameters);
    void publishLevels() noexcept;
    static std::size_t bandIndex (int index) noexcept { return static_cast<std::size_t> (std::clamp (index, 0, numBands - 1)); }

    std::atomic<std::atomic<float>*> levels { nullptr };
    std::atomic<bool> resetRequested { false };
    ThreeBandsEqualizer equalizer;
    std::array<std::vector<SampleBuffer>, numBands> bandBuffers;
    std::array<std::vector<float*>, numBands> bandPointers;
    std::array<MultibandCompressorBandLegacy, numBands> bands;
    Gain gain;
    dynamics::ChannelWindows channelWindow, detectorWindow;
};
} // namespace kestrun
