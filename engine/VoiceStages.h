#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/BufferHelpers.h"
#include "dsp/DryWet.h"
#include "dsp/Gain.h"
#include "dsp/Waveshaper.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kestrun
{
/** Per-call inputs of the drive stage. */
struct DriveStageParameters
{
    const float* drive = nullptr; ///< input gain, dB per sample
    const float* blend = nullptr; ///< dry/wet, percent per sample
    WaveshaperParameters shaper;
};

/** Input gain, a shaping curve, a tanh limit and a dry/wet blend. */
class DriveStage
{
public:
    DriveStage();
    virtual ~DriveStage() = default;

    void prepare (int channelSlots, double sampleRate);
    void process (float* buffer, std::uint64_t n, std::uint64_t channelIndex, const DriveStageParameters& parameters) noexcept;

    bool enabled = false;
    Waveshaper shaper;
    /** Cleared when the voice resets: the shaper's high-pass is settled again before use. */
    bool primed = false;

private:
    void prime (const DriveStageParameters& parameters) noexcept;

    Gain inputGain;
    TarvenDSP::DryWet dryWet;
    SampleBuffer wet;
    SampleBuffer scratch;
};

/** Per-call inputs of a filter stage. */
struct FilterStageParameters
{
    float* cutoff = nullptr;          ///< the cutoff parameter as note numbers (the voice's own buffer)
    const float* resonance = nullptr; ///< dB
    bool publish = false;             ///< write the modulated cutoff back for the display
    /** The voice's own sample count at the first sample of this call (0 where it began to
        sound), or followsPrevious: the call carries straight on from the channel's last one. */
    std::uint64_t position = followsPrevious;

    static constexpr std::uint64_t followsPrevious = ~std::uint64_t { 0 };
};

/**
    A high-pass or low-pass filter (two sections) whose cutoff, in note
    numbers, follows the parameter plus the voice's modulation (envelope and
    keyboard), smoothed and held between note 22 and 97 % of Nyquist.

    A channel that did not run in the voice's previous block (the voice has just
    started, or the stage was switched on) starts from silence with its cutoff
    smoother settled on the present cutoff, so that a note never opens with a
    sweep from where an old note left the smoother. The filter's coefficient
    updates lie on a grid of the voice's own samples from that start, so the
    sound does not depend on how the host cuts its blocks.
*/
class FilterStage
{
public:
    explicit FilterStage (int filterType);
    virtual ~FilterStage() = default;

    void prepare (int slots, double rate);
    void process (float* buffer, std::uint64_t n, std::uint64_t channelIndex, const FilterStageParameters& parameters) noexcept;
    /** Two channels (the sides of one bus), as two process() calls in this order would filter them. */
    void processPair (float* first, float* second, std::uint64_t n, std::uint64_t firstIndex, std::uint64_t secondIndex,
                      const FilterStageParameters& firstParameters, const FilterStageParameters& secondParameters) noexcept;

    /** Every channel starts afresh at its next call (after the voice was reset). */
    void restart() noexcept;

    bool enabled = true;
    int keyboardCentre = 0;
    /** Cutoff offset in semitones, written by the voice before the buses run. */
    SampleBuffer modulation;

private:
    static constexpr std::uint64_t notRunning = ~std::uint64_t { 0 } - 1;

    /** A bus's smoothed cutoff from its last call, with the smoother's state before and after:
        the bus's other output channel meets the same notes in the same state and takes it as it is. */
    struct SmoothedCutoff
    {
        bool valid = false;
        std::uint64_t length = 0;
        BiquadFilter::ChannelState before, after;
        SampleBuffer notes, frequencies;
    };
    static constexpr size_t busCount = 4;

    /** The channel's cutoff in hertz for this call, worked out into notes (which it returns). */
    const float* smoothedCutoff (std::uint64_t n, std::uint64_t channelIndex, const FilterStageParameters& p, float* notes) noexcept;

    BiquadFilter filter;
    BiquadFilter smoother { lowPassFilter, 1 };
    SampleBuffer cutoff, secondCutoff;
    std::array<SmoothedCutoff, busCount> smoothed;
    /** Per channel: the voice position its next call continues from, or notRunning. */
    std::vector<std::uint64_t> nextPosition;
    double sampleRate = 0.0;
    int channelSlots = 0;
};

/** Linear balance from a pan signal (-1 left .. +1 right); channel 0 is left, any other right. */
class PanStage
{
public:
    virtual ~PanStage() = default;

    /** In place. A pan that is 0 over the whole block leaves the buffer untouched. */
    void process (float* buffer, std::uint64_t n, int channel, const float* panSignal) noexcept;

    /** The pan signal a modulation routing writes into; cleared by the pool every block. */
    SampleBuffer pan;

private:
    SampleBuffer gains;
};

/** The end of a voice: pan, then volume (both modulation destinations). */
class VolumeAndPanStage
{
public:
    VolumeAndPanStage();
    virtual ~VolumeAndPanStage() = default;

    /** 1.0 unless modulated; refilled by the pool every block. */
    SampleBuffer volume;
    PanStage panStage;
};
} // namespace kestrun
